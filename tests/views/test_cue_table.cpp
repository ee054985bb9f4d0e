// The cue table against a real cue store: cell edits through the table's own
// label components, Add, Delete, the export/import round trip, filtering, and
// the Exec buttons' callbacks and captions.
#include "views/CuelistComponent.h"

#include "GuiTest.h"
#include "StoredTimeCases.h"
#include "views/Fonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Runs during static initialisation, so the GUI environment exists before any test builds a
// component; the value itself is never read.
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

class CueTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The two "Drop" cues sit on different tracks, so a label only has to be unique within its
        // track. Positions from 12.5 to 654321 exercise the six-digit display, where 6000.1234
        // shows as "6000.12".
        store.addCue("Intro", 12.5f, "Song A", "print('intro')");
        store.addCue("Drop", 90.0f, "Song A", "print('drop')");
        store.addCue("Drop", 6000.1234f, "Song B", "print('b')");
        store.addCue("Far", 654321.0f, "Song B", "");
        // Both flags true gives the four-column table; the (false, false) table in the first test
        // has only Label and Position.
        table = std::make_unique<CueListComponent>(store, true, true);
        table->setSize(600, 400);
        // Counts every onChanged call; the edit tests expect exactly one per typed edit, and the
        // delete test expects none.
        table->onChanged = [this] { ++changes; };
    }

    // Edits a cell the way the operator does: through the label the table made for it.
    juce::String typeInto(int row, int column, const juce::String& text)
    {
        // Returns the text the cell shows once the edit is done, which is the old text again when
        // the edit is refused.
        return testing_support::typeIntoCell(table->table, row, column, text);
    }

    // Searches the table's row snapshot rather than the store, so a row is still found after its
    // cue is removed from the store; gives -1 when no row matches the label and track.
    int rowOf(const juce::String& label, const juce::String& track) const
    {
        const auto& rows = table->getRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i][0] == label && rows[i][1] == track)
                return int(i);
        return -1;
    }

    // Gives the test a home directory for the export file, and is built before the store and table
    // and destroyed after them.
    testing_support::TempHome home;
    CueLoader store;
    std::unique_ptr<CueListComponent> table;
    int changes = 0;
};
} // namespace

TEST_F(CueTable, columnsAndRowsFromTheStore)
{
    CueListComponent paneTable(store, false, false);
    // Column ids stay fixed when columns are hidden, so the pane's two columns are ids 1 and 3.
    EXPECT_EQ(paneTable.table.getHeader().getNumColumns(true), 2);
    EXPECT_EQ(paneTable.table.getHeader().getColumnName(1), "Label");
    EXPECT_EQ(paneTable.table.getHeader().getColumnName(3), "Position");
    EXPECT_EQ(table->table.getHeader().getNumColumns(true), 4);

    // Store order (by position) and the six-digit general notation.
    ASSERT_EQ(table->getNumRows(), 4);
    // Rows follow the store's order by position, and numbers use six significant digits with
    // trailing zeros dropped, so 90.0 shows as "90".
    const char* expected[][4] = { { "Intro", "Song A", "12.5", "print('intro')" },
                                  { "Drop", "Song A", "90", "print('drop')" },
                                  { "Drop", "Song B", "6000.12", "print('b')" },
                                  { "Far", "Song B", "654321", "" } };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(table->cellText(r, c), expected[r][c]) << r << "," << c;
    // A row past the end gives empty text instead of failing.
    EXPECT_EQ(table->cellText(9, 0), "");
    EXPECT_EQ(table->table.getModel(), table.get());
}

TEST_F(CueTable, filterCuesAndRefreshFollowTheFilter)
{
    table->filterCues("Song B");
    EXPECT_EQ(table->getTrackFilter(), "Song B");
    EXPECT_EQ(table->getNumRows(), 2);

    table->filterCues("No Such Song");
    EXPECT_EQ(table->getNumRows(), 0);

    table->filterCues("Song A");
    store.addCue("Outro", 200.0f, "Song A", "");
    store.addCue("Other", 1.0f, "Song C", "");
    // Rows are taken when filterCues runs, so cues added afterwards appear only after refresh(),
    // and even then only those on the filtered track.
    EXPECT_EQ(table->getNumRows(), 2) << "rows are a snapshot";
    table->refresh();
    ASSERT_EQ(table->getNumRows(), 3);
    EXPECT_EQ(table->cellText(2, 0), "Outro");

    table->filterCues("");
    // Six rows: the four cues from SetUp plus the two added above.
    EXPECT_EQ(table->getNumRows(), 6) << "an empty track shows every cue";
}

TEST_F(CueTable, labelAndTrackEditsRenameTheStoredCueOrAreRefused)
{
    struct Case
    {
        const char* what;
        int column;
        const char* label;
        const char* track;
        const char* typed;
        bool applied;
    };
    // The cases run in order on shared state. The first renames Intro to Start, which later cases
    // look up. The fifth moves Start to Song C, which the final check after the loop relies on.
    const Case cases[] = {
        { "new label", CueListComponent::labelColumn, "Intro", "Song A", "Start", true },
        { "label of another cue of the track", CueListComponent::labelColumn, "Start", "Song A", "Drop", false },
        { "only spaces added", CueListComponent::labelColumn, "Start", "Song A", "  Start ", false },
        { "same label on another track is fine", CueListComponent::labelColumn, "Far", "Song B", "Start", true },
        { "new track", CueListComponent::trackColumn, "Start", "Song A", "Song C", true },
        { "track where the label is taken", CueListComponent::trackColumn, "Drop", "Song A", "Song B", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int row = rowOf(c.label, c.track);
        ASSERT_GE(row, 0);
        const auto before = store.getCues();
        const int changesBefore = changes;
        const auto shown = typeInto(row, c.column, c.typed);
        // A refused edit still calls onChanged once.
        EXPECT_EQ(changes, changesBefore + 1) << "onChanged fires, refused or not";

        const bool isLabel = c.column == CueListComponent::labelColumn;
        if (c.applied)
        {
            EXPECT_EQ(shown, c.typed);
            EXPECT_EQ(table->cellText(row, isLabel ? 0 : 1), c.typed);
            // A label edit leaves the cue on its track under the new label, and a track edit keeps
            // the old label on the new track.
            const auto moved = isLabel ? store.findCue(c.typed, c.track) : store.findCue(c.label, c.typed);
            ASSERT_TRUE(moved.has_value());
            EXPECT_FALSE(store.findCue(c.label, c.track).has_value());
            EXPECT_EQ(store.getCues().size(), before.size());
        }
        else
        {
            EXPECT_EQ(shown, isLabel ? c.label : c.track) << "the cell shows the old text again";
            EXPECT_EQ(table->cellText(row, isLabel ? 0 : 1), isLabel ? c.label : c.track);
            const auto after = store.getCues();
            ASSERT_EQ(after.size(), before.size());
            // Every stored cue keeps its label and track, in the same order.
            for (size_t i = 0; i < after.size(); ++i)
                EXPECT_TRUE(after[i].label == before[i].label && after[i].track == before[i].track);
        }
    }
    // The script travels with the renamed cue.
    EXPECT_EQ(store.findCue("Start", "Song C")->script, "print('intro')");
}

TEST_F(CueTable, positionEditsMoveTheCueAndNonFiniteOnesAreRefused)
{
    const int drop = rowOf("Drop", "Song A");
    // Drop moves from 90 s to 5.5 s and becomes the store's first cue, but the table's rows keep
    // their order until the next refresh.
    EXPECT_EQ(typeInto(drop, CueListComponent::positionColumn, "5.5"), "5.5");
    EXPECT_FLOAT_EQ(store.findCue("Drop", "Song A")->position, 5.5f);
    EXPECT_EQ(store.getCues().front().label, "Drop") << "the store is re-sorted";
    EXPECT_EQ(table->cellText(drop, 0), "Drop") << "the rows are not";
    EXPECT_EQ(table->cellText(drop, 3), "print('drop')");

    // "1e39" is finite as a double but larger than any float, and "1e400" overflows even a double,
    // so both are refused like inf and nan.
    for (const char* typed : { "inf", "-inf", "nan", "1e39", "1e400" })
    {
        SCOPED_TRACE(typed);
        const int changesBefore = changes;
        EXPECT_EQ(typeInto(drop, CueListComponent::positionColumn, typed), "5.5");
        EXPECT_EQ(table->cellText(drop, 2), "5.5");
        const auto cue = store.findCue("Drop", "Song A");
        EXPECT_FLOAT_EQ(cue->position, 5.5f);
        EXPECT_EQ(changes, changesBefore + 1);
    }

    // A row whose cue has gone changes only the row.
    store.removeCue("Far", "Song B");
    const int far = rowOf("Far", "Song B");
    typeInto(far, CueListComponent::positionColumn, "3");
    EXPECT_EQ(table->cellText(far, 2), "3");
    EXPECT_FALSE(store.findCue("Far", "Song B").has_value());
}

// A typed Position is taken or refused as the cue file's position field is
// (and a set-list file's offset), for the same reason.
TEST_F(CueTable, positionsAreTakenOrRefusedAsTheCueFileTakesThem)
{
    // Drop of Song A is at 90 s; each case starts from there.
    // In the cue-list window's table and in a deck pane's, which shows only labels and positions.
    for (const bool wholeTable : { true, false })
    {
        // Each layout gets a fresh table with both flags set to true or both to false.
        table = std::make_unique<CueListComponent>(store, wholeTable, wholeTable);
        table->setSize(600, 400);
        for (const auto& c : testing_support::storedTimeCases)
        {
            SCOPED_TRACE(std::string(wholeTable ? "window: \"" : "deck pane: \"") + c.text + "\"");
            // Each case starts from Drop at 90 s, so the store is reset and the rows are re-read,
            // whatever the previous case did.
            store.updateCueVal("Drop", 90.0f, "Song A");
            table->populateTable();
            table->table.updateContent();
            const int drop = rowOf("Drop", "Song A");
            // Cell and column numbering differ: Position is cell 2 for cellText but header column
            // 3, so each call takes its own constant.
            const auto before = table->cellText(drop, CueListComponent::positionCell);
            const auto shown = typeInto(drop, CueListComponent::positionColumn, c.text);
            // A refused text leaves the stored position at 90 s; an accepted one stores the case's
            // seconds as a float.
            EXPECT_EQ(store.findCue("Drop", "Song A")->position,
                      c.refused != nullptr ? 90.0f : static_cast<float>(c.seconds));
            if (c.refused != nullptr)
            {
                EXPECT_EQ(shown, before) << "the cell shows the old position again";
                EXPECT_EQ(table->cellText(drop, CueListComponent::positionCell), before);
                // A refusal must show a notice that names the reason and is laid out with
                // non-empty bounds; an accepted value hides it.
                EXPECT_TRUE(table->notice.isVisible());
                EXPECT_TRUE(table->notice.getText().contains(c.refused)) << table->notice.getText();
                EXPECT_FALSE(table->notice.getBounds().isEmpty());
            }
            else
            {
                EXPECT_EQ(shown, c.text);
                EXPECT_FALSE(table->notice.isVisible()) << table->notice.getText();
            }
        }
    }
}

TEST_F(CueTable, addAppendsNumberedCuesOnTheShownTrack)
{
    CueLoader empty;
    CueListComponent fresh(empty, true, true);
    int changed = 0;
    fresh.onChanged = [&] { ++changed; };

    EXPECT_TRUE(fresh.addNewCue());
    EXPECT_TRUE(fresh.addNewCue());
    ASSERT_EQ(fresh.getNumRows(), 2);
    // New cues are numbered from 0, go to the unfiltered table's empty track at position 0, and do
    // not call onChanged.
    EXPECT_EQ(fresh.cellText(0, 0), "New Cue 0");
    EXPECT_EQ(fresh.cellText(1, 0), "New Cue 1");
    EXPECT_EQ(fresh.cellText(1, 2), "0.0");
    const auto cue = empty.findCue("New Cue 1", "");
    ASSERT_TRUE(cue.has_value());
    EXPECT_EQ(cue->position, 0.0f);
    EXPECT_EQ(changed, 0);

    // Add always adds: a label taken on the track (by a cue the table does
    // not show yet, or one left after a Delete) is passed over for the next.
    empty.addCue("New Cue 2", 4.0f, "", "");
    EXPECT_TRUE(fresh.addNewCue());
    ASSERT_EQ(fresh.getNumRows(), 3);
    // "New Cue 2" is already in the store but not yet shown, so the number skips to 3.
    EXPECT_EQ(fresh.cellText(2, 0), "New Cue 3");
    fresh.table.selectRow(0);
    fresh.deleteSelectedCue();
    EXPECT_TRUE(fresh.addNewCue());
    // Deleting "New Cue 0" does not bring its number back: the next cue is "New Cue 4", leaving
    // four cues in the store.
    EXPECT_EQ(fresh.cellText(2, 0), "New Cue 4");
    EXPECT_EQ(empty.getCues().size(), 4u);
    EXPECT_TRUE(empty.findCue("New Cue 4", "").has_value());

    // A filtered table (a deck pane shows its track's cues) adds to its track.
    table->filterCues("Song B");
    const auto before = table->getNumRows();
    // With the Song B filter on, the new cue is stored under Song B rather than under the empty
    // track.
    table->addButton.onClick();
    ASSERT_EQ(table->getNumRows(), before + 1);
    const auto label = table->cellText(before, 0);
    EXPECT_EQ(table->cellText(before, 1), "Song B");
    EXPECT_TRUE(store.findCue(label, "Song B").has_value());
    EXPECT_FALSE(store.findCue(label, "").has_value());
    table->refresh();
    EXPECT_EQ(table->getNumRows(), before + 1) << "the new cue stays in its track's table";
}

TEST_F(CueTable, deleteRemovesTheFirstSelectedRowsCue)
{
    // The table is updated first, so it knows its rows before any selection is made.
    table->table.updateContent();
    table->deleteButton.onClick();
    EXPECT_EQ(table->getNumRows(), 4) << "nothing selected";

    // Row 1 is Drop of Song A, so the Drop of Song B must survive.
    table->table.selectRow(1);
    table->deleteButton.onClick();
    EXPECT_EQ(table->getNumRows(), 3);
    EXPECT_FALSE(store.findCue("Drop", "Song A").has_value());
    EXPECT_EQ(store.getCues().size(), 3u);
    EXPECT_TRUE(store.findCue("Drop", "Song B").has_value());

    // A row whose cue is gone is removed from the table only.
    store.removeCue("Far", "Song B");
    table->table.selectRow(rowOf("Far", "Song B"));
    // The row's cue is already gone from the store, so only the row goes and the store keeps its
    // two cues.
    table->deleteSelectedCue();
    EXPECT_EQ(table->getNumRows(), 2);
    EXPECT_EQ(store.getCues().size(), 2u);
    // Delete never calls onChanged.
    EXPECT_EQ(changes, 0);
}

TEST_F(CueTable, exportImportRoundTripThroughTheStore)
{
    // A comma and quotes in the label and track, plus quotes and a newline in the script, check
    // that every field survives the file intact.
    store.addCue("Comma, \"quoted\"", 33.25f, "Song, B", "sendOSC(\"/x\", 1)\nsendOSC(\"/y\", 2)");
    const auto file = home.home().getChildFile("export.csv");

    table->filterCues("Song A");
    ASSERT_TRUE(table->exportTo(file));
    // An empty juce::File, as from a cancelled chooser, returns false and writes nothing.
    EXPECT_FALSE(table->exportTo(juce::File())) << "a cancelled chooser writes nothing";

    CueLoader other;
    // A cue already stored in the target keeps its own script when the import brings the same
    // label and track.
    other.addCue("Drop", 1.0f, "Song A", "kept");
    CueListComponent otherTable(other, false, false);
    otherTable.filterCues("Song A");
    ASSERT_TRUE(otherTable.importFrom(file));
    // Five rows: the store's five cues, with Drop of Song A merged into the existing cue. The
    // filter text is kept even though every row is shown.
    EXPECT_EQ(otherTable.getNumRows(), 5) << "import shows every cue, whatever the filter";
    EXPECT_EQ(otherTable.getTrackFilter(), "Song A");

    const auto imported = other.getCues();
    const auto original = store.getCues();
    ASSERT_EQ(imported.size(), original.size()) << "every cue of the store, not just the shown ones";
    for (const auto& cue : original)
    {
        const auto back = other.findCue(cue.label, cue.track);
        ASSERT_TRUE(back.has_value()) << cue.label;
        if (cue.label == "Drop" && cue.track == "Song A")
        {
            EXPECT_EQ(back->script, "kept") << "stored cues win a merge";
            continue;
        }
        EXPECT_EQ(back->position, cue.position) << cue.label;
        EXPECT_EQ(back->script, cue.script) << cue.label;
    }

    // A missing file and a directory both fail, and the table keeps its five rows.
    EXPECT_FALSE(otherTable.importFrom(home.home().getChildFile("missing.csv")));
    EXPECT_FALSE(otherTable.importFrom(home.home()));
    EXPECT_EQ(otherTable.getNumRows(), 5);
}

TEST_F(CueTable, execButtonsActOnTheRowTheyShowAndDrawTheirSymbols)
{
    juce::StringArray edits, runs;
    table->onEdit = [&](const juce::String& label, const juce::String& script, const juce::String& track) {
        edits.add(label + "|" + script + "|" + track);
    };
    table->onTrigger = [&](const juce::String& script) { runs.add(script); };

    // The table is updated before each lookup, so the Exec cell is rebuilt for the row's current
    // cue; its two TextButton children are then returned.
    auto buttonsOf = [&](int row) {
        table->table.updateContent();
        auto* cell = table->table.getCellComponent(CueListComponent::execColumn, row);
        EXPECT_NE(cell, nullptr);
        std::vector<juce::TextButton*> buttons;
        for (auto* child : cell->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*>(child))
                buttons.push_back(b);
        EXPECT_EQ(buttons.size(), 2u);
        return buttons;
    };

    auto buttons = buttonsOf(0);
    ASSERT_EQ(buttons.size(), 2u);
    // The first button sends label, script and track to onEdit; the second sends the script to
    // onTrigger.
    buttons[0]->onClick();
    buttons[1]->onClick();

    // After a position edit and a refresh, row 0 holds another cue.
    typeInto(0, CueListComponent::positionColumn, "100");
    buttonsOf(0)[1]->onClick();
    table->refresh();
    buttons = buttonsOf(0);
    buttons[0]->onClick();
    buttons[1]->onClick();

    EXPECT_EQ(edits, juce::StringArray({ "Intro|print('intro')|Song A", "Drop|print('drop')|Song A" }));
    EXPECT_EQ(runs, juce::StringArray({ "print('intro')", "print('intro')", "print('drop')" }));

    // No font here has these glyphs: the captions must come out as drawn symbols.
    for (auto* button : buttons)
    {
        EXPECT_TRUE(Symbols::isSymbol(button->getButtonText()));
        // A caption counts as visible when more than 10 pixels of the snapshot have a brightness
        // above 0.5.
        const auto image = button->createComponentSnapshot(button->getLocalBounds());
        int light = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                light += image.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
        EXPECT_GT(light, 10) << "caption not visible";
    }

    table->onEdit = nullptr;
    table->onTrigger = nullptr;
    // With both callbacks cleared, the clicks must complete without calling either of them.
    buttons[0]->onClick();
    buttons[1]->onClick();
}

TEST(CueTableLayout, buttonsFillTheStripInAddDeleteImportExportOrder)
{
    struct Case
    {
        int width;
        int starts[4];
        int widths[4];
    };
    // At width 410 the first three spans are 100 wide with 10 between them, and the fourth starts
    // at 330 and gets the 80 left. At 50 they shrink to 10, and the fourth starts at the edge with
    // nothing left. At 0 every span is empty.
    const Case cases[] = {
        { 410, { 0, 110, 220, 330 }, { 100, 100, 100, 80 } },
        { 50, { 0, 20, 40, 50 }, { 10, 10, 10, 0 } },
        { 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto spans = CueListComponent::buttonSpans(c.width);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(spans[size_t(i)].getStart(), c.starts[i]) << c.width << " #" << i;
            EXPECT_EQ(spans[size_t(i)].getLength(), c.widths[i]) << c.width << " #" << i;
        }
    }
}
