// The script editor: a window with a Lua-coloured code view that reports the
// whole text of a cue's script after every change.
#pragma once

#include "views/TableButtons.h"
#include "views/ToolWindow.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

/** The document, the Lua tokeniser and the code view, reporting every
    insertion and removal with the whole text. Message thread only. */
class CodeEditorComponent final : public juce::Component,
                                  public juce::CodeDocument::Listener
{
public:
    /** Shown for a cue that has no script yet: comments naming the script functions. */
    static const char* const defaultScript;

    CodeEditorComponent();
    ~CodeEditorComponent() override;

    /** The whole text after each change the operator makes. */
    std::function<void(const juce::String& text)> onTextChanged;

    /** Replaces the text without reporting it and without an undo step back
        to the previous text; an empty text loads the template. */
    void load(const juce::String& script);

    juce::String getText() const { return document.getAllContent(); }

    void resized() override;

    // juce::CodeDocument::Listener
    void codeDocumentTextInserted(const juce::String& newText, int insertIndex) override;
    void codeDocumentTextDeleted(int startIndex, int endIndex) override;

    juce::CodeDocument document;
    juce::LuaTokeniser tokeniser;
    juce::CodeEditorComponent codeEditor;

private:
    void reportChange();

    bool loading = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CodeEditorComponent)
};

/** The "Script Editor" window: one cue's script at a time. The owner sets
    onChange and onClose, then calls setContent; it may call setContent again
    to show another cue. Deleting the window does not call onClose. Message thread. */
class CodeEditorWindow final : public ToolWindow
{
public:
    CodeEditorWindow(const juce::String& title, juce::Colour backgroundColour, int requiredButtons);
    ~CodeEditorWindow() override;

    /** Every change of the text, with the label and track of the cue shown. */
    std::function<void(const juce::String& label, const juce::String& script, const juce::String& track)> onChange;

    /** Shows the cue's script (the template when it has none) and reports
        later changes under this label and track. Loading reports nothing. */
    void setContent(const juce::String& label, const juce::String& script, const juce::String& track);

    /** The cue shown was renamed: later changes are reported under the new
        label and track. The text stays as it is. */
    void followCue(const juce::String& newLabel, const juce::String& newTrack);

    /** Shows why changes are not being kept over the foot of the code view;
        an empty text hides it. setContent hides it too. */
    void showNotice(const juce::String& text);

    const juce::String& getLabel() const noexcept { return label; }
    const juce::String& getTrack() const noexcept { return track; }

    void resized() override;

    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<CodeEditorComponent> editorComponent;
    /** Hidden unless showNotice has a text. */
    table_buttons::Notice notice;

private:
    juce::String label, track;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CodeEditorWindow)
};
