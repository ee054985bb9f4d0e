// Reader for waveform cache files and the geometry of their columns. The files
// arrive from the network, so every size is checked in 64-bit arithmetic
// against the bytes actually present before anything is allocated or read.
#include "link/WaveformFile.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace WaveformFile
{
namespace
{
// The header is six 32-bit words read with readInt, so a stream shorter than 24 bytes cannot hold
// it and parse refuses it before reading anything.
constexpr int64_t headerBytes = 24;
constexpr char colourTag[4] = { 'C', 'L', 'R', 'S' };

// Clamped at zero so that a position past the reported length never gives a negative budget to the
// size checks that use this.
int64_t remainingBytes(juce::InputStream& in)
{
    return std::max<int64_t>(0, in.getTotalLength() - in.getPosition());
}

// Colours are optional: anything wrong with them leaves the list empty.
std::vector<juce::Colour> readColours(juce::InputStream& in)
{
    if (remainingBytes(in) < 4)
        return {};

    char tag[4] = {};
    if (in.read(tag, 4) != 4 || std::memcmp(tag, colourTag, 4) != 0)
        return {};

    const int64_t count = in.readInt(); // a short read gives 0
    // The count comes from one 32-bit word, so count * 3 cannot overflow 64 bits. The bytes are
    // checked before anything is allocated: a count of 1000 needs 3000 bytes left after the count
    // word, or the list stays empty.
    if (count < 0 || count > maxColumns || count * 3 > remainingBytes(in))
        return {};

    const auto blockBytes = static_cast<size_t>(count * 3);
    std::vector<uint8_t> block(blockBytes);
    if (blockBytes > 0 && in.read(block.data(), static_cast<int>(blockBytes)) != static_cast<int>(blockBytes))
        return {};

    std::vector<juce::Colour> colours;
    colours.reserve(static_cast<size_t>(count));
    // Each colour takes three bytes in turn as red, green and blue, and its alpha is forced
    // opaque. blockBytes is a multiple of 3, so i + 2 always stays inside the block.
    for (size_t i = 0; i < blockBytes; i += 3)
        colours.emplace_back(block[i], block[i + 1], block[i + 2], static_cast<uint8_t>(0xff));
    return colours;
}
} // namespace

// The header is read and checked, then pairsPerColumn × columnCount byte pairs are read, then the
// optional colour block, and last the pairs are averaged into one column each. Every failed check
// before the colours gives nullopt. A bad colour block only leaves the colour list empty.
std::optional<ParsedWaveform> parse(juce::InputStream& in)
{
    const int64_t total = in.getTotalLength();
    if (total < headerBytes || total > maxFileBytes)
        return std::nullopt;

    ParsedWaveform result;
    auto& d = result.data;
    // readInt yields 0 for a word that cannot be read whole.
    d.headerWord0 = in.readInt();
    d.pairsPerColumn = in.readInt();
    d.rateNumerator = in.readInt();
    d.rateDenominator = in.readInt();
    d.headerWord4 = in.readInt();
    d.columnCount = in.readInt();

    if (d.pairsPerColumn < 1 || d.columnCount < 0 || d.columnCount > maxColumns)
        return std::nullopt;
    // Without a positive denominator there is no column for any position.
    if (d.rateDenominator <= 0)
        return std::nullopt;

    // Both factors are below 2^31, so the product cannot overflow 64 bits.
    const int64_t pairBytes = int64_t { d.pairsPerColumn } * int64_t { d.columnCount } * 2;
    // For example, 4 pairs per column and 100 columns need 800 bytes after the header. With fewer,
    // the file is refused before the vector is sized.
    if (pairBytes > remainingBytes(in))
        return std::nullopt;

    d.rawPairs.resize(static_cast<size_t>(pairBytes));
    if (pairBytes > 0 && in.read(d.rawPairs.data(), static_cast<int>(pairBytes)) != static_cast<int>(pairBytes))
        return std::nullopt;

    d.columnColours = readColours(in);
    result.columns = averageColumns(d);
    return result;
}

std::optional<ParsedWaveform> parse(const void* bytes, size_t size)
{
    // The stream keeps no copy, so the caller's bytes must outlive this call.
    juce::MemoryInputStream in(bytes, size, false);
    return parse(in);
}

std::optional<ParsedWaveform> read(const juce::File& file)
{
    // An empty path is refused before the file system is asked about it.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return std::nullopt;

    juce::FileInputStream in(file);
    if (!in.openedOk())
        return std::nullopt;
    return parse(in);
}

juce::String fileNameForTitle(const juce::String& title)
{
    const auto utf8 = title.toUTF8();
    // sizeInBytes counts the terminating NUL, hence the −1, so the hash covers only the title's
    // UTF-8 bytes. The 32 hex digits it yields also make a plain transfer id.
    return juce::MD5(utf8.getAddress(), utf8.sizeInBytes() - 1).toHexString();
}

std::vector<WaveformColumn> averageColumns(const WaveformData& data)
{
    std::vector<WaveformColumn> columns;
    const int64_t perColumn = data.pairsPerColumn;
    const int64_t count = data.columnCount;
    // The sizes are checked again here, because the data need not have come through parse.
    if (perColumn < 1 || count <= 0 || int64_t(data.rawPairs.size()) < perColumn * count * 2)
        return columns;

    columns.resize(static_cast<size_t>(count));
    const int8_t* p = data.rawPairs.data();
    for (int64_t c = 0; c < count; ++c)
    {
        // 64-bit sums: a huge pairsPerColumn could overflow 32 bits.
        int64_t first = 0, second = 0;
        for (int64_t k = 0; k < perColumn; ++k, p += 2)
        {
            first += p[0];
            second += p[1];
        }
        // Integer division truncates toward zero: firsts of 3 and −6 sum to −3, and −3 / 2 gives
        // −1. A mean of int8 values always fits back into int8.
        columns[static_cast<size_t>(c)] = { static_cast<int8_t>(first / perColumn),
                                            static_cast<int8_t>(second / perColumn) };
    }
    return columns;
}
} // namespace WaveformFile

namespace WaveformMaths
{
namespace
{
// The span is never below 1, so columnX and scrollOffset never divide by zero.
float spanOf(int32_t columnCount) noexcept
{
    return static_cast<float>(std::max<int32_t>(columnCount - 1, 1));
}
} // namespace

// Column 0 maps to −1 and the last column to +1. With 5 columns the span is 4, and column 2 gives
// 4/4 − 1 = 0. With one column or none, every column sits at −1.
float columnX(int64_t column, int32_t columnCount) noexcept
{
    if (columnCount <= 1)
        return -1.0f;
    return static_cast<float>(2 * column) / spanOf(columnCount) - 1.0f;
}

float playheadColumn(double positionSeconds, const WaveformData& data) noexcept
{
    if (data.rateDenominator <= 0 || !std::isfinite(positionSeconds))
        return 0.0f;
    const float ratio = static_cast<float>(data.rateNumerator) / static_cast<float>(data.rateDenominator);
    // The position is multiplied by numerator/denominator: 150/1 at 2.0 s gives column 300. A
    // non-finite product gives 0.
    const auto column = static_cast<float>(positionSeconds * static_cast<double>(ratio));
    return std::isfinite(column) ? column : 0.0f;
}

float scrollOffset(float column, int32_t columnCount) noexcept
{
    // This is the same mapping as columnX, but for a fractional column and without the special
    // case for a single column.
    return 2.0f * column / spanOf(columnCount) - 1.0f;
}

std::vector<float> buildVertices(const WaveformData& data, const std::vector<WaveformColumn>& columns)
{
    // Only the columns present in both the list and columnCount are drawn, and a negative count
    // counts as 0.
    const auto count = static_cast<int32_t>(std::min<size_t>(columns.size(), size_t(std::max(data.columnCount, 0))));
    std::vector<float> v;
    v.reserve(static_cast<size_t>(count) * 2 * floatsPerVertex);

    for (int32_t i = 0; i < count; ++i)
    {
        const float x = columnX(i, data.columnCount);
        // The value is negated and scaled: 127 maps to −0.9 and −127 to 0.9. Each column gives two
        // vertices, a vertical line from y1 to y2, of six floats each.
        const float y1 = (static_cast<float>(columns[size_t(i)].first) / -127.0f) * 0.9f;
        const float y2 = (static_cast<float>(columns[size_t(i)].second) / -127.0f) * 0.9f;
        const auto colour = size_t(i) < data.columnColours.size() ? data.columnColours[size_t(i)] : defaultColumnColour;
        const float r = colour.getRed() / 255.0f, g = colour.getGreen() / 255.0f;
        const float b = colour.getBlue() / 255.0f, a = colour.getAlpha() / 255.0f;
        for (float y : { y1, y2 })
            v.insert(v.end(), { x, y, r, g, b, a });
    }
    return v;
}

std::pair<int32_t, int32_t> visibleColumns(float offset, float zoom, int32_t columnCount) noexcept
{
    if (columnCount <= 0)
        return { 0, 0 };
    // The negated test also catches a NaN zoom. Any unusable zoom or offset shows every column.
    if (!(zoom > 0.0f) || !std::isfinite(zoom) || !std::isfinite(offset))
        return { 0, columnCount };

    // Screen x = (x_i − offset) × zoom, so x_i must lie within offset ± 1/zoom;
    // one spare column each side covers lines half a pixel off the edge.
    const double halfSpan = double(spanOf(columnCount)) / 2.0;
    // The result is a half-open range. For example, 101 columns give halfSpan 50, and offset 0 at
    // zoom 2 gives lo 25 and hi 75, so the range is [24, 77).
    const double lo = (double(offset) - 1.0 / zoom + 1.0) * halfSpan;
    const double hi = (double(offset) + 1.0 / zoom + 1.0) * halfSpan;
    const double first = std::clamp(std::floor(lo) - 1.0, 0.0, double(columnCount));
    const double last = std::clamp(std::ceil(hi) + 2.0, 0.0, double(columnCount));
    if (last <= first)
        return { 0, 0 };
    return { static_cast<int32_t>(first), static_cast<int32_t>(last) };
}

std::optional<std::array<float, 4>> barColour(float column, const std::vector<juce::Colour>& colours) noexcept
{
    if (colours.empty() || !std::isfinite(column))
        return std::nullopt;

    // Clamped first so the rounding stays inside 64 bits; halves round away from zero.
    const int64_t c = std::llround(std::clamp(double(column), -1.0e12, 1.0e12));
    const int64_t from = std::max<int64_t>(c - 4, 0);
    const int64_t to = std::min<int64_t>(c + 4, int64_t(colours.size()) - 1);
    if (from > to)
        return std::nullopt;

    std::array<float, 4> sum {};
    for (int64_t i = from; i <= to; ++i)
    {
        const auto& colour = colours[size_t(i)];
        sum[0] += colour.getRed() / 255.0f;
        sum[1] += colour.getGreen() / 255.0f;
        sum[2] += colour.getBlue() / 255.0f;
        sum[3] += colour.getAlpha() / 255.0f;
    }
    const auto n = static_cast<float>(to - from + 1);
    for (auto& channel : sum)
        channel /= n;
    return sum;
}
} // namespace WaveformMaths
