// The cue-list window over a real cue store: its fixed shape, table refresh,
// the run button, script edits landing in the store through the editor, and
// the window's close and delete behaviour.
#include "views/CuelistComponent.h"

#include "views/DeckComponent.h"

#include "cues/ScriptingEngine.h"
#include "GuiTest.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

class CuelistWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store.addCue("Intro", 12.5f, "Song A", "print('intro')");
        store.addCue("Drop", 90.0f, "Song A", "");
        store.addCue("Drop", 100.0f, "Song B", "print('b')");
        window = std::make_unique<CuelistWindow>(store, engine, true);
    }

    int rowOf(const juce::String& label, const juce::String& track) const
    {
        const auto& rows = window->cueList->getRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i][0] == label && rows[i][1] == track)
                return int(i);
        return -1;
    }

    // Presses a row's edit (0) or run (1) button the way a click does.
    void press(int row, int which)
    {
        auto& table = window->cueList->table;
        table.updateContent();
        auto* cell = table.getCellComponent(CueListComponent::execColumn, row);
        ASSERT_NE(cell, nullptr) << "no exec cell in row " << row;
        auto* button = dynamic_cast<juce::Button*>(cell->getChildComponent(which));
        ASSERT_NE(button, nullptr);
        button->triggerClick();
        ASSERT_TRUE(testing_support::pumpPosted());
    }

    void type(const juce::String& text)
    {
        auto& view = window->editor->editorComponent->codeEditor;
        view.moveCaretToEnd(false);
        view.insertTextAtCaret(text);
    }

    juce::String storedScript(const juce::String& label, const juce::String& track) const
    {
        const auto cue = store.findCue(label, track);
        return cue ? cue->script : juce::String("<missing>");
    }

    testing_support::TempHome home;
    CueLoader store;
    ScriptingEngine engine;
    std::unique_ptr<CuelistWindow> window;
};
} // namespace

TEST_F(CuelistWindowTest, opensWithEveryCueAndItsFixedShape)
{
    testing_support::expectToolWindowShape(*window, "Cuelist", window->cueList.get(), 650, 800, 500, 700);
    EXPECT_EQ(window->cueList->table.getHeader().getNumColumns(true), 4);
    EXPECT_EQ(window->cueList->getNumRows(), 3);
    EXPECT_EQ(window->editor, nullptr);
}

TEST_F(CuelistWindowTest, updateTableFollowsTheStoreThroughTheFilter)
{
    store.addCue("Late", 200.0f, "Song B", "");
    window->updateTable();
    EXPECT_EQ(window->cueList->getNumRows(), 4);

    window->cueList->filterCues("Song A");
    store.addCue("Later", 300.0f, "Song A", "");
    store.addCue("Other", 300.0f, "Song C", "");
    window->updateTable();
    EXPECT_EQ(window->cueList->getNumRows(), 3);
    EXPECT_EQ(window->cueList->getTrackFilter(), "Song A");
}

TEST_F(CuelistWindowTest, runButtonHandsTheRowScriptToOnTrigger)
{
    juce::StringArray runs;
    window->onTrigger = [&](const juce::String& script) { runs.add(script); };
    press(rowOf("Drop", "Song B"), 1);
    press(rowOf("Drop", "Song A"), 1);
    EXPECT_EQ(runs, juce::StringArray({ "print('b')", "" }));

    window->onTrigger = nullptr;
    press(0, 1); // unset: nothing happens
}

TEST_F(CuelistWindowTest, editorEditsLandInTheStore)
{
    window->cueList->filterCues("Song A");
    press(rowOf("Intro", "Song A"), 0);
    ASSERT_NE(window->editor, nullptr);
    auto* editor = window->editor.get();
    EXPECT_EQ(editor->editorComponent->getText(), "print('intro')");

    type("\nx = 1");
    EXPECT_EQ(storedScript("Intro", "Song A"), "print('intro')\nx = 1");
    EXPECT_EQ(window->cueList->cellText(rowOf("Intro", "Song A"), CueListComponent::scriptCell),
              "print('intro')\nx = 1");
    EXPECT_EQ(window->cueList->getTrackFilter(), "Song A") << "typing keeps the filter";
    EXPECT_EQ(window->cueList->getNumRows(), 2);

    // Another row shows in the same editor; the template is stored only once typed into.
    press(rowOf("Drop", "Song A"), 0);
    EXPECT_EQ(window->editor.get(), editor);
    EXPECT_EQ(storedScript("Drop", "Song A"), "");
    type("--");
    EXPECT_EQ(storedScript("Drop", "Song A"), juce::String(CodeEditorComponent::defaultScript) + "--");
    EXPECT_EQ(storedScript("Intro", "Song A"), "print('intro')\nx = 1");

    // Closing keeps what was stored; reopening shows it.
    editor->closeButtonPressed();
    EXPECT_EQ(window->editor, nullptr);
    press(rowOf("Intro", "Song A"), 0);
    ASSERT_NE(window->editor, nullptr);
    EXPECT_EQ(window->editor->editorComponent->getText(), "print('intro')\nx = 1");

    // A cue removed while its script is open takes no more edits.
    store.removeCue("Intro", "Song A");
    type("y");
    EXPECT_FALSE(store.findCue("Intro", "Song A").has_value());
}

TEST_F(CuelistWindowTest, closeReportsAndDeleteClosesTheEditorSilently)
{
    int closes = 0;
    window->onClose = [&] { ++closes; };
    press(0, 0);
    ASSERT_NE(window->editor, nullptr);
    juce::Component::SafePointer<juce::Component> editor(window->editor.get());

    window->closeButtonPressed();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(window->isVisible()) << "the owner decides what a close does";

    window.reset();
    EXPECT_EQ(editor, nullptr);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(store.getCues().size(), 3u);
}

TEST_F(CuelistWindowTest, editorFollowsItsCueThroughRenamesAndShowsARefusal)
{
    press(rowOf("Intro", "Song A"), 0);
    ASSERT_NE(window->editor, nullptr);
    auto& editor = *window->editor;
    EXPECT_FALSE(editor.notice.isVisible());

    // Renamed in the cue list, label then track, while the editor is open.
    auto& table = window->cueList->table;
    testing_support::typeIntoCell(table, rowOf("Intro", "Song A"), CueListComponent::labelColumn, "Opening");
    type("\n-- a");
    EXPECT_EQ(storedScript("Opening", "Song A"), "print('intro')\n-- a");
    testing_support::typeIntoCell(table, rowOf("Opening", "Song A"), CueListComponent::trackColumn, "Song C");
    type("b");
    EXPECT_EQ(storedScript("Opening", "Song C"), "print('intro')\n-- ab");
    EXPECT_EQ(editor.getLabel(), "Opening");
    EXPECT_EQ(editor.getTrack(), "Song C");

    // Renamed in a deck pane's table.
    Settings settings;
    TCOffsetLoader offsets;
    DeckComponent pane("Deck A", 1, false, offsets, store, engine, settings);
    pane.setSize(600, 400);
    pane.setTrackName("Song C", false);
    ASSERT_EQ(pane.cueList->getNumRows(), 1);
    testing_support::typeIntoCell(pane.cueList->table, 0, CueListComponent::labelColumn, "Finale");
    type("c");
    EXPECT_EQ(storedScript("Finale", "Song C"), "print('intro')\n-- abc");
    EXPECT_FALSE(store.findCue("Opening", "Song C").has_value());
    EXPECT_EQ(store.getCues().size(), 3u);
    EXPECT_FALSE(editor.notice.isVisible());

    // A rename of another cue leaves the editor where it is.
    testing_support::typeIntoCell(table, rowOf("Drop", "Song B"), CueListComponent::labelColumn, "Break");
    EXPECT_EQ(editor.getLabel(), "Finale");

    // A cue gone from the store: the edit is refused where the operator sees it.
    ASSERT_TRUE(store.removeCue("Finale", "Song C"));
    type("d");
    EXPECT_TRUE(editor.notice.isVisible());
    EXPECT_TRUE(editor.notice.getText().contains("Finale")) << editor.notice.getText();
    EXPECT_FALSE(editor.notice.getBounds().isEmpty());
    EXPECT_EQ(editor.editorComponent->getText(), "print('intro')\n-- abcd") << "the text on screen is kept";

    // Showing a cue that is stored clears it.
    window->updateTable();
    press(rowOf("Drop", "Song A"), 0);
    EXPECT_FALSE(editor.notice.isVisible());
    type("--");
    EXPECT_EQ(storedScript("Drop", "Song A"), juce::String(CodeEditorComponent::defaultScript) + "--");
}

// The operator picks a cue by clicking its row wherever it shows, its name
// included, and Delete then deletes that cue and no other; a double-click on
// a cell edits it. The chosen row stands out plainly from the others.
TEST_F(CuelistWindowTest, aClickOnAnyCellOfARowSelectsItForDelete)
{
    store.addCue("Outro", 200.0f, "Song A", "");
    window->updateTable();
    auto& list = *window->cueList;
    auto& table = list.table;
    struct Case
    {
        const char* cell;
        int column;
        const char* label;
        const char* track;
        juce::Point<int> at; // in the cell; (-1, -1): its centre
    };
    const Case cases[] = {
        { "the cue's name", CueListComponent::labelColumn, "Drop", "Song B", { -1, -1 } },
        { "its track", CueListComponent::trackColumn, "Intro", "Song A", { -1, -1 } },
        { "its position", CueListComponent::positionColumn, "Outro", "Song A", { -1, -1 } },
        { "between its edit and run buttons", CueListComponent::execColumn, "Drop", "Song A", { 46, 10 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cell);
        const int row = rowOf(c.label, c.track);
        ASSERT_GE(row, 0);
        table.updateContent();
        table.deselectAllRows();
        auto* cell = table.getCellComponent(c.column, row);
        ASSERT_NE(cell, nullptr);
        const auto at = c.at.x < 0 ? cell->getLocalBounds().getCentre() : c.at;
        ASSERT_TRUE(testing_support::clickThroughWindow(*cell, at));
        EXPECT_EQ(table.getNumSelectedRows(), 1);
        EXPECT_TRUE(table.isRowSelected(row));

        const auto before = store.getCues().size();
        list.deleteButton.triggerClick();
        ASSERT_TRUE(testing_support::pumpPosted());
        EXPECT_FALSE(store.findCue(c.label, c.track).has_value()) << "Delete left the clicked cue";
        EXPECT_EQ(store.getCues().size(), before - 1) << "Delete took another cue too";
    }
    ASSERT_TRUE(store.getCues().empty());

    // Editing stays a double-click away.
    store.addCue("Left", 1.0f, "Song A", "");
    window->updateTable();
    EXPECT_TRUE(testing_support::doubleClickEdits(table, CueListComponent::labelColumn, 0));
}

// The chosen row stands out from the others as a control must (a contrast of
// at least 3 to 1), and its text stays as readable on it as text must be
// (4.5 to 1).
TEST_F(CuelistWindowTest, theSelectedRowStandsOutPlainly)
{
    auto& table = window->cueList->table;
    table.updateContent();
    table.selectRow(1);
    const auto selected = testing_support::shownRowBackground(table, 1, CueListComponent::labelColumn);
    const auto other = testing_support::shownRowBackground(table, 0, CueListComponent::labelColumn);
    EXPECT_GE(testing_support::contrastRatio(selected, other), 3.0)
        << selected.toDisplayString(false) << " against " << other.toDisplayString(false);
    auto* text = dynamic_cast<juce::Label*>(table.getCellComponent(CueListComponent::labelColumn, 1));
    ASSERT_NE(text, nullptr);
    EXPECT_GE(testing_support::contrastRatio(text->findColour(juce::Label::textColourId), selected), 4.5);
}
