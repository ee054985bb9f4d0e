// Rate limit for repeated diagnostics.
#include "base/LineThrottle.h"

#include <chrono>

// An empty clock is replaced by one that reads the steady clock as whole milliseconds since its
// epoch, so `clock` is always callable afterwards.
LineThrottle::LineThrottle(Output out, Clock c, int64_t interval)
    : output(std::move(out)),
      clock(c ? std::move(c) : Clock([] {
          return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
      })),
      intervalMs(interval)
{
}

void LineThrottle::show(const std::string& line, uint64_t times)
{
    if (!output)
        return;
    if (times <= 1)
    {
        output(line);
        return;
    }
    // The count goes before the line's own trailing newlines.
    const auto end = line.find_last_not_of('\n') + 1;
    output(line.substr(0, end) + " (" + std::to_string(times) + " times since the last report)" + line.substr(end));
}

void LineThrottle::forgetQuietKinds(int64_t now)
{
    for (auto it = kinds.begin(); it != kinds.end();)
        if (it->second.held == 0 && now - it->second.shownMs >= intervalMs)
            it = kinds.erase(it);
        else
            ++it;
}

void LineThrottle::print(const std::string& kind, const std::string& line)
{
    const int64_t now = clock();
    // Only a kind not yet in the map starts a clean-up, and only once the map is full; kinds still
    // holding lines or shown recently stay, so the map can still grow past keptKinds.
    if (kinds.size() >= keptKinds && kinds.count(kind) == 0)
        forgetQuietKinds(now);
    auto [it, fresh] = kinds.try_emplace(kind);
    auto& k = it->second;
    // The count includes this line: with two held, the line is shown as "3 times".
    if (fresh || now - k.shownMs >= intervalMs)
    {
        const uint64_t times = k.held + 1;
        heldTotal -= k.held;
        k.held = 0;
        k.latest.clear();
        k.shownMs = now;
        show(line, times);
        return;
    }
    ++k.held;
    ++heldTotal;
    // Only the newest held line is kept; earlier held lines survive only in the count.
    k.latest = line;
}

void LineThrottle::flush()
{
    // With nothing held, flush returns without reading the clock or walking the map.
    if (heldTotal == 0)
        return;
    const int64_t now = clock();
    for (auto& [name, k] : kinds)
        if (k.held > 0 && now - k.shownMs >= intervalMs)
        {
            const uint64_t times = k.held;
            heldTotal -= k.held;
            k.held = 0;
            k.shownMs = now;
            // Unlike print, the count here is only the held lines, since no new line arrives.
            show(k.latest, times);
            k.latest.clear();
        }
}
