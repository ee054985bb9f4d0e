// Which of the selected deck's values go to the shared tempo and beat session:
// each change once, nothing while the session is off. A value the deck keeps
// repeating is not committed again, so another peer's tempo stands until the
// deck's own tempo changes and two viewers following different decks do not
// take the session back from each other.
#pragma once

#include <optional>

class LinkFilter final
{
public:
    static constexpr double minTempo = 20.0;
    static constexpr double maxTempo = 999.0;

    /** The tempo to commit for bpm, clamped to minTempo..maxTempo, or nothing:
        while off, for the value passed in last time, and for 0 (a deck
        without a track) or a value that is not finite, which leave the
        session its tempo. What is kept is the value passed in. Pure; the
        caller serialises calls. */
    std::optional<double> tempo(double bpm, bool on);

    /** The session beat to force (beat - 1 of a 4-beat bar, so the deck's
        downbeat is the bar start), or nothing: while off, for a beat outside
        1 to 4, and for the beat passed in last time. */
    std::optional<double> beat(double beat, bool on);

    double lastTempo() const noexcept { return keptTempo; }
    double lastBeat() const noexcept { return keptBeat; }

private:
    double keptTempo = 0.0;
    double keptBeat = 0.0;
};
