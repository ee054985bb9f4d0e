// The JSON state files: bounded nesting on read, a kept copy before the
// first overwrite of a file that could not be read.
#include "base/JsonStateFile.h"

#include "base/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace
{
// Files that readObject() could not use and that have not been written over
// since, by full path, with the reason.
std::mutex unusableLock;
std::map<juce::String, juce::String> unusable;

void markUnusable(const juce::File& file, const juce::String& why)
{
    const std::lock_guard<std::mutex> hold(unusableLock);
    unusable[file.getFullPathName()] = why;
}

// Keeps a file marked unusable as "<name>.bad" before it is overwritten.
// False when it is still marked and must not be overwritten.
bool keepAsideIfUnusable(const juce::File& file)
{
    const std::lock_guard<std::mutex> hold(unusableLock);
    const auto it = unusable.find(file.getFullPathName());
    if (it == unusable.end())
        return true;

    const juce::File bad(file.getFullPathName() + ".bad");
    const auto path = file.getFullPathName();
    // A rename keeps the file exactly, even one this process may not read.
    if (std::rename(path.toRawUTF8(), bad.getFullPathName().toRawUTF8()) == 0)
    {
        std::printf("Could not use %s (%s); kept it as %s\n", path.toRawUTF8(), it->second.toRawUTF8(),
                    bad.getFullPathName().toRawUTF8());
    }
    else if (errno != ENOENT) // gone meanwhile: nothing left to keep
    {
        std::printf("Not overwriting %s: could not keep it as %s\n", path.toRawUTF8(),
                    bad.getFullPathName().toRawUTF8());
        std::fflush(stdout);
        return false;
    }
    std::fflush(stdout);
    unusable.erase(it);
    return true;
}
} // namespace

namespace JsonStateFile
{
bool nestingWithin(const juce::String& text, int limit)
{
    int depth = 0;
    juce::juce_wchar quote = 0; // the quote of the string we are in, or 0
    bool escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
    return true;
}

juce::var parseBounded(const juce::String& text)
{
    if (!nestingWithin(text, maxNesting))
        return {};
    return juce::JSON::parse(text);
}

juce::var readObject(const juce::File& file)
{
    if (!file.existsAsFile())
        return {};

    if (file.getSize() > maxFileBytes)
    {
        markUnusable(file, "larger than " + juce::String(maxFileBytes / 1024) + " KiB");
        return {};
    }
    auto parsed = parseBounded(file.loadFileAsString());
    if (parsed.getDynamicObject() != nullptr)
        return parsed;
    markUnusable(file, "not a JSON object, or nested too deep");
    return {};
}

bool setAside(const juce::File& file)
{
    return keepAsideIfUnusable(file);
}

bool replace(const juce::File& file, const juce::String& text, bool ownerOnly)
{
    if (file.isDirectory() || !keepAsideIfUnusable(file))
        return false;
    return AtomicFile::writeText(file, text, ownerOnly);
}
} // namespace JsonStateFile
