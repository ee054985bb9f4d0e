// What the two editable tables share: the strip of Add / Delete / Export /
// Import buttons, the file choosers they open, the in-place editing cell, and
// the lines saying why an edit was refused (which the script editor uses too)
// or what an Import did.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "cues/CueLoader.h"
#include "desktop/WindowStacking.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <utility>

namespace table_buttons
{
// Spelt out because the save dialog must also accept a folder.
constexpr int exportFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
constexpr int importFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

/** Captions the buttons, colours them black and shows them in `parent`. Message thread. */
inline void setUp(juce::Component& parent, std::initializer_list<std::pair<juce::TextButton*, const char*>> buttons)
{
    for (const auto& [button, text] : buttons)
    {
        button->setButtonText(text);
        button->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff000000));
        parent.addAndMakeVisible(*button);
    }
}

/** Left to right, the spans of four buttons over `width`: a quarter of the
    width less the gaps each, 10 pixels apart, clipped at the right edge. */
inline std::array<juce::Range<int>, 4> spans(int width)
{
    std::array<juce::Range<int>, 4> result;
    const int nominal = (width - 10) / 4;
    int x = 0;
    int remaining = std::max(0, width);
    for (auto& span : result)
    {
        const int w = std::max(0, std::min(remaining, nominal));
        span = juce::Range<int>::withStartAndLength(x, w);
        x += w;
        remaining -= w;
        const int gap = std::min(remaining, 10);
        x += gap;
        remaining -= gap;
    }
    return result;
}

/** Opens `chooser` without blocking and hands the chosen file to
    `action(owner, file)`, unless `owner` is gone by then. The toolkit's own
    chooser dialog opens above every window of the program, as every dialog
    does. Message thread. */
template <typename Owner, typename Action>
void launchChooser(juce::FileChooser& chooser, int flags, Owner& owner, Action action)
{
    juce::Component::SafePointer<Owner> self(&owner);
    chooser.launchAsync(flags, [self, action](const juce::FileChooser& c) {
        if (self != nullptr)
            action(*self, c.getResult());
    });
    // Without a platform dialog the toolkit shows one of its own, on the
    // desktop by now; it asks to be above others only while the toolkit
    // knows of a window that is, and none of ours is in its sense.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)))
            WindowStacking::keepInFront(*dialog);
}

/** Lines over the foot of a table (or editor): why the last edit was refused,
    or what an Import did; hidden while there is nothing to say. The text
    wraps to the width, and the notice takes the lines it needs, up to half
    the area it is placed over. Message thread. */
class Notice final : public juce::Label
{
public:
    /** A refusal or a load that lost something shows red; a result with
        nothing lost a quieter blue. */
    enum class Tone
    {
        problem,
        result
    };

    Notice()
    {
        setColour(juce::Label::textColourId, juce::Colours::white);
        setJustificationType(juce::Justification::topLeft);
        setTone(Tone::problem);
    }

    /** Shows the text, or hides the notice for an empty one. */
    void say(const juce::String& text, Tone tone = Tone::problem)
    {
        setText(text, juce::dontSendNotification);
        setTone(tone);
        placeAtFootOf(foot);
        setVisible(text.isNotEmpty());
    }

    /** Lays the notice over the foot of `area` (its parent's coordinates),
        as high as its text needs. */
    void placeAtFootOf(juce::Rectangle<int> area)
    {
        foot = area;
        const int needed = std::max(oneLine, wrapped(area.getWidth()).getHeight() + 2 * margin);
        const int most = std::max(oneLine, area.getHeight() / 2);
        setBounds(area.withTop(area.getBottom() - std::min(needed, most)));
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(findColour(juce::Label::backgroundColourId));
        g.setColour(findColour(juce::Label::textColourId));
        arrangement(getWidth()).draw(g);
    }

private:
    static constexpr int margin = 4;
    static constexpr int oneLine = 24;

    void setTone(Tone tone)
    {
        setColour(juce::Label::backgroundColourId,
                  tone == Tone::problem ? juce::Colour(0xffb02020) : juce::Colour(0xff1f4f8f));
    }

    /** The text broken into lines of `width`, a word too long for a line
        broken where the line ends. */
    juce::GlyphArrangement arrangement(int width) const
    {
        juce::GlyphArrangement glyphs;
        glyphs.addJustifiedText(getFont(), getText(), static_cast<float>(margin + 1),
                                static_cast<float>(margin) + getFont().getAscent(),
                                static_cast<float>(std::max(1, width - 2 * margin - 2)),
                                juce::Justification::left);
        return glyphs;
    }

    juce::Rectangle<int> wrapped(int width) const
    {
        return arrangement(width).getBoundingBox(0, -1, true).getSmallestIntegerContainer();
    }

    juce::Rectangle<int> foot;
};

/** Says in `notice` what an Import of `file` did: how many records it took
    ("cue", "cues" or the like, as `one` and `many` name them) and, when it
    skipped any or could not read the file, the line the load printed, which
    names how many, which lines and why. Message thread. */
inline void sayImported(Notice& notice, const StoreLoadResult& result, const juce::File& file, const char* one,
                        const char* many)
{
    const auto count = result.added == 0 ? juce::String("no ") + many
                                          : juce::String(result.added) + " " + (result.added == 1 ? one : many);
    juce::String word = "Imported " + count + " from " + file.getFileName() + ".";
    if (result.report.isNotEmpty())
        word << " " << result.report;
    notice.say(word, result.report.isEmpty() ? Notice::Tone::result : Notice::Tone::problem);
}

/** The row background of a selected row: plain to see against the black of
    the others (a contrast of over 4 to 1), with the cells' white text still
    readable on it. */
inline const juce::Colour selectedRowBackground { 0xff2a6fdb };

/** Selects `row` of the table `cell` lies in, as a click on the row itself
    does (shift and ctrl extend the selection as there). Message thread. */
inline void selectRowOf(juce::Component& cell, int row, const juce::MouseEvent& click)
{
    if (auto* table = cell.findParentComponentOfClass<juce::ListBox>())
        table->selectRowsBasedOnModifierKeys(row, click.mods, false);
}

/** A label cell that always edits the row and column it currently shows (the
    table hands cell components back for other rows after scrolling or a
    refresh). A click selects its row, as a click anywhere on the row does, so
    Delete deletes what the operator clicked; a double-click edits the cell. A
    refused edit shows the cell's text as it was. Message thread. */
class EditableCell final : public juce::Label
{
public:
    using TextOf = std::function<juce::String(int row, int column)>;
    using Commit = std::function<bool(int row, int column, const juce::String& text)>;

    EditableCell(TextOf textOfCell, Commit commitEdit) : textOf(std::move(textOfCell)), commit(std::move(commitEdit))
    {
        setEditable(false, true, false);
        onTextChange = [this] {
            const auto before = textOf(row, column);
            if (!commit(row, column, getText()))
                setText(before, juce::dontSendNotification);
        };
    }

    void mouseDown(const juce::MouseEvent& click) override
    {
        selectRowOf(*this, row, click);
        juce::Label::mouseDown(click);
    }

    void show(int rowToShow, int columnToShow)
    {
        row = rowToShow;
        column = columnToShow;
        setText(textOf(row, column), juce::dontSendNotification);
    }

    /** The cell component for a table row and column, reusing `existing` when it is one. */
    static EditableCell* reuse(juce::Component* existing, const TextOf& textOfCell, const Commit& commitEdit)
    {
        if (auto* cell = dynamic_cast<EditableCell*>(existing))
            return cell;
        delete existing;
        return new EditableCell(textOfCell, commitEdit);
    }

private:
    TextOf textOf;
    Commit commit;
    int row = -1;
    int column = 0;
};
} // namespace table_buttons
