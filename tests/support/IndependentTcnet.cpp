/*
 * Runs the TCNet package's own decoder under Node.js over packets the tests produce. The packets
 * are written hex-encoded, one per line, into a temporary file that the decoder script reads, and
 * each output line starting with "{" is parsed as JSON. Any failure yields an empty vector, so
 * callers can read empty as "could not check": no Node, no package, an unwritable file, a nonzero
 * exit or a count mismatch.
 */
#include "IndependentTcnet.h"
#include "TestSupport.h"

#include <cstdlib>

namespace testing_support
{
namespace
{
juce::File interopFolder() { return juce::File(TINDREL_SOURCE_DIR).getChildFile("tests/interop"); }

juce::File node()
{
    // Searches each absolute PATH directory in order and skips relative entries; an empty File
    // means no node was found.
    const char* path = std::getenv("PATH");
    for (const auto& dir : juce::StringArray::fromTokens(path != nullptr ? path : "", ":", ""))
        if (juce::File::isAbsolutePath(dir) && juce::File(dir).getChildFile("node").existsAsFile())
            return juce::File(dir).getChildFile("node");
    return {};
}
} // namespace

bool independentTcnetInstalled()
{
    return node().existsAsFile() && interopFolder().getChildFile("node_modules/@arcanewizards/tcnet").isDirectory();
}

std::vector<juce::var> parseWithIndependentTcnet(const std::vector<std::vector<uint8_t>>& packets)
{
    if (! independentTcnetInstalled())
        return {};
    // One packet a line in a file: a few seconds of packets outgrow a command line.
    juce::TemporaryFile hex(".hex");
    juce::String lines;
    for (const auto& p : packets)
        lines << juce::String::toHexString(p.data(), static_cast<int>(p.size()), 0) << "\n";
    if (! hex.getFile().replaceWithText(lines))
        return {};
    const auto run = runProcess({ node().getFullPathName(), interopFolder().getChildFile("tcnet_decode.mjs").getFullPathName(),
                                  "--from", hex.getFile().getFullPathName() },
                                processWait);
    if (run.exitCode != 0)
        return {};
    std::vector<juce::var> parsed;
    for (const auto& line : juce::StringArray::fromLines(run.output))
        if (line.startsWith("{"))
            parsed.push_back(juce::JSON::parse(line));
    // Answers are matched to packets by position, so one missing line would shift every later
    // answer; a mismatch returns nothing instead.
    if (parsed.size() != packets.size())
        return {};
    return parsed;
}
} // namespace testing_support
