// What the measuring tools share: running only in a private network namespace
// with nothing but loopback (re-running themselves through scripts/netns-run
// otherwise), and a throw-away home so a run never touches the user's own
// support folder. Header-only: every tools/*.cpp is its own executable.
#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tool_support
{
/** Added to the arguments of the re-run, so the re-run does not try again. */
constexpr const char* inNamespaceFlag = "--in-netns";

/** scripts/netns-run in the nearest folder above the running tool, or none. */
inline juce::File findNetnsRun()
{
    const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    for (auto dir = exe.getParentDirectory(); dir != dir.getParentDirectory(); dir = dir.getParentDirectory())
        if (dir.getChildFile("scripts/netns-run").existsAsFile())
            return dir.getChildFile("scripts/netns-run");
    return {};
}

/** True when `ip -o link` lists loopback and nothing else. */
inline bool onlyLoopback()
{
    FILE* pipe = ::popen("ip -o link 2>/dev/null", "r");
    if (pipe == nullptr)
        return false;
    int interfaces = 0, others = 0;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        // "1: lo: <LOOPBACK,...> ..."; a name may carry "@parent".
        const auto fields = juce::StringArray::fromTokens(juce::String(line), " ", "");
        if (fields.size() < 2)
            continue;
        ++interfaces;
        const auto name = fields[1].upToFirstOccurrenceOf(":", false, false).upToFirstOccurrenceOf("@", false, false);
        if (name != "lo")
            ++others;
    }
    return ::pclose(pipe) == 0 && interfaces > 0 && others == 0;
}

/** Replaces this process with itself run through the namespace wrapper. Returns only on failure. */
inline void reexecInNamespace(const juce::File& netnsRun, int argc, char** argv)
{
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    std::vector<std::string> args { netnsRun.getFullPathName().toStdString(), self.toStdString() };
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    args.emplace_back(inNamespaceFlag);
    std::vector<char*> raw;
    for (auto& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    std::fflush(stdout);
    ::execv(raw[0], raw.data());
    std::perror("execv");
}

/** Returns true when this process may go on: the namespace holds only
    loopback. Otherwise re-runs the tool through `netnsRun` (not returning on
    success) or, when it already is the re-run or has no wrapper, refuses with
    a message; false then means exit with status 3. */
inline bool ensurePrivateNetwork(bool alreadyReRun, const juce::File& netnsRun, int argc, char** argv)
{
    if (onlyLoopback())
        return true;
    if (alreadyReRun || !netnsRun.existsAsFile())
    {
        std::fprintf(stderr, "refusing to run: the network namespace has interfaces other than loopback%s\n",
                     netnsRun.existsAsFile() ? "" : " and scripts/netns-run was not found");
        return false;
    }
    reexecInNamespace(netnsRun, argc, argv);
    return false;
}

/** A throw-away HOME (and XDG_CONFIG_HOME) for the run, removed at the end. */
class ScratchHome final
{
public:
    ScratchHome()
    {
        folder = juce::File::createTempFile("tindrel-bench-home");
        folder.createDirectory();
        const auto path = folder.getFullPathName().toStdString();
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    }
    ~ScratchHome() { folder.deleteRecursively(); }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

private:
    juce::File folder;
};
} // namespace tool_support
