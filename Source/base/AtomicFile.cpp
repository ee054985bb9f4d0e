/*
 * Replaces a file by writing a uniquely named hidden sibling and then renaming it over the target.
 * writeOrWhy() does that work and returns the system's error text, and write() and writeText()
 * reduce that to success or failure. isTemporaryName() recognises the sibling names, so
 * removeStaleTemporaries() can delete the ones an interrupted write left behind.
 */
#include "base/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* temporaryMark = ".tmp-";
} // namespace

namespace AtomicFile
{
juce::String writeOrWhy(const juce::File& target, const void* data, size_t size, bool ownerOnly, bool syncToDisk)
{
    if (target.isDirectory())
        return "it is a folder";

    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory())
        return "its folder does not exist";

    // A unique name in the same folder, so the rename stays on one file system.
    const auto tmp = folder.getChildFile("." + target.getFileName() + temporaryMark
                                         + juce::String(juce::Random::getSystemRandom().nextInt64()).replace("-", "x"));
    const auto tmpPath = tmp.getFullPathName().toStdString();

    // O_EXCL makes open fail when the name already exists, so an existing file is never written
    // into.
    const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
    if (fd < 0)
        return std::strerror(errno);

    // The first failure is the one worth telling.
    int failure = 0;
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size)
    {
        // write may take only part of the bytes, so the loop continues from `done`; an interrupted
        // call is retried.
        const auto n = ::write(fd, bytes + done, size - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The mode given to open passes through the umask; fchmod sets exactly 0600.
    if (failure == 0 && ownerOnly && ::fchmod(fd, 0600) != 0)
        failure = errno;
    if (failure == 0 && syncToDisk && ::fsync(fd) != 0)
        failure = errno;
    // The file is closed on every path, but its error is kept only when nothing failed before.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && std::rename(tmpPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        failure = errno;

    if (failure == 0)
        return {};
    ::unlink(tmpPath.c_str());
    return std::strerror(failure);
}

bool write(const juce::File& target, const void* data, size_t size, bool ownerOnly, bool syncToDisk)
{
    return writeOrWhy(target, data, size, ownerOnly, syncToDisk).isEmpty();
}

bool writeText(const juce::File& target, const juce::String& text, bool ownerOnly)
{
    const char* utf8 = text.toRawUTF8();
    return write(target, utf8, std::strlen(utf8), ownerOnly);
}

bool isTemporaryName(const juce::String& fileName)
{
    const int mark = fileName.lastIndexOf(temporaryMark);
    // A mark at index 2 or later leaves room for the leading dot and at least one character of the
    // target name: in ".a.tmp-12" the mark is at 2.
    if (!fileName.startsWithChar('.') || mark < 2)
        return false;
    auto number = fileName.substring(mark + static_cast<int>(std::strlen(temporaryMark)));
    if (number.startsWithChar('x'))
        number = number.substring(1);
    return number.isNotEmpty() && number.containsOnly("0123456789");
}

int removeStaleTemporaries(const juce::File& folder, juce::RelativeTime minimumAge)
{
    int removed = 0;
    const auto now = juce::Time::getCurrentTime();
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        // Age is measured from the last modification time; a file that cannot be deleted is not
        // counted.
        if (isTemporaryName(file.getFileName()) && now - file.getLastModificationTime() >= minimumAge
            && file.deleteFile())
            ++removed;
    }
    return removed;
}
} // namespace AtomicFile
