// The editable cue table shown in every deck pane (label and position) and in
// the cue-list window (all columns, with edit and run buttons per row), and
// that window with its script editor.
#pragma once

#include "cues/CueLoader.h"
#include "views/CodeEditorComponent.h"
#include "views/TableButtons.h"
#include "views/ToolWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

/** Works on the cue store directly: cell edits, Add and Delete change stored
    cues, Import merges a file into the store, Export writes the whole store.
    The rows are the table's own snapshot and follow the store only through
    populateTable, filterCues, refresh and its own edits.
    Everything here runs on the message thread. */
class CueListComponent final : public juce::Component,
                               public juce::TableListBoxModel
{
public:
    enum ColumnId
    {
        labelColumn = 1,
        trackColumn = 2,
        positionColumn = 3,
        execColumn = 4
    };

    /** Cells of a row, in this order; a row made by Add has no script cell. */
    enum Cell
    {
        labelCell = 0,
        trackCell = 1,
        positionCell = 2,
        scriptCell = 3
    };

    static constexpr int buttonStripHeight = 30;

    /** Deck panes pass (store, false, false); the cue-list window (store, true, true).
        The store must outlive the table. */
    CueListComponent(CueLoader& cueLoader, bool showTrackColumn, bool showExecColumn);
    ~CueListComponent() override;

    /** Called after every cell edit, refused or not. */
    std::function<void()> onChanged;
    /** Called by a row's edit button with its label, script and track. */
    std::function<void(const juce::String& label, const juce::String& script, const juce::String& track)> onEdit;
    /** Called by a row's run button with its script. */
    std::function<void(const juce::String& script)> onTrigger;
    /** Called after Delete removed a cue from the store, so that whatever else
        shows or arms the store's cues can let it go at once. */
    std::function<void()> onDeleted;

    juce::TableListBox table;
    juce::TextButton addButton, deleteButton, exportButton, importButton;
    /** Over the foot of the table: why the last cell edit was refused, or
        what the last Import did (how many cues it added, and which lines it
        skipped and why); hidden until then, and again after the next
        accepted edit. */
    table_buttons::Notice notice;

    /** Every cue of the store, in store order. Leaves the filter and the view alone. */
    void populateTable();

    /** Remembers the track as the filter, shows its cues (every cue for an
        empty track) and refreshes the view. */
    void filterCues(juce::String track);

    /** Re-reads the store through the filter when one is set, else every cue,
        and updates the view. */
    void refresh();

    const juce::String& getTrackFilter() const noexcept { return trackFilter; }
    const std::vector<juce::StringArray>& getRows() const noexcept { return rows; }
    /** A row's cell; the empty text for a cell or row that does not exist. */
    juce::String cellText(int row, int cell) const;

    /** The work behind the four buttons, without any dialog. Add makes a cue
        at 0 s on the filter's track (no track when unfiltered), labelled
        "New Cue N" with N the first number from the row count whose label
        the track does not hold yet; so it always adds. Add and Delete
        refresh the view; neither calls onChanged; Delete calls onDeleted when
        a stored cue went. */
    bool addNewCue();
    void deleteSelectedCue();
    /** Writes every stored cue to the file; false when nothing was written. */
    bool exportTo(const juce::File& file);
    /** Merges the file into the store, shows every cue and says in the
        notice what it did; false (nothing read) when it is not an existing
        file. */
    bool importFrom(const juce::File& file);

    /** The cell edit of a label component: applies `text` to the store and the
        row, or refuses it. Returns whether it was applied; the caller shows the
        row's text again when refused. Calls onChanged either way. */
    bool editCell(int row, int columnId, const juce::String& text);

    /** The position as the table and the cue file show it: 6 significant digits. */
    static juce::String positionText(float position);

    /** Horizontal places of the Add, Delete, Import and Export buttons for a width. */
    static std::array<juce::Range<int>, 4> buttonSpans(int width);

    // juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForCell(int rowNumber, int columnId, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;

private:
    class ExecCell;
    friend class ExecCell;

    void appendRow(const CueEntry& cue);
    void launchExport();
    void launchImport();
    void editButtonClicked(int row);
    void runButtonClicked(int row);

    std::vector<juce::StringArray> rows;
    juce::FileChooser fileChooser;
    juce::String trackFilter;
    CueLoader& cueLoader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CueListComponent)
};

class ScriptingEngine;

/** The "Cuelist" tool window: every cue in a table with Track and Exec
    columns; a row's edit button opens the script editor, whose every change
    is stored as that cue's script; a row's run button goes to onTrigger.
    Deleting the window closes the editor without calling onClose and never
    touches the store. Message thread. */
class CuelistWindow final : public ToolWindow,
                            private CueLoader::Listener
{
public:
    /** Builds and shows the window; the store must outlive it. The engine is
        not used by the window (runs go through onTrigger). `keepOnTop` keeps
        the window above others; the main window passes true. */
    CuelistWindow(CueLoader& cueLoader, ScriptingEngine& engine, bool keepOnTop);
    ~CuelistWindow() override;

    /** Run this script now; called by a row's run button with the row's script. */
    std::function<void(const juce::String& script)> onTrigger;

    /** Re-reads the store through the table's track filter (every cue when
        none is set) and updates the view. */
    void updateTable();

    /** The table, present for the window's whole life. */
    std::unique_ptr<CueListComponent> cueList;
    /** The open script editor, null while none is open. */
    std::unique_ptr<CodeEditorWindow> editor;

    /** The work behind a row's edit button: shows the cue in the editor,
        opening it when closed and bringing it to the front when open. */
    void openEditor(const juce::String& label, const juce::String& script, const juce::String& track);

    /** An editor change: the cue of (label, track) takes the label and the
        script as passed, then the table is refreshed. A cue no longer in
        the store is left alone, and the open editor says so. Returns
        whether a cue was changed. */
    bool storeScript(const juce::String& label, const juce::String& script, const juce::String& track);

private:
    // CueLoader::Listener: the editor follows its cue through renames made
    // anywhere (this table, a deck pane's table).
    void cueRenamed(const CueKey& oldKey, const juce::String& newLabel, const juce::String& newTrack) override;

    CueLoader& cueLoader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CuelistWindow)
};
