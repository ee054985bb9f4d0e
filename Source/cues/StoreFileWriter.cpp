// Saving a store's file, now or on the store's writer thread.
#include "cues/StoreFileWriter.h"

#include "base/AtomicFile.h"

#include <cstdio>

namespace
{
void printLine(const juce::String& text)
{
    std::printf("%s\n", text.toRawUTF8());
    std::fflush(stdout);
}
} // namespace

bool StoreFileWriter::save(const juce::File& file, const std::string& text)
{
    if (file.getFullPathName().isEmpty()) // a cancelled file chooser
        return false;
    return saveOrWhy(file, text).isEmpty();
}

juce::String StoreFileWriter::saveOrWhy(const juce::File& file, const std::string& text)
{
    const std::lock_guard<std::mutex> hold(fileLock);
    if (!guard.backUpBeforeOverwrite(file, problem))
    {
        printLine(problem);
        return problem;
    }
    const auto why = AtomicFile::writeOrWhy(file, text.data(), text.size());
    if (why.isEmpty())
    {
        problem.clear();
        return {};
    }
    problem = "Could not save " + file.getFullPathName() + ": " + why;
    printLine(problem);
    return problem;
}

void StoreFileWriter::saveInBackground(const juce::File& file, std::string text)
{
    // The writer gets a path of its own rather than a share of the caller's
    // reference-counted text, so no text is freed by whichever thread lets go
    // last (a count ThreadSanitizer cannot follow inside JUCE).
    writer.submit([this, path = file.getFullPathName().toStdString(), text = std::move(text)] {
        const juce::File file(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
        // The line of this save, not of a save another thread made since.
        const auto why = saveOrWhy(file, text);
        if (onResult)
            onResult(why);
    });
}

void StoreFileWriter::finish()
{
    writer.flush();
}

juce::String StoreFileWriter::lastProblem() const
{
    const std::lock_guard<std::mutex> hold(fileLock);
    return problem;
}
