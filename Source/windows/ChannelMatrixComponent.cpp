// The routing grid: loading from and writing back to the settings' routing map,
// clicks that move a channel between sources, and its drawing.
#include "windows/ChannelMatrixComponent.h"

#include "views/Fonts.h"

#include <algorithm>

// Row order is fixed here: index r of sourceNames names the same source as index r of sources, and
// marks uses that same index, so the three must be kept in step if a row is added.
ChannelSourceMatrix::ChannelSourceMatrix(const RoutingMap& routing)
{
    sourceNames.add("Timecode");
    sourceNames.add("Metronome");
    sources = { AudioType::Timecode, AudioType::Metronome };

    // Starting at -1 makes an empty map give 0 columns; keys {0, 3} give 4 columns, with columns 1
    // and 2 left unmarked.
    int largestKey = -1;
    for (const auto& [key, value] : routing)
        largestKey = std::max(largestKey, static_cast<int>(key));
    channelCount = largestKey + 1;

    // marks is indexed [row][channel]: one vector per source, each channelCount long.
    marks.assign(sources.size(), std::vector<bool>(static_cast<size_t>(channelCount), false));
    for (const auto& [key, value] : routing)
    {
        // An entry whose value is not one of the rows, such as None, leaves its column unmarked.
        const auto row = std::find(sources.begin(), sources.end(), value);
        if (row != sources.end() && static_cast<int>(key) < channelCount)
            marks[static_cast<size_t>(row - sources.begin())][key] = true;
    }

    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setSize(gridExtent(channelCount, getNumRows()).getWidth(), gridExtent(channelCount, getNumRows()).getHeight());
}

ChannelSourceMatrix::~ChannelSourceMatrix() = default;

// For 8 channels and 2 rows this gives 80 + 60 × 8 = 560 wide and 24 + 30 × 2 = 84 high.
juce::Rectangle<int> ChannelSourceMatrix::gridExtent(int channels, int rows)
{
    return { 0, 0, labelWidth + cellWidth * channels, headerHeight + cellHeight * rows };
}

void ChannelSourceMatrix::resetChannelCount(int n)
{
    if (n < 1 || n > maxChannels)
        return;
    // Resizing each row in place keeps the marks of the columns that stay, so shrinking then
    // growing does not bring dropped marks back.
    for (auto& row : marks)
        row.resize(static_cast<size_t>(n), false);
    channelCount = n;
    const auto extent = gridExtent(channelCount, getNumRows());
    setSize(extent.getWidth(), extent.getHeight());
    repaint();
}

// The first marked row decides a column's value; toggle already keeps at most one mark per column.
ChannelSourceMatrix::RoutingMap ChannelSourceMatrix::routingMap() const
{
    RoutingMap map;
    for (int c = 0; c < channelCount; ++c)
    {
        auto value = AudioType::None;
        for (size_t r = 0; r < sources.size(); ++r)
            if (marks[r][static_cast<size_t>(c)])
            {
                value = sources[r];
                break;
            }
        map[static_cast<uint8_t>(c)] = value;
    }
    return map;
}

bool ChannelSourceMatrix::isMarked(int row, int channel) const
{
    if (row < 0 || row >= getNumRows() || channel < 0 || channel >= channelCount)
        return false;
    return marks[static_cast<size_t>(row)][static_cast<size_t>(channel)];
}

void ChannelSourceMatrix::mouseDown(const juce::MouseEvent& e)
{
    const auto pos = e.position;
    // The header row and the label column, edges included, are not cells.
    if (!(pos.x > static_cast<float>(labelWidth) && pos.y > static_cast<float>(headerHeight)))
        return;
    // Truncation maps a point to its cell: x = 141 gives (141 − 80) / 60 = 1, the second column,
    // shown as "2" in the header.
    const int c = static_cast<int>((pos.x - static_cast<float>(labelWidth)) / static_cast<float>(cellWidth));
    const int r = static_cast<int>((pos.y - static_cast<float>(headerHeight)) / static_cast<float>(cellHeight));
    // Clicks right of the last column or below the last row land inside the component but outside
    // the grid, and are dropped here.
    if (c >= channelCount || r >= getNumRows())
        return;
    toggle(r, c);
    repaint();
}

// A marked cell is cleared, leaving that channel None; an unmarked one first clears the column in
// every row, so a channel moves from one source to the other in a single click.
void ChannelSourceMatrix::toggle(int row, int channel)
{
    const auto c = static_cast<size_t>(channel);
    auto& flag = marks[static_cast<size_t>(row)];
    if (flag[c])
    {
        flag[c] = false;
        return;
    }
    for (auto& other : marks)
        other[c] = false;
    flag[c] = true;
}

void ChannelSourceMatrix::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::transparentBlack);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f));

    const auto textBox = [](float x, float y, float w, float h) {
        // Only the position is rounded before toNearestInt, so text boxes start on whole pixels
        // while keeping the cell's size.
        return juce::Rectangle<float>(x, y, w, h).withPosition(std::round(x), std::round(y)).toNearestInt();
    };

    for (int c = 0; c < channelCount; ++c)
    {
        const auto x = static_cast<float>(labelWidth + cellWidth * c);
        // Header labels count from 1 while the routing keys count from 0.
        g.drawFittedText(juce::String(c + 1), textBox(x, 0.0f, cellWidth, headerHeight), juce::Justification::centred, 1);
        g.drawRect(juce::Rectangle<float>(x, 0.0f, cellWidth, headerHeight), 1.0f);
    }

    for (int r = 0; r < getNumRows(); ++r)
    {
        const auto y = static_cast<float>(headerHeight + cellHeight * r);
        g.drawFittedText(sourceNames[r], textBox(0.0f, y, labelWidth, cellHeight), juce::Justification::centred, 1);
        g.drawRect(juce::Rectangle<float>(0.0f, y, labelWidth, cellHeight), 1.0f);
        for (int c = 0; c < channelCount; ++c)
        {
            const juce::Rectangle<float> cell(static_cast<float>(labelWidth + cellWidth * c), y, cellWidth, cellHeight);
            g.drawRect(cell, 1.0f);
            if (!marks[static_cast<size_t>(r)][static_cast<size_t>(c)])
                continue;
            // No installed font carries the tick emoji on every platform; draw it as a path.
            const juce::String tick = juce::String::fromUTF8("\xe2\x9c\x85");
            // When Symbols::draw returns false, the tick is drawn as text in the cell instead.
            if (!Symbols::draw(g, tick, cell.reduced(0.0f, 4.0f), juce::Colour(0xff3cb043)))
                g.drawFittedText(tick, textBox(cell.getX(), cell.getY(), cellWidth, cellHeight), juce::Justification::centred, 1);
            // Restores white for the outlines and labels that follow, whatever colour drawing the
            // tick left set.
            g.setColour(juce::Colours::white);
        }
    }
}
