// The set list against a real offset store: rows as hours, minutes and whole
// seconds, in-place edits through the table's labels, Add and Delete, the
// export/import round trip, track selection, and the window's life.
#include "windows/SetlistComponent.h"

#include "GuiTest.h"
#include "MainFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

using namespace std::chrono_literals;

namespace
{
// Checks the set list component against a real TCOffsetLoader store. It covers how an offset in
// seconds splits into hour, minute and whole-second cells, how a typed cell replaces its part or
// is refused with a reason, and adding, renaming and deleting rows. It also covers CSV export and
// import, selection reports and the window's close behaviour. The Setlist fixture seeds three
// titles before each component is built, so every TEST_F starts from rows ordered Song B, Song C,
// Song A by offset. SetlistInTheApp runs the whole program instead. The guiReady flag calls
// installGuiEnvironment during static initialisation, before any test body runs.
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

// Each test gets a fresh store holding Song A at 3725.5 s, Song B at -5 s and Song C at 0 s, plus
// a component 600 by 500 whose track selections are collected in reported.
class Setlist : public ::testing::Test
{
protected:
    // The offsets are stored before the component is made; the column test reads three rows
    // straight after construction, with no rebuild in between. The size is the one the
    // button-bounds expectations are computed from.
    void SetUp() override
    {
        store.setOffset("Song A", 3725.5f);
        store.setOffset("Song B", -5.0f);
        store.setOffset("Song C", 0.0f);
        list = std::make_unique<SetlistComponent>(store);
        list->setSize(600, 500);
        // Every reported title is appended, including the empty one a background click sends, so a
        // test can compare the whole sequence at once.
        list->onTrackSelected = [this](juce::String title) { reported.add(title); };
    }

    // Edits a cell the way the operator does: through the label the table made for it.
    juce::String typeInto(int row, int column, const juce::String& text)
    {
        // Returns the text the cell's label shows once the edit has been handled: the stored part
        // after an accepted edit, or the row's previous text after a refusal.
        return testing_support::typeIntoCell(list->table, row, column, text);
    }

    // Rows are ordered by offset, not by insertion, so tests look titles up instead of hard-coding
    // indices; -1 means the title has no row.
    int rowOf(const juce::String& title) const
    {
        const auto& rows = list->getRows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].first == title)
                return i;
        return -1;
    }

    // Declared before store, so it is constructed before the store and destroyed after it.
    testing_support::TempHome home;
    TCOffsetLoader store;
    // Built in SetUp once the offsets exist; it is declared after store, so it is destroyed before
    // the store it was built on.
    std::unique_ptr<SetlistComponent> list;
    juce::StringArray reported;
};

// Runs the full program through MainFixture and adds nothing of its own.
class SetlistInTheApp : public testing_support::MainFixture {};

// Prints each field as two zero-padded digits, HH:MM:SS:FF; 16 bytes hold the 11 characters and
// the terminator for any field below 100.
std::string labelOf(const SMPTETimecode& tc)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d:%02d", int(tc.hours), int(tc.mins), int(tc.secs), int(tc.frame));
    return text;
}
} // namespace

// Fractions of a second are dropped, not rounded: 3725.5 s is 1 h, 2 min and 5.5 s and shows 5,
// 59.999 shows 59, and 863999.96 shows 239, 59, 59. Hours do not wrap at 24, so 864000 s shows
// 240.
TEST(SetlistMaths, offsetsSplitIntoHoursMinutesAndWholeSecondsAsStored)
{
    struct Case
    {
        double seconds;
        const char* h;
        const char* m;
        const char* s;
    };
    // A negative offset shows its sign on every part that is not zero.
    const Case cases[] = {
        { 0.0, "0", "0", "0" },           { 3725.5, "1", "2", "5" },       { 59.999, "0", "0", "59" },
        { -5.0, "0", "0", "-5" },         { -3725.5, "-1", "-2", "-5" },   { 864000.0, "240", "0", "0" },
        { -864000.0, "-240", "0", "0" },  { 863999.96, "239", "59", "59" }, { 86399.0, "23", "59", "59" },
    };
    // Each part is compared as text, so a stray sign or padding fails; the seconds value is
    // streamed to name the failing case.
    for (const auto& c : cases)
    {
        const auto parts = SetlistComponent::splitOffset(c.seconds);
        EXPECT_EQ(parts[0], c.h) << c.seconds;
        EXPECT_EQ(parts[1], c.m) << c.seconds;
        EXPECT_EQ(parts[2], c.s) << c.seconds;
    }
}

// editedOffset keeps the two untouched parts of the stored offset, takes the typed part in whole
// units and drops the stored fraction. For example, 3725.5 with seconds " 3.7 " keeps 1 h 2 min
// and takes 3, giving 3723. Minutes are not wrapped into hours: 75 on 3725.5 gives 3600 + 4500 + 5
// = 8105. Seconds 1e3 on 60 gives 60 + 1000 = 1060.
TEST(SetlistMaths, aTypedTimeReplacesItsPartOfTheStoredOffset)
{
    constexpr int H = SetlistComponent::hourColumn, M = SetlistComponent::minuteColumn,
                  S = SetlistComponent::secondColumn;
    struct Case
    {
        double stored;
        int column;
        const char* typed;
        std::optional<double> expected; // nothing: refused
        const char* why = "";           // part of the reason when refused
    };
    // The result may reach exactly 864000 s (240 h) but not pass it, and no typed part may be
    // negative. A stored negative offset keeps its sign on the untouched parts: -5 with hour 1
    // gives 3600 - 5 = 3595. 240 h on 3725.5 would be 864125.5 and is refused.
    const Case cases[] = {
        { 0.0, H, "1", 3600.0 },
        { 3725.5, H, "1.9", 3725.0 },
        { 3725.5, S, " 3.7 ", 3723.0 },
        { 60.0, S, "1e3", 1060.0 },
        { 3725.5, M, "75", 3600.0 + 4500.0 + 5.0 },
        { -5.0, H, "1", 3595.0 },
        { 0.0, H, "240", 864000.0 },
        { 0.0, S, "864000", 864000.0 },
        { 863999.0, S, "59", 863999.0 },
        // Nothing is wrapped into what a part once held: refused, and said why.
        { 0.0, H, "256", std::nullopt, "Hour: \"256\" takes the offset beyond ten days" },
        { 3725.5, H, "300", std::nullopt, "Hour: \"300\" takes the offset beyond ten days" },
        { 3725.5, H, "-1", std::nullopt, "Hour: \"-1\" is below zero" },
        { 3725.5, H, "240", std::nullopt, "beyond ten days" },
        { 0.0, S, "864001", std::nullopt, "Sec: \"864001\" takes the offset beyond ten days" },
        { 0.0, S, "1e12", std::nullopt, "beyond ten days" },
        { 0.0, M, "-0.5", std::nullopt, "below zero" },
        { 0.0, H, "1e400", std::nullopt, "too large" },
        { 0.0, S, "-1e39", std::nullopt, "below zero" },
        // Text that is not a number is refused, not read as 0 or as its first digits.
        { 0.0, H, " 2x", std::nullopt, "Hour: \"2x\" is not a number" },
        { 0.0, S, "12abc", std::nullopt, "Sec: \"12abc\" is not a number" },
        { 0.0, M, "abc", std::nullopt, "Min: \"abc\" is not a number" },
        { 0.0, H, "", std::nullopt, "Hour: it is empty" },
        { 0.0, S, "1O", std::nullopt, "is not a number" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.typed + "\" in column " + std::to_string(c.column) + " of "
                     + std::to_string(c.stored));
        juce::String why;
        // why is filled only when the result is empty. Its text names the column header and the
        // typed text trimmed of spaces, as " 2x" becomes "2x".
        const auto value = SetlistComponent::editedOffset(c.stored, c.column, c.typed, &why);
        EXPECT_EQ(value, c.expected);
        if (!c.expected)
            EXPECT_TRUE(why.contains(c.why)) << why;
    }
}

// Column ids run 1 to 4 as Track, Hour, Min, Sec, and rows sort by offset: -5 before 0 before
// 3725.5.
TEST_F(Setlist, columnsAndRowsInAscendingOffset)
{
    auto& header = list->table.getHeader();
    ASSERT_EQ(header.getNumColumns(true), 4);
    const std::pair<const char*, int> columns[] = { { "Track", 220 }, { "Hour", 60 }, { "Min", 60 }, { "Sec", 60 } };
    for (int id = 1; id <= 4; ++id)
    {
        EXPECT_EQ(header.getColumnName(id), columns[id - 1].first);
        EXPECT_EQ(header.getColumnWidth(id), columns[id - 1].second);
    }

    ASSERT_EQ(list->getNumRows(), 3);
    const char* expected[][4] = { { "Song B", "0", "0", "-5" }, { "Song C", "0", "0", "0" }, { "Song A", "1", "2", "5" } };
    for (int row = 0; row < 3; ++row)
        for (int column = 1; column <= 4; ++column)
            EXPECT_EQ(list->cellText(row, column), expected[row][column - 1]) << row << "/" << column;
    // Rows outside the table on either side give empty text instead of failing.
    EXPECT_EQ(list->cellText(3, 1), "");
    EXPECT_EQ(list->cellText(-1, 2), "");

    // Buttons along the bottom, the last one taking what is left.
    EXPECT_EQ(list->addButton.getBounds(), juce::Rectangle<int>(0, 470, 147, 30));
    EXPECT_EQ(list->deleteButton.getBounds(), juce::Rectangle<int>(157, 470, 147, 30));
    EXPECT_EQ(list->exportButton.getBounds(), juce::Rectangle<int>(314, 470, 147, 30));
    // With 10-pixel gaps across 600, the first three buttons are 147 wide at x 0, 157 and 314, and
    // the fourth gets 600 - 471 = 129. All of them sit at y 500 - 30 = 470.
    EXPECT_EQ(list->importButton.getBounds(), juce::Rectangle<int>(471, 470, 129, 30));
}

// Add puts a New String row with a zero offset into the table without touching the store; the
// title reaches the store only when one of the row's cells is edited.
TEST_F(Setlist, addedRowsLiveOnlyUntilEditedOrRebuilt)
{
    list->addButton.triggerClick();
    list->addButton.triggerClick();
    // Waits up to generousWait for both added rows before the hard check that follows.
    testing_support::pumpUntil([&] { return list->getNumRows() == 5; }, testing_support::generousWait);
    ASSERT_EQ(list->getNumRows(), 5);
    // Row 4 is the second added row: added rows stay after the three stored ones, even though an
    // offset of 0 would sort beside Song C.
    EXPECT_EQ(list->cellText(4, 1), "New String");
    EXPECT_EQ(list->cellText(4, 2), "0");
    EXPECT_FALSE(store.hasTitle("New String"));

    // A cancelled import rebuilds the rows and drops both.
    list->importFrom(juce::File());
    EXPECT_EQ(list->getNumRows(), 3);

    // Called directly, the new row is row 3 at once; one typed hour stores New String at 3600 s.
    list->addRow();
    EXPECT_EQ(typeInto(3, SetlistComponent::hourColumn, "1"), "1");
    EXPECT_EQ(store.getOffset("New String"), 3600.0f);
}

// Song A starts at 3725.5. Seconds 3 gives 3723 with the half second gone. Hours 1.9 keeps 1 h, so
// the store is unchanged and the cell shows 1.
TEST_F(Setlist, timeEditsStoreWholeSecondsAndTheCellsShowWhatIsStored)
{
    const int a = rowOf("Song A");
    EXPECT_EQ(typeInto(a, SetlistComponent::secondColumn, "3"), "3");
    EXPECT_EQ(store.getOffset("Song A"), 3723.0);

    EXPECT_EQ(typeInto(a, SetlistComponent::hourColumn, "1.9"), "1");
    EXPECT_EQ(store.getOffset("Song A"), 3723.0);
    // 75 minutes are stored as typed, and shown as the store holds them.
    EXPECT_EQ(typeInto(a, SetlistComponent::minuteColumn, "75"), "15");
    // 75 minutes add 4500 s to the 1 h and 3 s kept, giving 8103 s, which splits back as 2 h, 15
    // min, 3 s.
    EXPECT_EQ(store.getOffset("Song A"), 3600.0 + 4500.0 + 3.0);
    EXPECT_EQ(list->cellText(a, SetlistComponent::hourColumn), "2");
    EXPECT_EQ(list->cellText(a, SetlistComponent::minuteColumn), "15");
    EXPECT_EQ(list->cellText(a, SetlistComponent::secondColumn), "3");

    // A number no offset holds is refused: the cell shows the row's text again.
    EXPECT_EQ(typeInto(a, SetlistComponent::minuteColumn, "1e999"), "15");
    // 8103 is the result of the 75-minute edit; the refused 1e999 left it untouched.
    EXPECT_EQ(store.getOffset("Song A"), 8103.0);

    // A rebuild from the store shows the same hour, so the cells were showing the stored value,
    // not the typed one.
    list->populateTable();
    EXPECT_EQ(list->cellText(rowOf("Song A"), SetlistComponent::hourColumn), "2");
}

// Each case resets Song A, rebuilds the rows and types into one cell. A refusal must leave both
// the offset and the cell as they were, show the notice naming the column and the reason, and send
// one line to onLoadReport and to standard output. An accepted edit must do none of these.
TEST_F(Setlist, timeCellsRefuseWhatCannotBeStoredAsTypedAndSayWhy)
{
    struct Case
    {
        int column;
        const char* typed;
        double stored;      // the offset after the edit
        const char* why;    // the reason; nullptr: accepted
        const char* shown;  // the cell after an accepted edit
        // Song A's offset before the edit. The 240-hour case starts from 0.5 s, so with the
        // fraction dropped the result is exactly 864000 s, the largest accepted.
        double before = 3725.5;
    };
    // Song A holds 3725.5 s, shown as 1, 2, 5, unless a case says otherwise.
    const Case cases[] = {
        { SetlistComponent::hourColumn, "xyz", 3725.5, "is not a number", nullptr },
        { SetlistComponent::minuteColumn, "1O", 3725.5, "is not a number", nullptr },
        { SetlistComponent::secondColumn, "5s", 3725.5, "is not a number", nullptr },
        { SetlistComponent::secondColumn, "12abc", 3725.5, "is not a number", nullptr },
        { SetlistComponent::secondColumn, "1,5", 3725.5, "is not a number", nullptr },
        { SetlistComponent::hourColumn, "", 3725.5, "empty", nullptr },
        { SetlistComponent::minuteColumn, " ", 3725.5, "empty", nullptr },
        { SetlistComponent::hourColumn, "300", 3725.5, "beyond ten days", nullptr },
        { SetlistComponent::hourColumn, "256", 3725.5, "beyond ten days", nullptr },
        { SetlistComponent::hourColumn, "-1", 3725.5, "below zero", nullptr },
        { SetlistComponent::secondColumn, "1e12", 3725.5, "beyond ten days", nullptr },
        { SetlistComponent::hourColumn, "240", 3725.5, "beyond ten days", nullptr },
        { SetlistComponent::hourColumn, "240", 864000.0, nullptr, "240", 0.5 },
        { SetlistComponent::hourColumn, "2", 7325.0, nullptr, "2" },
        { SetlistComponent::minuteColumn, " 10 ", 4205.0, nullptr, "10" },
        { SetlistComponent::secondColumn, "+7.9", 3727.0, nullptr, "7" },
        { SetlistComponent::secondColumn, "3e1", 3750.0, nullptr, "30" },
    };
    juce::StringArray told;
    // Set once for all cases; told is cleared before each edit, so it holds only that edit's
    // lines.
    store.onLoadReport = [&](const juce::String& line) { told.add(line); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.typed + "\" in column " + std::to_string(c.column));
        store.setOffset("Song A", c.before);
        // populateTable rebuilds the rows from the store, and updateContent has the table refresh
        // its cells before the edit.
        list->populateTable();
        list->table.updateContent();
        const int a = rowOf("Song A");
        const auto before = list->cellText(a, c.column);
        told.clear();
        // Standard output is captured around the edit only, so the check below sees just what the
        // edit printed.
        testing::internal::CaptureStdout();
        const auto shown = typeInto(a, c.column, c.typed);
        const auto out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(store.getOffset("Song A"), c.stored);
        if (c.why != nullptr)
        {
            EXPECT_EQ(shown, before) << "the cell shows the old value again";
            EXPECT_EQ(list->cellText(a, c.column), before);
            EXPECT_TRUE(list->notice.isVisible());
            const auto columnName = list->table.getHeader().getColumnName(c.column);
            EXPECT_TRUE(list->notice.getText().contains(c.why)) << list->notice.getText();
            EXPECT_TRUE(list->notice.getText().contains(columnName)) << list->notice.getText();
            // One line, on standard output and to the store's owner (the event log).
            ASSERT_EQ(told.size(), 1);
            EXPECT_TRUE(told[0].contains(c.why) && told[0].contains(columnName) && told[0].contains("Song A"))
                << told[0];
            // The printed line equals the reported line followed by one newline.
            EXPECT_EQ(out, told[0].toStdString() + "\n");
        }
        else
        {
            EXPECT_EQ(shown, c.shown);
            EXPECT_FALSE(list->notice.isVisible()) << list->notice.getText();
            EXPECT_TRUE(told.isEmpty()) << told.joinIntoString("|");
            EXPECT_EQ(out, "");
        }
    }
}

// Renaming moves the offset to the new title and removes the old title. A rename onto a title the
// store already holds is refused and changes nothing.
TEST_F(Setlist, renamingMovesTheOffsetButNeverOntoAnotherTitle)
{
    EXPECT_EQ(typeInto(rowOf("Song A"), SetlistComponent::trackColumn, "Song Z"), "Song Z");
    EXPECT_FALSE(store.hasTitle("Song A"));
    EXPECT_EQ(store.getOffset("Song Z"), 3725.5f);

    EXPECT_FALSE(list->notice.isVisible());

    // Onto a stored title: refused where the operator sees it, and both offsets stay.
    EXPECT_EQ(typeInto(rowOf("Song C"), SetlistComponent::trackColumn, "Song Z"), "Song C");
    EXPECT_EQ(store.getOffset("Song Z"), 3725.5f);
    EXPECT_EQ(store.getOffset("Song C"), 0.0f);
    // Three titles remain: Song Z, Song B and Song C.
    EXPECT_EQ(store.getAllOffsets().size(), 3u);
    EXPECT_EQ(list->cellText(rowOf("Song C"), SetlistComponent::trackColumn), "Song C");
    EXPECT_TRUE(list->notice.isVisible());
    EXPECT_TRUE(list->notice.getText().contains("Song Z")) << list->notice.getText();
    // Non-empty bounds show the notice was laid out as well as made visible.
    EXPECT_FALSE(list->notice.getBounds().isEmpty());

    // An added row is refused the same way; the next accepted edit clears the notice.
    list->addRow();
    // The added row is last, because added rows follow the stored ones.
    const int added = list->getNumRows() - 1;
    // Refused because Song B is stored; the cell falls back to New String and Song B keeps -5.
    EXPECT_EQ(typeInto(added, SetlistComponent::trackColumn, "Song B"), "New String");
    EXPECT_EQ(store.getOffset("Song B"), -5.0f);
    EXPECT_FALSE(store.hasTitle("New String"));
    // An unused title is accepted, and the added row's placeholder title still never enters the
    // store.
    typeInto(added, SetlistComponent::trackColumn, "Fresh");
    EXPECT_TRUE(store.hasTitle("Fresh"));
    EXPECT_FALSE(store.hasTitle("New String"));
    EXPECT_FALSE(list->notice.isVisible());

    // Deleting one of two rows never takes the other's offset with it.
    list->populateTable();
    list->table.updateContent();
    list->table.selectRow(rowOf("Song C"));
    list->deleteSelectedRow();
    EXPECT_EQ(store.getOffset("Song Z"), 3725.5f);
}

// Delete with a row selected removes that row and its title from the store. With nothing selected,
// or on an empty list, it changes nothing.
TEST_F(Setlist, deleteRemovesTheSelectedRowAndItsTitle)
{
    list->table.updateContent();
    list->table.selectRow(rowOf("Song C"));
    list->deleteButton.triggerClick();
    testing_support::pumpUntil([&] { return list->getNumRows() == 2; }, testing_support::generousWait);
    EXPECT_EQ(list->getNumRows(), 2);
    EXPECT_FALSE(store.hasTitle("Song C"));
    EXPECT_TRUE(store.hasTitle("Song A"));

    list->table.deselectAllRows();
    list->deleteSelectedRow();
    EXPECT_EQ(list->getNumRows(), 2);

    // A component on an empty store has no rows, and Delete there must leave the count at 0
    // without failing.
    TCOffsetLoader empty;
    SetlistComponent emptyList(empty);
    emptyList.table.updateContent();
    EXPECT_EQ(emptyList.getNumRows(), 0);
    emptyList.deleteSelectedRow();
    EXPECT_EQ(emptyList.getNumRows(), 0);
}

// Export then import into a fresh store must give back the same title-to-offset map. The map
// includes a title with a comma and quotes, a non-ASCII UTF-8 title and a tiny float.
TEST_F(Setlist, exportAndImportLoseNothing)
{
    store.setOffset("Comma, \"quoted\" title", 12.345678f);
    store.setOffset(juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x99\xab"), 1.0e-7f);
    // setOffset returns false for 3e12 s, past ten days, so Huge never enters the store and never
    // reaches the file.
    EXPECT_FALSE(store.setOffset("Huge", 3.0e12)) << "beyond ten days";
    // Just under the ten-day limit, Far must survive the round trip unchanged.
    store.setOffset("Far", 863999.96);
    const auto file = home.home().getChildFile("set.csv");
    // The file holds six stale lines first; the check after the export shows the whole file is
    // replaced, not just its start overwritten.
    ASSERT_TRUE(file.replaceWithText("stale,1\nstale2,2\nstale3,3\nstale4,4\nstale5,5\nstale6,6\n"));

    ASSERT_TRUE(list->exportTo(file));
    EXPECT_FALSE(file.loadFileAsString().contains("stale")) << "export replaces the whole file";
    // Exporting to a default File fails and reports false.
    EXPECT_FALSE(list->exportTo(juce::File()));

    TCOffsetLoader other;
    SetlistComponent otherList(other);
    otherList.importFrom(file);
    EXPECT_EQ(other.getAllOffsets(), store.getAllOffsets());
    // Six rows: the three from SetUp plus the comma title, the UTF-8 title and Far.
    EXPECT_EQ(otherList.getNumRows(), 6);

    // Importing keeps stored titles' offsets.
    other.setOffset("Song A", 1.0f);
    // Song A keeps the 1.0 set just before, so an imported line never replaces a title already
    // stored.
    otherList.importFrom(file);
    EXPECT_EQ(other.getOffset("Song A"), 1.0f);
}

// Unreadable lines are skipped and the rest imported; the store gets one summary line, not one per
// fault.
TEST_F(Setlist, malformedImportsAreSkippedNotFatal)
{
    const auto file = home.home().getChildFile("bad.csv");
    juce::MemoryBlock bytes;
    const char garbage[] = "\"unterminated,5\nGood,7\nNaN,nan\nInf,inf\n,,,,\n\xff\xfe,3\nGood2,1e999\n";
    // sizeof counts the terminating zero, so one byte is taken off and only the text is written.
    bytes.append(garbage, sizeof(garbage) - 1);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

    TCOffsetLoader other;
    juce::StringArray told;
    other.onLoadReport = [&](const juce::String& line) { told.add(line); };
    SetlistComponent otherList(other);
    otherList.importFrom(file);
    EXPECT_EQ(other.getOffset("Good"), 7.0f);
    // Whatever was imported, no stored offset may be NaN or infinite.
    for (const auto& [title, offset] : other.getAllOffsets())
        EXPECT_TRUE(std::isfinite(offset)) << title;
    ASSERT_EQ(told.size(), 1);
    // startsWith is used because the report continues after the count and path with reasons per
    // line.
    EXPECT_TRUE(told[0].startsWith("Skipped 5 offset lines of " + file.getFullPathName())) << told[0];

    // Offsets that are not numbers, or beyond ten days, are refused on Import too.
    const auto offsets = home.home().getChildFile("offsets.csv");
    // Edge at exactly 864000 is accepted. -864001 is judged by its size and reported as beyond ten
    // days, not as below zero.
    ASSERT_TRUE(offsets.replaceWithText("Track 9,abc\nTrack 8,12abc\nFar,1e12\nBack,-864001\nEdge,864000\n"));
    told.clear();
    otherList.importFrom(offsets);
    ASSERT_EQ(told.size(), 1);
    // Line numbers count from 1 in the file; each skipped line gives its text and reason, joined
    // by semicolons inside brackets.
    EXPECT_EQ(told[0], "Skipped 4 offset lines of " + offsets.getFullPathName()
                           + " (line 1: \"abc\" is not a number; line 2: \"12abc\" is not a number; line 3: \"1e12\" is "
                             "beyond ten days; line 4: \"-864001\" is beyond ten days)");
    for (const char* refused : { "Track 9", "Track 8", "Far", "Back" })
        EXPECT_FALSE(other.hasTitle(refused)) << refused;
    EXPECT_EQ(other.getOffset("Edge"), 864000.0);
    // Edge sorts last, and its 864000 s shows as 240 hours.
    EXPECT_EQ(otherList.cellText(otherList.getNumRows() - 1, SetlistComponent::hourColumn), "240");

    // A folder and a missing file import nothing, and the rows still match the store one to one.
    otherList.importFrom(home.home()); // a folder
    otherList.importFrom(home.home().getChildFile("missing.csv"));
    EXPECT_EQ(otherList.getNumRows(), static_cast<int>(other.getAllOffsets().size()));
}

// Each selection reports the row's title. A click on the table's background clears the selection
// and reports an empty title, while deselecting in code reports nothing.
TEST_F(Setlist, selectionReportsTheTitleAndTheBackgroundClearsIt)
{
    list->table.updateContent();
    list->table.selectRow(rowOf("Song A"));
    list->table.selectRow(rowOf("Song B"));
    EXPECT_EQ(reported, juce::StringArray({ "Song A", "Song B" }));

    // mouseEventAt builds the event at that point in the table's own coordinates.
    list->backgroundClicked(testing_support::mouseEventAt(list->table, { 10.0f, 400.0f }));
    EXPECT_EQ(reported, juce::StringArray({ "Song A", "Song B", "" }));
    EXPECT_EQ(list->table.getNumSelectedRows(), 0);

    // Clearing the selection any other way reports nothing.
    list->table.selectRow(0);
    reported.clear();
    list->table.deselectAllRows();
    EXPECT_TRUE(reported.isEmpty());
}

// The window holds a SetlistComponent as content and passes its selections and its close button on
// through its own callbacks.
TEST_F(Setlist, windowShowsTheListAndReportsThroughItsCallbacks)
{
    auto window = std::make_unique<SetlistWindow>(store);
    testing_support::expectToolWindowShape(*window, "Setlist", window->content.get(), 500, 700, 600, 700);
    EXPECT_EQ(window->content->getNumRows(), 3);

    juce::StringArray titles;
    window->onTrackSelected = [&](juce::String t) { titles.add(t); };
    window->content->table.updateContent();
    window->content->table.selectRow(0);
    EXPECT_EQ(titles, juce::StringArray({ "Song B" }));

    int closes = 0;
    // onClose deletes the window, the way an owner may; the SafePointer turns null once the
    // component is deleted, so the check reads no freed memory.
    window->onClose = [&] { ++closes; window.reset(); };
    juce::Component::SafePointer<juce::Component> alive(window.get());
    window->closeButtonPressed();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(alive, nullptr);

    auto second = std::make_unique<SetlistWindow>(store);
    second->onClose = [&] { ++closes; };
    // Deleting without a close press must not run onClose.
    second.reset();
    EXPECT_EQ(closes, 1) << "deleting a window does not report a close";
    // The store outlives both windows and keeps its titles.
    EXPECT_TRUE(store.hasTitle("Song A"));
}

// The operator picks a track by clicking its row wherever it shows, its
// title included: the cue list follows, and Delete deletes that title and no
// other; a double-click on a cell edits it. The chosen row stands out as a
// control must (a contrast of 3 to 1), its text readable on it (4.5 to 1).
TEST_F(Setlist, aClickOnAnyCellOfARowSelectsItForDeleteAndChoosesItsTrack)
{
    // A fourth title gives each of the four cases a different row to click and delete.
    store.setOffset("Song D", 60.0);
    auto window = std::make_unique<SetlistWindow>(store);
    juce::StringArray chosen;
    window->onTrackSelected = [&](juce::String t) { chosen.add(t); };
    auto& content = *window->content;
    auto& table = content.table;
    // Looks the row up afresh each time, since each Delete removes a row and shifts the rest.
    const auto rowOfTitle = [&](const juce::String& title) {
        for (int i = 0; i < content.getRows().size(); ++i)
            if (content.getRows()[i].first == title)
                return i;
        return -1;
    };
    struct Case
    {
        const char* cell;
        int column;
        const char* title;
    };
    const Case cases[] = {
        { "the title", SetlistComponent::trackColumn, "Song C" },
        { "the hours", SetlistComponent::hourColumn, "Song A" },
        { "the minutes", SetlistComponent::minuteColumn, "Song D" },
        { "the seconds", SetlistComponent::secondColumn, "Song B" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cell);
        const int row = rowOfTitle(c.title);
        ASSERT_GE(row, 0);
        table.updateContent();
        table.deselectAllRows();
        chosen.clear();
        // The label the table made for that cell; the click goes through the window at its centre,
        // so mouse routing is exercised as well.
        auto* cell = table.getCellComponent(c.column, row);
        ASSERT_NE(cell, nullptr);
        ASSERT_TRUE(testing_support::clickThroughWindow(*cell, cell->getLocalBounds().getCentre()));
        EXPECT_EQ(table.getNumSelectedRows(), 1);
        EXPECT_TRUE(table.isRowSelected(row));
        EXPECT_EQ(chosen, juce::StringArray({ c.title }));
        if (c.column == SetlistComponent::trackColumn)
        {
            // Contrast is checked on the title cell only: the selected background against another
            // row's, and the label's text against the selected background.
            const auto selected = testing_support::shownRowBackground(table, row, c.column);
            // Uses row 1 when the chosen row is 0, so the compared row is never the selected one.
            const auto other = testing_support::shownRowBackground(table, row == 0 ? 1 : 0, c.column);
            EXPECT_GE(testing_support::contrastRatio(selected, other), 3.0)
                << selected.toDisplayString(false) << " against " << other.toDisplayString(false);
            EXPECT_GE(testing_support::contrastRatio(cell->findColour(juce::Label::textColourId), selected), 4.5);
        }

        const auto before = store.getAllOffsets().size();
        content.deleteButton.triggerClick();
        // Lets the messages posted by the click run before the store is checked.
        ASSERT_TRUE(testing_support::pumpPosted());
        EXPECT_FALSE(store.hasTitle(c.title)) << "Delete left the clicked title";
        // Exactly one title fewer shows Delete took the clicked title and no other.
        EXPECT_EQ(store.getAllOffsets().size(), before - 1) << "Delete took another title too";
    }

    // Editing stays a double-click away.
    store.setOffset("Left", 1.0);
    content.populateTable();
    EXPECT_TRUE(testing_support::doubleClickEdits(table, SetlistComponent::trackColumn, 0));
}

// In the running program: an offset near ten days, read at start-up, moves
// the selected deck's timecode to the frame; an edit the set list refuses is
// said in the event log.
TEST_F(SetlistInTheApp, offsetsReachTheTimecodeToTheFrameAndRefusalsTheEventLog)
{
    // The offsets file holds one title, Far, at 863999.96 s, read at start-up.
    home.supportFolder().createDirectory();
    ASSERT_TRUE(offsetsFile().replaceWithText("Far,863999.96\n"));
    writeSettings(testSettings()); // 25 fps
    assignEverythingTo("127.0.0.1");
    start();
    // Deck 1 is selected and then given the Far track, so Far's offset applies to the timecode
    // shown.
    main->onDeckSelected(1);
    feed(encodeDatagram(testing_support::metaRecord(1, "Far")));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.metas[0].Title == "Far"; }));
    // 863999.96 + 100 = 864099.96, which is 99.96 s past 864000. That is 1 min 39 s, and 0.96 s ×
    // 25 fps is frame 24.
    feed(encodeDatagram(testing_support::deckRecord(1, 100.0)));
    // 863999.96 + 100 s: frame 24 of second 99 past ten days.
    EXPECT_TRUE(testing_support::waitUntil([&] { return labelOf(main->timecode().current().load()) == "00:01:39:24"; },
                                           testing_support::generousWait))
        << labelOf(main->timecode().current().load());
    EXPECT_EQ(main->modelView().deckTcOffset[0], 863999.96);

    main->getSetlistButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main->getSetlistWindow() != nullptr; }));
    auto& list = *main->getSetlistWindow()->content;
    // Hour 300 is refused, and the cell shows 239 again from the stored offset.
    EXPECT_EQ(testing_support::typeIntoCell(list.table, 0, SetlistComponent::hourColumn, "300"), "239");
    EXPECT_EQ(main->offsets().getOffset("Far"), 863999.96);
    // The event log must hold a line naming both Far and the refusal reason.
    const auto log = main->modelView().eventLog;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const juce::String& line) {
        return line.contains("Far") && line.contains("Hour: \"300\" takes the offset beyond ten days");
    })) << juce::StringArray(log.data(), static_cast<int>(log.size())).joinIntoString("\n");
}
