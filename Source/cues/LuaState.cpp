// The sandboxed Lua state of the cue scripts: see LuaState.h.
#include "cues/LuaState.h"

#include <luajit-2.1/luajit.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace
{
// Instructions between two looks at the clock. A single instruction can do
// milliseconds of work (comparing two long strings), so the count is small;
// built-ins that allocate are also checked from the allocator.
constexpr int hookInstructionCount = 100;

// Allocations between two looks at the clock, unless one is large.
constexpr unsigned allocationsPerClockCheck = 16;
constexpr size_t largeAllocation = size_t { 64 } << 10;

// Collections that a stopped script's leftovers may need: LuaJIT halves its
// concatenation buffer once per collection, so a buffer grown to the cap takes
// a few rounds to give its memory back.
constexpr int releaseRounds = 32;

// The state whose call runs on this thread, for the hook. A hook has no user
// data of its own, and calls never nest across states.
thread_local LuaState* activeCall = nullptr;

// LuaJIT's own text for a refused binary chunk does not say what was wrong.
std::string loadError(lua_State* L, const std::string& chunkName)
{
    const char* message = lua_tostring(L, -1);
    std::string text = message != nullptr ? message : "unknown load error";
    if (text.find("wrong mode") != std::string::npos)
        text = chunkName + ": precompiled (binary) chunks are not accepted, only source text";
    return text;
}
} // namespace

LuaState::LuaState(std::chrono::milliseconds limit, size_t memoryCap) : timeLimit(limit), memoryLimit(memoryCap)
{
    // The state keeps the allocator LuaJIT chose for it (on some 64-bit builds
    // only that one may be used) and every block is counted on its way through.
    L = luaL_newstate();
    if (L == nullptr)
        throw std::bad_alloc();
    baseAlloc = lua_getallocf(L, &baseAllocData);
    memoryUsed = memoryPeak = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024
                              + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    lua_setallocf(L, &LuaState::allocate, this);

    // Compiled traces do not run the count hook, so script code stays in the
    // interpreter where the time limit holds. No library is opened at all.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    lua_sethook(L, &LuaState::hook, LUA_MASKCOUNT, hookInstructionCount);
}

LuaState::~LuaState()
{
    if (L != nullptr)
        lua_close(L);
}

LuaState::Chunk LuaState::load(const std::string& text, const std::string& chunkName, std::string& error)
{
    return compile(chunkName, error,
                   [&] { return luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t"); });
}

LuaState::Chunk LuaState::loadFile(const std::string& path, std::string& error)
{
    return compile(path, error, [&] { return luaL_loadfilex(L, path.c_str(), "t"); });
}

// Compiling runs under the memory cap, as running does: a huge chunk of source
// text is stopped the same way.
LuaState::Chunk LuaState::compile(const std::string& name, std::string& error, const std::function<int()>& loader)
{
    const int top = lua_gettop(L);
    Chunk chunk;
    stop = Stop::None;
    capped = true;
    const int status = loader();
    capped = false;
    if (status == 0)
        chunk.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    else
        error = stop != Stop::None ? name + ": " + stopMessage(stop) : loadError(L, name);
    lua_settop(L, top);
    return chunk;
}

bool LuaState::call(Chunk chunk, std::string& error)
{
    if (! chunk.valid())
    {
        error = "no compiled chunk";
        return false;
    }

    const int top = lua_gettop(L);

    // The globals as they are before the call, so a stopped call's own can go.
    lua_newtable(L);
    const int snapshot = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0)
    {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, snapshot);
    }

    lua_pushcfunction(L, &LuaState::traceback);
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk.ref);

    deadline = std::chrono::steady_clock::now() + timeLimit;
    stop = Stop::None;
    allocationsSinceClock = 0;
    collectionDue = false;
    collectAt = nextCollection();
    lua_sethook(L, &LuaState::hook, LUA_MASKCOUNT, hookInstructionCount);
    LuaState* const outer = activeCall;
    activeCall = this;
    capped = timed = true;
    const int status = lua_pcall(L, 0, 0, snapshot + 1);
    capped = timed = false;
    activeCall = outer;

    if (status != 0)
    {
        const char* message = lua_tostring(L, -1);
        error = message != nullptr ? message : "error without a message";
        // The allocator refuses with Lua's bare out-of-memory error; say why.
        if (stop != Stop::None && status == LUA_ERRMEM)
            error = stopMessage(stop);
    }
    lua_settop(L, snapshot);

    if (stop == Stop::Time || stop == Stop::Memory)
    {
        // What the script built up is unreachable once its new globals are
        // gone; the collector then hands the memory back.
        dropGlobalsNotIn(snapshot);
        lua_settop(L, top);
        releaseGarbage();
    }
    lua_settop(L, top);
    return status == 0;
}

void LuaState::dropGlobalsNotIn(int snapshotIndex)
{
    lua_newtable(L);
    const int doomed = lua_gettop(L);
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0)
    {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawget(L, snapshotIndex);
        const bool known = ! lua_isnil(L, -1);
        lua_pop(L, 1);
        if (! known)
        {
            lua_pushvalue(L, -1);
            lua_rawseti(L, doomed, ++count);
        }
    }
    // Clearing while traversing is allowed for existing keys, but a second pass
    // keeps this obviously correct.
    for (int i = 1; i <= count; ++i)
    {
        lua_rawgeti(L, doomed, i);
        lua_pushnil(L);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    lua_pop(L, 1);
}

void LuaState::release(Chunk& chunk)
{
    if (chunk.valid())
        luaL_unref(L, LUA_REGISTRYINDEX, chunk.ref);
    chunk.ref = LUA_NOREF;
}

void LuaState::registerFunction(const char* name, lua_CFunction function, void* context)
{
    lua_pushlightuserdata(L, context);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

void* LuaState::context(lua_State* state) noexcept
{
    return lua_touserdata(state, lua_upvalueindex(1));
}

void LuaState::releaseGarbage()
{
    size_t before = 0;
    for (int round = 0; round < releaseRounds && memoryUsed != before; ++round)
    {
        before = memoryUsed;
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}

size_t LuaState::nextCollection() const noexcept
{
    // Three quarters of the cap, or half the room left above what is held
    // (at least an eighth of the cap), so a script holding little is not
    // collected often, and one whose live data grows towards the cap is
    // collected two or three times on the way, not at every step.
    if (memoryUsed >= memoryLimit)
        return memoryUsed;
    return std::max(memoryLimit - memoryLimit / 4,
                    memoryUsed + std::max((memoryLimit - memoryUsed) / 2, memoryLimit / 8));
}

void LuaState::hook(lua_State* state, lua_Debug*)
{
    LuaState* const self = activeCall;
    if (self == nullptr || self->L != state || self->stop != Stop::None)
        return;

    // The emergency collection the allocator asked for. The allocator itself
    // cannot collect (it runs inside LuaJIT with objects half built); between
    // two instructions the state is consistent, as it is for any API call.
    // A script out of time is stopped before it is collected for.
    if (self->collectionDue && self->overrun() == Stop::None)
    {
        self->collectionDue = false;
        lua_sethook(state, &LuaState::hook, LUA_MASKCOUNT, hookInstructionCount);
        lua_gc(state, LUA_GCCOLLECT, 0);
        self->collectAt = self->nextCollection();
    }

    const Stop reason = self->stop != Stop::None ? self->stop : self->overrun();
    if (reason != Stop::None)
    {
        self->stop = reason;
        // No C++ object may be alive when luaL_error unwinds this frame.
        char text[128];
        std::snprintf(text, sizeof(text), "%s", self->stopMessage(reason).c_str());
        luaL_error(state, "%s", text);
    }
}

LuaState::Stop LuaState::overrun() noexcept
{
    if (interrupted.load(std::memory_order_relaxed))
        return Stop::Interrupted;
    if (std::chrono::steady_clock::now() > deadline)
        return Stop::Time;
    return Stop::None;
}

std::string LuaState::stopMessage(Stop reason) const
{
    switch (reason)
    {
        case Stop::Interrupted: return "script stopped: the engine is shutting down";
        case Stop::Time: return "script stopped: it ran longer than " + std::to_string(timeLimit.count()) + " ms";
        case Stop::Memory:
            return "script stopped: it needed more than " + std::to_string(memoryLimit >> 20) + " MiB of memory";
        case Stop::None: break;
    }
    return {};
}

bool LuaState::refuseGrowth(size_t growth) noexcept
{
    if (stop != Stop::None)
        return memoryUsed + growth > memoryCeiling();

    const size_t after = memoryUsed + growth;
    if (after > memoryLimit)
    {
        stop = Stop::Memory;
        return true;
    }
    // Past the mark, the next instruction runs a full collection (see hook()).
    // A compile has no next instruction; its text is not garbage anyway.
    if (timed && after > collectAt && ! collectionDue)
    {
        collectionDue = true;
        // Only the hook's count changes: LuaJIT allows this at any moment
        // (its own interrupt handler does it from a signal).
        lua_sethook(L, &LuaState::hook, LUA_MASKCOUNT, 1);
    }
    if (timed && (++allocationsSinceClock >= allocationsPerClockCheck || growth >= largeAllocation))
    {
        allocationsSinceClock = 0;
        stop = overrun();
        return stop != Stop::None;
    }
    return false;
}

void* LuaState::allocate(void* data, void* block, size_t oldSize, size_t newSize) noexcept
{
    auto* const self = static_cast<LuaState*>(data);
    const size_t held = block != nullptr ? oldSize : 0;
    // Refusing is how a script is stopped inside a built-in: LuaJIT raises an
    // out-of-memory error that unwinds the whole call. Frees and shrinks
    // always succeed, and nothing is refused outside compiles and calls.
    if (self->capped && newSize > held && self->refuseGrowth(newSize - held))
        return nullptr;

    void* const result = self->baseAlloc(self->baseAllocData, block, oldSize, newSize);
    if (result != nullptr || newSize == 0)
    {
        self->memoryUsed = self->memoryUsed - std::min(held, self->memoryUsed) + newSize;
        self->memoryPeak = std::max(self->memoryPeak, self->memoryUsed);
    }
    return result;
}

int LuaState::traceback(lua_State* state)
{
    const char* message = lua_tostring(state, 1);
    if (message == nullptr)
        message = lua_pushfstring(state, "(error object is a %s value)", luaL_typename(state, 1));
    luaL_traceback(state, state, message, 1);
    return 1;
}

namespace LuaArgs
{
namespace
{
int argumentError(lua_State* state, int index, const char* expected, const char* message, const char* signature)
{
    const char* received = luaL_typename(state, index);
    if (message[0] == '\0')
        return fail(state, "stack index %d, expected %s, received %s: (bad argument into '%s')",
                    index, expected, received, signature);
    return fail(state, "stack index %d, expected %s, received %s: %s (bad argument into '%s')",
                index, expected, received, message, signature);
}
} // namespace

int64_t integer(lua_State* state, int index, const char* signature)
{
    if (lua_type(state, index) != LUA_TNUMBER)
        argumentError(state, index, "number", "not a numeric type", signature);

    const double value = lua_tonumber(state, index);
    if (! (value == std::floor(value)))
        argumentError(state, index, "number", "not a numeric type or numeric string", signature);

    // 2^63 is exact as a double; the range is [-2^63, 2^63).
    constexpr double limit = 9223372036854775808.0;
    if (! (value >= -limit && value < limit))
        argumentError(state, index, "number", "number outside the 64-bit integer range", signature);

    return static_cast<int64_t>(value);
}

const char* string(lua_State* state, int index, const char* signature, size_t* length)
{
    if (lua_type(state, index) != LUA_TSTRING)
        argumentError(state, index, "string", "", signature);
    return lua_tolstring(state, index, length);
}

int fail(lua_State* state, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return luaL_error(state, "%s", text);
}
} // namespace LuaArgs
