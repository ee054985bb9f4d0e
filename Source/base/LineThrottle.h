// Diagnostics that a remote sender can trigger at will (a refused datagram):
// each kind of line reaches the output at most once per interval, carrying
// the number of lines of that kind since the last one shown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class LineThrottle final
{
public:
    /** Receives each line shown, newline included. */
    using Output = std::function<void(const std::string& line)>;
    /** Milliseconds on a monotonic clock. */
    using Clock = std::function<int64_t()>;

    /** An empty clock uses the steady clock. */
    explicit LineThrottle(Output output, Clock clock = {}, int64_t intervalMs = 1000);

    /** Shows `line` at once when its kind has been quiet for an interval;
        otherwise counts it and keeps it as the kind's latest. A line shown
        after others were held ends with "(N times since the last report)",
        N counting itself. Not thread-safe: one thread per object. */
    void print(const std::string& kind, const std::string& line);

    /** Shows the latest held line of every kind whose interval has passed, so
        a count is not lost when a flood stops. Cheap when nothing is due: call
        it on every datagram and when the receive loop is idle. */
    void flush();

    /** True while a line is held back for its kind's next report. */
    bool holding() const noexcept { return heldTotal > 0; }

private:
    struct Kind
    {
        int64_t shownMs = 0;
        uint64_t held = 0;
        std::string latest;
    };

    void show(const std::string& line, uint64_t times);
    /** Forgets the kinds that hold nothing and were shown an interval ago or
        more: they would be shown at once anyway, so only memory changes. */
    void forgetQuietKinds(int64_t now);

    Output output;
    Clock clock;
    int64_t intervalMs;
    // A handful of call sites, or one per name a caller keys its lines by;
    // past `keptKinds`, the quiet ones are forgotten when a new one comes.
    std::map<std::string, Kind> kinds;
    static constexpr size_t keptKinds = 64;
    uint64_t heldTotal = 0;
};
