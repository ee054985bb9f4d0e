/*
 * Derives every program folder from two roots: the user's application-data folder, with the
 * support and cache folders below it, and the executable's grandparent folder, with Resources
 * below it. Nothing here creates a folder.
 */
#include "settings/AppPaths.h"

namespace AppPaths
{
juce::File supportFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support")
        .getChildFile("TindrelViewer");
}

juce::File cacheFolder()
{
    return supportFolder().getChildFile("cache");
}

juce::File contentsFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory();
}

juce::File resource(const juce::String& relativePath)
{
    return contentsFolder().getChildFile("Resources").getChildFile(relativePath);
}
} // namespace AppPaths
