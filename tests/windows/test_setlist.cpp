// The set list against a real offset store: rows as hours, minutes and whole
// seconds, in-place edits through the table's labels, Add and Delete, the
// export/import round trip, track selection, and the window's life.
#include "windows/SetlistComponent.h"

#include "GuiTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace
{
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

class Setlist : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store.setOffset("Song A", 3725.5f);
        store.setOffset("Song B", -5.0f);
        store.setOffset("Song C", 0.0f);
        list = std::make_unique<SetlistComponent>(store);
        list->setSize(600, 500);
        list->onTrackSelected = [this](juce::String title) { reported.add(title); };
    }

    // Edits a cell the way the operator does: through the label the table made for it.
    juce::String typeInto(int row, int column, const juce::String& text)
    {
        return testing_support::typeIntoCell(list->table, row, column, text);
    }

    int rowOf(const juce::String& title) const
    {
        const auto& rows = list->getRows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].first == title)
                return i;
        return -1;
    }

    testing_support::TempHome home;
    TCOffsetLoader store;
    std::unique_ptr<SetlistComponent> list;
    juce::StringArray reported;
};
} // namespace

TEST(SetlistMaths, offsetsSplitIntoWrappedHoursMinutesAndWholeSeconds)
{
    struct Case
    {
        float seconds;
        const char* h;
        const char* m;
        const char* s;
    };
    const Case cases[] = {
        { 0.0f, "0", "0", "0" },          { 3725.5f, "1", "2", "5" },   { 59.999f, "0", "0", "59" },
        { -5.0f, "0", "0", "251" },       { 918000.0f, "255", "0", "0" }, { 921600.0f, "0", "0", "0" },
        { 1.0e30f, "0", "0", "0" },       { 86399.0f, "23", "59", "59" },
    };
    for (const auto& c : cases)
    {
        const auto parts = SetlistComponent::splitOffset(c.seconds);
        EXPECT_EQ(parts[0], c.h) << c.seconds;
        EXPECT_EQ(parts[1], c.m) << c.seconds;
        EXPECT_EQ(parts[2], c.s) << c.seconds;
    }
}

TEST(SetlistMaths, typedTimesBecomeWholeSeconds)
{
    struct Case
    {
        const char* h;
        const char* m;
        const char* s;
        float expected;
    };
    const Case cases[] = {
        { "1", "0", "0", 3600.0f },  { "1.9", "0", "0", 3600.0f }, { "256", "0", "0", 0.0f },
        { "-1", "0", "0", 918000.0f }, { " 2 ", "0", "3.7", 7203.0f }, { "0", "1", "1e3", 60.0f + 232.0f },
    };
    for (const auto& c : cases)
    {
        const auto value = SetlistComponent::joinOffset(c.h, c.m, c.s);
        ASSERT_TRUE(value.has_value()) << c.h << "/" << c.m << "/" << c.s;
        EXPECT_EQ(*value, c.expected) << c.h << "/" << c.m << "/" << c.s;
    }
    // Text that is not a number is refused, not read as 0 or as its first digits.
    const std::array<const char*, 3> refused[] = {
        { "1e400", "0", "0" }, { "0", "0", "-1e39" }, { " 2x", "0", "0" }, { "0", "abc", "0" }, { "", "0", "0" },
        { "0", "0", "1O" },
    };
    for (const auto& [h, m, s] : refused)
        EXPECT_FALSE(SetlistComponent::joinOffset(h, m, s)) << h << "/" << m << "/" << s;
}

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
    const char* expected[][4] = { { "Song B", "0", "0", "251" }, { "Song C", "0", "0", "0" }, { "Song A", "1", "2", "5" } };
    for (int row = 0; row < 3; ++row)
        for (int column = 1; column <= 4; ++column)
            EXPECT_EQ(list->cellText(row, column), expected[row][column - 1]) << row << "/" << column;
    EXPECT_EQ(list->cellText(3, 1), "");
    EXPECT_EQ(list->cellText(-1, 2), "");

    // Buttons along the bottom, the last one taking what is left.
    EXPECT_EQ(list->addButton.getBounds(), juce::Rectangle<int>(0, 470, 147, 30));
    EXPECT_EQ(list->deleteButton.getBounds(), juce::Rectangle<int>(157, 470, 147, 30));
    EXPECT_EQ(list->exportButton.getBounds(), juce::Rectangle<int>(314, 470, 147, 30));
    EXPECT_EQ(list->importButton.getBounds(), juce::Rectangle<int>(471, 470, 129, 30));
}

TEST_F(Setlist, addedRowsLiveOnlyUntilEditedOrRebuilt)
{
    list->addButton.triggerClick();
    list->addButton.triggerClick();
    testing_support::pumpUntil([&] { return list->getNumRows() == 5; }, testing_support::generousWait);
    ASSERT_EQ(list->getNumRows(), 5);
    EXPECT_EQ(list->cellText(4, 1), "New String");
    EXPECT_EQ(list->cellText(4, 2), "0");
    EXPECT_FALSE(store.hasTitle("New String"));

    // A cancelled import rebuilds the rows and drops both.
    list->importFrom(juce::File());
    EXPECT_EQ(list->getNumRows(), 3);

    list->addRow();
    EXPECT_EQ(typeInto(3, SetlistComponent::hourColumn, "1"), "1");
    EXPECT_EQ(store.getOffset("New String"), 3600.0f);
}

TEST_F(Setlist, timeEditsStoreWholeSecondsAndKeepTheTypedText)
{
    const int a = rowOf("Song A");
    EXPECT_EQ(typeInto(a, SetlistComponent::secondColumn, "3"), "3");
    EXPECT_EQ(store.getOffset("Song A"), 3723.0f);

    EXPECT_EQ(typeInto(a, SetlistComponent::hourColumn, "1.9"), "1.9");
    EXPECT_EQ(store.getOffset("Song A"), 3723.0f);
    EXPECT_EQ(typeInto(a, SetlistComponent::hourColumn, "-1"), "-1");
    EXPECT_EQ(store.getOffset("Song A"), 918000.0f + 123.0f);

    // A number no float holds is refused: the cell shows the row's text again.
    EXPECT_EQ(typeInto(a, SetlistComponent::minuteColumn, "1e999"), "2");
    EXPECT_EQ(store.getOffset("Song A"), 918123.0f);

    list->populateTable();
    EXPECT_EQ(list->cellText(rowOf("Song A"), SetlistComponent::hourColumn), "255");
}

TEST_F(Setlist, timeCellsRefuseWhatIsNotANumberAndSayWhy)
{
    struct Case
    {
        int column;
        const char* typed;
        float stored;      // the offset after the edit
        const char* why;   // the notice's reason; nullptr: accepted
    };
    // Song A holds 3725.5 s, shown as 1, 2, 5; each case starts from there.
    const Case cases[] = {
        { SetlistComponent::hourColumn, "xyz", 3725.5f, "is not a number" },
        { SetlistComponent::minuteColumn, "1O", 3725.5f, "is not a number" },
        { SetlistComponent::secondColumn, "5s", 3725.5f, "is not a number" },
        { SetlistComponent::secondColumn, "1,5", 3725.5f, "is not a number" },
        { SetlistComponent::hourColumn, "", 3725.5f, "empty" },
        { SetlistComponent::minuteColumn, " ", 3725.5f, "empty" },
        { SetlistComponent::hourColumn, "2", 7325.0f, nullptr },
        { SetlistComponent::minuteColumn, " 10 ", 4205.0f, nullptr },
        { SetlistComponent::secondColumn, "+7.9", 3727.0f, nullptr },
        { SetlistComponent::hourColumn, "-1", 918125.0f, nullptr },
        { SetlistComponent::secondColumn, "3e1", 3750.0f, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.typed + "\" in column " + std::to_string(c.column));
        store.setOffset("Song A", 3725.5f);
        list->populateTable();
        list->table.updateContent();
        const int a = rowOf("Song A");
        const auto before = list->cellText(a, c.column);
        const auto shown = typeInto(a, c.column, c.typed);
        EXPECT_EQ(store.getOffset("Song A"), c.stored);
        if (c.why != nullptr)
        {
            EXPECT_EQ(shown, before) << "the cell shows the old value again";
            EXPECT_EQ(list->cellText(a, c.column), before);
            EXPECT_TRUE(list->notice.isVisible());
            EXPECT_TRUE(list->notice.getText().contains(c.why)) << list->notice.getText();
            EXPECT_TRUE(list->notice.getText().contains(list->table.getHeader().getColumnName(c.column)))
                << list->notice.getText();
        }
        else
        {
            EXPECT_EQ(shown, c.typed);
            EXPECT_FALSE(list->notice.isVisible()) << list->notice.getText();
        }
    }
}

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
    EXPECT_EQ(store.getAllOffsets().size(), 3u);
    EXPECT_EQ(list->cellText(rowOf("Song C"), SetlistComponent::trackColumn), "Song C");
    EXPECT_TRUE(list->notice.isVisible());
    EXPECT_TRUE(list->notice.getText().contains("Song Z")) << list->notice.getText();
    EXPECT_FALSE(list->notice.getBounds().isEmpty());

    // An added row is refused the same way; the next accepted edit clears the notice.
    list->addRow();
    const int added = list->getNumRows() - 1;
    EXPECT_EQ(typeInto(added, SetlistComponent::trackColumn, "Song B"), "New String");
    EXPECT_EQ(store.getOffset("Song B"), -5.0f);
    EXPECT_FALSE(store.hasTitle("New String"));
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

    TCOffsetLoader empty;
    SetlistComponent emptyList(empty);
    emptyList.table.updateContent();
    EXPECT_EQ(emptyList.getNumRows(), 0);
    emptyList.deleteSelectedRow();
    EXPECT_EQ(emptyList.getNumRows(), 0);
}

TEST_F(Setlist, exportAndImportLoseNothing)
{
    store.setOffset("Comma, \"quoted\" title", 12.345678f);
    store.setOffset(juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x99\xab"), 1.0e-7f);
    store.setOffset("Huge", 3.0e12f);
    const auto file = home.home().getChildFile("set.csv");
    ASSERT_TRUE(file.replaceWithText("stale,1\nstale2,2\nstale3,3\nstale4,4\nstale5,5\nstale6,6\n"));

    ASSERT_TRUE(list->exportTo(file));
    EXPECT_FALSE(file.loadFileAsString().contains("stale")) << "export replaces the whole file";
    EXPECT_FALSE(list->exportTo(juce::File()));

    TCOffsetLoader other;
    SetlistComponent otherList(other);
    otherList.importFrom(file);
    EXPECT_EQ(other.getAllOffsets(), store.getAllOffsets());
    EXPECT_EQ(otherList.getNumRows(), 6);

    // Importing keeps stored titles' offsets.
    other.setOffset("Song A", 1.0f);
    otherList.importFrom(file);
    EXPECT_EQ(other.getOffset("Song A"), 1.0f);
}

TEST_F(Setlist, malformedImportsAreSkippedNotFatal)
{
    const auto file = home.home().getChildFile("bad.csv");
    juce::MemoryBlock bytes;
    const char garbage[] = "\"unterminated,5\nGood,7\nNaN,nan\nInf,inf\n,,,,\n\xff\xfe,3\nGood2,1e999\n";
    bytes.append(garbage, sizeof(garbage) - 1);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

    TCOffsetLoader other;
    SetlistComponent otherList(other);
    otherList.importFrom(file);
    EXPECT_EQ(other.getOffset("Good"), 7.0f);
    for (const auto& [title, offset] : other.getAllOffsets())
        EXPECT_TRUE(std::isfinite(offset)) << title;

    otherList.importFrom(home.home()); // a folder
    otherList.importFrom(home.home().getChildFile("missing.csv"));
    EXPECT_EQ(otherList.getNumRows(), static_cast<int>(other.getAllOffsets().size()));
}

TEST_F(Setlist, selectionReportsTheTitleAndTheBackgroundClearsIt)
{
    list->table.updateContent();
    list->table.selectRow(rowOf("Song A"));
    list->table.selectRow(rowOf("Song B"));
    EXPECT_EQ(reported, juce::StringArray({ "Song A", "Song B" }));

    list->backgroundClicked(testing_support::mouseEventAt(list->table, { 10.0f, 400.0f }));
    EXPECT_EQ(reported, juce::StringArray({ "Song A", "Song B", "" }));
    EXPECT_EQ(list->table.getNumSelectedRows(), 0);

    // Clearing the selection any other way reports nothing.
    list->table.selectRow(0);
    reported.clear();
    list->table.deselectAllRows();
    EXPECT_TRUE(reported.isEmpty());
}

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
    window->onClose = [&] { ++closes; window.reset(); };
    juce::Component::SafePointer<juce::Component> alive(window.get());
    window->closeButtonPressed();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(alive, nullptr);

    auto second = std::make_unique<SetlistWindow>(store);
    second->onClose = [&] { ++closes; };
    second.reset();
    EXPECT_EQ(closes, 1) << "deleting a window does not report a close";
    EXPECT_TRUE(store.hasTitle("Song A"));
}
