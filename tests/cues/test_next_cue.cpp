// The next cue ahead of a deck position and its countdown, in the 32-bit
// float arithmetic the display uses.
#include "app/MainComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Only the label and position vary between cases; every cue shares the "Track" text and an empty
// last field.
CueEntry cue(const char* label, float position)
{
    return { label, "Track", position, {} };
}
} // namespace

TEST(NextCue, positionsAgainstTwoCues)
{
    // Cues are listed in ascending position, Intro at 10 and Drop at 20.
    const std::vector<CueEntry> twoCues { cue("Intro", 10.0f), cue("Drop", 20.0f) };
    struct Case
    {
        const char* what;
        std::vector<CueEntry> cues;
        float position;
        // When set, the gap to the cue is counted in quarters rather than whole units.
        bool followBeat;
        // Empty when no cue is expected ahead, and each such case expects a countdown of 0.
        const char* name;
        // With follow beat off, the cases expect one more than the whole units left: from 12.5 to
        // Drop at 20 leaves 7.5, so 8. With follow beat on, 5 to 10 is 20 quarters, so 21.
        int32_t countdown;
    };
    // A cue exactly at the deck position counts as passed, so 10.0 already points at Drop.
    const Case cases[] = {
        { "before the first", twoCues, 5.0f, false, "Intro", 6 },
        { "exactly on the first counts as passed", twoCues, 10.0f, false, "Drop", 11 },
        { "between", twoCues, 12.5f, false, "Drop", 8 },
        { "last second before a cue", twoCues, 19.2f, false, "Drop", 1 },
        { "exactly on the last", twoCues, 20.0f, false, "", 0 },
        { "every cue behind", twoCues, 25.0f, false, "", 0 },
        { "follow beat, 0.3 before", twoCues, 19.7f, true, "Drop", 2 },
        { "follow beat, 0.2 before", twoCues, 19.8f, true, "Drop", 1 },
        { "follow beat off, 0.3 before", twoCues, 19.7f, false, "Drop", 1 },
        { "follow beat counts quarters", twoCues, 5.0f, true, "Intro", 21 },
        { "no cues", {}, 5.0f, false, "", 0 },
        { "first cue at 0, deck below it", { cue("Zero", 0.0f), cue("Five", 5.0f) }, -1.0f, false, "", 0 },
        { "first cue below 0, deck below it", { cue("Neg", -2.0f) }, -5.0f, false, "", 0 },
        { "only negative cues, deck past them", { cue("Neg", -2.0f) }, -1.0f, false, "", 0 },
        { "deck at 0, cue ahead", { cue("One", 1.5f) }, 0.0f, false, "One", 2 },
        // Far outside the int32 range the countdown saturates.
        { "deck far before the cue", { cue("Far", 10.0f) }, -1.0e10f, false, "Far", std::numeric_limits<int32_t>::max() },
        { "cue far ahead", { cue("Late", 1.0e20f) }, 0.0f, false, "Late", std::numeric_limits<int32_t>::max() },
        { "cue far ahead, follow beat", { cue("Late", 1.0e20f) }, 0.0f, true, "Late", std::numeric_limits<int32_t>::max() },
        { "deck at minus infinity", { cue("Far", 10.0f) }, -INFINITY, false, "Far", std::numeric_limits<int32_t>::max() },
        { "position not a number", twoCues, NAN, false, "", 0 },
    };
    for (const auto& c : cases)
    {
        // Each case is computed from its own position, cues and flag, with no state carried
        // between cases.
        const auto next = computeNextCue(c.position, c.cues, c.followBeat);
        EXPECT_EQ(next.name, juce::String(c.name)) << c.what;
        EXPECT_EQ(next.countdown, c.countdown) << c.what;
    }
}
