// Reader for the per-track waveform cache files that a deck-data source sends,
// and the window-free maths the waveform view draws them with.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

/** One parsed cache file, as laid out on disk. A plain value. */
struct WaveformData
{
    int32_t headerWord0 = 0;
    int32_t pairsPerColumn = 0;
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 0;
    int32_t headerWord4 = 0;
    int32_t columnCount = 0;
    std::vector<int8_t> rawPairs;                 // 2 × pairsPerColumn × columnCount values
    std::vector<juce::Colour> columnColours;      // opaque; may be shorter or longer than columnCount
};

/** One column after averaging its pairs. */
struct WaveformColumn
{
    int8_t first = 0;
    int8_t second = 0;
};

struct ParsedWaveform
{
    WaveformData data;
    std::vector<WaveformColumn> columns;          // columnCount entries
};

namespace WaveformFile
{
/** Files come from the network; anything beyond these is refused outright so a
    hostile header cannot make the viewer allocate gigabytes. */
constexpr int64_t maxFileBytes = 64 * 1024 * 1024;
constexpr int64_t maxColumns = 2 * 1024 * 1024;

/** Parses a cache file from a stream positioned at its start. Every size and
    count is checked against the stream's total length; anything malformed,
    truncated or hostile gives nothing. Any thread; allocates; never throws. */
std::optional<ParsedWaveform> parse(juce::InputStream& in);

/** Same, over bytes in memory. */
std::optional<ParsedWaveform> parse(const void* bytes, size_t size);

/** Reads a file from disk: nothing when it is missing, a folder or unreadable. */
std::optional<ParsedWaveform> read(const juce::File& file);

/** The cache-file name of a track: lowercase hex MD5 of the title's UTF-8 bytes. */
juce::String fileNameForTitle(const juce::String& title);

/** Averages each column's pairs, truncating toward zero. */
std::vector<WaveformColumn> averageColumns(const WaveformData& data);
} // namespace WaveformFile

/** Geometry shared by the on-screen view and the snapshot. Pure functions. */
namespace WaveformMaths
{
constexpr int floatsPerVertex = 6;                // x, y, r, g, b, a
const juce::Colour defaultColumnColour { 0xff00ff00 };

/** x of column i in normalised device units: first column at −1, last at +1.
    A single column sits at −1, so it lies under the playhead at position 0. */
float columnX(int64_t column, int32_t columnCount) noexcept;

/** Column (fractional) under the playhead for a deck position. 0 for a
    non-finite position or a file whose rate cannot be used. */
float playheadColumn(double positionSeconds, const WaveformData& data) noexcept;

/** Scroll offset: the x of the (fractional) column under the playhead. */
float scrollOffset(float column, int32_t columnCount) noexcept;

/** Two vertices per column: (x, y1, colour) then (x, y2, colour). */
std::vector<float> buildVertices(const WaveformData& data, const std::vector<WaveformColumn>& columns);

/** Half-open range [first, last) of columns whose lines can land inside the
    visible x range −1..1 for the given offset and zoom. */
std::pair<int32_t, int32_t> visibleColumns(float offset, float zoom, int32_t columnCount) noexcept;

/** Mean colour (r, g, b, a in 0..1) of up to nine colours around the playhead
    column, or nothing when no colour lies in that range. */
std::optional<std::array<float, 4>> barColour(float column, const std::vector<juce::Colour>& colours) noexcept;
} // namespace WaveformMaths
