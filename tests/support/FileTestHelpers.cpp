/*
 * Gives file tests a temporary home whose support folder exists, with byte-exact writes and reads
 * of files in it. It also provides drivers that capture what a store prints to standard output
 * while it loads, or loads and then saves. They check those lines, the file and its ".bak" sibling
 * against the expected results. Two guards change the process and undo it on destruction:
 * FileSizeLimit lowers the soft file-size limit and ignores SIGXFSZ, and UnreadableFile sets mode
 * 000 and drops the thread's DAC-override capabilities. The drivers hold each guard in a block
 * that closes only after capture ends, so it covers both the load and the save.
 */
#include "FileTestHelpers.h"

#include <algorithm>
#include <optional>
#include <regex>

#include <csignal>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support
{
namespace
{
/** The line numbers a skip report names before their reason, in order:
    "line 2: …; lines 3, 5: …" gives 2, 3, 5. */
std::vector<int> linesNamed(const std::string& report)
{
    static const std::regex named("lines? ([0-9]+(?:, [0-9]+)*): ");
    std::vector<int> lines;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), named); it != std::sregex_iterator(); ++it)
    {
        const auto numbers = (*it)[1].str();
        // In "3, 5", stoi reads 3 with used 1, at moves to 3, it reads 5, and at reaches 6 and
        // ends the loop.
        for (size_t at = 0; at < numbers.size();)
        {
            size_t used = 0;
            lines.push_back(std::stoi(numbers.substr(at), &used));
            at += used + 2; // past ", "
        }
    }
    return lines;
}
} // namespace

void SupportFolderTest::SetUp()
{
    // An ASSERT here ends the test before its body runs if the folder cannot be made.
    ASSERT_TRUE(home.supportFolder().createDirectory());
}

juce::File SupportFolderTest::file(const char* name) const
{
    return home.supportFolder().getChildFile(name);
}

juce::File SupportFolderTest::write(const char* name, const std::string& bytes) const
{
    const auto f = file(name);
    // Uses EXPECT because gtest's ASSERT works only in void functions; the file is returned even
    // when the write failed.
    EXPECT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
    return f;
}

std::string SupportFolderTest::read(const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData(mb);
    // Byte for byte: a NUL or a byte that is not UTF-8 stays as it is.
    return std::string(static_cast<const char*>(mb.getData()), mb.getSize());
}

std::vector<std::string> SupportFolderTest::linesOfLoad(const juce::File& f, bool unreadable,
                                                        const std::function<void(const juce::File&)>& load)
{
    std::string out;
    {
        // Held in an optional so that a guard exists only when asked for; it is destroyed at the
        // block's end, after capture, which restores the file before the next case.
        std::optional<UnreadableFile> guard;
        if (unreadable)
        {
            guard.emplace(f);
            EXPECT_TRUE(guard->active()) << "the file could still be read";
        }
        testing::internal::CaptureStdout();
        load(f);
        out = testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> lines;
    // Splits on '\n' without keeping a trailing empty piece: "a\nb\n" gives {"a","b"}, and empty
    // output gives no lines; when no '\n' is found, min clamps npos to the size.
    for (size_t start = 0; start < out.size();)
    {
        const auto end = std::min(out.find('\n', start), out.size());
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void SupportFolderTest::expectOnlyTheOwnFileIsPromisedABackup(
    const juce::File& own, const std::string& text, const std::string& skipped, const std::string& why,
    const std::function<void(const juce::File&)>& load) const
{
    // Lies in the home and not in the support folder, so the load treats it as an import and
    // promises no backup.
    const auto imported = home.home().getChildFile("show set.csv");
    const auto path = [](const juce::File& f) { return f.getFullPathName().toStdString(); };
    const std::string kept = path(own) + ".bak before it is next written";
    struct Case
    {
        const char* name;
        juce::File file;
        bool unreadable;
        std::string line;
    };
    // Each of the four cases expects exactly one printed line; only the own-file lines end with
    // where the file is kept.
    const Case cases[] = {
        { "own file", own, false, skipped + path(own) + why + "; it is kept as " + kept },
        { "import", imported, false, skipped + path(imported) + why },
        { "own file, unreadable", own, true, "Could not read " + path(own) + ": it will be kept as " + kept },
        { "import, unreadable", imported, true, "Could not read " + path(imported) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The text is written again before each case; a failed write stops the helper's remaining
        // cases.
        ASSERT_TRUE(c.file.replaceWithData(text.data(), text.size()));
        EXPECT_EQ(linesOfLoad(c.file, c.unreadable, load), std::vector<std::string> { c.line });
    }
}

void SupportFolderTest::runStoreRound(const char* name, const StoreRound& round,
                                      const std::function<void(const juce::File&)>& load,
                                      const std::function<bool(const juce::File&)>& save) const
{
    const auto f = write(name, round.onDisk);
    const auto bak = f.getSiblingFile(juce::String(name) + ".bak");
    // Clears any ".bak" left from an earlier round, including a blocking folder and its contents.
    bak.deleteRecursively();
    if (round.backupBlocked)
        ASSERT_TRUE(bak.getChildFile("older").create());

    bool saved = false;
    std::string out;
    {
        std::optional<UnreadableFile> guard;
        if (round.unreadable)
            ASSERT_TRUE(guard.emplace(f).active());
        testing::internal::CaptureStdout();
        load(f);
        // The save runs inside the same capture, and while the file is still unreadable, so its
        // lines are counted with the load's.
        saved = save(f);
        out = testing::internal::GetCapturedStdout();
    }

    EXPECT_EQ(saved, round.saved);
    EXPECT_EQ(read(f), round.fileAfter);
    if (round.backupAfter.empty())
        EXPECT_FALSE(bak.existsAsFile());
    else
        EXPECT_EQ(read(bak), round.backupAfter);

    // Skipped records give one summary line: how many, each of the first
    // five lines with its reason, and where the file is kept.
    if (!round.reportedLines.empty())
    {
        // Only the first five line numbers are named: with 7 reported lines the summary starts
        // "Skipped 7 " and names the first 5.
        const auto shown = std::min<size_t>(round.reportedLines.size(), 5);
        const std::vector<int> firstLines(round.reportedLines.begin(), round.reportedLines.begin() + shown);
        const auto summary = out.find("Skipped " + std::to_string(round.reportedLines.size()) + " ");
        ASSERT_NE(summary, std::string::npos) << out;
        // With no '\n' after the summary, find gives npos and substr takes the rest of the output.
        const auto line = out.substr(summary, out.find('\n', summary) - summary);
        EXPECT_NE(line.find(" " + f.getFullPathName().toStdString() + " (line"), std::string::npos) << line;
        EXPECT_EQ(linesNamed(line), firstLines) << line;
        EXPECT_NE(line.find(bak.getFullPathName().toStdString()), std::string::npos) << line;
    }
    if (round.unreadable)
        EXPECT_NE(out.find("Could not read"), std::string::npos) << out;
    if (!round.saved)
        EXPECT_NE(out.find("Not overwriting"), std::string::npos) << out;
    // Each condition adds one expected line, for example unreadable and not saved with no skips
    // gives 2.
    const auto lines = (round.reportedLines.empty() ? 0u : 1u) + (round.unreadable ? 1u : 0u) + (round.saved ? 0u : 1u);
    EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), lines) << out;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // Lowering is tried only when the old limit was read, so the destructor can always put it
    // back.
    saved = ::getrlimit(RLIMIT_FSIZE, &old) == 0;
    // SIGXFSZ would otherwise end the process; once it is ignored, a write past the limit fails
    // with EFBIG.
    previous = std::signal(SIGXFSZ, SIG_IGN);
    // Starts from the old values so that the hard limit stays; only the soft limit changes.
    rlimit lower = old;
    lower.rlim_cur = bytes;
    lowered = saved && ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (saved)
        ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
}

namespace
{
bool readCaps(__user_cap_data_struct (&data)[2])
{
    // Version 3 takes two data words per set; pid 0 means the calling thread.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool writeCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    return ::syscall(SYS_capset, &header, data) == 0;
}
} // namespace

UnreadableFile::UnreadableFile(const juce::File& file) : target(file)
{
    ::chmod(target.getFullPathName().toRawUTF8(), 0);
    __user_cap_data_struct data[2] {};
    // Without the capabilities only the chmod applies, and a privileged thread may still read the
    // file; active() reports that.
    if (!readCaps(data))
        return;
    savedEffective[0] = data[0].effective;
    savedEffective[1] = data[1].effective;
    capsSaved = true;
    // Only the effective set changes; the permitted set keeps both, so they come back.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // Both bits lie in the first word; a failed capset is not checked here, and callers learn of
    // it through active().
    writeCaps(data);
}

UnreadableFile::~UnreadableFile()
{
    if (capsSaved)
    {
        __user_cap_data_struct data[2] {};
        // Reads the current sets again so that only the effective words are replaced.
        if (readCaps(data))
        {
            data[0].effective = savedEffective[0];
            data[1].effective = savedEffective[1];
            writeCaps(data);
        }
    }
    ::chmod(target.getFullPathName().toRawUTF8(), 0644);
}

bool UnreadableFile::active() const
{
    juce::MemoryBlock bytes;
    // Checks existence first so that a missing file does not count as unreadable.
    return target.existsAsFile() && !target.loadFileAsData(bytes);
}
} // namespace testing_support
