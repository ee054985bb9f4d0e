// The OpenGL waveform view under a real (software) GL context: the snapshot's
// layout and colours, scrolling, the user zoom's reach, and that an idle view
// renders nothing.
#include "views/WaveformComponent.h"

#include "GuiTest.h"
#include "settings/AppPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace
{
// JUCE sets up Xlib for threads and installs its X error handlers only in a
// standalone app; without them a bare X server's missing window-manager atoms
// end the process, and the GL render thread would share an unlocked display.
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment(true);

constexpr int W = WaveformComponent::snapshotWidth;
constexpr int H = WaveformComponent::snapshotHeight;

struct Pixel
{
    int r, g, b, a;
};

Pixel at(const std::vector<uint8_t>& p, int x, int row)
{
    const auto* q = p.data() + (size_t(row) * W + size_t(x)) * 4;
    return { q[0], q[1], q[2], q[3] };
}

// 1001 columns at 10 columns per second, each a line from −100 to +100 in
// one colour (or lime when the file has no colours). At base zoom 50 the
// snapshot spans 20 columns, one every 64 pixels.
void writeWaveform(const juce::String& name, bool withColours)
{
    testing_support::writeWaveformCache(name, 1001, -100, 100, withColours ? std::vector<uint8_t> { 10, 200, 30 }
                                                                           : std::vector<uint8_t> {});
}

// Puts column 500 half a pixel right of the playhead, so the neighbouring
// columns land on pixel centres (x = 704, 768, ... and 576, 512, ...).
constexpr double onPixelCentres = (500.0 - 10.0 / 1280.0) / 10.0;

class WaveformView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        view = std::make_unique<WaveformComponent>();
        view->setSize(640, 120);
        view->addToDesktop(0);
        view->setVisible(true);
    }

    void TearDown() override { view.reset(); }

    // Waits until no frame is in flight, so the next snapshot is drawn from
    // whatever the test changes after this. Quiet means three polls in a row
    // without a frame: one quiet poll on a starved machine can fall between
    // a repaint request and its frame.
    void settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (int frames = view->getFrameCounter(), quietPolls = 0; quietPolls < 3;)
        {
            testing_support::pumpFor(100ms);
            const int now = view->getFrameCounter();
            quietPolls = now == frames ? quietPolls + 1 : 0;
            frames = now;
            if (std::chrono::steady_clock::now() > deadline)
                return ADD_FAILURE() << "the view never stops rendering";
        }
    }

    // Waits until a snapshot newer than the given count exists and returns it.
    std::vector<uint8_t> snapshotAfter(uint32_t count)
    {
        EXPECT_TRUE(testing_support::pumpUntil([&] { return view->getSnapshotCount() > count; }, testing_support::generousWait));
        std::vector<uint8_t> p;
        view->copySnapshot(p);
        return p;
    }

    std::vector<uint8_t> loadAndSnapshot(const juce::String& name, double position)
    {
        settle();
        view->positionSeconds = position;
        const auto before = view->getSnapshotCount();
        view->loadFromFile(name);
        EXPECT_TRUE(view->isLoaded());
        snapshotAfter(before);
        settle();
        std::vector<uint8_t> p;
        view->copySnapshot(p);
        return p;
    }

    testing_support::TempHome home;
    std::unique_ptr<WaveformComponent> view;
};

// Set TINDREL_SNAPSHOT_DIR to keep the snapshots as PNG files for a look.
void keepForLooking(const std::vector<uint8_t>& p, const char* name)
{
    const char* dir = std::getenv("TINDREL_SNAPSHOT_DIR");
    if (dir == nullptr)
        return;
    juce::Image image(juce::Image::ARGB, W, H, true);
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x)
        {
            const auto px = at(p, x, row);
            image.setPixelAt(x, H - 1 - row, juce::Colour(uint8_t(px.r), uint8_t(px.g), uint8_t(px.b), uint8_t(px.a)));
        }
    juce::FileOutputStream out(juce::File(dir).getChildFile(juce::String(name) + ".png"));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

bool near(Pixel p, Pixel expected, int tolerance)
{
    return std::abs(p.r - expected.r) <= tolerance && std::abs(p.g - expected.g) <= tolerance
        && std::abs(p.b - expected.b) <= tolerance && std::abs(p.a - expected.a) <= tolerance;
}
} // namespace

TEST_F(WaveformView, snapshotLayoutAndSrgbColours)
{
    std::vector<uint8_t> initial;
    view->copySnapshot(initial);
    ASSERT_EQ(initial.size(), size_t(WaveformComponent::snapshotBytes));
    EXPECT_TRUE(std::all_of(initial.begin(), initial.end(), [](uint8_t b) { return b == 0; }));

    writeWaveform("coloured", true);
    const auto p = loadAndSnapshot("coloured", onPixelCentres);
    keepForLooking(p, "coloured");

    // Colour bar: rows 0–19 in the (sRGB-encoded) mean colour, opaque, over everything.
    const Pixel bar { 56, 229, 96, 255 };
    for (int row : { 0, 10, 19 })
        for (int x : { 0, 100, 639, 640, 704, 1279 })
            EXPECT_TRUE(near(at(p, x, row), bar, 2)) << "bar row " << row << " x " << x;
    EXPECT_FALSE(near(at(p, 672, 20), bar, 2)) << "the bar is exactly 20 rows";

    // Columns: the file's (10, 200, 30) stored as about (56, 229, 96).
    for (int x : { 704, 768, 576, 1216 })
        for (int row : { 30, 50, 70 })
        {
            const auto px = at(p, x, row);
            EXPECT_TRUE(near({ px.r, px.g, px.b, 0 }, { 56, 229, 96, 0 }, 3)) << x << "," << row;
            EXPECT_GT(px.a, 128) << x << "," << row;
        }

    // Background between the columns and above the waveform stays transparent.
    for (int x : { 672, 736, 1000, 100 })
        for (int row : { 30, 50, 95 })
            EXPECT_EQ(at(p, x, row).a, 0) << x << "," << row;

    // Playhead: white across the picture's middle, above the bar.
    for (int row : { 25, 50, 99 })
    {
        const auto left = at(p, 639, row), right = at(p, 640, row);
        EXPECT_TRUE(left.r > 240 && left.g > 240 && left.b > 240 && left.a > 64) << row;
        EXPECT_TRUE(right.r > 240 && right.g > 240 && right.b > 240 && right.a > 64) << row;
    }
}

TEST_F(WaveformView, withoutColoursColumnsAreLimeAndThereIsNoBar)
{
    writeWaveform("plain", false);
    const auto p = loadAndSnapshot("plain", onPixelCentres);
    keepForLooking(p, "plain");

    const auto column = at(p, 704, 50);
    EXPECT_TRUE(near({ column.r, column.g, column.b, 0 }, { 0, 255, 0, 0 }, 2));
    for (int x : { 100, 672, 704 })
        EXPECT_EQ(at(p, x, 5).a, 0) << "no bar: row 5 is empty at " << x;
}

TEST_F(WaveformView, scrollsWithThePositionButNotWithTheUserZoom)
{
    writeWaveform("coloured", true);
    const auto first = loadAndSnapshot("coloured", onPixelCentres);
    EXPECT_GT(at(first, 704, 50).a, 128);

    // Half a column later every line has moved 32 pixels to the left.
    settle();
    view->positionSeconds = onPixelCentres + 0.05;
    const auto scrolled = snapshotAfter(view->getSnapshotCount());
    EXPECT_GT(at(scrolled, 672, 50).a, 128);
    EXPECT_EQ(at(scrolled, 704, 50).a, 0);

    // The operator's zoom is for the screen only.
    settle();
    view->positionSeconds = onPixelCentres;
    const auto back = snapshotAfter(view->getSnapshotCount());
    settle();
    view->userZoom = 2.5f;
    const auto zoomed = snapshotAfter(view->getSnapshotCount());
    EXPECT_EQ(zoomed, back);

    // With the snapshot switched off the screen still follows the deck.
    settle();
    view->snapshotEnabled = false;
    const auto snapshots = view->getSnapshotCount();
    const auto frames = view->getFrameCounter();
    view->positionSeconds = 20.0;
    EXPECT_TRUE(testing_support::pumpUntil([&] { return view->getFrameCounter() > frames; }, testing_support::generousWait));
    EXPECT_EQ(view->getSnapshotCount(), snapshots);
}

TEST_F(WaveformView, failedLoadKeepsTheLastPictureAndIdleViewsDoNotRender)
{
    writeWaveform("coloured", true);
    const auto good = loadAndSnapshot("coloured", onPixelCentres);

    // Nothing new: no frames on the shared render thread, and no questions to
    // the X server (each a wait for its answer on the message thread). A
    // straggler or two from a slow, loaded machine is fine; a rendering loop
    // gives about twenty frames, a question at every tick about twenty requests.
    settle();
    const auto settledFrames = view->getFrameCounter();
    const auto settledRequests = testing_support::xRequestsSent();
    testing_support::pumpFor(300ms);
    EXPECT_LE(view->getFrameCounter() - settledFrames, 3) << "an idle view keeps rendering";
    EXPECT_LE(testing_support::xRequestsSent() - settledRequests, 3u) << "an idle view keeps asking the X server";

    const juce::String bad[] = { "missing", "", "truncated" };
    AppPaths::cacheFolder().getChildFile("truncated").replaceWithText("short");
    for (const auto& name : bad)
    {
        view->loadFromFile(name);
        EXPECT_FALSE(view->isLoaded()) << name;
    }
    view->positionSeconds = 3.0;
    testing_support::pumpFor(200ms);
    std::vector<uint8_t> after;
    view->copySnapshot(after);
    EXPECT_EQ(after, good);

    // Hidden and shown again: the context is rebuilt and the waveform uploaded anew.
    view->loadFromFile("coloured");
    view->setVisible(false);
    testing_support::pumpFor(50ms);
    view->positionSeconds = onPixelCentres;
    const auto beforeShow = view->getSnapshotCount();
    view->setVisible(true);
    const auto reshown = snapshotAfter(beforeShow);
    EXPECT_EQ(reshown, good);
}
