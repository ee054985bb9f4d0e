// libFuzzer target for the waveform cache-file reader: any bytes must either be
// refused or give a consistent, drawable waveform. Not part of the CMake build;
// the build line is in the report that introduced it.
#include "link/WaveformFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parsed = WaveformFile::parse(data, size);
    if (!parsed)
        return 0;

    const auto& d = parsed->data;
    const int64_t pairBytes = int64_t(d.pairsPerColumn) * d.columnCount * 2;
    if (d.pairsPerColumn < 1 || d.columnCount < 0 || d.rateDenominator <= 0
        || int64_t(d.rawPairs.size()) != pairBytes || pairBytes + 24 > int64_t(size)
        || parsed->columns.size() != size_t(d.columnCount))
        __builtin_trap();

    const auto vertices = WaveformMaths::buildVertices(d, parsed->columns);
    if (vertices.size() != size_t(d.columnCount) * 12)
        __builtin_trap();
    for (float v : vertices)
        if (!std::isfinite(v))
            __builtin_trap();

    const float column = WaveformMaths::playheadColumn(12.5, d);
    const float offset = WaveformMaths::scrollOffset(column, d.columnCount);
    const auto [first, last] = WaveformMaths::visibleColumns(offset, 50.0f, d.columnCount);
    if (!std::isfinite(offset) || first < 0 || last > d.columnCount)
        __builtin_trap();
    WaveformMaths::barColour(column, d.columnColours);
    return 0;
}
