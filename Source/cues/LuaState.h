// A small, sandboxed layer over LuaJIT's C API for cue scripts: one state with
// no libraries at all, source text only, protected calls with a traceback, a
// wall-clock limit and a memory cap that hold inside built-in operations too.
#pragma once

#include <luajit-2.1/lua.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

/** One Lua state. Not thread-safe: the owner serialises every call except
    interrupt(), which any thread may call. */
class LuaState final
{
public:
    /** A compiled chunk held in the registry. Plain value; release() frees it. */
    struct Chunk
    {
        int ref = LUA_NOREF;
        bool valid() const noexcept { return ref != LUA_NOREF && ref != LUA_REFNIL; }
    };

    static constexpr size_t defaultMemoryLimit = size_t { 64 } << 20;

    /** `memoryLimit` caps the bytes the state may hold while it compiles or
        runs a script; set-up and registration are not capped. Garbage does
        not count: once a running script passes a mark below the cap (three
        quarters of it, or halfway from what the previous collection kept,
        at least an eighth of the cap above it), its next instruction runs a
        full collection. So an
        allocation is refused only when what is live leaves no room for it,
        or when one instruction alone needs more than the room between the
        mark and the cap. */
    explicit LuaState(std::chrono::milliseconds timeLimit = std::chrono::seconds(3),
                      size_t memoryLimit = defaultMemoryLimit);
    ~LuaState();

    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    lua_State* raw() const noexcept { return L; }

    /** Compiles source text under the given chunk name. Precompiled bytecode is
        refused (LuaJIT does not verify it). On failure the chunk is invalid and
        `error` holds the compiler's message. */
    Chunk load(const std::string& text, const std::string& chunkName, std::string& error);

    /** Compiles a file of source text (a first line starting with # is skipped);
        the chunk is named "@" followed by the path. */
    Chunk loadFile(const std::string& path, std::string& error);

    /** Calls a chunk with no arguments and discards its results. Returns false with
        the message and a stack traceback in `error` when it fails, and also when it
        runs longer than the time limit, needs more than the memory limit or
        interrupt() was called. A call stopped by a limit loses the globals it
        created, and its garbage is collected before this returns. */
    bool call(Chunk chunk, std::string& error);

    /** Frees a chunk's registry slot; the chunk becomes invalid. */
    void release(Chunk& chunk);

    /** Makes a C function a global. `context` becomes its first upvalue (see context()). */
    void registerFunction(const char* name, lua_CFunction function, void* context);

    /** The context pointer given to registerFunction, inside that function. */
    static void* context(lua_State* state) noexcept;

    void setTimeLimit(std::chrono::milliseconds limit) noexcept { timeLimit = limit; }
    std::chrono::milliseconds getTimeLimit() const noexcept { return timeLimit; }
    size_t getMemoryLimit() const noexcept { return memoryLimit; }

    /** The most the state may hold at any moment while it runs a script: the
        cap and the room a stopped script's error and traceback need while it
        unwinds. */
    size_t memoryCeiling() const noexcept { return memoryLimit + stopHeadroom; }

    /** Bytes the state holds now, and the most it has held since construction
        or resetPeakMemory(). Same thread as the calls. */
    size_t memoryInUse() const noexcept { return memoryUsed; }
    size_t peakMemory() const noexcept { return memoryPeak; }
    void resetPeakMemory() noexcept { memoryPeak = memoryUsed; }

    /** Any thread: stops the running call at its next hook and every later call
        at its first instruction. Used when shutting down. */
    void interrupt() noexcept { interrupted.store(true); }

private:
    /** Runs a compile step (one of the two above) and keeps its chunk. */
    Chunk compile(const std::string& name, std::string& error, const std::function<int()>& loader);

    enum class Stop
    {
        None,
        Time,
        Memory,
        Interrupted
    };

    // Room above the cap once a script is being stopped, so the error and
    // its traceback can still be built while the stack unwinds.
    static constexpr size_t stopHeadroom = size_t { 1 } << 20;

    static void hook(lua_State* state, lua_Debug* debug);
    void releaseGarbage();
    size_t nextCollection() const noexcept;
    static int traceback(lua_State* state);
    static void* allocate(void* self, void* block, size_t oldSize, size_t newSize) noexcept;
    bool refuseGrowth(size_t growth) noexcept;
    Stop overrun() noexcept;
    std::string stopMessage(Stop reason) const;
    void dropGlobalsNotIn(int snapshotIndex);

    lua_State* L = nullptr;
    std::chrono::milliseconds timeLimit;
    std::chrono::steady_clock::time_point deadline {};
    std::atomic<bool> interrupted { false };

    // The allocator the state came with; every block goes through it.
    lua_Alloc baseAlloc = nullptr;
    void* baseAllocData = nullptr;
    size_t memoryLimit;
    size_t memoryUsed = 0;
    size_t memoryPeak = 0;
    unsigned allocationsSinceClock = 0;
    // Past `collectAt` the next instruction runs a full collection first:
    // the allocator cannot collect, as it runs with objects half built.
    size_t collectAt = 0;
    bool collectionDue = false;
    bool capped = false;  // compiling or running: the limits apply
    bool timed = false;   // running: the deadline applies as well
    Stop stop = Stop::None;
};

/** Argument checks for C functions called from Lua. A failed check raises a Lua
    error and does not return, so call these before any C++ object with a
    destructor is alive in the calling function. */
namespace LuaArgs
{
/** A whole number within the 64-bit range. `signature` names the function and
    its parameters for the error text. */
int64_t integer(lua_State* state, int index, const char* signature);

/** A Lua string (numbers are refused). The pointer stays valid while the value
    stays on the stack. */
const char* string(lua_State* state, int index, const char* signature, size_t* length = nullptr);

/** Raises a Lua error with a printf-formatted message (at most 511 bytes). */
int fail(lua_State* state, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
} // namespace LuaArgs
