// The record the stand-in video runtime fills for a test's query
// (ndi_standin_stats): what it has seen since the last reset. Shared by the
// stand-in and the tests that load it, so the two sides cannot drift apart.
#pragma once

#include <cstdint>

namespace ndi_standin
{
struct StandinStats
{
    int initialiseCalls, shutDownCalls, createCalls, destroyCalls;
    char sourceName[64];
    bool groupsNull, clockVideo, clockAudio, wrongInstance;
    int64_t frameCount;
    int32_t width, height;
    uint32_t fourCC;
    int32_t rateN, rateD;
    float aspect;
    int32_t format;
    int64_t timecode;
    int32_t stride;
    bool metadataNull;
    int64_t timestamp;
    int64_t firstFrameNs, lastFrameNs;
};
} // namespace ndi_standin
