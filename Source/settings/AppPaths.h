// Where the program's files live. Every file path the program uses is derived
// from the two folders decided here, so tests can redirect them through HOME.
#pragma once

#include <juce_core/juce_core.h>

namespace AppPaths
{
/** "Application Support/TindrelViewer" inside the user's application-data folder.
    Not created; callers that write create it. Any thread. */
juce::File supportFolder();

/** The cache folder for files that arrive over the data link. */
juce::File cacheFolder();

/** The folder that plays the part of an application bundle's Contents folder:
    the parent of the folder that holds the executable. Resources/ lives there. */
juce::File contentsFolder();

/** A file below contentsFolder()/Resources, e.g. resource("audio/beat.wav"). */
juce::File resource(const juce::String& relativePath);
} // namespace AppPaths
