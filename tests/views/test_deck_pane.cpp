// A deck pane over the real cue store, offset store and scripting engine:
// titles, timecode labels, tempo, Record Cue, To Setlist, the callbacks, the
// zoom buttons, the layout, and a shown pane with a live GL view torn down.
#include "views/DeckComponent.h"

#include "cues/ScriptingEngine.h"
#include "GuiTest.h"
#include "link/WaveformFile.h"
#include "views/NoPaintLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

using namespace std::chrono_literals;

namespace
{
// JUCE sets up Xlib for threads and its X error handlers only in a standalone
// app; the GL render thread of a shown pane needs both.
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment(true);

// A small valid cache file: 40 columns at 10 per second, one colour each.
void writeWaveformFor(const juce::String& title)
{
    testing_support::writeWaveformCache(WaveformFile::fileNameForTitle(title), 40, -100, 100, { 200, 200, 200 });
}

juce::StringArray labelsOf(const CueListComponent& table)
{
    juce::StringArray labels;
    for (const auto& row : table.getRows())
        labels.add(row[0]);
    return labels;
}

class DeckPane : public ::testing::Test
{
protected:
    DeckPane()
    {
        ScriptingEngine::Options options;
        options.loadExtensions = false;
        engine = std::make_unique<ScriptingEngine>(options);
        paneA = std::make_unique<DeckComponent>("Deck A", 1, false, offsets, cues, *engine, settings);
        paneB = std::make_unique<DeckComponent>("Deck B", 2, true, offsets, cues, *engine, settings);
        paneA->setSize(600, 400);
    }

    ~DeckPane() override
    {
        paneB.reset();
        paneA.reset();
    }

    testing_support::TempHome home;
    Settings settings;
    TCOffsetLoader offsets;
    CueLoader cues;
    std::unique_ptr<ScriptingEngine> engine;
    std::unique_ptr<DeckComponent> paneA, paneB;
};
} // namespace

TEST_F(DeckPane, newPaneShowsItsNameAndEmptyTimes)
{
    EXPECT_EQ(paneA->nameLabel.getText(), "Deck A");
    EXPECT_EQ(paneA->inLabel.getText(), "In:  0:00:00:00");
    EXPECT_EQ(paneA->outLabel.getText(), "Out: 0:00:00:00");
    EXPECT_EQ(paneA->liveButton.getButtonText(), "Live");
    EXPECT_EQ(paneA->liveButton.findColour(juce::TextButton::buttonColourId).getARGB(), 0xff148214u);
    EXPECT_EQ(paneA->fps, 30.0);
    EXPECT_EQ(paneA->cueList->table.getHeader().getNumColumns(true), 2);
}

TEST_F(DeckPane, timecodeLabelsAtEachFrameRate)
{
    struct Case
    {
        double fps;
        double position;
        float offset;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        { 25.0, 65.5, 10.0f, "In:  00:01:05:12", "Out: 00:01:15:12" },
        { 24.0, 3661.5, 0.0f, "In:  01:01:01:12", "Out: 01:01:01:12" },
        { 30.0, 1.99, 0.5f, "In:  00:00:01:29", "Out: 00:00:02:14" },
        // 29.97 counts real frames and labels them drop-frame, as the outputs do:
        // ten minutes of frames is exactly 00:10:00:00, and labels 00 and 01 of
        // minute one do not exist.
        { 29.97, 0.5, 600.0f, "In:  00:00:00:14", "Out: 00:10:00:14" },
        { 29.97, 61.0, 0.0f, "In:  00:01:01:00", "Out: 00:01:01:00" },
        { 29.97, 60.04, 0.0f, "In:  00:00:59:29", "Out: 00:00:59:29" },
        // Times before zero send zero on every output, so the pane shows zero too.
        { 25.0, 0.5, -10.0f, "In:  00:00:00:12", "Out: 00:00:00:00" },
        // A rate the outputs do not run at is shown as they send it: at 30.
        { 23.0, 1.5, 0.0f, "In:  00:00:01:15", "Out: 00:00:01:15" },
        // Past ten days with its offset, the time goes on as the outputs send it,
        // wrapping at 24 hours; whatever number of days a set list's offset is.
        { 25.0, 863000.02, 3600.0f, "In:  23:43:20:00", "Out: 00:43:20:00" },
        { 25.0, 10.06, std::ldexp(86400.0f, 93), "In:  00:00:10:01", "Out: 00:00:10:01" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fps);
        SCOPED_TRACE(c.position);
        paneA->fps = c.fps;
        paneA->setTimeCode(c.position, c.offset);
        EXPECT_EQ(paneA->inLabel.getText(), c.in);
        EXPECT_EQ(paneA->outLabel.getText(), c.out);
        EXPECT_EQ(paneA->position, c.position);
        EXPECT_EQ(paneA->waveform.positionSeconds.load(), c.position);
    }
}

TEST_F(DeckPane, tempoShowsTwoDecimalsWhenItChanges)
{
    paneA->setBPM(0.0);
    EXPECT_EQ(paneA->tempoLabel.getText(), "") << "0 before any tempo leaves the label empty";
    paneA->setBPM(128.0);
    EXPECT_EQ(paneA->tempoLabel.getText(), "128.00");
    paneA->tempoLabel.setText("marker", juce::dontSendNotification);
    paneA->setBPM(128.0);
    EXPECT_EQ(paneA->tempoLabel.getText(), "marker") << "an unchanged tempo is not written again";
    paneA->setBPM(0.0);
    EXPECT_EQ(paneA->tempoLabel.getText(), "0.00");
    paneA->setBPM(127.456);
    EXPECT_EQ(paneA->tempoLabel.getText(), "127.46");
}

TEST_F(DeckPane, setTrackNameFiltersCuesAndLoadsTheWaveformOnlyWhenNewOrForced)
{
    cues.addCue("A1", 1.0f, "Song A", "");
    cues.addCue("B1", 2.0f, "Song B", "");

    paneA->setTrackName("Song A", false);
    EXPECT_EQ(paneA->title, "Song A");
    EXPECT_EQ(paneA->trackLabel.getText(), "Song A");
    EXPECT_EQ(paneA->cueList->getTrackFilter(), "Song A");
    EXPECT_EQ(labelsOf(*paneA->cueList), juce::StringArray({ "A1" }));
    EXPECT_FALSE(paneA->waveform.isLoaded()) << "no cache file yet";

    // The file and a cue arrive after the title: only a forced call picks them up.
    writeWaveformFor("Song A");
    cues.addCue("A2", 3.0f, "Song A", "");
    paneA->setTrackName("Song A", false);
    EXPECT_FALSE(paneA->waveform.isLoaded());
    EXPECT_EQ(labelsOf(*paneA->cueList), juce::StringArray({ "A1" }));

    paneA->setTrackName("Song A", true);
    EXPECT_TRUE(paneA->waveform.isLoaded());
    EXPECT_EQ(labelsOf(*paneA->cueList), juce::StringArray({ "A1", "A2" }));

    // A title without a cache file unloads; the empty title shows every cue.
    paneA->setTrackName("Song B", false);
    EXPECT_FALSE(paneA->waveform.isLoaded());
    EXPECT_EQ(labelsOf(*paneA->cueList), juce::StringArray({ "B1" }));
    paneA->setTrackName("", true);
    EXPECT_EQ(paneA->trackLabel.getText(), "");
    EXPECT_EQ(labelsOf(*paneA->cueList), juce::StringArray({ "A1", "B1", "A2" }));
}

TEST_F(DeckPane, recordCueUsesThePositionOrTheBeatPosition)
{
    std::vector<std::tuple<int, double, juce::String>> calls;
    paneA->onCuesChanged = [&](unsigned char deck, double position, const juce::String& title) {
        calls.emplace_back(deck, position, title);
    };
    paneA->setTrackName("Song A", false);
    paneA->setTimeCode(12.346, 0.0f);
    paneA->beatPosition = 20.0;

    paneA->recordCueButton.onClick();
    auto cue = cues.findCue("12.35", "Song A");
    ASSERT_TRUE(cue.has_value());
    EXPECT_FLOAT_EQ(cue->position, 12.346f);
    EXPECT_EQ(cue->script, "");

    settings.cuesFollowBeat = true;
    paneA->recordCueButton.onClick();
    cue = cues.findCue("20.00", "Song A");
    ASSERT_TRUE(cue.has_value());
    EXPECT_FLOAT_EQ(cue->position, 20.0f);

    // Again at the same place: nothing new, but the table and callback still follow.
    paneA->recordCue();
    EXPECT_EQ(cues.getCues().size(), 2u);
    EXPECT_EQ(labelsOf(*paneA->cueList), juce::StringArray({ "12.35", "20.00" }));

    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls)
        EXPECT_EQ(call, std::make_tuple(1, 12.346, juce::String("Song A"))) << "the time position, also when following the beat";
}

// Add in a pane always adds a cue on the shown track, the next "New Cue N"
// free there, also after a Delete left a higher number behind.
TEST_F(DeckPane, addAfterDeleteAddsTheNextFreeCue)
{
    cues.addCue("New Cue 1", 9.0f, "Song B", ""); // another track's label is no obstacle
    paneA->setTrackName("Song A", false);
    auto& table = *paneA->cueList;
    ASSERT_TRUE(table.addNewCue());
    table.addButton.onClick();
    EXPECT_EQ(labelsOf(table), juce::StringArray({ "New Cue 0", "New Cue 1" }));

    table.table.selectRow(0);
    table.deleteButton.onClick();
    table.addButton.onClick();
    EXPECT_EQ(labelsOf(table), juce::StringArray({ "New Cue 1", "New Cue 2" }));
    ASSERT_TRUE(cues.findCue("New Cue 2", "Song A").has_value());
    EXPECT_EQ(cues.getAllCuesForTrack("Song A")->size(), 2u);
}

TEST_F(DeckPane, toSetlistInsertsAZeroOffsetOnce)
{
    int refreshed = 0;
    paneA->onAddToSetlist = [&] { ++refreshed; };
    paneA->setTrackName("Song A", false);

    paneA->toSetlistButton.onClick();
    ASSERT_TRUE(offsets.hasTitle("Song A"));
    EXPECT_EQ(offsets.getOffset("Song A"), 0.0f);

    offsets.setOffset("Song A", 30.0f);
    paneA->toSetlistButton.onClick();
    EXPECT_EQ(offsets.getOffset("Song A"), 30.0f) << "an existing offset stays";
    EXPECT_EQ(offsets.getAllOffsets().size(), 1u);
    EXPECT_EQ(refreshed, 2);

    // The empty title is a title too.
    paneB->addToSetlist();
    EXPECT_TRUE(offsets.hasTitle(""));
}

TEST_F(DeckPane, buttonsAndCueEditsReachTheirCallbacks)
{
    std::vector<std::pair<std::string, int>> calls;
    for (auto* pane : { paneA.get(), paneB.get() })
    {
        // Unset callbacks are not called.
        pane->liveButton.onClick();
        pane->reloadButton.onClick();
        pane->toSetlistButton.onClick();

        pane->onLive = [&](unsigned char deck) { calls.emplace_back("live", deck); };
        pane->onReload = [&](unsigned char deck) { calls.emplace_back("reload", deck); };
        pane->liveButton.onClick();
        pane->reloadButton.onClick();
    }
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>> { { "live", 1 }, { "reload", 1 }, { "live", 2 }, { "reload", 2 } }));

    // An edit in the pane's table reports the deck, its position and title.
    cues.addCue("Cue", 5.0f, "Song B", "");
    paneB->setTrackName("Song B", false);
    paneB->setTimeCode(42.0, 0.0f);
    std::vector<std::tuple<int, double, juce::String>> changes;
    paneB->onCuesChanged = [&](unsigned char deck, double position, const juce::String& title) {
        changes.emplace_back(deck, position, title);
    };
    paneB->cueList->editCell(0, CueListComponent::positionColumn, "6");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_tuple(2, 42.0, juce::String("Song B")));
    EXPECT_FLOAT_EQ(cues.findCue("Cue", "Song B")->position, 6.0f);

    // externalUpdate re-reads the store through the pane's filter.
    cues.addCue("Other", 7.0f, "Song B", "");
    cues.addCue("Elsewhere", 8.0f, "Song C", "");
    paneB->externalUpdate();
    EXPECT_EQ(labelsOf(*paneB->cueList), juce::StringArray({ "Cue", "Other" }));
}

TEST_F(DeckPane, zoomButtonsScaleTheWaveformZoom)
{
    for (int i = 0; i < 3; ++i)
        paneA->zoomInButton.onClick();
    EXPECT_NEAR(paneA->zoom, 1.728f, 1e-6f);
    EXPECT_EQ(paneA->waveform.userZoom.load(), paneA->zoom);
    paneA->zoomResetButton.onClick();
    paneA->zoomOutButton.onClick();
    EXPECT_EQ(paneA->zoom, 0.75f);
    EXPECT_EQ(paneA->waveform.userZoom.load(), 0.75f);
}

TEST(DeckPaneLayout, mirroredPanesSwapSides)
{
    const auto a = DeckComponent::computeLayout(600, 500, false);
    EXPECT_EQ(a.name, juce::Rectangle<int>(490, 10, 100, 50));
    EXPECT_EQ(a.tempo, juce::Rectangle<int>(430, 25, 60, 20));
    EXPECT_EQ(a.beatCounter, juce::Rectangle<int>(240, 25, 190, 20));
    EXPECT_EQ(a.in, juce::Rectangle<int>(10, 10, 230, 25));
    EXPECT_EQ(a.out, juce::Rectangle<int>(10, 35, 230, 25));
    EXPECT_EQ(a.waveform, juce::Rectangle<int>(10, 60, 530, 75));
    EXPECT_EQ(a.zoomIn, juce::Rectangle<int>(545, 60, 40, 22));
    EXPECT_EQ(a.zoomReset, juce::Rectangle<int>(545, 114, 40, 21)) << "clamped to the 75-pixel row";
    EXPECT_EQ(a.captions[1], juce::Rectangle<int>(203, 135, 193, 30));
    EXPECT_EQ(a.values[2], juce::Rectangle<int>(396, 165, 193, 30));
    EXPECT_EQ(a.live, juce::Rectangle<int>(500, 205, 80, 50));
    EXPECT_EQ(a.recordCue, juce::Rectangle<int>(500, 345, 80, 30));
    EXPECT_EQ(a.cueTable, juce::Rectangle<int>(10, 205, 480, 200));

    const auto b = DeckComponent::computeLayout(600, 500, true);
    EXPECT_EQ(b.name.getX(), 10);
    EXPECT_EQ(b.tempo.getX(), 110);
    EXPECT_EQ(b.beatCounter.getX(), 170);
    EXPECT_EQ(b.in.getX(), 360);
    EXPECT_EQ(b.waveform.getX(), 60);
    EXPECT_EQ(b.zoomIn.getX(), 15);
    EXPECT_EQ(b.live.getX(), 20);
    EXPECT_EQ(b.cueTable.getX(), 110);
    EXPECT_EQ(b.captions[0], a.captions[0]);

    // Tiny panes never get negative sizes.
    for (const auto& size : { std::make_pair(0, 0), std::make_pair(15, 15), std::make_pair(120, 90) })
        for (const bool mirrored : { false, true })
        {
            const auto l = DeckComponent::computeLayout(size.first, size.second, mirrored);
            for (const auto& r : { l.name, l.tempo, l.beatCounter, l.in, l.out, l.zoomIn, l.zoomOut, l.zoomReset,
                                   l.waveform, l.captions[2], l.values[2], l.live, l.recordCue, l.cueTable })
                EXPECT_TRUE(r.getWidth() >= 0 && r.getHeight() >= 0) << size.first << "x" << size.second;
        }
}

TEST(DeckPaneShown, rendersThenTearsDownWithoutItsStores)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    testing_support::TempHome home;
    Settings settings;
    auto offsets = std::make_unique<TCOffsetLoader>();
    auto cues = std::make_unique<CueLoader>();
    ScriptingEngine::Options options;
    options.loadExtensions = false;
    auto engine = std::make_unique<ScriptingEngine>(options);

    auto pane = std::make_unique<DeckComponent>("Deck A", 1, false, *offsets, *cues, *engine, settings);
    pane->setLookAndFeel(&NoPaintLookAndFeel::getInstance());
    pane->setSize(700, 450);
    pane->addToDesktop(0);
    pane->setVisible(true);
    writeWaveformFor("Shown");
    pane->setTrackName("Shown", true);
    pane->setTimeCode(1.0, 0.0f);
    ASSERT_TRUE(pane->waveform.isLoaded());
    EXPECT_TRUE(testing_support::pumpUntil([&] { return pane->waveform.getSnapshotCount() > 0; }, testing_support::generousWait))
        << "the view renders while shown";

    // Symbol captions come out as drawn shapes.
    const auto image = pane->zoomResetButton.createComponentSnapshot(pane->zoomResetButton.getLocalBounds());
    int light = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            light += image.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(light, 10);

    // Set TINDREL_SNAPSHOT_DIR to keep a picture of the pane (without the GL layer) for a look.
    if (const char* dir = std::getenv("TINDREL_SNAPSHOT_DIR"))
    {
        cues->addCue("Intro", 1.5f, "Shown", "");
        pane->externalUpdate();
        pane->setBPM(128.0);
        pane->beatCounter.beat = 2;
        pane->artistLabel.setText("Artist", juce::dontSendNotification);
        juce::FileOutputStream out(juce::File(dir).getChildFile("deck_pane.png"));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(pane->createComponentSnapshot(pane->getLocalBounds()), out);
    }

    // The owner's stores may already be gone: the pane must not touch them.
    engine.reset();
    cues.reset();
    offsets.reset();
    pane->setLookAndFeel(nullptr);
    pane.reset();
}
