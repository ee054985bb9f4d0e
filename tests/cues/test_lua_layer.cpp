// The sandboxed Lua layer: what scripts can reach, what is refused, how errors
// read, and that an endless script is stopped without hanging its caller.
#include "cues/LuaState.h"

#include "HostileScripts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// A C function for probes: remembers the Lua type of its first argument.
int reportType(lua_State* state)
{
    *static_cast<int*>(LuaState::context(state)) = lua_type(state, 1);
    return 0;
}

struct IntegerProbe
{
    int64_t value = 0;
};

int takeInteger(lua_State* state)
{
    const auto value = LuaArgs::integer(state, 1, "takeInteger(value: int64)");
    static_cast<IntegerProbe*>(LuaState::context(state))->value = value;
    return 0;
}

int takeString(lua_State* state)
{
    LuaArgs::string(state, 1, "takeString(text: string)");
    return 0;
}

bool run(LuaState& lua, const std::string& code, std::string& error)
{
    auto chunk = lua.load(code, "chunk", error);
    if (! chunk.valid())
        return false;
    const bool ok = lua.call(chunk, error);
    lua.release(chunk);
    return ok;
}

// Bytecode as string.dump makes it, from a separate, fully opened state.
std::string compiledBytecode()
{
    lua_State* full = luaL_newstate();
    luaL_openlibs(full);
    std::string bytes;
    if (luaL_dostring(full, "return string.dump(function() return 1 end)") == 0)
    {
        size_t length = 0;
        const char* data = lua_tolstring(full, -1, &length);
        bytes.assign(data, length);
    }
    lua_close(full);
    return bytes;
}
} // namespace

TEST(LuaLayer, NoLibraryIsReachable)
{
    LuaState lua;
    int type = -100;
    lua.registerFunction("report", &reportType, &type);

    const char* names[] = { "os", "io", "require", "load", "loadstring", "loadfile", "dofile", "string",
                            "package", "debug", "jit", "ffi", "bit", "print", "pcall", "xpcall", "error",
                            "setmetatable", "getmetatable", "rawget", "rawset", "setfenv", "getfenv",
                            "collectgarbage", "_G", "newproxy", "module", "coroutine", "math", "table",
                            "tostring", "pairs", "unpack", "select", "gcinfo" };
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        std::string error;
        type = -100;
        ASSERT_TRUE(run(lua, std::string("report(") + name + ")", error)) << error;
        EXPECT_EQ(type, LUA_TNIL);
    }

    // Without the string library strings have no methods, so string.dump and
    // its kin cannot be reached through a string value either.
    std::string error;
    EXPECT_FALSE(run(lua, "local s = 'x'; report(s.dump)", error));
    EXPECT_NE(error.find("attempt to index"), std::string::npos) << error;
    lua_State* L = lua.raw();
    lua_pushstring(L, "x");
    EXPECT_EQ(lua_getmetatable(L, -1), 0);
    lua_pop(L, 1);
}

TEST(LuaLayer, BytecodeIsRefused)
{
    const auto bytecode = compiledBytecode();
    ASSERT_FALSE(bytecode.empty());
    ASSERT_EQ(bytecode[0], '\x1b');

    LuaState lua;
    std::string error;
    EXPECT_FALSE(lua.load(bytecode, "chunk", error).valid());
    EXPECT_NE(error.find("binary"), std::string::npos) << error;

    testing_support::TempHome home;
    const auto file = home.home().getChildFile("compiled.lua");
    ASSERT_TRUE(file.replaceWithData(bytecode.data(), bytecode.size()));
    error.clear();
    EXPECT_FALSE(lua.loadFile(file.getFullPathName().toStdString(), error).valid());
    EXPECT_NE(error.find("binary"), std::string::npos) << error;
}

TEST(LuaLayer, ErrorsCarryPlaceAndTraceback)
{
    LuaState lua;

    std::string error;
    EXPECT_FALSE(lua.load("local x = = 1", "chunk", error).valid());
    EXPECT_NE(error.find("[string \"chunk\"]:1:"), std::string::npos) << error;

    error.clear();
    EXPECT_FALSE(run(lua, "local function inner()\n  undefinedFunction()\nend\ninner()", error));
    EXPECT_NE(error.find("[string \"chunk\"]:2: attempt to call global 'undefinedFunction'"), std::string::npos)
        << error;
    EXPECT_NE(error.find("stack traceback:"), std::string::npos) << error;
    EXPECT_NE(error.find("in function 'inner'"), std::string::npos) << error;

    // The state stays usable, and the stack balanced, after a failure.
    const int top = lua_gettop(lua.raw());
    EXPECT_TRUE(run(lua, "local a = 1 + 2", error)) << error;
    EXPECT_EQ(lua_gettop(lua.raw()), top);

    // A file keeps its path as the chunk name and skips a # first line.
    testing_support::TempHome home;
    const auto file = home.home().getChildFile("ext.lua");
    ASSERT_TRUE(file.replaceWithText("#!/usr/bin/env lua\nlocal a = 1\nnope()\n"));
    auto chunk = lua.loadFile(file.getFullPathName().toStdString(), error);
    ASSERT_TRUE(chunk.valid()) << error;
    EXPECT_FALSE(lua.call(chunk, error));
    EXPECT_NE(error.find("ext.lua:3: attempt to call global 'nope'"), std::string::npos) << error;
}

TEST(LuaLayer, ArgumentChecksRefuseWithClearTexts)
{
    LuaState lua;
    IntegerProbe probe;
    lua.registerFunction("takeInteger", &takeInteger, &probe);
    lua.registerFunction("takeString", &takeString, nullptr);

    struct Case
    {
        const char* code;
        int64_t value;       // expected when accepted
        const char* error;   // part of the error text, or null when accepted
    };
    const Case cases[] = {
        { "takeInteger(60)", 60, nullptr },
        { "takeInteger(-1)", -1, nullptr },
        { "takeInteger(-2^63)", INT64_MIN, nullptr },
        { "takeInteger(2^53)", int64_t(1) << 53, nullptr },
        { "takeInteger(60.5)", 0, "stack index 1, expected number, received number: not a numeric type or numeric string" },
        { "takeInteger('60')", 0, "stack index 1, expected number, received string: not a numeric type (bad argument into 'takeInteger(value: int64)')" },
        { "takeInteger()", 0, "received no value: not a numeric type" },
        { "takeInteger(0/0)", 0, "not a numeric type or numeric string" },
        { "takeInteger(2^63)", 0, "number outside the 64-bit integer range" },
        { "takeInteger(1/0)", 0, "number outside the 64-bit integer range" },
        { "takeString(5)", 0, "stack index 1, expected string, received number: (bad argument into 'takeString(text: string)')" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        probe.value = 12345;
        std::string error;
        const bool ok = run(lua, c.code, error);
        if (c.error == nullptr)
        {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(probe.value, c.value);
        }
        else
        {
            ASSERT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find("[string \"chunk\"]:1:"), std::string::npos) << error;
            EXPECT_EQ(probe.value, 12345);
        }
    }
}

TEST(LuaLayer, EndlessScriptsAreStoppedWithoutHangingTheCaller)
{
    LuaState lua(std::chrono::milliseconds(200));
    const char* endless[] = {
        "while true do end",
        "local i = 0 repeat i = i + 1 until false",
        "local function f() return f() end f()",
        "for i = 1, 1e300 do local t = {} end",
    };
    for (const char* code : endless)
    {
        SCOPED_TRACE(code);
        std::atomic<bool> done { false };
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        std::thread caller([&] {
            run(lua, code, error);
            done = true;
        });
        const bool stopped = testing_support::waitUntil([&] { return done.load(); }, std::chrono::seconds(10));
        if (! stopped)
        {
            lua.interrupt();
            caller.detach();
            FAIL() << "the script was not stopped";
        }
        caller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_NE(error.find("ran longer than 200 ms"), std::string::npos) << error;
    }

    // The next script gets a fresh allowance.
    std::string error;
    EXPECT_TRUE(run(lua, "local n = 0 for i = 1, 1000 do n = n + i end", error)) << error;

    // interrupt() from another thread stops a running call and every later one.
    LuaState longLimit(std::chrono::seconds(60));
    std::atomic<bool> done { false };
    std::thread caller([&] {
        run(longLimit, "while true do end", error);
        done = true;
    });
    std::this_thread::yield();
    longLimit.interrupt();
    const bool stopped = testing_support::waitUntil([&] { return done.load(); }, std::chrono::seconds(10));
    if (! stopped)
    {
        caller.detach();
        FAIL() << "interrupt did not stop the script";
    }
    caller.join();
    EXPECT_NE(error.find("shutting down"), std::string::npos) << error;
    EXPECT_FALSE(run(longLimit, "local a = 1 while a do a = a end", error));
}

// Built-in work (concatenation, table growth, the collector) happens between
// two instructions, so the limits have to hold inside it as well.
TEST(LuaLayer, HostileScriptsStopWithinTheLimitUnderTheCapAndLeaveNothingBehind)
{
    using namespace testing_support;
    using namespace std::chrono_literals;
    constexpr auto limit = 500ms;
    LuaState lua(limit);
    const auto baseline = peakResidentBytes();
    const auto held = lua.memoryInUse();
    for (const auto& hostile : hostileScripts)
    {
        SCOPED_TRACE(hostile.name);
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(run(lua, hostile.code, error));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, limit + 2000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(capBroken({ lua.peakMemory(), held, lua.memoryInUse(), lua.memoryCeiling(),
                              peakResidentBytes() - baseline },
                            residentSizeIsTheProgramsOwn),
                  "")
            << error;
        lua.resetPeakMemory();

        // What the stopped script left in globals is gone; the state still works.
        EXPECT_TRUE(run(lua, "if big ~= nil or t ~= nil or keep ~= nil then leftBehind() end", error))
            << error;
    }
}

// The cap is on what a script holds, not on the garbage it has made.
TEST(LuaLayer, ScriptsHoldingLessThanTheCapFinishWhateverGarbageTheyMake)
{
    using namespace testing_support;
    // The time limit is not what this is about. LuaJIT maps and unmaps every
    // 128 KiB string on its own, which costs seconds on a quiet machine (as
    // much with no cap at all) and a minute on a loaded one.
    LuaState lua(std::chrono::seconds(240));
    for (const auto& bounded : boundedScripts)
    {
        SCOPED_TRACE(bounded.name);
        lua.resetPeakMemory();
        std::string error;
        EXPECT_TRUE(run(lua, bounded.code, error)) << error;
        EXPECT_LE(lua.peakMemory(), lua.memoryCeiling());
    }
}
