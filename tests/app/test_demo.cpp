// The README's first command ends in scripts/run-demo: without a display it
// runs the app and the deck-data simulator in a namespace of their own, on a
// virtual display, and leaves a screenshot of the window.
#include "app/MainLayout.h"
#include "TestSupport.h"
#include "views/DeckComponent.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <optional>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace
{
/** Where the demo says the main window's content lies on the screen. */
std::optional<juce::Rectangle<int>> contentArea(const juce::String& output)
{
    const juce::String marker = "demo: the main window's content is ";
    for (const auto& line : juce::StringArray::fromLines(output))
        if (line.startsWith(marker))
        {
            int width = 0, height = 0, x = 0, y = 0;
            if (std::sscanf(line.fromFirstOccurrenceOf(marker, false, false).toRawUTF8(), "%dx%d at %d,%d", &width,
                            &height, &x, &y)
                == 4)
                return juce::Rectangle<int>(x, y, width, height);
        }
    return std::nullopt;
}
} // namespace

TEST(Demo, withoutADisplayLeavesAScreenshotAndStops)
{
    juce::TemporaryFile shot(".png");
    const auto build = juce::File(TINDREL_APP_EXE).getParentDirectory().getParentDirectory().getParentDirectory();
    const auto result = testing_support::runProcess(
        { "env", "-u", "DISPLAY", "TINDREL_DEMO_NO_BUILD=1", "BUILD_DIR=" + build.getFullPathName(), "sh",
          juce::File(TINDREL_SOURCE_DIR).getChildFile("scripts/run-demo").getFullPathName(), shot.getFile().getFullPathName() },
        120s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.contains("demo: screenshot in " + shot.getFile().getFullPathName())) << result.output;

    // The whole virtual screen, with the four decks' coloured waveforms on it.
    // Each deck's waveform strip is judged on its own: the screen around the
    // decks changes colour from moment to moment (the next-cue label turns
    // white in the second before a cue, the title bar is coloured only while
    // the window has the focus, the beat lights come and go).
    const auto image = juce::ImageFileFormat::loadFrom(shot.getFile());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1920);
    EXPECT_EQ(image.getHeight(), 1200);
    const auto content = contentArea(result.output);
    ASSERT_TRUE(content.has_value()) << "the demo does not say where the window is: " << result.output;
    EXPECT_EQ(content->getWidth(), 1500);
    EXPECT_EQ(content->getHeight(), 1100);
    const auto main = computeMainLayout(1500, 1100, true);
    for (int deck = 0; deck < 4; ++deck)
    {
        const auto pane = main.decks[size_t(deck)];
        const auto strip = DeckComponent::computeLayout(pane.getWidth(), pane.getHeight(), deck % 2 == 1)
                               .waveform.translated(pane.getX() + content->getX(), pane.getY() + content->getY());
        int points = 0, coloured = 0;
        for (int y = strip.getY(); y < strip.getBottom(); y += 2)
            for (int x = strip.getX(); x < strip.getRight(); x += 2, ++points)
                if (const auto c = image.getPixelAt(x, y); c.getSaturation() > 0.4f && c.getBrightness() > 0.4f)
                    ++coloured;
        // A drawn waveform colours 14 to 35 % of its strip; an empty strip none.
        EXPECT_GT(coloured * 20, points) << "deck " << char('A' + deck) << " shows no waveform in " << strip.toString()
                                        << ": " << coloured << " of " << points << " points coloured";
    }
}

// The demo and the tests run inside scripts/netns-run. For a normal user it
// cannot make the namespace: it says so, and why, in one line, and runs nothing.
TEST(Demo, netnsRunAsANormalUserSaysItNeedsRootAndWhy)
{
    const auto script = juce::File(TINDREL_SOURCE_DIR).getChildFile("scripts/netns-run").getFullPathName();
    const auto result = testing_support::runProcess(
        { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", script, "echo", "ran" }, 60s);
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.output.contains("ran")) << result.output;
    const auto lines = juce::StringArray::fromLines(result.output.trim());
    ASSERT_EQ(lines.size(), 1) << result.output;
    for (const char* word : { "netns-run", "root", "network namespace", "leave this machine" })
        EXPECT_TRUE(lines[0].contains(word)) << word << " in: " << lines[0];
}

// Both README commands start with scripts/install-deps, which installs with
// apt-get. For a normal user it says first, in one line, to run it as root,
// and runs nothing: here an apt-get ahead on the path would say if it ran.
TEST(Demo, installDepsAsANormalUserSaysToRunItAsRootFirst)
{
    testing_support::TempHome home;
    const auto bin = home.home().getChildFile("bin");
    ASSERT_TRUE(bin.createDirectory());
    for (const char* tool : { "apt-get", "npm", "node" })
    {
        const auto fake = bin.getChildFile(tool);
        ASSERT_TRUE(fake.replaceWithText(juce::String("#!/bin/sh\necho ") + tool + " ran\nexit 1\n", false, false, "\n"));
    }
    for (const auto& f : { home.home(), bin, bin.getChildFile("apt-get"), bin.getChildFile("npm"), bin.getChildFile("node") })
        ASSERT_EQ(::chmod(f.getFullPathName().toRawUTF8(), 0755), 0);
    const auto script = juce::File(TINDREL_SOURCE_DIR).getChildFile("scripts/install-deps").getFullPathName();
    const auto path = bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin");
    const auto asNobody = [&](const juce::StringArray& command) {
        juce::StringArray args { "env", "PATH=" + path, "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" };
        args.addArray(command);
        return testing_support::runProcess(args, 60s);
    };
    ASSERT_EQ(asNobody({ "sh", "-c", "apt-get" }).output.trim(), "apt-get ran")
        << "the stand-in apt-get is not the one the script would run";
    const auto result = asNobody({ "sh", script });
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.output.contains(" ran")) << result.output;
    const auto lines = juce::StringArray::fromLines(result.output.trim());
    ASSERT_EQ(lines.size(), 1) << result.output;
    for (const char* word : { "install-deps", "root", "sudo" })
        EXPECT_TRUE(lines[0].contains(word)) << word << " in: " << lines[0];
}
