// The monitor window and its mini-deck tiles: fixed window values, rows for two
// and four decks, deck marks, the setters, timecode texts and the callbacks.
#include "windows/MonitorWindowComponent.h"
#include "desktop/WindowStacking.h"

#include "GuiTest.h"
#include "link/WaveformFile.h"
#include "settings/AppPaths.h"
#include "views/NoPaintLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace
{
// One GUI set-up for the whole program: the waveform views share JUCE's GL
// render thread, which should not outlive a per-test initialiser.
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

// A minimal valid cache file: 10 columns at 10 per second, no colours.
void writeWaveform(const juce::String& name)
{
    testing_support::writeWaveformCache(name, 10, -50, 50);
}

// Paints only the component itself, not its children, onto a cleared image and samples the middle
// pixel of the bottom row.
juce::Colour colourAtCentre(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paint(g);
    return image.getPixelAt(c.getWidth() / 2, c.getHeight() - 1);
}

// Null tiles are skipped, so a two-deck window yields two marks and a four-deck window four.
std::vector<bool> activeMarks(const MonitorWindowComponent& content)
{
    std::vector<bool> marks;
    for (const auto& tile : content.miniDecks)
        if (tile != nullptr)
            marks.push_back(tile->active);
    return marks;
}
} // namespace

class MonitorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the DISPLAY variable is checked; when it is unset each test is skipped rather than
        // failed.
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }

    testing_support::TempHome home;
};

TEST_F(MonitorWindowTest, windowOpensWithItsFixedValues)
{
    MonitorWindow window(false);
    const auto* limits = window.getConstrainer();
    ASSERT_NE(limits, nullptr);
    const auto flags = window.getDesktopWindowStyleFlags();
    bool hasCorner = false;
    for (auto* child : window.getChildren())
        hasCorner = hasCorner || dynamic_cast<juce::ResizableCornerComponent*>(child) != nullptr;

    struct Case
    {
        const char* what;
        juce::var actual, expected;
    };
    // Every expectation is a juce::var, so one loop compares texts, flags and numbers; the
    // background goes in as int64 because 0xffd3d3d3 does not fit a plain int, and being kept
    // above comes from WindowStacking while the toolkit's own always-on-top stays off.
    const Case cases[] = {
        { "title", window.getName(), "Monitor" },
        { "background", juce::int64(window.getBackgroundColour().getARGB()), juce::int64(0xffd3d3d3) },
        { "native title bar", window.isUsingNativeTitleBar(), true },
        { "minimise", (flags & juce::ComponentPeer::windowHasMinimiseButton) != 0, true },
        { "maximise", (flags & juce::ComponentPeer::windowHasMaximiseButton) != 0, true },
        { "close", (flags & juce::ComponentPeer::windowHasCloseButton) != 0, true },
        { "on desktop", window.isOnDesktop(), true },
        { "visible", window.isVisible(), true },
        { "kept above", WindowStacking::isKeptAbove(window), true },
        { "toolkit's always-on-top switch", window.isAlwaysOnTop(), false },
        { "resizable", window.isResizable(), true },
        { "corner resizer", hasCorner, true },
        { "min width", limits->getMinimumWidth(), 800 },
        { "min height", limits->getMinimumHeight(), 400 },
        { "max width", limits->getMaximumWidth(), 1920 },
        { "max height", limits->getMaximumHeight(), 1080 },
        { "x", window.getX(), 50 },
        { "y", window.getY(), 50 },
        { "content width", window.content->getWidth(), 1280 },
        { "content height", window.content->getHeight(), 800 },
        { "content shown", window.getContentComponent() == window.content.get(), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST_F(MonitorWindowTest, tilesAndRowsForTwoAndFourDecks)
{
    // Two and four rows share one layout with rows 200 pixels apart, so a two-row window leaves
    // the lower slots empty instead of stretching.
    for (const bool four : { false, true })
    {
        MonitorWindow window(four);
        auto& content = *window.content;
        const int rows = four ? 4 : 2;
        const char* const names[] = { "Deck A", "Deck B", "Deck C", "Deck D" };
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(juce::String(four ? "four" : "two") + " rows, deck " + juce::String(i + 1));
            auto* tile = content.miniDecks[size_t(i)].get();
            // Slots past the row count hold no tile and their waveform view has no parent, while
            // all four lastTitles start empty.
            ASSERT_EQ(tile != nullptr, i < rows);
            EXPECT_EQ(content.waveforms[i].getParentComponent() == &content, i < rows);
            EXPECT_TRUE(content.lastTitles[size_t(i)].isEmpty());
            if (tile == nullptr)
                continue;
            EXPECT_EQ(tile->deck, i + 1);
            EXPECT_EQ(tile->nameLabel.getText(), names[i]);
            EXPECT_FALSE(tile->active);
            EXPECT_EQ(tile->fps, 30.0);
            // Rows start at y 60, every 200 pixels, 150 high except the fourth at 140, which then
            // ends at 800; the tile spans x 854 to 1280 and the waveform 0 to 844, leaving a
            // 10-pixel gap.
            EXPECT_EQ(tile->getBounds(), juce::Rectangle<int>(854, 60 + 200 * i, 426, i == 3 ? 140 : 150));
            EXPECT_EQ(content.waveforms[i].getBounds(), juce::Rectangle<int>(0, 60 + 200 * i, 844, i == 3 ? 140 : 150));
        }
        // The zoom buttons are 265 wide with 10-pixel gaps, at x 438, 713 and 988.
        EXPECT_EQ(content.zoomInButton.getBounds(), juce::Rectangle<int>(438, 10, 265, 40));
        EXPECT_EQ(content.zoomOutButton.getBounds(), juce::Rectangle<int>(713, 10, 265, 40));
        EXPECT_EQ(content.resetZoomButton.getBounds(), juce::Rectangle<int>(988, 10, 265, 40));
        for (auto* button : { &content.zoomInButton, &content.zoomOutButton, &content.resetZoomButton })
            EXPECT_EQ(&button->getLookAndFeel(), &NoPaintLookAndFeel::getInstance()) << "symbol captions need the flat look";

        // Zoom reaches the shown rows only, without limits.
        struct Step
        {
            juce::TextButton* button;
            float zoom;
        };
        // From 1.0, zoom in gives 1.2; zoom out then gives 0.9 and, after a reset, 0.75, since 1.2
        // times 0.75 is 0.9 and 1.0 times 0.75 is 0.75.
        const Step steps[] = { { &content.zoomInButton, 1.2f }, { &content.zoomOutButton, 0.9f },
                               { &content.resetZoomButton, 1.0f }, { &content.zoomOutButton, 0.75f } };
        for (const auto& step : steps)
        {
            // onClick is called directly, so the zoom changes at once without pumping messages.
            step.button->onClick();
            EXPECT_FLOAT_EQ(content.zoom, step.zoom);
            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ(content.waveforms[i].userZoom.load(), i < rows ? step.zoom : 1.0f) << "view " << i + 1;
        }
    }
}

TEST_F(MonitorWindowTest, setActiveDeckMarksOneTileAndIgnoresOtherValues)
{
    struct Step
    {
        unsigned char deck;
        std::vector<bool> four, two;
    };
    // Decks 0 and 5 leave the previous mark unchanged while a valid deck replaces it; on the
    // two-deck window decks 3 and 4 clear both marks, as no tile exists to take them.
    const Step steps[] = {
        { 2, { false, true, false, false }, { false, true } },
        { 0, { false, true, false, false }, { false, true } },
        { 5, { false, true, false, false }, { false, true } },
        { 3, { false, false, true, false }, { false, false } },
        { 1, { true, false, false, false }, { true, false } },
        { 4, { false, false, false, true }, { false, false } },
    };
    // Both windows get the same sequence so the two row counts are compared step by step.
    MonitorWindow four(true), two(false);
    for (const auto& step : steps)
    {
        four.setActiveDeck(step.deck);
        two.setActiveDeck(step.deck);
        EXPECT_EQ(activeMarks(*four.content), step.four) << "deck " << int(step.deck);
        EXPECT_EQ(activeMarks(*two.content), step.two) << "deck " << int(step.deck);
    }
}

TEST_F(MonitorWindowTest, settersIgnoreADeckWithoutATile)
{
    // A cache for "Song" exists, so a title wrongly accepted here would load a waveform and be
    // seen below.
    writeWaveform(WaveformFile::fileNameForTitle("Song"));
    MonitorWindow window(false);
    auto& content = *window.content;
    // 0, 5 and 255 fall outside any window, and 3 and 4 have no tile in a two-deck window.
    for (const unsigned char deck : { 0, 3, 4, 5, 255 })
    {
        window.setTitleForDeck(deck, "Song", true);
        window.setArtistForDeck(deck, "Artist");
        window.setAlbumForDeck(deck, "Album");
        window.setTimecodeForDeck(deck, 100.0, 1.0f);
    }
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(content.lastTitles[size_t(i)].isEmpty()) << i;
        EXPECT_FALSE(content.waveforms[i].isLoaded()) << i;
        EXPECT_EQ(content.waveforms[i].positionSeconds.load(), 0.0) << i;
    }
    for (int i = 0; i < 2; ++i)
    {
        const auto& tile = *content.miniDecks[size_t(i)];
        EXPECT_EQ(tile.trackLabel.getText(), "No Track");
        EXPECT_EQ(tile.artistLabel.getText(), "No Artist");
        EXPECT_EQ(tile.albumLabel.getText(), "No Album");
        // The untouched texts have one space after "In:" and "Out:" while a written timecode has
        // two, so these checks also show no timecode was written.
        EXPECT_EQ(tile.inLabel.getText(), "In: 00:00:00:00");
        EXPECT_EQ(tile.outLabel.getText(), "Out: 00:00:00:00");
    }

    // Deck 2 has a tile, so the same setters now take effect, on tile index 1.
    window.setArtistForDeck(2, "Someone");
    window.setAlbumForDeck(2, "Record");
    EXPECT_EQ(content.miniDecks[1]->artistLabel.getText(), "Someone");
    EXPECT_EQ(content.miniDecks[1]->albumLabel.getText(), "Record");
}

TEST_F(MonitorWindowTest, titleReloadsTheWaveformOnlyWhenChangedOrForced)
{
    MonitorWindow window(true);
    auto& content = *window.content;
    const auto songFile = AppPaths::cacheFolder().getChildFile(WaveformFile::fileNameForTitle("Song"));
    writeWaveform(songFile.getFileName());

    window.setTitleForDeck(1, "Song", false);
    EXPECT_EQ(content.miniDecks[0]->trackLabel.getText(), "Song");
    EXPECT_EQ(content.lastTitles[0], "Song");
    EXPECT_TRUE(content.waveforms[0].isLoaded());

    // With the file gone, only a reload can drop the picture.
    ASSERT_TRUE(songFile.deleteFile());
    // The title equals lastTitles[0], so nothing is reloaded and the picture loaded earlier stays.
    window.setTitleForDeck(1, "Song", false);
    EXPECT_TRUE(content.waveforms[0].isLoaded()) << "an unchanged title reloads nothing";
    // Forcing reloads from the now missing file, which leaves the view unloaded.
    window.setTitleForDeck(1, "Song", true);
    EXPECT_FALSE(content.waveforms[0].isLoaded()) << "a forced title reloads";

    // An empty title equals a new row's last title: loaded only when forced,
    // from the digest of no bytes.
    writeWaveform("d41d8cd98f00b204e9800998ecf8427e");
    window.setTitleForDeck(4, "", false);
    EXPECT_FALSE(content.waveforms[3].isLoaded());
    window.setTitleForDeck(4, "", true);
    EXPECT_TRUE(content.waveforms[3].isLoaded());
    // Only deck 4's view changed; deck 2 was never given a title.
    EXPECT_FALSE(content.waveforms[1].isLoaded());
}

TEST_F(MonitorWindowTest, inAndOutTextsFollowTheTilesFrameRate)
{
    struct Case
    {
        double fps, position;
        float offset;
        const char *in, *out;
    };
    // In shows the position and Out the position plus offset, with frames truncated: 0.99 s at 30
    // fps gives frame 29 and 1.49 s gives 14; fps 0 falls back to 30, so 1.5 s shows frame 15; a
    // negative position shows zero; hours wrap at 24, so 863000 s, 239 h 43 m 20 s, shows hour 23
    // and 240 h shows 00.
    const Case cases[] = {
        { 25.0, 3725.5, 10.0f, "In:  01:02:05:12", "Out: 01:02:15:12" },
        { 24.0, 61.5, -1.0f, "In:  00:01:01:12", "Out: 00:01:00:12" },
        { 30.0, 0.99, 0.5f, "In:  00:00:00:29", "Out: 00:00:01:14" },
        { 29.97, 600.0, 0.0f, "In:  00:10:00:00", "Out: 00:10:00:00" }, // drop-frame labels keep to the clock
        { 0.0, 1.5, 0.0f, "In:  00:00:01:15", "Out: 00:00:01:15" },
        { 25.0, -1.25, 0.0f, "In:  00:00:00:00", "Out: 00:00:00:00" },
        { 25.0, 863000.02, 3600.0f, "In:  23:43:20:00", "Out: 00:43:20:00" }, // past ten days with its offset
    };
    MonitorWindow window(false);
    // In a two-deck window deck 2 is tile index 1; the frame rate is set on the tile and the
    // setter takes it from there.
    auto& tile = *window.content->miniDecks[1];
    for (const auto& c : cases)
    {
        tile.fps = c.fps;
        window.setTimecodeForDeck(2, c.position, c.offset);
        EXPECT_EQ(tile.inLabel.getText(), c.in) << c.fps << " fps at " << c.position;
        EXPECT_EQ(tile.outLabel.getText(), c.out) << c.fps << " fps at " << c.position;
        EXPECT_EQ(window.content->waveforms[1].positionSeconds.load(), c.position) << "raw position, no offset";
    }
    EXPECT_EQ(window.content->miniDecks[0]->inLabel.getText(), "In: 00:00:00:00") << "other tiles untouched";
}

TEST_F(MonitorWindowTest, liveButtonsReportTheirDeck)
{
    MonitorWindow window(true);
    // triggerClick posts each click; the pump afterwards runs them while no callback is set.
    for (auto& tile : window.content->miniDecks)
        tile->liveButton.triggerClick(); // unset callback: nothing happens
    ASSERT_TRUE(testing_support::pumpPosted());

    std::vector<int> selected;
    window.onDeckSelected = [&](unsigned char deck) { selected.push_back(deck); };
    // Tiles are clicked out of order and each reports its one-based deck, so index 2 gives 3 and
    // index 0 gives 1.
    for (int i : { 2, 0, 3, 1 })
        window.content->miniDecks[size_t(i)]->liveButton.triggerClick();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return selected.size() >= 4; }, testing_support::generousWait));
    EXPECT_EQ(selected, (std::vector<int> { 3, 1, 4, 2 }));
}

TEST_F(MonitorWindowTest, closeButtonCallsOnCloseAndDeletingDoesNot)
{
    auto window = std::make_unique<MonitorWindow>(false);
    window->closeButtonPressed(); // unset: the window stays
    EXPECT_TRUE(window->isVisible());

    int closes = 0;
    window->onClose = [&] {
        ++closes;
        window.reset(); // the owner deletes inside the call
    };
    window->closeButtonPressed();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(window, nullptr);

    auto other = std::make_unique<MonitorWindow>(true);
    other->onClose = [&] { ++closes; };
    other.reset();
    EXPECT_EQ(closes, 1);
}

TEST_F(MonitorWindowTest, miniDeckLooksAndLayout)
{
    // A lone tile named "Deck C" with deck number 3, sized like a row tile of the window.
    MinideckComponent tile("Deck C", 3);
    tile.setSize(426, 150);
    EXPECT_EQ(tile.nameLabel.getText(), "Deck C");
    for (auto* label : { &tile.nameLabel, &tile.inLabel, &tile.outLabel, &tile.trackCaption, &tile.trackLabel,
                         &tile.artistCaption, &tile.artistLabel })
        EXPECT_TRUE(label->isVisible() && ! label->getBounds().isEmpty()) << label->getText();
    EXPECT_TRUE(tile.albumLabel.getBounds().isEmpty()) << "the album is kept but not shown";

    // The sampled background follows the active flag at the next paint.
    EXPECT_EQ(colourAtCentre(tile), juce::Colour(MinideckComponent::inactiveColour));
    tile.active = true;
    EXPECT_EQ(colourAtCentre(tile), juce::Colour(MinideckComponent::activeColour));

    int calls = 0;
    // A press before onLive is set must do nothing, so only the later press counts.
    tile.liveButton.onClick();
    tile.onLive = [&](unsigned char deck) {
        ++calls;
        EXPECT_EQ(deck, 3);
    };
    tile.liveButton.onClick();
    EXPECT_EQ(calls, 1);

    struct Case
    {
        int w, h;
        juce::Rectangle<int> beat, in, live, artistLabel;
    };
    // At 426x150 the left column is 300 wide and the live button runs from 310 to 10 short of the
    // right edge, 426 - 310 - 10 = 106, with the artist label from x 300 to the edge and y 80 to
    // the bottom; at width 250 the beat counter is cut to 150 and the right-hand widths shrink to
    // 0 rather than going negative, and at height 70 the live button is cut to 30 and the artist
    // label to 0.
    const Case cases[] = {
        { 426, 150, { 100, 15, 200, 10 }, { 0, 40, 300, 20 }, { 310, 40, 106, 40 }, { 300, 80, 126, 70 } },
        { 250, 150, { 100, 15, 150, 10 }, { 0, 40, 250, 20 }, { 260, 40, 0, 40 }, { 250, 80, 0, 70 } },
        { 426, 70, { 100, 15, 200, 10 }, { 0, 40, 300, 20 }, { 310, 40, 106, 30 }, { 300, 70, 126, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto l = MinideckComponent::computeLayout(c.w, c.h);
        EXPECT_EQ(l.beatCounter, c.beat) << c.w << "x" << c.h;
        EXPECT_EQ(l.in, c.in) << c.w << "x" << c.h;
        EXPECT_EQ(l.live, c.live) << c.w << "x" << c.h;
        EXPECT_EQ(l.artistLabel, c.artistLabel) << c.w << "x" << c.h;
    }
}
