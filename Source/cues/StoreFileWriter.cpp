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

    const std::lock_guard<std::mutex> hold(fileLock);
    if (!guard.backUpBeforeOverwrite(file, problem))
    {
        printLine(problem);
        return false;
    }
    const auto why = AtomicFile::writeOrWhy(file, text.data(), text.size());
    if (why.isEmpty())
    {
        problem.clear();
        return true;
    }
    problem = "Could not save " + file.getFullPathName() + ": " + why;
    printLine(problem);
    return false;
}

void StoreFileWriter::saveInBackground(const juce::File& file, std::string text)
{
    writer.submit([this, file, text = std::move(text)] {
        if (!save(file, text) && onFailed)
            onFailed(lastProblem());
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
