// The set-list table and window: rows rebuilt from the offset store, cell
// edits written back through the store's own locked operations.
#include "windows/SetlistComponent.h"

#include "base/TypedNumber.h"
#include "views/TableButtons.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour background { 0xff282828 };
const juce::Colour rowBackground { 0xff000000 };
const juce::Colour selectedRowBackground { 0xff555555 };
const juce::Colour cellTextColour { 0xff000000 };

// The low 8 bits of the value truncated toward zero. Worked in double with a
// modulo, so values beyond the 32-bit range wrap the same way instead of
// overflowing a cast.
unsigned lowByte(double value)
{
    if (! std::isfinite(value))
        return 0;
    auto wrapped = std::fmod(std::trunc(value), 256.0);
    if (wrapped < 0)
        wrapped += 256.0;
    return static_cast<unsigned>(wrapped);
}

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
    header.addColumn("Track", trackColumn, 220, 30, -1, flags);
    header.addColumn("Hour", hourColumn, 60, 30, -1, flags);
    header.addColumn("Min", minuteColumn, 60, 30, -1, flags);
    header.addColumn("Sec", secondColumn, 60, 30, -1, flags);
    table.setColour(juce::ListBox::backgroundColourId, background);
    table.setModel(this);
    addAndMakeVisible(table);
    addChildComponent(notice);

    table_buttons::setUp(*this, { { &addButton, "Add" }, { &deleteButton, "Delete" },
                                  { &exportButton, "Export" }, { &importButton, "Import" } });
    addButton.onClick = [this] { addRow(); };
    deleteButton.onClick = [this] { deleteSelectedRow(); };
    exportButton.onClick = [this] { launchExport(); };
    importButton.onClick = [this] { launchImport(); };

    populateTable();
}

SetlistComponent::~SetlistComponent()
{
    table.setModel(nullptr);
}

std::array<juce::String, 3> SetlistComponent::splitOffset(float v)
{
    const auto h = lowByte(static_cast<double>(v / 3600.0f));
    const float r = v - static_cast<float>(h) * 3600.0f;
    const auto m = lowByte(static_cast<double>(r / 60.0f));
    const auto s = lowByte(static_cast<double>(r - static_cast<float>(m) * 60.0f));
    return { juce::String(h), juce::String(m), juce::String(s) };
}

std::optional<float> SetlistComponent::joinOffset(const juce::String& hours, const juce::String& minutes,
                                                  const juce::String& seconds, juce::String* why)
{
    unsigned parts[3] {};
    const juce::String* texts[] = { &hours, &minutes, &seconds };
    const char* const names[] = { "Hour", "Min", "Sec" };
    for (size_t i = 0; i < 3; ++i)
    {
        juce::String reason;
        const auto typed = TypedNumber::readFloat(*texts[i], &reason);
        if (! typed)
        {
            if (why != nullptr)
                *why = juce::String(names[i]) + ": " + reason;
            return std::nullopt;
        }
        parts[i] = lowByte(static_cast<double>(*typed));
    }
    return static_cast<float>(parts[0] * 3600u + parts[1] * 60u + parts[2]);
}

void SetlistComponent::populateTable()
{
    rows.clearQuick();
    for (const auto& [title, offset] : offsetLoader.getAllOffsets())
    {
        const auto parts = splitOffset(offset);
        rows.add({ title, juce::Array<juce::String> { parts[0], parts[1], parts[2] } });
    }
}

juce::String SetlistComponent::cellText(int row, int columnId) const
{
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
    rows.add({ "New String", juce::Array<juce::String> { "0", "0", "0" } });
    table.updateContent();
    table.repaint();
}

void SetlistComponent::deleteSelectedRow()
{
    const auto selected = table.getSelectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected[0];
    if (juce::isPositiveAndBelow(row, rows.size()))
    {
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
    return offsetLoader.saveOffsets(file);
}

void SetlistComponent::importFrom(const juce::File& file)
{
    if (file != juce::File())
        offsetLoader.loadOffsets(file);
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
            notice.say("\"" + text + "\" is already in the set list; the title was not changed.");
            return false;
        }
        entry.first = text;
        notice.say({});
        return true;
    }

    const int index = timeIndex(columnId);
    if (index < 0)
        return false;

    auto texts = entry.second;
    while (texts.size() < 3)
        texts.add({});
    texts.set(index, text);

    juce::String why;
    const auto offset = joinOffset(texts[0], texts[1], texts[2], &why);
    if (! offset)
    {
        notice.say(why + "; the offset was not changed.");
        return false;
    }
    if (! offsetLoader.setOffset(entry.first, *offset))
        return false;
    entry.second = texts;
    notice.say({});
    return true;
}

void SetlistComponent::paint(juce::Graphics& g)
{
    g.fillAll(background);
}

void SetlistComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    table.setBounds(0, 0, w, std::max(0, h - buttonStripHeight));
    notice.setBounds(table.getBounds().removeFromBottom(24));

    const auto spans = table_buttons::spans(w);
    juce::TextButton* const order[] = { &addButton, &deleteButton, &exportButton, &importButton };
    for (size_t i = 0; i < spans.size(); ++i)
        order[i]->setBounds(spans[i].getStart(), h - buttonStripHeight, spans[i].getLength(), buttonStripHeight);
}

int SetlistComponent::getNumRows()
{
    return rows.size();
}

void SetlistComponent::paintRowBackground(juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    g.fillAll(rowIsSelected ? selectedRowBackground : rowBackground);
}

void SetlistComponent::paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    if (columnId < trackColumn || columnId > secondColumn)
        return;
    g.setColour(cellTextColour);
    g.setFont(14.0f);
    g.drawText(cellText(rowNumber, columnId), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

juce::Component* SetlistComponent::refreshComponentForCell(int rowNumber, int columnId, bool,
                                                           juce::Component* existing)
{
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
    if (juce::isPositiveAndBelow(row, rows.size()) && onTrackSelected)
        onTrackSelected(rows.getReference(row).first);
}

void SetlistComponent::backgroundClicked(const juce::MouseEvent&)
{
    if (onTrackSelected)
        onTrackSelected({});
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
    setVisible(true);

    content = std::make_unique<SetlistComponent>(offsetLoader);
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
    clearContentComponent();
    content.reset();
}
