// The output-channel routing grid of the settings dialog: one row per signal
// source, one column per output channel, at most one source per channel.
#pragma once

#include "settings/Settings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>
#include <vector>

class ChannelSourceMatrix final : public juce::Component
{
public:
    using RoutingMap = std::unordered_map<uint8_t, AudioType>;

    static constexpr int labelWidth = 80;
    static constexpr int headerHeight = 24;
    static constexpr int cellWidth = 60;
    static constexpr int cellHeight = 30;
    static constexpr int maxChannels = 256;

    /** Loads the grid from a routing map: 1 + the largest key columns (none for
        an empty map), a mark for every entry whose value is one of the rows.
        The matrix takes the size of its grid. Message thread. */
    explicit ChannelSourceMatrix(const RoutingMap& routing);
    ~ChannelSourceMatrix() override;

    /** Sets the number of columns; n outside 1 to 256 is ignored. Added columns
        start unmarked, dropped ones lose their marks. Message thread. */
    void resetChannelCount(int n);

    /** One entry per column, keys 0 to count − 1, None where no row is marked.
        Message thread. */
    RoutingMap routingMap() const;

    int getChannelCount() const noexcept { return channelCount; }
    int getNumRows() const noexcept { return static_cast<int>(sources.size()); }
    const juce::StringArray& getSourceNames() const noexcept { return sourceNames; }
    AudioType sourceOfRow(int row) const { return sources.at(static_cast<size_t>(row)); }
    /** False for a row or column outside the grid. */
    bool isMarked(int row, int channel) const;

    /** Width and height of the grid for a number of columns and rows. */
    static juce::Rectangle<int> gridExtent(int channels, int rows);

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    void toggle(int row, int channel);

    int channelCount = 0;
    juce::StringArray sourceNames;
    std::vector<AudioType> sources;
    std::vector<std::vector<bool>> marks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelSourceMatrix)
};
