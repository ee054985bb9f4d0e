// One table of time texts for every place that reads a stored time: the cue
// file's position, the set-list file's offset, and a cue's Position typed into
// a cue table. Each must take and refuse the same texts, for the same reason.
#pragma once

namespace testing_support
{
struct StoredTimeCase
{
    const char* text;    ///< the field as written in a file or typed into a cell
    const char* refused; ///< part of the reason it is refused for; nullptr: it is taken
    double seconds;      ///< what it is taken as
};

inline constexpr StoredTimeCase storedTimeCases[] = {
    { "12.5", nullptr, 12.5 },
    { " 3 ", nullptr, 3.0 },
    { "-2", nullptr, -2.0 },
    { "-0.04", nullptr, -0.04 },
    { "1e1", nullptr, 10.0 },
    // H:M:S:F, frames at 30 per second.
    { "0:01:30:15", nullptr, 90.5 },
    { "1:2:3:15", nullptr, 3723.5 },
    // Ten days either way, as the global offset.
    { "864000", nullptr, 864000.0 },
    { "-864000", nullptr, -864000.0 },
    { "240:0:0:0", nullptr, 864000.0 },
    { "863999.96", nullptr, 863999.96 },
    // Never read as 0, as its first digits, or as a sum that wrapped.
    { "abc", "\"abc\" is not a number", 0 },
    { "", "empty", 0 },
    { "12abc", "\"12abc\" is not a number", 0 },
    { "12.5s", "\"12.5s\" is not a number", 0 },
    { "90.5 s", "\"90.5 s\" is not a number", 0 },
    { "1O", "not a number", 0 },
    { "nan", "not a number", 0 },
    { "inf", "not a number", 0 },
    { "-inf", "not a number", 0 },
    { "1:30", "not a time in H:M:S:F", 0 },
    { "1:2:3:4:5", "not a time in H:M:S:F", 0 },
    { "::5:", "empty", 0 },
    { "0:01:3O:00", "not a number", 0 },
    { "0:0:1.5:0", "with whole numbers", 0 },
    { "1:-1:+0:30", "with whole numbers", 0 },
    { "99999999999:0:0:0", "with whole numbers", 0 }, // a field beyond 32 bits
    { "99999999:0:0:0", "\"99999999:0:0:0\" is beyond ten days", 0 },
    { "1193047:0:0:0", "\"1193047:0:0:0\" is beyond ten days", 0 }, // 2^32 s and a little: 1904 s once wrapped
    { "240:0:0:1", "beyond ten days", 0 },
    { "864000.04", "beyond ten days", 0 },
    { "-864001", "\"-864001\" is beyond ten days", 0 },
    { "1e12", "\"1e12\" is beyond ten days", 0 },
    { "1e39", "beyond ten days", 0 },
    { "1e400", "\"1e400\" is too large", 0 },
};
} // namespace testing_support
