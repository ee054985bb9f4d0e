// The set-list table and window: rows rebuilt from the offset store, cell
// edits written back through the store's own locked operations.
#include "windows/SetlistComponent.h"

#include "base/TypedNumber.h"
#include "views/TableButtons.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
const juce::Colour background { 0xff282828 };
const juce::Colour rowBackground { 0xff000000 };
const juce::Colour cellTextColour { 0xff000000 };

/** Hours, minutes and seconds of the whole seconds of an offset, each
    truncated toward zero, so a negative offset's parts are all negative. */
std::array<int64_t, 3> wholeParts(double seconds)
{
    // The store holds nothing beyond ten days; the bound only keeps the cast defined.
    const auto limited = std::isfinite(seconds)
                             ? std::clamp(seconds, -TCOffsetLoader::maxOffset, TCOffsetLoader::maxOffset)
                             : 0.0;
    // trunc drops fractions of a second, toward zero on either sign.
    const auto whole = static_cast<int64_t>(std::trunc(limited));
    // C++ division and % truncate, so 3725 gives {1, 2, 5} and -3725 gives {-1, -2, -5}.
    return { whole / 3600, whole % 3600 / 60, whole % 60 };
}

// Maps a time column to its slot in a row's strings and in wholeParts. The track column and
// unknown ids give -1.
int timeIndex(int columnId)
{
    switch (columnId)
    {
        case SetlistComponent::hourColumn:   return 0;
        case SetlistComponent::minuteColumn: return 1;
        case SetlistComponent::secondColumn: return 2;
        default:                             return -1;
    }
}
} // namespace

SetlistComponent::SetlistComponent(TCOffsetLoader& offsetLoaderToUse)
    : table({}, nullptr),
      fileChooser("Select a file to save",
                  juce::File::getSpecialLocation(juce::File::userDocumentsDirectory),
                  "*.csv", true, false, nullptr),
      offsetLoader(offsetLoaderToUse)
{
    auto& header = table.getHeader();
    const auto flags = juce::TableHeaderComponent::defaultFlags;
    // Each column is 30 pixels or wider, with no upper width limit (-1).
    header.addColumn("Track", trackColumn, 220, 30, -1, flags);
    header.addColumn("Hour", hourColumn, 60, 30, -1, flags);
    header.addColumn("Min", minuteColumn, 60, 30, -1, flags);
    header.addColumn("Sec", secondColumn, 60, 30, -1, flags);
    table.setColour(juce::ListBox::backgroundColourId, background);
    table.setModel(this);
    addAndMakeVisible(table);
    // The notice starts hidden and appears only when it is given something to say.
    addChildComponent(notice);

    table_buttons::setUp(*this, { { &addButton, "Add" }, { &deleteButton, "Delete" },
                                  { &exportButton, "Export" }, { &importButton, "Import" } });
    addButton.onClick = [this] { addRow(); };
    deleteButton.onClick = [this] { deleteSelectedRow(); };
    exportButton.onClick = [this] { launchExport(); };
    importButton.onClick = [this] { launchImport(); };

    // The rows start as a copy of what the store holds now.
    populateTable();
}

SetlistComponent::~SetlistComponent()
{
    // The model is cleared so the table makes no calls into this component while it is being
    // destroyed.
    table.setModel(nullptr);
}

std::array<juce::String, 3> SetlistComponent::splitOffset(double seconds)
{
    const auto parts = wholeParts(seconds);
    return { juce::String(parts[0]), juce::String(parts[1]), juce::String(parts[2]) };
}

// Only the edited part of the stored offset changes. Example: stored 3725 (1, 2, 5) with Min set
// to "30" gives 3600 + 1800 + 5 = 5405. Sec set to "90" gives 3810.
std::optional<double> SetlistComponent::editedOffset(double stored, int columnId, const juce::String& text,
                                                     juce::String* why)
{
    const int index = timeIndex(columnId);
    if (index < 0)
        return std::nullopt;
    const char* const names[] = { "Hour", "Min", "Sec" };
    const auto refuse = [&](const juce::String& reason) -> std::optional<double> {
        if (why != nullptr)
            *why = juce::String(names[static_cast<size_t>(index)]) + ": " + reason;
        return std::nullopt;
    };

    juce::String reason;
    const auto typed = TypedNumber::read(text, &reason);
    // A text that is not a number is refused with the reason TypedNumber gives.
    if (! typed)
        return refuse(reason);
    const auto quoted = "\"" + text.trim() + "\"";
    // The cells show no sign of their own; a negative offset comes from a file.
    if (*typed < 0.0)
        return refuse(quoted + " is below zero");

    const auto whole = wholeParts(stored);
    double parts[3] = { static_cast<double>(whole[0]), static_cast<double>(whole[1]), static_cast<double>(whole[2]) };
    // A fractional entry is cut down: "2.7" in Sec counts as 2. On a negative stored offset the
    // other parts stay negative: -3725 with Sec set to 5 gives -3600 - 120 + 5 = -3715.
    parts[static_cast<size_t>(index)] = std::trunc(*typed);
    const double offset = parts[0] * 3600.0 + parts[1] * 60.0 + parts[2];
    // The sum is checked after assembly, so a large part in a small column can still exceed the
    // limit.
    if (! TCOffsetLoader::isOffset(offset))
        return refuse(quoted + " takes the offset beyond ten days");
    return offset;
}

void SetlistComponent::populateTable()
{
    // The rows are rebuilt wholly from the store, so rows the store never received disappear.
    rows.clearQuick();
    for (const auto& [title, offset] : offsetLoader.getAllOffsets())
    {
        const auto parts = splitOffset(offset);
        rows.add({ title, juce::Array<juce::String> { parts[0], parts[1], parts[2] } });
    }
}

juce::String SetlistComponent::cellText(int row, int columnId) const
{
    // An out-of-range row reads as empty text, never as a failure.
    if (! juce::isPositiveAndBelow(row, rows.size()))
        return {};
    const auto& entry = rows.getReference(row);
    if (columnId == trackColumn)
        return entry.first;
    const int index = timeIndex(columnId);
    return index >= 0 ? entry.second[index] : juce::String();
}

void SetlistComponent::addRow()
{
    // The new row is only in rows, not in the store. A later import or rebuild drops it unless an
    // edit has reached the store.
    rows.add({ "New String", juce::Array<juce::String> { "0", "0", "0" } });
    table.updateContent();
    table.repaint();
}

void SetlistComponent::deleteSelectedRow()
{
    const auto selected = table.getSelectedRows();
    if (selected.isEmpty())
        return;
    // Only the first selected row is deleted.
    const int row = selected[0];
    if (juce::isPositiveAndBelow(row, rows.size()))
    {
        // The title leaves the store first, then the row. A row out of range changes nothing, but
        // the table still refreshes.
        offsetLoader.removeTitle(rows.getReference(row).first);
        rows.remove(row);
    }
    table.updateContent();
    table.repaint();
}

bool SetlistComponent::exportTo(const juce::File& file)
{
    // The store replaces the file through a temporary one, so the old file
    // survives a failed write; it is not deleted beforehand.
    if (file == juce::File())
        return false;
    // Returns what the store's save reports. launchExport discards it.
    return offsetLoader.saveOffsets(file);
}

void SetlistComponent::importFrom(const juce::File& file)
{
    // A missing file skips the load, but the table is still rebuilt from the store.
    if (file.existsAsFile())
        table_buttons::sayImported(notice, offsetLoader.loadOffsets(file), file, "title", "titles");
    populateTable();
    table.updateContent();
    table.repaint();
}

void SetlistComponent::launchExport()
{
    table_buttons::launchChooser(fileChooser, table_buttons::exportFlags, *this,
                                 [](SetlistComponent& list, const juce::File& file) { list.exportTo(file); });
}

void SetlistComponent::launchImport()
{
    table_buttons::launchChooser(fileChooser, table_buttons::importFlags, *this,
                                 [](SetlistComponent& list, const juce::File& file) { list.importFrom(file); });
}

// Returns false when the edit is refused. The row's strings and the store are then left as they
// were.
bool SetlistComponent::commitEdit(int row, int columnId, const juce::String& text)
{
    if (! juce::isPositiveAndBelow(row, rows.size()))
        return false;
    auto& entry = rows.getReference(row);

    if (columnId == trackColumn)
    {
        // Two rows of one title would share one offset, and deleting either would take it.
        if (! offsetLoader.renameTitle(entry.first, text))
        {
            refuse(entry.first, "\"" + text + "\" is already in the set list; the title was not changed.");
            return false;
        }
        // The row takes the new title only after the store has accepted the rename.
        entry.first = text;
        // A successful edit clears any earlier refusal notice.
        notice.say({});
        return true;
    }

    if (timeIndex(columnId) < 0)
        return false;

    juce::String why;
    // The edit starts from the store's current offset for the row's current title, not from the
    // row's strings.
    const auto offset = editedOffset(offsetLoader.getOffset(entry.first), columnId, text, &why);
    // The text may be refused, or the store may decline; either way the refusal reaches the notice
    // and the store.
    if (! offset || ! offsetLoader.setOffset(entry.first, *offset))
    {
        refuse(entry.first, why + "; the offset was not changed.");
        return false;
    }
    // The stored offset is split again, so Sec "90" on 1, 2, 5 shows as 1, 3, 30.
    const auto parts = splitOffset(*offset);
    entry.second = juce::Array<juce::String> { parts[0], parts[1], parts[2] };
    notice.say({});
    // Every time cell of the row shows what is stored now, the edited one too.
    for (const int column : { hourColumn, minuteColumn, secondColumn })
        if (auto* cell = dynamic_cast<table_buttons::EditableCell*>(table.getCellComponent(column, row)))
            cell->show(row, column);
    return true;
}

void SetlistComponent::refuse(const juce::String& title, const juce::String& why)
{
    // The reason shows under the table and also goes to the store's refusal report, prefixed with
    // the title.
    notice.say(why);
    offsetLoader.sayRefused("Set list, \"" + title + "\": " + why);
}

void SetlistComponent::paint(juce::Graphics& g)
{
    g.fillAll(background);
}

void SetlistComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The table takes everything above the button strip. The max keeps a short window from giving
    // it a negative height.
    table.setBounds(0, 0, w, std::max(0, h - buttonStripHeight));
    notice.placeAtFootOf(table.getBounds());

    const auto spans = table_buttons::spans(w);
    juce::TextButton* const order[] = { &addButton, &deleteButton, &exportButton, &importButton };
    // Buttons are placed left to right in the order Add, Delete, Export, Import, one per span.
    for (size_t i = 0; i < spans.size(); ++i)
        order[i]->setBounds(spans[i].getStart(), h - buttonStripHeight, spans[i].getLength(), buttonStripHeight);
}

int SetlistComponent::getNumRows()
{
    return rows.size();
}

void SetlistComponent::paintRowBackground(juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    g.fillAll(rowIsSelected ? table_buttons::selectedRowBackground : rowBackground);
}

void SetlistComponent::paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    // Only the four known columns draw. Long text ends in an ellipsis instead of spilling over.
    if (columnId < trackColumn || columnId > secondColumn)
        return;
    g.setColour(cellTextColour);
    g.setFont(14.0f);
    g.drawText(cellText(rowNumber, columnId), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

juce::Component* SetlistComponent::refreshComponentForCell(int rowNumber, int columnId, bool,
                                                           juce::Component* existing)
{
    // An existing cell is reused when there is one. It reads through cellText and writes through
    // commitEdit.
    auto* cell = table_buttons::EditableCell::reuse(
        existing, [this](int row, int column) { return cellText(row, column); },
        [this](int row, int column, const juce::String& text) { return commitEdit(row, column, text); });
    cell->show(rowNumber, columnId);
    return cell;
}

void SetlistComponent::selectedRowsChanged(int)
{
    const auto selected = table.getSelectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected[0];
    // Reports the title of the first selected row, and only when someone is listening.
    if (juce::isPositiveAndBelow(row, rows.size()) && onTrackSelected)
        onTrackSelected(rows.getReference(row).first);
}

void SetlistComponent::backgroundClicked(const juce::MouseEvent&)
{
    if (onTrackSelected)
        onTrackSelected({});
    // The selection is cleared without notification, so selectedRowsChanged does not fire again.
    table.setSelectedRows({}, juce::dontSendNotification);
}

SetlistWindow::SetlistWindow(TCOffsetLoader& offsetLoader)
    : ToolWindow("Setlist", juce::Colours::lightgrey, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    setResizable(true, false);
    setResizeLimits(500, 600, 700, 700);
    setBounds(50, 50, 600, 800);
    setTitleBarHeight(30);
    // The window is shown before its content is made. The content is attached only further down.
    setVisible(true);

    content = std::make_unique<SetlistComponent>(offsetLoader);
    // onTrackSelected is read at each call, so it can be set after construction.
    content->onTrackSelected = [this](juce::String title) {
        if (onTrackSelected)
            onTrackSelected(title);
    };

    WindowStacking::keepAbove(*this, true);
    // Sized to the window first so that resize-to-fit keeps the window as placed.
    content->setSize(600, 800);
    setContentNonOwned(content.get(), true);
    // Its buttons are at the bottom: on a low screen it is cut to fit, not pushed off.
    screenKeeper.place(getBounds());
}

SetlistWindow::~SetlistWindow()
{
    // The window lets go of the content before it is deleted, so it never holds a pointer to a
    // freed component.
    clearContentComponent();
    content.reset();
}
