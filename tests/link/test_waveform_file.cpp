// Waveform cache files: the reader against hand-made and hostile files, the
// column averaging, the track-name digest and the geometry the view draws with.
#include "link/WaveformFile.h"

#include "settings/AppPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <random>

namespace
{
// Builds a cache file byte by byte, so each case says exactly what is on disk.
struct FileBytes
{
    std::vector<uint8_t> bytes;

    // Appends the value little-endian, low byte first, so 7 becomes 07 00 00 00; a negative value
    // goes through uint32_t, so -1 becomes ff ff ff ff.
    FileBytes& word(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(u >> shift));
        return *this;
    }
    // Six words, 24 bytes: 7, pairsPerColumn, rate numerator, rate denominator, 9, columnCount.
    // The reader keeps the first and fifth words as headerWord0 and headerWord4, so they are fixed
    // at 7 and 9.
    FileBytes& header(int32_t perColumn, int32_t columns, int32_t num = 10, int32_t den = 1)
    {
        return word(7).word(perColumn).word(num).word(den).word(9).word(columns);
    }
    // Each int keeps only its low byte, so -6 is stored as 0xfa and the reader reads it back as
    // int8 -6.
    FileBytes& raw(std::initializer_list<int> values)
    {
        for (int v : values)
            bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Drops n bytes from the end; n must not exceed the current size.
    FileBytes& cut(size_t n)
    {
        bytes.resize(bytes.size() - n);
        return *this;
    }
    // Writes no terminating NUL, so "CLR" is exactly three bytes and a tag can be cut short.
    FileBytes& text(const char* s)
    {
        while (*s != 0)
            bytes.push_back(static_cast<uint8_t>(*s++));
        return *this;
    }
    // Pair i is (-(i % 100), i % 100), so pair 5 is -5, 5. A whole file needs pairsPerColumn *
    // columnCount pairs.
    FileBytes& pairs(int count)
    {
        for (int i = 0; i < count; ++i)
            raw({ -(i % 100), i % 100 });
        return *this;
    }
    // The declared count and the entries actually written are separate, so a block can claim more
    // colours than it holds. Entry i is i, 2i, 255 - i, read as red, green, blue; entry 2 becomes
    // ARGB 0xff0204fd.
    FileBytes& colours(int32_t count, int present)
    {
        text("CLRS").word(count);
        for (int i = 0; i < present; ++i)
            raw({ i, 2 * i, 255 - i });
        return *this;
    }
};

std::optional<ParsedWaveform> parse(const FileBytes& f)
{
    return WaveformFile::parse(f.bytes.data(), f.bytes.size());
}

// Whatever a hostile file holds, a loaded result must be self-consistent and
// drawable: these are the facts the view relies on without checking again.
void expectConsistent(const ParsedWaveform& w, size_t fileSize)
{
    const auto& d = w.data;
    ASSERT_GE(d.pairsPerColumn, 1);
    ASSERT_GE(d.columnCount, 0);
    ASSERT_GT(d.rateDenominator, 0);
    // Two bytes per pair. The product is taken in int64 so that a wrapped 32-bit product cannot
    // pass as a match.
    ASSERT_EQ(int64_t(d.rawPairs.size()), int64_t(d.pairsPerColumn) * d.columnCount * 2);
    // 24 is the header size: the pairs must fit in the file after it.
    ASSERT_LE(d.rawPairs.size() + 24, fileSize);
    ASSERT_EQ(w.columns.size(), size_t(d.columnCount));
    for (const auto& c : d.columnColours)
        ASSERT_EQ(c.getAlpha(), 0xff);

    // Twelve floats per column, that is two vertices of x, y and four colour components each.
    const auto v = WaveformMaths::buildVertices(d, w.columns);
    ASSERT_EQ(v.size(), size_t(d.columnCount) * 12);
    for (float f : v)
        ASSERT_TRUE(std::isfinite(f));
    // Negative and huge positions must still give a finite scroll offset. The barColour result is
    // not checked; the call must only not fail.
    for (double position : { 0.0, 1.5, -3.0, 1e300 })
    {
        const float col = WaveformMaths::playheadColumn(position, d);
        ASSERT_TRUE(std::isfinite(WaveformMaths::scrollOffset(col, d.columnCount)));
        WaveformMaths::barColour(col, d.columnColours);
    }
}
} // namespace

TEST(WaveformFileReader, handMadeFiles)
{
    struct Case
    {
        const char* name;
        FileBytes file;
        bool loads;
        int columns = 0;
        size_t colours = 0;
    };
    // The wrap cases work out as follows: 65536 * 32768 pairs is 2^31, and at two bytes each that
    // is 2^32, which is 0 in 32 bits. INT_MAX * INT_MAX * 2 is 2 in 32 bits. 0x55555556 colours of
    // three bytes is 0x100000002, which is 2 in 32 bits. A colour block that is cut, mistagged or
    // negative still loads the pairs but keeps no colours.
    const Case cases[] = {
        { "empty file", FileBytes {}, false },
        { "23 bytes", FileBytes {}.header(1, 0).cut(1), false },
        { "header only, no columns", FileBytes {}.header(1, 0), true, 0, 0 },
        { "pairsPerColumn 0", FileBytes {}.header(0, 0), false },
        { "pairsPerColumn negative", FileBytes {}.header(-1, 1).pairs(1), false },
        { "columnCount negative", FileBytes {}.header(1, -1), false },
        { "zero denominator", FileBytes {}.header(1, 2, 10, 0).pairs(2), false },
        { "negative denominator", FileBytes {}.header(1, 2, 10, -4).pairs(2), false },
        { "4x100 pairs, one byte short", FileBytes {}.header(4, 100).pairs(399).raw({ 1 }), false },
        { "4x100 pairs exactly", FileBytes {}.header(4, 100).pairs(400), true, 100, 0 },
        { "one column, no colours", FileBytes {}.header(1, 1).pairs(1), true, 1, 0 },
        { "tag cut after CLR", FileBytes {}.header(1, 3).pairs(3).text("CLR"), true, 3, 0 },
        { "wrong tag CLRX", FileBytes {}.header(1, 3).pairs(3).text("CLRX").word(1).raw({ 1, 2, 3 }), true, 3, 0 },
        { "count cut short", FileBytes {}.header(1, 3).pairs(3).text("CLRS").raw({ 2, 0 }), true, 3, 0 },
        { "2 colours, 5 bytes", FileBytes {}.header(1, 3).pairs(3).colours(2, 1).raw({ 1, 2 }), true, 3, 0 },
        { "negative colour count", FileBytes {}.header(1, 3).pairs(3).colours(-1, 2), true, 3, 0 },
        { "fewer colours than columns", FileBytes {}.header(1, 3).pairs(3).colours(2, 2), true, 3, 2 },
        { "more colours than columns", FileBytes {}.header(1, 3).pairs(3).colours(5, 5).raw({ 9, 9 }), true, 3, 5 },
        { "zero colours", FileBytes {}.header(1, 3).pairs(3).colours(0, 0), true, 3, 0 },
        // Counts whose 32-bit products wrap to small numbers must not slip past the size check.
        { "pairs product wraps to 0", FileBytes {}.header(65536, 32768), false },
        { "pairs product beyond 32 bits", FileBytes {}.header(INT_MAX, 2).pairs(1), false },
        { "max counts, product wraps to 2", FileBytes {}.header(INT_MAX, INT_MAX).pairs(1), false },
        { "colour bytes wrap to 2", FileBytes {}.header(1, 1).pairs(1).colours(0x55555556, 1), true, 1, 0 },
        { "max colour count", FileBytes {}.header(1, 1).pairs(1).colours(INT_MAX, 3), true, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = parse(c.file);
        // Files that fail must fail whole, with no partial result to inspect.
        ASSERT_EQ(result.has_value(), c.loads);
        if (!result)
            continue;
        EXPECT_EQ(result->data.columnCount, c.columns);
        EXPECT_EQ(result->columns.size(), size_t(c.columns));
        EXPECT_EQ(result->data.columnColours.size(), c.colours);
        expectConsistent(*result, c.file.bytes.size());
    }
}

TEST(WaveformFileReader, keepsHeaderAndColoursAsWritten)
{
    // Two columns of one pair each, rate 150/2, and three colours of three bytes.
    const auto w = parse(FileBytes {}.header(1, 2, 150, 2).raw({ 5, -6, 7, -8 }).colours(3, 3));
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->data.headerWord0, 7);
    EXPECT_EQ(w->data.headerWord4, 9);
    EXPECT_EQ(w->data.rateNumerator, 150);
    EXPECT_EQ(w->data.rateDenominator, 2);
    EXPECT_EQ(w->data.rawPairs, (std::vector<int8_t> { 5, -6, 7, -8 }));
    ASSERT_EQ(w->data.columnColours.size(), 3u);
    EXPECT_EQ(w->data.columnColours[2].getARGB(), 0xff0204fdu);
}

// Cutting a valid file at every length: below the header and inside the pairs
// nothing loads; once the pairs are whole it loads, with colours only when the
// whole colour block is there.
TEST(WaveformFileReader, truncatedAtEveryByte)
{
    const auto full = FileBytes {}.header(2, 3).pairs(6).colours(3, 3);
    // The header is 24 bytes and 2 x 3 pairs are 12 bytes, so the pairs end at 36. The colour
    // block adds the tag (4), the count (4) and 3 x 3 bytes, ending at 53.
    const size_t pairsEnd = 24 + 12, coloursEnd = pairsEnd + 8 + 9;
    ASSERT_EQ(full.bytes.size(), coloursEnd);

    for (size_t length = 0; length <= full.bytes.size(); ++length)
    {
        SCOPED_TRACE(length);
        const auto w = WaveformFile::parse(full.bytes.data(), length);
        // Lengths 0 to 35 fail; from 36 on the file loads. Colours appear only at 53, because the
        // loop stops at the full size.
        ASSERT_EQ(w.has_value(), length >= pairsEnd);
        if (w)
            EXPECT_EQ(w->data.columnColours.size(), length == coloursEnd ? 3u : 0u);
    }
}

TEST(WaveformFileReader, averagesPairsTowardZero)
{
    struct Case
    {
        std::initializer_list<int> pairBytes;
        int8_t first, second;
    };
    // Each column holds two pairs; first averages the pairs' first bytes and second their second
    // bytes, cut toward zero. For example 3 and 4 give 3.5, kept as 3; -3 and -4 give -3; -3 and
    // -2 give -2. Two -128s stay -128 without overflow.
    const Case cases[] = {
        { { 3, -3, 4, -4 }, 3, -3 },
        { { -3, 3, -2, 2 }, -2, 2 },
        { { -128, 127, -128, 127 }, -128, 127 },
        { { 127, -128, 126, -127 }, 126, -127 },
    };
    for (const auto& c : cases)
    {
        const auto w = parse(FileBytes {}.header(2, 1).raw(c.pairBytes));
        ASSERT_TRUE(w.has_value());
        ASSERT_EQ(w->columns.size(), 1u);
        EXPECT_EQ(w->columns[0].first, c.first);
        EXPECT_EQ(w->columns[0].second, c.second);
    }
}

TEST(WaveformFileReader, readsFromTheCacheFolderByTitle)
{
    testing_support::TempHome home;
    const auto folder = AppPaths::cacheFolder();
    ASSERT_TRUE(folder.createDirectory());

    // Expected names are 32 lowercase hex characters of the title's digest; the third case checks
    // a non-ASCII title passed as UTF-8.
    EXPECT_EQ(WaveformFile::fileNameForTitle(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(WaveformFile::fileNameForTitle("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(WaveformFile::fileNameForTitle(juce::String::fromUTF8("\xc3\x84")), "b66491b03046f0846fe4206bc6a0f3c0");

    const auto bytes = FileBytes {}.header(1, 2).pairs(2).bytes;
    const auto file = folder.getChildFile(WaveformFile::fileNameForTitle("abc"));
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    // A directory bearing a valid name must not read as a waveform, nor must a missing file or a
    // default juce::File.
    ASSERT_TRUE(folder.getChildFile("a-folder").createDirectory());

    EXPECT_TRUE(WaveformFile::read(file).has_value());
    EXPECT_FALSE(WaveformFile::read(folder.getChildFile("missing")).has_value());
    EXPECT_FALSE(WaveformFile::read(folder.getChildFile("a-folder")).has_value());
    EXPECT_FALSE(WaveformFile::read(juce::File()).has_value());
}

TEST(WaveformGeometry, columnsSpanTheViewAndOneColumnIsDrawable)
{
    // Indices 0 to count - 1 spread evenly from -1 to 1; with count 1 the single column sits at -1
    // rather than dividing by zero.
    EXPECT_FLOAT_EQ(WaveformMaths::columnX(0, 3), -1.0f);
    EXPECT_FLOAT_EQ(WaveformMaths::columnX(1, 3), 0.0f);
    EXPECT_FLOAT_EQ(WaveformMaths::columnX(2, 3), 1.0f);
    // A single column sits under the playhead at position 0.
    EXPECT_FLOAT_EQ(WaveformMaths::columnX(0, 1), -1.0f);
    // The scroll offset equals the column's x, so the playhead column lands at the view's centre:
    // column 1 of 3 gives 0.
    EXPECT_FLOAT_EQ(WaveformMaths::scrollOffset(0.0f, 1), -1.0f);
    EXPECT_FLOAT_EQ(WaveformMaths::scrollOffset(1.0f, 3), 0.0f);

    const auto w = parse(FileBytes {}.header(1, 1).raw({ -127, 127 }));
    ASSERT_TRUE(w.has_value());
    const auto v = WaveformMaths::buildVertices(w->data, w->columns);
    // A column of -127 and 127 yields one vertex at y 0.9 and one at -0.9, both at x -1, coloured
    // 0, 1, 0, 1 when the file has no colours.
    const std::vector<float> expected { -1.0f, 0.9f, 0.0f, 1.0f, 0.0f, 1.0f,   // lime: no colours
                                        -1.0f, -0.9f, 0.0f, 1.0f, 0.0f, 1.0f };
    ASSERT_EQ(v.size(), expected.size());
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_FLOAT_EQ(v[i], expected[i]) << i;
    EXPECT_FALSE(WaveformMaths::barColour(0.0f, w->data.columnColours).has_value());
}

TEST(WaveformGeometry, playheadColumnFollowsTheRate)
{
    WaveformData d;
    d.rateNumerator = 150;
    d.rateDenominator = 2;
    // The column is position times numerator over denominator: 2.0 * 150 / 2 = 150. NaN, an
    // out-of-range product and a zero denominator all fall back to column 0.
    EXPECT_FLOAT_EQ(WaveformMaths::playheadColumn(2.0, d), 150.0f);
    EXPECT_FLOAT_EQ(WaveformMaths::playheadColumn(std::nan(""), d), 0.0f);
    EXPECT_FLOAT_EQ(WaveformMaths::playheadColumn(1e300, d), 0.0f);
    d.rateDenominator = 0;
    EXPECT_FLOAT_EQ(WaveformMaths::playheadColumn(2.0, d), 0.0f);
}

TEST(WaveformGeometry, barAveragesUpToNineColoursAroundThePlayhead)
{
    std::vector<juce::Colour> colours;
    // Colour i has red i/255 and green 2i/255, so an average over consecutive indices from..to has
    // red (from + to) / 2 / 255.
    for (int i = 0; i < 103; ++i)
        colours.push_back(juce::Colour(uint8_t(i), uint8_t(2 * i), uint8_t(0), uint8_t(255)));

    struct Case
    {
        float column;
        int from, to;
    };
    // The bar averages the rounded column plus or minus 4, clipped to 0..102. Column 2 gives
    // -2..6, clipped to 0..6. Column 2.5 rounds to 3, giving 0..7. Column -2.5 rounds to -3,
    // giving 0..1. Column 106 keeps only 102.
    const Case cases[] = {
        { 2.0f, 0, 6 },    { 100.0f, 96, 102 }, { 50.0f, 46, 54 },
        { 2.5f, 0, 7 },    // halves round away from zero
        { -2.5f, 0, 1 },   { 106.0f, 102, 102 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.column);
        const auto bar = WaveformMaths::barColour(c.column, colours);
        ASSERT_TRUE(bar.has_value());
        const float meanRed = (c.from + c.to) / 2.0f / 255.0f;
        EXPECT_NEAR((*bar)[0], meanRed, 1e-5);
        EXPECT_NEAR((*bar)[1], 2 * meanRed, 1e-5);
        EXPECT_NEAR((*bar)[3], 1.0f, 1e-6);
    }
    // Column 107 reaches only 103..111, past the last index; -5 reaches only -9..-1; an empty list
    // has nothing. Each gives no colour.
    EXPECT_FALSE(WaveformMaths::barColour(107.0f, colours).has_value());
    EXPECT_FALSE(WaveformMaths::barColour(-5.0f, colours).has_value());
    EXPECT_FALSE(WaveformMaths::barColour(3.0f, {}).has_value());
}

// The visible range may be generous but must hold every column that lands on screen.
TEST(WaveformGeometry, visibleRangeHoldsEveryColumnOnScreen)
{
    // Fixed seeds make every trial repeatable.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> offsets(-1.2f, 1.2f), zooms(0.3f, 120.0f);
    for (const int32_t count : { 1, 2, 7, 1000, 30000 })
    {
        for (int trial = 0; trial < 200; ++trial)
        {
            const float offset = offsets(rng), zoom = zooms(rng);
            // The range is half-open: first is included, last is not.
            const auto [first, last] = WaveformMaths::visibleColumns(offset, zoom, count);
            ASSERT_LE(0, first);
            ASSERT_LE(last, count);
            for (int32_t i = 0; i < count; ++i)
            {
                // A column is on screen when its x, shifted by the offset and scaled by the zoom,
                // falls within -1..1.
                const float x = (WaveformMaths::columnX(i, count) - offset) * zoom;
                if (x >= -1.0f && x <= 1.0f)
                    ASSERT_TRUE(i >= first && i < last) << count << " " << offset << " " << zoom << " " << i;
            }
            // Generous must still be bounded: at zoom 50 about a fiftieth of 30000 columns is
            // visible, with 8 columns of slack.
            if (zoom >= 50.0f && count == 30000)
                ASSERT_LE(last - first, 30000 / 50 + 8);
        }
    }
    // A zoom of 0 yields every column, and no columns yields an empty range.
    EXPECT_EQ(WaveformMaths::visibleColumns(0.0f, 0.0f, 10), std::make_pair(0, 10));
    EXPECT_EQ(WaveformMaths::visibleColumns(0.0f, 1.0f, 0), std::make_pair(0, 0));
}

// Generated hostile files: mutations of valid files and headers made of
// boundary values, for a bounded time. Nothing may crash, and whatever loads
// must be consistent.
TEST(WaveformFileReader, hostileFileSweep)
{
    // Values chosen to make counts wrap, go negative, or equal the header size 24 or a pair-block
    // size 12.
    const int32_t interesting[] = { 0, 1, -1, 2, 3, 127, 128, 255, 256, 65535, 65536, 32768,
                                    0x55555556, 0x40000000, INT_MAX, INT_MIN, INT_MAX - 1, 24, 12 };
    // Each seed is at least 24 bytes, so every pick below has a non-empty range.
    const std::vector<std::vector<uint8_t>> seeds {
        FileBytes {}.header(1, 4).pairs(4).colours(4, 4).bytes,
        FileBytes {}.header(3, 5).pairs(15).colours(2, 2).raw({ 1, 2, 3 }).bytes,
        FileBytes {}.header(1, 0).bytes,
    };

    std::mt19937 rng(1234);
    // Uniform in 0..n-1; n must be at least 1.
    auto pick = [&](auto n) { return std::uniform_int_distribution<size_t>(0, size_t(n) - 1)(rng); };
    // The sweep stops at 3 seconds or 200000 runs, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int runs = 0, loaded = 0;

    while (std::chrono::steady_clock::now() < deadline && runs < 200000)
    {
        auto bytes = seeds[pick(seeds.size())];
        switch (pick(4))
        {
            case 0: // boundary value into a header word or the colour count
            {
                // The offset is a multiple of 4, so every header word can be hit; a colour count
                // that follows an odd-length pair block cannot.
                const size_t at = 4 * pick(bytes.size() / 4);
                const auto v = static_cast<uint32_t>(interesting[pick(std::size(interesting))]);
                for (int k = 0; k < 4; ++k)
                    bytes[at + size_t(k)] = uint8_t(v >> (8 * k));
                break;
            }
            case 1: // random bytes
                for (size_t n = 1 + pick(8); n > 0; --n)
                    bytes[pick(bytes.size())] = uint8_t(rng());
                break;
            case 2: // truncation
                // The new length is 0..size, so an empty file is possible.
                bytes.resize(pick(bytes.size() + 1));
                break;
            default: // trailing garbage
                for (size_t n = pick(64); n > 0; --n)
                    bytes.push_back(uint8_t(rng()));
                break;
        }

        const auto w = WaveformFile::parse(bytes.data(), bytes.size());
        if (w)
        {
            ++loaded;
            expectConsistent(*w, bytes.size());
            // A failed ASSERT in expectConsistent returns only from the helper, so the sweep must
            // stop here itself.
            if (testing::Test::HasFatalFailure())
                return;
        }
        ++runs;
    }
    // Records the counts as test properties in the gtest output.
    RecordProperty("runs", runs);
    RecordProperty("loaded", loaded);
    EXPECT_GT(runs, 1000);
    EXPECT_GT(loaded, 0);
}
