// Scripts written to exhaust the Lua state: each must be stopped by the time
// limit or the memory cap, wherever it runs (a cue, the extension file, an
// immediate run). The standard libraries are not reachable from scripts, so
// pattern matching and string.rep are not among them.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support
{
struct HostileScript
{
    const char* name;
    const char* code;
};

inline constexpr HostileScript hostileScripts[] = {
    { "string doubling", "big = 'x' for i = 1, 40 do big = big .. big end" },
    { "concatenation of many copies",
      "local s = 'x' for i = 1, 20 do s = s .. s end\n"
      "while true do s = s .. s .. s .. s .. s .. s .. s .. s end" },
    { "table filling", "t = {} local i = 0 while true do i = i + 1 t[i] = i end" },
    { "table of tables", "t = {} local i = 0 while true do i = i + 1 t[i] = { i, i, i, i } end" },
    { "string keys", "t = {} local i = 0 while true do i = i + 1 t['key' .. i] = i end" },
    { "deep recursion", "local function f(n) return 1 + f(n + 1) end f(1)" },
    { "recursion holding strings", "local function f(s) local t = s .. s return #f(t) end f('x')" },
    { "big copies in a loop",
      "local s = 'x' for i = 1, 24 do s = s .. s end\n"
      "while true do local t = s .. 'y' end" },
    { "long string comparisons",
      "local s = 'x' for i = 1, 24 do s = s .. s end\n"
      "local a, b = s .. 'a', s .. 'b' while true do local c = a < b end" },
    { "garbage churn", "local n = 0 while true do n = n + 1 local s = 'x' .. n end" },
    { "big live set and churn",
      "keep = {} for i = 1, 200000 do keep[i] = { i } end\n"
      "while true do local t = { 1, 2, 3 } end" },
};

/** Scripts that hold much but stay under the memory cap while making far more
    garbage than the cap: each must run to its end. */
inline constexpr HostileScript boundedScripts[] = {
    { "40 MiB live and 3000 temporary 128 KiB strings",
      "local piece = 'x' for i = 1, 17 do piece = piece .. piece end\n"
      "keep = {} for i = 1, 320 do keep[i] = piece .. i end\n"
      "for i = 1, 3000 do local t = piece .. i end\n"
      "keep = nil" },
};

/** The highest resident size this process has had so far, in bytes. */
inline int64_t peakResidentBytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

inline constexpr size_t mebibyte = size_t { 1 } << 20;

/** What the memory cap promises, checked after a script has been stopped.
    Exact on the bytes the Lua state counts: it never held more than its
    ceiling, and now holds no more than before the script (a mebibyte of
    slack). The process's resident peak is held only to the physical worst
    case of that ceiling, since a block being reallocated exists twice while
    it is copied (and LuaJIT's allocator may keep free pages of its heap, never
    more than the heap once held). Empty when all hold. */
struct CapFigures
{
    size_t luaPeak = 0, luaHeldBefore = 0, luaHeldAfter = 0, ceiling = 0;
    int64_t residentPeakGrowth = 0;
};

inline std::string capBroken(const CapFigures& f, bool checkResident)
{
    std::string why;
    const auto mib = [](double bytes) { return std::to_string(bytes / double(size_t { 1 } << 20)) + " MiB"; };
    if (f.luaPeak > f.ceiling)
        why += "the state held " + mib(double(f.luaPeak)) + ", over its ceiling of " + mib(double(f.ceiling)) + "; ";
    if (f.luaHeldAfter > f.luaHeldBefore + (size_t { 1 } << 20))
        why += "the state still holds " + mib(double(f.luaHeldAfter) - double(f.luaHeldBefore)) + " more; ";
    if (checkResident && f.residentPeakGrowth > 2 * int64_t(f.ceiling))
        why += "the resident peak grew by " + mib(double(f.residentPeakGrowth)) + "; ";
    return why;
}

/** Whether the resident size tells what the program itself holds: under a
    sanitizer, shadow memory and held-back blocks grow it far beyond that. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool residentSizeIsTheProgramsOwn = false;
#else
inline constexpr bool residentSizeIsTheProgramsOwn = true;
#endif
} // namespace testing_support
