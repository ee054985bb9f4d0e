// The JSON state files: bounded nesting on read, a kept copy before the
// first overwrite of a file that could not be read.
#include "base/JsonStateFile.h"

#include "base/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

namespace
{
// Files that readObject() could not use and that have not been written over
// since, by full path.
std::mutex unusableLock;
std::set<juce::String> unusable;

void markUnusable(const juce::File& file)
{
    const std::lock_guard<std::mutex> hold(unusableLock);
    unusable.insert(file.getFullPathName());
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
        std::printf("Could not read %s; kept it as %s\n", path.toRawUTF8(), bad.getFullPathName().toRawUTF8());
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
    bool inString = false;
    bool escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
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

juce::var readObject(const juce::File& file)
{
    if (!file.existsAsFile())
        return {};

    const auto text = file.loadFileAsString();
    if (nestingWithin(text, maxNesting))
    {
        auto parsed = juce::JSON::parse(text);
        if (parsed.getDynamicObject() != nullptr)
            return parsed;
    }
    markUnusable(file);
    return {};
}

bool replace(const juce::File& file, const juce::String& text, bool ownerOnly)
{
    if (file.isDirectory() || !keepAsideIfUnusable(file))
        return false;
    return AtomicFile::writeText(file, text, ownerOnly);
}
} // namespace JsonStateFile
