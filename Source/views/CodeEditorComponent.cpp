// The script editor window and its code view: template for empty scripts,
// whole-text change reports, colours and the monospaced face.
#include "views/CodeEditorComponent.h"

#include "views/Fonts.h"

const char* const CodeEditorComponent::defaultScript =
    "-- Lua script example\n"
    "-- This script will be executed when the cue is triggered\n"
    "-- sendMidiNote(channel, noteNumber, velocity)\n"
    "    \n"
    "-- sendMidiCC(channel, controllerNumber, value)\n"
    "    \n"
    "-- sendOSC(address, arg1, arg2, ...)\n"
    "    \n"
    "-- To send Artnet pass in the universe, channel, and value\n"
    "-- sendArtnet(1, 1, 255)\n"
    "    ";

CodeEditorComponent::CodeEditorComponent()
    : codeEditor(document, &tokeniser)
{
    addAndMakeVisible(codeEditor);
    codeEditor.setTabSize(4, true);

    // The scheme's entries are matched to token types by position.
    juce::CodeEditorComponent::ColourScheme scheme;
    scheme.set("background", juce::Colour(0xff000000));
    scheme.set("defaultText", juce::Colour(0xffffffff));
    scheme.set("lineNumber", juce::Colour(0xff808080));
    scheme.set("keyword1", juce::Colour(0xffffa500));
    scheme.set("keyword2", juce::Colour(0xffffff00));
    scheme.set("comment", juce::Colour(0xff008000));
    scheme.set("string", juce::Colour(0xffff0000));
    scheme.set("operator", juce::Colour(0xff00ffff));
    scheme.set("identifier", juce::Colour(0xffffffff));
    codeEditor.setColourScheme(scheme);
    // The view's own colours, so that the page is black with white text.
    codeEditor.setColour(juce::CodeEditorComponent::backgroundColourId, juce::Colour(0xff000000));
    codeEditor.setColour(juce::CodeEditorComponent::defaultTextColourId, juce::Colour(0xffffffff));
    codeEditor.setColour(juce::CodeEditorComponent::lineNumberTextId, juce::Colour(0xff808080));

    document.addListener(this);
    codeEditor.setFont(Fonts::monospaced(18.0f));
}

CodeEditorComponent::~CodeEditorComponent()
{
    document.removeListener(this);
}

void CodeEditorComponent::load(const juce::String& script)
{
    const juce::ScopedValueSetter<bool> quiet(loading, true);
    document.replaceAllContent(script.isEmpty() ? juce::String(defaultScript) : script);
    // Undo must not bring back the text of the cue shown before.
    document.clearUndoHistory();
    document.setSavePoint();
    codeEditor.moveCaretToTop(false);
}

void CodeEditorComponent::resized()
{
    codeEditor.setBounds(0, 0, getWidth(), getHeight());
}

void CodeEditorComponent::codeDocumentTextInserted(const juce::String&, int)
{
    reportChange();
}

void CodeEditorComponent::codeDocumentTextDeleted(int, int)
{
    reportChange();
}

void CodeEditorComponent::reportChange()
{
    if (! loading && onTextChanged)
        onTextChanged(document.getAllContent());
}

CodeEditorWindow::CodeEditorWindow(const juce::String& title, juce::Colour backgroundColour, int requiredButtons)
    : ToolWindow(title, backgroundColour, requiredButtons)
{
    setUsingNativeTitleBar(true);
    setResizable(true, true);

    viewport = std::make_unique<juce::Viewport>(juce::String());
    editorComponent = std::make_unique<CodeEditorComponent>();
    editorComponent->onTextChanged = [this](const juce::String& text) {
        if (onChange)
            onChange(label, text, track);
    };

    viewport->setViewedComponent(editorComponent.get(), false);
    viewport->setScrollBarsShown(false, false, true, true);
    setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, false);

    editorComponent->setSize(600, 400);
    viewport->setSize(600, 400);
    setContentNonOwned(viewport.get(), true);

    // Added after the content so that it lies above the code view.
    addChildComponent(notice);

    setSize(600, 400);
    setBounds(800, 200, 600, 400);
    // At 800 from the left a 600-wide window ends past a laptop screen's edge.
    screenKeeper.place(getBounds());
    setVisible(true);
}

CodeEditorWindow::~CodeEditorWindow()
{
    clearContentComponent();
    if (viewport != nullptr)
        viewport->setViewedComponent(nullptr, false);
    editorComponent.reset();
    viewport.reset();
}

void CodeEditorWindow::setContent(const juce::String& newLabel, const juce::String& script,
                                  const juce::String& newTrack)
{
    label = newLabel;
    track = newTrack;
    showNotice({});
    editorComponent->load(script);
}

void CodeEditorWindow::followCue(const juce::String& newLabel, const juce::String& newTrack)
{
    label = newLabel;
    track = newTrack;
}

void CodeEditorWindow::showNotice(const juce::String& text)
{
    notice.say(text);
}

void CodeEditorWindow::resized()
{
    // The base lays out the content (the viewport) and the corner resizer;
    // the code view then takes the viewport's whole area and scrolls itself.
    ToolWindow::resized();
    if (viewport != nullptr && editorComponent != nullptr)
        editorComponent->setBounds(0, 0, viewport->getWidth(), viewport->getHeight());
    if (viewport != nullptr)
        notice.placeAtFootOf(viewport->getBounds());
}
