#include "showcontrol/LinkFilter.h"

#include <algorithm>
#include <cmath>

std::optional<double> LinkFilter::tempo(double bpm, bool on)
{
    // While off the kept value stays, so the first differing value after the
    // session is switched on again is passed on.
    if (! on || bpm == 0.0 || ! std::isfinite(bpm) || bpm == keptTempo)
        return std::nullopt;
    keptTempo = bpm;
    return std::clamp(bpm, minTempo, maxTempo);
}

std::optional<double> LinkFilter::beat(double beat, bool on)
{
    if (! on || ! (beat >= 1.0 && beat <= 4.0) || beat == keptBeat)
        return std::nullopt;
    keptBeat = beat;
    return beat - 1.0;
}
