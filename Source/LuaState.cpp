// The sandboxed Lua state of the cue scripts: see LuaState.h.
#include "LuaState.h"

#include <luajit-2.1/luajit.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace
{
// Instructions between two looks at the clock: small enough to stop an endless
// loop promptly, large enough that the check costs nothing measurable.
constexpr int hookInstructionCount = 1000;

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

LuaState::LuaState(std::chrono::milliseconds limit) : timeLimit(limit)
{
    L = luaL_newstate();
    if (L == nullptr)
        throw std::bad_alloc();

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
    const int top = lua_gettop(L);
    Chunk chunk;
    if (luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t") == 0)
        chunk.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    else
        error = loadError(L, chunkName);
    lua_settop(L, top);
    return chunk;
}

LuaState::Chunk LuaState::loadFile(const std::string& path, std::string& error)
{
    const int top = lua_gettop(L);
    Chunk chunk;
    if (luaL_loadfilex(L, path.c_str(), "t") == 0)
        chunk.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    else
        error = loadError(L, path);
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
    lua_pushcfunction(L, &LuaState::traceback);
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk.ref);

    deadline = std::chrono::steady_clock::now() + timeLimit;
    LuaState* const outer = activeCall;
    activeCall = this;
    const int status = lua_pcall(L, 0, 0, top + 1);
    activeCall = outer;

    if (status != 0)
    {
        const char* message = lua_tostring(L, -1);
        error = message != nullptr ? message : "error without a message";
    }
    lua_settop(L, top);
    return status == 0;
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

void LuaState::hook(lua_State* state, lua_Debug*)
{
    LuaState* const self = activeCall;
    if (self == nullptr || self->L != state)
        return;

    if (self->interrupted.load(std::memory_order_relaxed))
        luaL_error(state, "script stopped: the engine is shutting down");

    if (std::chrono::steady_clock::now() > self->deadline)
        luaL_error(state, "script stopped: it ran longer than %d ms", (int) self->timeLimit.count());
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
