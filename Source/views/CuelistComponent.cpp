// The cue table: a snapshot of store rows with in-place editing that writes
// straight back into the cue store, plus Add, Delete, Import and Export; and
// the cue-list window that hosts it with a script editor.
#include "views/CuelistComponent.h"

#include "base/CsvFile.h"
#include "cues/StoreTime.h"
#include "views/NoPaintLookAndFeel.h"
#include "views/TableButtons.h"

#include <algorithm>

namespace
{
const juce::Colour background { 0xff282828 };
const juce::Colour headerBackground { 0xff555555 };
const juce::Colour rowBackground { 0xff000000 };
const juce::Colour buttonColour { 0xff000000 };
const juce::Colour cellTextColour { 0xff000000 };

int cellOfColumn(int columnId)
{
    switch (columnId)
    {
        case CueListComponent::labelColumn:    return CueListComponent::labelCell;
        case CueListComponent::trackColumn:    return CueListComponent::trackCell;
        case CueListComponent::positionColumn: return CueListComponent::positionCell;
        default:                               return -1;
    }
}
} // namespace

// The Exec cell: edit and run buttons for the row it currently shows.
class CueListComponent::ExecCell final : public juce::Component
{
public:
    explicit ExecCell(CueListComponent& ownerToUse) : owner(ownerToUse)
    {
        setSize(100, 24);
        // The captions are symbols with no glyph in the installed fonts; the
        // flat look draws them as paths.
        for (auto* button : { &editButton, &runButton })
        {
            button->setLookAndFeel(&NoPaintLookAndFeel::getInstance());
            button->setColour(juce::TextButton::buttonColourId, buttonColour);
            addAndMakeVisible(*button);
        }
        // A click beside the buttons is a click on the row: it selects it.
        setInterceptsMouseClicks(false, true);
        editButton.setBounds(0, 0, 40, 20);
        runButton.setBounds(52, 0, 40, 20);
        editButton.onClick = [this] { owner.editButtonClicked(row); };
        runButton.onClick = [this] { owner.runButtonClicked(row); };
    }

    ~ExecCell() override
    {
        editButton.setLookAndFeel(nullptr);
        runButton.setLookAndFeel(nullptr);
    }

    void show(int rowToShow) { row = rowToShow; }

    juce::TextButton editButton { juce::String::fromUTF8("\xe2\x9c\x8f\xef\xb8\x8f") };
    juce::TextButton runButton { juce::String::fromUTF8("\xe2\x96\xb6\xef\xb8\x8f") };

private:
    CueListComponent& owner;
    int row = -1;
};

CueListComponent::CueListComponent(CueLoader& cueLoaderToUse, bool showTrackColumn, bool showExecColumn)
    : table({}, nullptr),
      fileChooser("Select a file to save",
                  juce::File::getSpecialLocation(juce::File::userDocumentsDirectory),
                  "*.csv", true, false, nullptr),
      cueLoader(cueLoaderToUse)
{
    auto& header = table.getHeader();
    const auto flags = juce::TableHeaderComponent::defaultFlags;
    header.addColumn("Label", labelColumn, 200, 30, -1, flags);
    header.addColumn("Track", trackColumn, 200, 30, -1, flags);
    header.addColumn("Position", positionColumn, 100, 30, -1, flags);
    header.addColumn("Exec", execColumn, 100, 30, -1, flags);
    header.setColumnVisible(trackColumn, showTrackColumn);
    header.setColumnVisible(execColumn, showExecColumn);

    header.setColour(juce::TableHeaderComponent::backgroundColourId, headerBackground);
    table.setColour(juce::ListBox::backgroundColourId, background);
    table.setModel(this);
    addAndMakeVisible(table);
    // Over the foot of the table, shown only while an edit stands refused.
    addChildComponent(notice);

    table_buttons::setUp(*this, { { &addButton, "Add" }, { &deleteButton, "Delete" },
                                  { &exportButton, "Export" }, { &importButton, "Import" } });
    addButton.onClick = [this] { addNewCue(); };
    deleteButton.onClick = [this] { deleteSelectedCue(); };
    exportButton.onClick = [this] { launchExport(); };
    importButton.onClick = [this] { launchImport(); };

    populateTable();
    // Show the rows at once rather than waiting for the first filter.
    table.updateContent();
}

CueListComponent::~CueListComponent()
{
    table.setModel(nullptr);
}

juce::String CueListComponent::positionText(float position)
{
    return CsvFile::formatGeneral(static_cast<double>(position));
}

juce::String CueListComponent::cellText(int row, int cell) const
{
    if (row < 0 || static_cast<size_t>(row) >= rows.size() || cell < 0)
        return {};
    return rows[static_cast<size_t>(row)][cell];
}

void CueListComponent::appendRow(const CueEntry& cue)
{
    juce::StringArray row;
    row.add(cue.label);
    row.add(cue.track);
    row.add(positionText(cue.position));
    row.add(cue.script);
    rows.push_back(std::move(row));
}

void CueListComponent::populateTable()
{
    rows.clear();
    for (const auto& cue : cueLoader.getCues())
        appendRow(cue);
}

void CueListComponent::filterCues(juce::String track)
{
    trackFilter = track;
    rows.clear();
    if (const auto cues = cueLoader.getAllCuesForTrack(track))
        for (const auto& cue : *cues)
            appendRow(cue);
    table.updateContent();
    table.repaint();
}

void CueListComponent::refresh()
{
    if (trackFilter.isNotEmpty())
        filterCues(trackFilter);
    else
        populateTable();
    table.updateContent();
    table.repaint();
}

bool CueListComponent::addNewCue()
{
    // A table showing one track's cues (a deck pane, the cue list filtered
    // by the set list) adds to that track: a cue of no track would never
    // fire and would leave the table at the next refresh. Numbering starts
    // at the row count and passes over labels the track already has (one
    // left behind by a Delete, one the table does not show yet), so Add
    // always adds.
    juce::String label;
    for (auto n = static_cast<int64_t>(rows.size());; ++n)
    {
        label = "New Cue " + juce::String(n);
        if (! cueLoader.findCue(label, trackFilter).has_value())
            break;
    }
    if (! cueLoader.addCue(label, 0.0f, trackFilter, {}))
        return false;

    juce::StringArray row;
    row.add(label);
    row.add(trackFilter);
    row.add("0.0");
    rows.push_back(std::move(row));
    table.updateContent();
    table.repaint();
    return true;
}

void CueListComponent::deleteSelectedCue()
{
    const auto selected = table.getSelectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected[0];
    if (row < 0 || static_cast<size_t>(row) >= rows.size())
        return;

    const bool removed = cueLoader.removeCue(cellText(row, labelCell), cellText(row, trackCell));
    rows.erase(rows.begin() + row);
    table.updateContent();
    table.repaint();
    if (removed && onDeleted)
        onDeleted();
}

bool CueListComponent::exportTo(const juce::File& file)
{
    if (file == juce::File())
        return false;
    return cueLoader.saveCues(file);
}

bool CueListComponent::importFrom(const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return false;
    table_buttons::sayImported(notice, cueLoader.loadCues(file), file, "cue", "cues");
    populateTable();
    table.updateContent();
    table.repaint();
    return true;
}

void CueListComponent::launchExport()
{
    table_buttons::launchChooser(fileChooser, table_buttons::exportFlags, *this,
                                 [](CueListComponent& list, const juce::File& file) { list.exportTo(file); });
}

void CueListComponent::launchImport()
{
    table_buttons::launchChooser(fileChooser, table_buttons::importFlags, *this,
                                 [](CueListComponent& list, const juce::File& file) { list.importFrom(file); });
}

bool CueListComponent::editCell(int row, int columnId, const juce::String& text)
{
    bool applied = false;
    if (row >= 0 && static_cast<size_t>(row) < rows.size())
    {
        auto& cells = rows[static_cast<size_t>(row)];
        const auto label = cellText(row, labelCell);
        const auto track = cellText(row, trackCell);

        switch (columnId)
        {
            case labelColumn:
            case trackColumn:
            {
                const bool isLabel = columnId == labelColumn;
                const auto oldKey = CueLoader::makeKey(label, track);
                const auto newKey = isLabel ? CueLoader::makeKey(text, track) : CueLoader::makeKey(label, text);
                // A change that keeps the key (spaces only) counts as taken by the cue itself.
                if (newKey != oldKey)
                    applied = isLabel ? cueLoader.renameCue(label, track, text)
                                      : cueLoader.moveCueToTrack(label, track, text);
                if (applied)
                    cells.set(isLabel ? labelCell : trackCell, text);
                break;
            }
            case positionColumn:
            {
                // Taken and refused as the cue file's position is, and said:
                // read as 0 or as its first digits it would move the cue
                // without a word, and one the file refuses would be lost.
                juce::String why;
                if (const auto position = StoreTime::read(text, &why))
                {
                    cueLoader.updateCueVal(label, static_cast<float>(*position), track);
                    while (cells.size() <= positionCell)
                        cells.add({});
                    cells.set(positionCell, text);
                    applied = true;
                    notice.say({});
                }
                else
                    notice.say("Position: " + why + "; the cue was not moved.");
                break;
            }
            default:
                break;
        }
    }

    if (onChanged)
        onChanged();
    return applied;
}

void CueListComponent::editButtonClicked(int row)
{
    if (onEdit)
        onEdit(cellText(row, labelCell), cellText(row, scriptCell), cellText(row, trackCell));
}

void CueListComponent::runButtonClicked(int row)
{
    if (onTrigger)
        onTrigger(cellText(row, scriptCell));
}

std::array<juce::Range<int>, 4> CueListComponent::buttonSpans(int width)
{
    return table_buttons::spans(width);
}

void CueListComponent::paint(juce::Graphics& g)
{
    g.fillAll(background);
}

void CueListComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    table.setBounds(0, 0, w, std::max(0, h - buttonStripHeight));
    notice.placeAtFootOf(table.getBounds());

    const auto spans = buttonSpans(w);
    juce::TextButton* const order[] = { &addButton, &deleteButton, &importButton, &exportButton };
    for (size_t i = 0; i < spans.size(); ++i)
        order[i]->setBounds(spans[i].getStart(), h - buttonStripHeight, spans[i].getLength(), buttonStripHeight);
}

int CueListComponent::getNumRows()
{
    return static_cast<int>(rows.size());
}

void CueListComponent::paintRowBackground(juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    g.fillAll(rowIsSelected ? table_buttons::selectedRowBackground : rowBackground);
}

void CueListComponent::paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    const int cell = cellOfColumn(columnId);
    if (cell < 0)
        return;
    g.setColour(cellTextColour);
    g.setFont(14.0f);
    g.drawText(cellText(rowNumber, cell), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

juce::Component* CueListComponent::refreshComponentForCell(int rowNumber, int columnId, bool,
                                                           juce::Component* existing)
{
    if (columnId == execColumn)
    {
        auto* cell = dynamic_cast<ExecCell*>(existing);
        if (cell == nullptr)
        {
            delete existing;
            cell = new ExecCell(*this);
        }
        cell->show(rowNumber);
        return cell;
    }

    if (cellOfColumn(columnId) >= 0)
    {
        auto* cell = table_buttons::EditableCell::reuse(
            existing, [this](int row, int column) { return cellText(row, cellOfColumn(column)); },
            [this](int row, int column, const juce::String& text) { return editCell(row, column, text); });
        cell->show(rowNumber, columnId);
        return cell;
    }

    return existing;
}

CuelistWindow::CuelistWindow(CueLoader& cueLoaderToUse, ScriptingEngine&, bool keepOnTop)
    : ToolWindow("Cuelist", juce::Colours::lightgrey, juce::DocumentWindow::allButtons),
      cueLoader(cueLoaderToUse)
{
    setUsingNativeTitleBar(true);
    setResizable(true, false);
    setResizeLimits(650, 500, 800, 700);
    setBounds(100, 100, 800, 900);
    setTitleBarHeight(30);
    WindowStacking::keepAbove(*this, keepOnTop);

    cueList = std::make_unique<CueListComponent>(cueLoader, true, true);
    cueList->onEdit = [this](const juce::String& label, const juce::String& script, const juce::String& track) {
        openEditor(label, script, track);
    };
    cueList->onTrigger = [this](const juce::String& script) {
        if (onTrigger)
            onTrigger(script);
    };

    // Sized to the window first so that resize-to-fit keeps the window as placed.
    cueList->setSize(800, 900);
    setContentNonOwned(cueList.get(), true);
    // Its buttons are at the bottom: on a low screen it is cut to fit, not pushed off.
    screenKeeper.place(getBounds());
    setVisible(true);
    cueLoader.addListener(this);
}

CuelistWindow::~CuelistWindow()
{
    cueLoader.removeListener(this);
    editor.reset();
    clearContentComponent();
    cueList.reset();
}

void CuelistWindow::updateTable()
{
    if (cueList != nullptr)
        cueList->refresh();
}

void CuelistWindow::openEditor(const juce::String& label, const juce::String& script, const juce::String& track)
{
    if (editor == nullptr)
    {
        editor = std::make_unique<CodeEditorWindow>("Script Editor", juce::Colours::darkgrey,
                                                    juce::DocumentWindow::allButtons);
        editor->onChange = [this](const juce::String& l, const juce::String& s, const juce::String& t) {
            storeScript(l, s, t);
        };
        // Deleting the editor inside its own close handler is the contract of
        // the close callback: nothing touches the editor after it returns.
        editor->onClose = [this] { editor.reset(); };
    }
    else
        editor->setVisible(true);
    // This window stays on top; the editor would otherwise open under it.
    editor->bringToFront();
    editor->setContent(label, script, track);
}

bool CuelistWindow::storeScript(const juce::String& label, const juce::String& script, const juce::String& track)
{
    if (! cueLoader.setScript(label, track, script))
    {
        // What is on screen would otherwise look kept while it fires nowhere.
        if (editor != nullptr)
            editor->showNotice("Not saved: the cue \"" + label + "\" of \"" + track
                               + "\" is no longer in the cue list.");
        return false;
    }
    if (editor != nullptr)
        editor->showNotice({});
    updateTable();
    return true;
}

void CuelistWindow::cueRenamed(const CueKey& oldKey, const juce::String& newLabel, const juce::String& newTrack)
{
    if (editor != nullptr && CueLoader::makeKey(editor->getLabel(), editor->getTrack()) == oldKey)
        editor->followCue(newLabel, newTrack);
}
