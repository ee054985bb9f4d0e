// The README's first command ends in scripts/run-demo: without a display it
// runs the app and the deck-data simulator in a namespace of their own, on a
// virtual display, and leaves a screenshot of the window.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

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

    // The whole virtual screen, with the decks' coloured waveforms on it. Of
    // the points sampled, the window's buttons and labels alone colour about
    // 2,800; the four waveforms add about 2,600.
    const auto image = juce::ImageFileFormat::loadFrom(shot.getFile());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1920);
    EXPECT_EQ(image.getHeight(), 1200);
    int coloured = 0;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            if (const auto c = image.getPixelAt(x, y); c.getSaturation() > 0.4f && c.getBrightness() > 0.4f)
                ++coloured;
    EXPECT_GT(coloured, 4000) << "the decks show no waveforms";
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
