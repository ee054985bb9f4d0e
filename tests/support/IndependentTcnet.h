// The independent TCNet implementation the tests read the program's TCNet
// packets with (the npm package pinned in tests/interop, installed by
// scripts/install-interop-deps): its own parser, run by Node.js.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace testing_support
{
/** Node.js and the package are installed. */
bool independentTcnetInstalled();

/** What the package's parser reads in each packet, in order: an object
    {"ok":true,"packet":{...}} or {"ok":false,"message":"why"}. Empty when the
    parser could not be run (or gave fewer answers than packets). */
std::vector<juce::var> parseWithIndependentTcnet(const std::vector<std::vector<uint8_t>>& packets);
} // namespace testing_support
