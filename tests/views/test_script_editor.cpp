// The script editor: the template for a cue without a script, whole-text
// reports after each change under the cue shown, re-targeting, undo, and the
// window's fixed shape and close behaviour.
#include "views/CodeEditorComponent.h"

#include "GuiTest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Runs at static initialisation so every test here has the GUI environment the helper installs;
// the flag is never read.
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

// One onChange call, kept in the callback's argument order: cue label, whole script text, track.
struct Report
{
    juce::String label, script, track;
};

class ScriptEditor : public ::testing::Test
{
protected:
    // Each test builds a fresh window and records every onChange call in `reports`, so counts
    // start from zero in each test.
    void SetUp() override
    {
        window = std::make_unique<CodeEditorWindow>("Script Editor", juce::Colours::darkgrey,
                                                    juce::DocumentWindow::allButtons);
        window->onChange = [this](const juce::String& l, const juce::String& s, const juce::String& t) {
            reports.push_back({ l, s, t });
        };
    }

    // The JUCE code editor inside the window's editor component; edits made through it are what
    // reach onChange.
    juce::CodeEditorComponent& view() { return window->editorComponent->codeEditor; }
    juce::String text() const { return window->editorComponent->getText(); }

    std::unique_ptr<CodeEditorWindow> window;
    std::vector<Report> reports;
};
} // namespace

TEST(ScriptTemplate, isElevenCommentLinesWithoutTrailingNewline)
{
    const juce::String script(CodeEditorComponent::defaultScript);
    // The template is exactly 315 bytes in eleven lines; the last line is four spaces with no
    // newline after it, so a caret moved to the end sits after those spaces.
    EXPECT_EQ(std::strlen(CodeEditorComponent::defaultScript), 315u);
    const auto lines = juce::StringArray::fromLines(script);
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], "-- Lua script example");
    EXPECT_EQ(lines[9], "-- sendArtnet(1, 1, 255)");
    EXPECT_EQ(lines[10], "    ");
    EXPECT_FALSE(script.endsWithChar('\n'));
    EXPECT_FALSE(script.contains("sendOSCDest"));
}

TEST_F(ScriptEditor, windowShapeAndView)
{
    EXPECT_EQ(window->getName(), "Script Editor");
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isAlwaysOnTop());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_TRUE(window->isResizable());
    EXPECT_EQ(window->getWidth(), 600);
    EXPECT_EQ(window->getHeight(), 400);
    // The window's content is the viewport, the viewport shows the editor component, and the code
    // editor fills that component, whose width follows the viewport.
    EXPECT_EQ(window->getContentComponent(), window->viewport.get());
    EXPECT_EQ(window->viewport->getViewedComponent(), window->editorComponent.get());
    EXPECT_EQ(view().getBounds(), window->editorComponent->getLocalBounds());
    EXPECT_EQ(window->editorComponent->getWidth(), window->viewport->getWidth());

    EXPECT_EQ(view().getTabSize(), 4);
    EXPECT_TRUE(view().areSpacesInsertedForTabs());
    EXPECT_FLOAT_EQ(view().getFont().getHeight(), 18.0f);
    const auto& scheme = view().getColourScheme().types;
    ASSERT_EQ(scheme.size(), 9);
    EXPECT_EQ(scheme[0].name, "background");
    EXPECT_EQ(scheme[3].colour, juce::Colour(0xffffa500));
    EXPECT_EQ(scheme[8].name, "identifier");
    EXPECT_EQ(view().findColour(juce::CodeEditorComponent::backgroundColourId), juce::Colour(0xff000000));
}

TEST_F(ScriptEditor, emptyScriptLoadsTheTemplateSilently)
{
    // An empty script loads the template but counts as no change, so nothing is reported until the
    // operator edits.
    window->setContent("Intro", {}, "Song A");
    EXPECT_EQ(text(), CodeEditorComponent::defaultScript);
    EXPECT_TRUE(reports.empty());

    view().moveCaretToEnd(false);
    view().insertTextAtCaret("x");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].label, "Intro");
    EXPECT_EQ(reports[0].track, "Song A");
    // The report carries the label and track given to setContent and the whole text, not only the
    // inserted character.
    EXPECT_EQ(reports[0].script, juce::String(CodeEditorComponent::defaultScript) + "x");
}

TEST_F(ScriptEditor, everyChangeReportsTheWholeText)
{
    window->setContent("Drop", "sendMidiNote(1, 60, 127)", "Song B");
    EXPECT_EQ(text(), "sendMidiNote(1, 60, 127)");
    EXPECT_TRUE(reports.empty());

    view().moveCaretToEnd(false);
    view().insertTextAtCaret("\n");
    // A tab goes in as four spaces, and the newline and the tab are separate changes, hence two
    // reports.
    view().insertTabAtCaret();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back().script, "sendMidiNote(1, 60, 127)\n    ");

    // Undo is a change like any other, and never reaches back past the load.
    auto& history = window->editorComponent->document.getUndoManager();
    // The loop is capped at ten so a history that never empties cannot hang the test; undo stops
    // at the loaded text.
    for (int i = 0; i < 10 && history.canUndo(); ++i)
        view().undo();
    EXPECT_EQ(text(), "sendMidiNote(1, 60, 127)");
    EXPECT_EQ(reports.back().script, "sendMidiNote(1, 60, 127)");

    // Deleting everything still reports, with an empty script and the cue's label unchanged.
    window->editorComponent->document.deleteSection(0, window->editorComponent->document.getNumCharacters());
    EXPECT_EQ(reports.back().script, "");
    EXPECT_EQ(reports.back().label, "Drop");
}

TEST_F(ScriptEditor, retargetingReportsUnderTheNewCueOnly)
{
    window->setContent("Intro", "a = 1", "Song A");
    window->setContent("Drop", {}, "Song B");
    window->setContent("Outro", "b = 2", "Song C");
    // setContent replaces the text without reporting, however many cues are loaded in turn.
    EXPECT_TRUE(reports.empty()) << "loading another cue stores nothing";
    EXPECT_EQ(window->getLabel(), "Outro");

    // Each load clears the undo history, so undo after the third load leaves its text as it was.
    EXPECT_FALSE(window->editorComponent->document.getUndoManager().canUndo())
        << "undo must not bring back another cue's text";
    view().undo();
    EXPECT_EQ(text(), "b = 2");
    view().moveCaretToEnd(false);
    view().insertTextAtCaret("!");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].label, "Outro");
    EXPECT_EQ(reports[0].track, "Song C");
    EXPECT_EQ(reports[0].script, "b = 2!");
}

TEST_F(ScriptEditor, closeButtonOnlyCallsOnClose)
{
    // Without onClose the button does nothing; with it the window calls it once and stays visible,
    // leaving any closing to the owner.
    window->closeButtonPressed();
    EXPECT_TRUE(window->isVisible()) << "without onClose the window stays";

    int closes = 0;
    window->onClose = [&] { ++closes; };
    window->closeButtonPressed();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(window->isVisible());

    // Destroying the window does not count as a close.
    window.reset();
    EXPECT_EQ(closes, 1);
}
