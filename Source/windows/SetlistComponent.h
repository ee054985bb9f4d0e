// The set list: one row per track title of the offset store, its offset split
// into hours, minutes and whole seconds, edited in place; and its tool window.
#pragma once

#include "cues/CueLoader.h"
#include "views/TableButtons.h"
#include "views/ToolWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

/** The set-list table with Add, Delete, Export and Import. Works on the
    offset store through its locked member functions only. The rows are a
    display copy rebuilt by populateTable; edits go to the store and to the
    edited row. Everything here runs on the message thread. */
class SetlistComponent final : public juce::Component,
                               public juce::TableListBoxModel
{
public:
    enum ColumnId
    {
        trackColumn = 1,
        hourColumn = 2,
        minuteColumn = 3,
        secondColumn = 4
    };

    using Row = std::pair<juce::String, juce::Array<juce::String>>;

    static constexpr int buttonStripHeight = 30;

    /** The store must outlive the component. Fills the rows at once. */
    explicit SetlistComponent(TCOffsetLoader& offsetLoader);
    ~SetlistComponent() override;

    /** The chosen row's title, or the empty text for a click on the table's background. */
    std::function<void(juce::String title)> onTrackSelected;

    juce::TableListBox table;
    juce::TextButton addButton, deleteButton, exportButton, importButton;
    /** Over the foot of the table: why the last edit was refused, or what
        the last Import did (how many titles it added, and which lines it
        skipped and why); hidden until then, and again after the next
        accepted edit. */
    table_buttons::Notice notice;

    /** Rebuilds the rows from the store in ascending offset. Does not update
        the table: callers follow it with table.updateContent(). */
    void populateTable();

    const juce::Array<Row>& getRows() const noexcept { return rows; }
    /** The text a cell shows; empty for a row or column that does not exist. */
    juce::String cellText(int row, int columnId) const;

    /** Hours, minutes and whole seconds of an offset the store holds, as
        the rows show them: the whole seconds (truncated toward zero) split,
        a negative offset's sign on each part that is not zero (-3725.5 s
        reads -1, -2, -5). Any thread. */
    static std::array<juce::String, 3> splitOffset(double seconds);

    /** The offset that typing `text` into a time column gives a row whose
        offset is `stored`: the typed number, truncated toward zero, takes the
        place of that column's part of `stored` as splitOffset shows it (so a
        fraction of a second goes). Nothing when the text is not a number as
        TypedNumber reads it, is below zero, or takes the offset beyond ten
        days either way: what the store cannot hold as typed is refused,
        never wrapped. `why` then names the column and the reason. Any thread. */
    static std::optional<double> editedOffset(double stored, int columnId, const juce::String& text,
                                              juce::String* why = nullptr);

    /** The work behind the buttons and the file panel, without any dialog. */
    void addRow();
    void deleteSelectedRow();
    /** Writes the whole store to the file; false when nothing was written. */
    bool exportTo(const juce::File& file);
    /** Merges the file into the store (stored titles keep their offsets),
        says in the notice what it did when the file exists, and rebuilds the
        rows, also when the file cannot be read. */
    void importFrom(const juce::File& file);

    /** A finished cell edit: applies the text to the store and the row,
        whose time cells then show what the store holds. False (nothing
        changed) for a row that does not exist, a time that editedOffset
        refuses, or a title that another row already has: the notice then
        says which and why, and the same line goes to standard output and the
        event log (TCOffsetLoader::sayRefused). */
    bool commitEdit(int row, int columnId, const juce::String& text);

    // juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForCell(int rowNumber, int columnId, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void backgroundClicked(const juce::MouseEvent& event) override;

private:
    void launchExport();
    void launchImport();
    /** A refused edit of the row titled `title`: the notice and one line out. */
    void refuse(const juce::String& title, const juce::String& why);

    juce::FileChooser fileChooser;
    juce::Array<Row> rows;
    TCOffsetLoader& offsetLoader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SetlistComponent)
};

/** The "Setlist" tool window; owns its SetlistComponent. Message thread. */
class SetlistWindow final : public ToolWindow
{
public:
    /** Builds and shows the window over the store, which must outlive it. */
    explicit SetlistWindow(TCOffsetLoader& offsetLoader);
    /** Destroys the content without calling onClose; does not touch the store. */
    ~SetlistWindow() override;

    /** Each title the content reports, passed on when set. */
    std::function<void(juce::String title)> onTrackSelected;

    std::unique_ptr<SetlistComponent> content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SetlistWindow)
};
