// Cue triggers (which cues a moving position fires, and how registration and
// arming change that), the worker, immediate runs and the extension file.
#include "cues/ScriptingEngine.h"
#include "showcontrol/TimecodeEngine.h"

#include "HostileScripts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace std::chrono_literals;

//==============================================================================
// The trigger rule on its own, as a table over position sequences.

TEST(CueTriggerTracker, FiresEachPassedCueOnceInPositionOrder)
{
    struct Case
    {
        const char* name;
        std::vector<ScriptTrigger> cues; // id, time
        std::vector<double> positions;
        std::vector<uint32_t> fired;
    };
    const Case cases[] = {
        { "single cue passed", { { 1, 10.0 } }, { 9.98, 10.02, 10.06 }, { 1 } },
        { "position lands exactly on the cue", { { 1, 10.0 } }, { 9.96, 10.0, 10.04 }, { 1 } },
        { "not yet reached", { { 1, 10.0 } }, { 9.0, 9.5, 9.99 }, {} },
        { "same script at two times fires twice", { { 7, 10.0 }, { 7, 20.0 } }, { 5.0, 15.0, 25.0 }, { 7, 7 } },
        { "several cues in one step, in time order", { { 3, 10.02 }, { 1, 10.0 }, { 2, 10.01 } }, { 9.98, 10.04 }, { 1, 2, 3 } },
        { "equal times keep their registration order", { { 5, 10.0 }, { 4, 10.0 } }, { 9.0, 11.0 }, { 5, 4 } },
        { "a seek forward passes everything between", { { 1, 10.0 }, { 2, 60.0 }, { 3, 200.0 } }, { 5.0, 100.0 }, { 1, 2 } },
        { "standing still fires nothing more", { { 1, 10.0 } }, { 9.0, 11.0, 11.0, 11.0 }, { 1 } },
        { "backward jump lets the cue fire again", { { 1, 10.0 } }, { 9.0, 11.0, 5.0, 12.0 }, { 1, 1 } },
        { "looping over the last cue fires it on every pass", { { 1, 10.0 } }, { 9.9, 10.1, 9.9, 10.1, 9.9, 10.1 }, { 1, 1, 1 } },
        { "backward jump itself fires nothing", { { 1, 10.0 }, { 2, 20.0 } }, { 25.0, 15.0, 5.0 }, {} },
        { "first position after arming only sets the start", { { 1, 5.0 }, { 2, 60.0 } }, { 120.0, 121.0 }, {} },
        { "first position exactly on a cue fires it", { { 1, 0.0 }, { 2, 5.0 } }, { 0.0, 0.04, 6.0 }, { 1, 2 } },
        { "non-finite positions are ignored", { { 1, 10.0 } }, { 9.0, std::nan(""), 1e300 * 1e300, 11.0 }, { 1 } },
        { "no cues armed", {}, { 0.0, 10.0, 20.0 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CueTriggerTracker tracker;
        tracker.arm(c.cues);
        std::vector<uint32_t> fired;
        for (double position : c.positions)
            tracker.advance(position, [&](const ScriptTrigger& t) { fired.push_back(t.id); });
        EXPECT_EQ(fired, c.fired);
    }
}

TEST(CueTriggerTracker, ReplaceKeepsThePositionArmAndResetForgetIt)
{
    CueTriggerTracker tracker;
    std::vector<uint32_t> fired;
    const auto record = [&](const ScriptTrigger& t) { fired.push_back(t.id); };

    tracker.arm({ { 1, 10.0 } });
    tracker.advance(15.0, record);
    tracker.replace({ { 1, 10.0 }, { 2, 20.0 } });
    tracker.advance(21.0, record); // from 15: only the cue at 20 is passed
    EXPECT_EQ(fired, (std::vector<uint32_t> { 2 }));

    tracker.arm({ { 1, 10.0 }, { 2, 20.0 } });
    tracker.advance(22.0, record);
    tracker.reset();
    tracker.advance(30.0, record);
    EXPECT_EQ(fired, (std::vector<uint32_t> { 2 }));
}

//==============================================================================
// The engine end to end: cue scripts report through the MIDI seam, each cue
// sending a controller change whose value names it.

namespace
{
class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override { engine = makeEngine(2000ms); }

    std::unique_ptr<ScriptingEngine> makeEngine(std::chrono::milliseconds limit, bool extensions = false)
    {
        ScriptingEngine::Options options;
        options.scriptTimeLimit = limit;
        options.loadExtensions = extensions;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        auto made = std::make_unique<ScriptingEngine>(options);
        // Deck 1 is the selected deck; a track is armed as the program arms
        // one, by the deck's metadata.
        made->selectDeck(1);
        made->setMidiSink([this](const juce::MidiMessage& m) {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(m.getRawData()[2]);
        });
        return made;
    }

    static std::string cue(int value) { return "sendMidiCC(1, 1, " + std::to_string(value) + ")"; }

    // Passes the positions one by one and waits until every fired script ran.
    void play(std::initializer_list<double> positions)
    {
        for (double p : positions)
            engine->checkTriggers(1, p);
        ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
    }

    std::vector<int> sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }

    std::vector<std::string> logged()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    testing_support::TempHome home;
    std::mutex mutex;
    std::vector<int> values;
    std::vector<std::string> lines;
    std::unique_ptr<ScriptingEngine> engine;
};
} // namespace

// The armed list follows the selected deck and the track on it, whatever
// order the selection, the deck's metadata and its positions come in.
TEST_F(EngineFixture, TheSelectedDecksTrackIsArmedAndOnlyItsPositionsCount)
{
    using Cues = std::vector<ScriptingEngine::CueScript>;
    engine->enabled = true;
    engine->registerAll(Cues { { cue(1), 10.0, "Old", "old" }, { cue(2), 10.0, "New", "new" },
                               { cue(3), 10.0, "Other", "other" } });
    const auto step = [&](int deck, std::initializer_list<double> positions) {
        for (double p : positions)
            engine->checkTriggers(deck, p);
        ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
    };

    // Selected before its first track: the track's list is armed when it comes.
    engine->selectDeck(1);
    engine->setDeckTrack(1, "Old");
    step(1, { 9.0, 11.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 1 }));

    // A new track on the selected deck: its own cues, never the old track's.
    engine->setDeckTrack(1, "New");
    step(1, { 0.0, 9.0, 11.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 1, 2 }));

    // Another deck's track changes nothing armed; its positions, and those
    // of the deck before a selection, count for nothing.
    engine->setDeckTrack(2, "Other");
    step(2, { 9.0, 11.0 });
    engine->selectDeck(2);
    step(1, { 0.0 });  // a record of deck 1 still handed on while the selection changes
    step(2, { 10.5 }); // deck 2 was at 11 before: from 0 to 10.5 it would pass 10
    EXPECT_EQ(sent(), (std::vector<int> { 1, 2 }));

    // Selected again and again while standing on its cue: nothing fires.
    for (int i = 0; i < 3; ++i)
    {
        engine->selectDeck(1);
        step(1, { 10.0 });
        engine->selectDeck(2);
        step(2, { 10.0 });
    }
    EXPECT_EQ(sent(), (std::vector<int> { 1, 2 }));
    // From there on, passing the cue fires it once.
    engine->selectDeck(1);
    step(1, { 9.0, 9.5, 10.5, 11.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 1, 2, 2 }));
}

// Every edit registers the whole store again: a script that does not compile
// is said once, not again at each later registration.
TEST_F(EngineFixture, AScriptThatDoesNotCompileIsSaidOnce)
{
    using Cues = std::vector<ScriptingEngine::CueScript>;
    const Cues cues { { "this is not lua (", 10.0, "T", "broken" }, { cue(1), 20.0, "T", "fine" } };
    for (int i = 0; i < 3; ++i)
        engine->registerAll(cues);
    const auto lines = logged();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("\"broken\"") != std::string::npos; }),
              1);
    engine->setDeckTrack(1, "T");
    EXPECT_EQ(engine->armedTriggers().size(), 1u) << "the cue that compiles is armed";
}

TEST_F(EngineFixture, RegistrationAndArmingDecideWhatFires)
{
    using Cues = std::vector<ScriptingEngine::CueScript>;
    engine->enabled = true;

    // Two cues with the same text both fire; a cue of another track does not.
    engine->registerAll(Cues { { cue(1), 10.0, "Track A", "one" },
                               { cue(1), 20.0, "Track A", "two" },
                               { cue(9), 15.0, "Track B", "other" } });
    engine->setDeckTrack(1, "Track A");
    play({ 5.0, 15.0, 25.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 1, 1 }));

    // Registering the same cues again (the cue-list window closed twice) does
    // not duplicate triggers.
    values.clear();
    engine->registerAll(Cues { { cue(1), 10.0, "Track A", "one" }, { cue(2), 20.0, "Track A", "two" } });
    engine->registerAll(Cues { { cue(1), 10.0, "Track A", "one" }, { cue(2), 20.0, "Track A", "two" } });
    play({ 5.0, 25.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 1, 2 }));

    // Deleted and moved cues stop firing at their old places, at once, for the armed track.
    values.clear();
    engine->registerAll(Cues { { cue(2), 30.0, "Track A", "two" } });
    play({ 5.0, 25.0 });
    EXPECT_TRUE(sent().empty());
    play({ 31.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 2 }));

    // Arming a track without cues disarms the previous one.
    values.clear();
    engine->setDeckTrack(1, "No such track");
    EXPECT_TRUE(engine->armedTriggers().empty());
    play({ 0.0, 40.0 });
    EXPECT_TRUE(sent().empty());

    // Arming resets the trigger state: the first position only sets the start.
    engine->setDeckTrack(1, "Track A");
    play({ 35.0, 36.0 });
    EXPECT_TRUE(sent().empty());
    play({ 20.0, 31.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 2 }));

    // clearTriggers empties every list.
    values.clear();
    engine->clearTriggers();
    play({ 20.0, 31.0 });
    EXPECT_TRUE(sent().empty());
}

TEST_F(EngineFixture, AddScriptAppendsAndSeveralCuesInOneStepRunInOrder)
{
    engine->enabled = true;
    engine->addScript(cue(3), 10.02, "T");
    engine->addScript(cue(1), 10.0, "T");
    engine->addScript(cue(2), 10.01, "T");
    engine->addScript(cue(4), 10.0, ""); // no track: nothing registered
    engine->setDeckTrack(1, "T");
    EXPECT_EQ(engine->armedTriggers().size(), 3u);

    play({ 9.98, 10.04 });
    EXPECT_EQ(sent(), (std::vector<int> { 1, 2, 3 }));
}

TEST_F(EngineFixture, DisabledEngineFiresNothingAndDoesNotCatchUpLater)
{
    engine->registerAll({ { cue(1), 10.0, "T", "a" }, { cue(2), 20.0, "T", "b" } });
    engine->setDeckTrack(1, "T");
    play({ 5.0, 15.0 });
    EXPECT_TRUE(sent().empty());

    engine->enabled = true;
    play({ 16.0, 21.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 2 }));
}

TEST_F(EngineFixture, FailuresPrintOneLineAndTheRestGoesOn)
{
    engine->enabled = true;
    engine->registerAll({ { "sendMidiCC(1, 1,", 10.0, "My Track", "Broken Cue" },
                          { "local x = 1\nundefinedCall()", 11.0, "My Track", "Runtime" },
                          { cue(5), 12.0, "My Track", "Fine" } });

    auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"Broken Cue\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"My Track\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1) << lines[0];

    engine->setDeckTrack(1, "My Track");
    play({ 9.0, 13.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 5 }));

    lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Lua error: [string \"chunk\"]:2: attempt to call global 'undefinedCall'", 0), 0u)
        << lines[1];
    EXPECT_NE(lines[1].find("stack traceback:"), std::string::npos);
}

TEST_F(EngineFixture, EndlessScriptIsStoppedAndNeverBlocksTheTriggerCheck)
{
    engine = makeEngine(2000ms);
    engine->enabled = true;
    engine->registerAll({ { cue(1) + "\nwhile true do end", 10.0, "T", "endless" },
                          { cue(2), 20.0, "T", "next" } });
    engine->setDeckTrack(1, "T");

    engine->checkTriggers(1, 9.0);
    engine->checkTriggers(1, 10.5);
    ASSERT_TRUE(testing_support::waitUntil([&] { return ! sent().empty(); }, testing_support::generousWait));

    // While the endless script holds the Lua state, the trigger check returns
    // at once: before the script is stopped (which a waiting check would sit
    // out), and far within its time limit.
    const auto start = std::chrono::steady_clock::now();
    engine->checkTriggers(1, 21.0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(logged().empty()) << "the trigger check waited for the endless script";
    EXPECT_LT(took, 1s);

    ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
    EXPECT_EQ(sent(), (std::vector<int> { 1, 2 }));
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Lua error: ", 0), 0u);
    EXPECT_NE(lines[0].find("ran longer than 2000 ms"), std::string::npos) << lines[0];
}

TEST_F(EngineFixture, RunScriptRunsWhenDisabledAndIsJoinedAtDestruction)
{
    engine->runScript(cue(8));
    ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
    EXPECT_EQ(sent(), (std::vector<int> { 8 }));

    engine->runScript("this is not lua");
    ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
    ASSERT_EQ(logged().size(), 1u);

    // An endless immediate run: runScript returns at once, and destroying the
    // engine stops and joins it long before its time limit (bounds far below
    // the minute a wait would take, so a loaded machine does not trip them).
    engine = makeEngine(60s);
    auto start = std::chrono::steady_clock::now();
    engine->runScript(cue(9) + "\nwhile true do end");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_TRUE(testing_support::waitUntil([&] { return sent().size() == 2; }, testing_support::generousWait));
#if JUCE_LINUX
    // The new engine's worker may still be starting: wait for its name too.
    for (const char* name : { "script-worker", "script-run" })
        EXPECT_TRUE(testing_support::waitUntil(
            [&] {
                const auto names = testing_support::threadNames();
                return std::find(names.begin(), names.end(), name) != names.end();
            },
            testing_support::generousWait))
            << name << " thread not found by name";
#endif

    start = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(EngineFixture, ExtensionFileIsRunForEveryScript)
{
    const auto file = home.supportFolder().getChildFile("extensions.lua");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());

    ASSERT_TRUE(file.replaceWithText("function flash(v)\n  sendMidiCC(1, 2, v)\nend\n"));
    engine = makeEngine(2000ms, true);
    engine->runScript("flash(42)");
    ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
    EXPECT_EQ(sent(), (std::vector<int> { 42 }));
    EXPECT_TRUE(logged().empty());

    ASSERT_TRUE(file.replaceWithText("function broken(\n"));
    engine = makeEngine(2000ms, true);
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Extension file not valid: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("extensions.lua:"), std::string::npos) << lines[0];
}

//==============================================================================
// A cue is passed where the deck passes it as the timecode outputs follow it:
// the decks' records go through the timecode engine, whose cue check feeds
// the scripting engine as the program wires them. A step back the outputs
// take as the network's passes no cue again; one they follow does.

namespace
{
/** A record of `deck` `gap` seconds after the one before, or (`select`) the
    selection of `deck`. */
struct DeckStep
{
    int deck;
    double position = 0.0;
    bool select = false;
    double gap = 0.01;
};
using DeckSteps = std::vector<DeckStep>;

/** Records at 100 a second of a deck moving at `speed` from `from` to `to`. */
DeckSteps moving(int deck, double from, double to, double speed = 1.0)
{
    DeckSteps steps;
    const int records = static_cast<int>(std::lround(std::abs(to - from) / (0.01 * std::abs(speed))));
    for (int i = 0; i <= records; ++i)
        steps.push_back({ deck, from + (to - from) * i / records });
    return steps;
}

/** `passes` times round a loop from `from` to `to` at normal speed, at
    `rate` records a second: the deck jumps back to `from` where it would
    have reached `to`. */
DeckSteps looping(int deck, double from, double to, int passes, double rate)
{
    DeckSteps steps;
    const long perPass = std::lround((to - from) * rate);
    for (long k = 0; k < passes * perPass; ++k)
        steps.push_back({ deck, from + static_cast<double>(k % perPass) / rate, false, 1.0 / rate });
    return steps;
}

/** A deck standing at `at` for `seconds`, its records coming on. */
DeckSteps stand(int deck, double at, double seconds)
{
    return DeckSteps(static_cast<size_t>(std::lround(seconds * 100)), DeckStep { deck, at });
}

DeckSteps select(int deck) { return { { deck, 0.0, true } }; }

/** One record in `every` carries a position `behind` seconds behind the record
    before it, as a record overtaken on its way does. */
DeckSteps outOfOrder(DeckSteps steps, size_t every = 7, double behind = 0.05)
{
    for (size_t i = every - 1; i < steps.size(); i += every)
        if (! steps[i].select && ! steps[i - 1].select)
            steps[i].position = steps[i - 1].position - behind;
    return steps;
}

DeckSteps operator+(DeckSteps a, const DeckSteps& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST_F(EngineFixture, ACueIsPassedWhereTheDeckPassesItAsTheTimecodeFollowsIt)
{
    using Cues = std::vector<ScriptingEngine::CueScript>;
    // Cue n at 9.75 + n / 4 s, on the track of both decks.
    Cues cues;
    for (int n = 1; n <= 5; ++n)
        cues.push_back({ cue(n), 9.75 + n / 4.0, "T", "cue " + std::to_string(n) });
    // Two cues in a loop of 0.3 s (10.1 to 10.4 s), one passed by the last
    // record before the deck jumps back.
    const Cues inTheLoop { { cue(1), 10.3, "T", "early" }, { cue(2), 10.38, "T", "late" } };
    struct Case
    {
        const char* name;
        DeckSteps steps;
        std::vector<int> fired;
        Cues armed = {};
    };
    const auto times = [](int passes, std::vector<int> once) {
        std::vector<int> fired;
        for (int k = 0; k < passes; ++k)
            fired.insert(fired.end(), once.begin(), once.end());
        return fired;
    };
    const Case cases[] = {
        { "a record out of order passes no cue again",
          { { 1, 9.99 }, { 1, 10.01 }, { 1, 9.96 }, { 1, 10.02 }, { 1, 10.03 } }, { 1 } },
        { "one record in seven 50 ms behind: each cue once", outOfOrder(moving(1, 9.8, 11.2)), { 1, 2, 3, 4, 5 } },
        { "one record in five 50 ms behind: each cue once", outOfOrder(moving(1, 9.8, 11.2), 5, 0.05), { 1, 2, 3, 4, 5 } },
        { "one record in three 100 ms behind: each cue once", outOfOrder(moving(1, 9.8, 11.2), 3, 0.1), { 1, 2, 3, 4, 5 } },
        { "one record in five 150 ms behind: each cue once", outOfOrder(moving(1, 9.8, 11.2), 5, 0.15), { 1, 2, 3, 4, 5 } },
        { "a loop with one record in three 100 ms behind fires the cues again",
          outOfOrder(moving(1, 9.8, 10.6) + moving(1, 9.9, 10.6), 3, 0.1), { 1, 2, 3, 1, 2, 3 } },
        { "a loop with one record in five 150 ms behind fires the cues again",
          outOfOrder(moving(1, 9.8, 10.6) + moving(1, 9.9, 10.6), 5, 0.15), { 1, 2, 3, 1, 2, 3 } },
        { "a 0.3 s loop at 60 records a second fires both its cues on every pass",
          looping(1, 10.1, 10.4, 20, 60.0), times(20, { 1, 2 }), inTheLoop },
        { "a paused deck reported a little behind, then playing on", moving(1, 9.8, 10.02) + stand(1, 9.98, 1.0)
                                                                        + moving(1, 9.98, 10.3),
          { 1, 2 } },
        { "a jump back (a loop) passes the cues again", moving(1, 9.8, 10.6) + moving(1, 9.9, 10.6), { 1, 2, 3, 1, 2, 3 } },
        { "a loop with records out of order", outOfOrder(moving(1, 9.8, 10.6) + moving(1, 9.9, 10.6)),
          { 1, 2, 3, 1, 2, 3 } },
        { "the deck running backwards, then forward again", moving(1, 9.8, 10.6) + moving(1, 10.6, 9.8, -1.0)
                                                                  + moving(1, 9.8, 10.6),
          { 1, 2, 3, 1, 2, 3 } },
        { "scrubbed back at half speed over two cues", moving(1, 9.8, 10.3) + moving(1, 10.3, 9.9, -0.5)
                                                             + moving(1, 9.9, 10.3),
          { 1, 2, 1, 2 } },
        { "selecting a deck standing past cues fires nothing", moving(1, 9.5, 9.9) + stand(2, 10.6, 0.2) + select(2)
                                                                     + stand(2, 10.6, 0.2) + moving(2, 10.6, 10.8),
          { 4 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine = makeEngine(2000ms);
        values.clear();
        engine->enabled = true;
        engine->registerAll(c.armed.empty() ? cues : c.armed);
        engine->setDeckTrack(1, "T");
        engine->setDeckTrack(2, "T");
        TimecodeEngine timecode;
        timecode.onCueTriggerCheck = [&](int deck, double position) { engine->checkTriggers(deck, position); };
        timecode.selectDeck(1);
        TimecodeEngine::Params params;
        params.fps = 25.0;
        params.scripting = true;
        DeckMotion::Clock::time_point at {};
        for (const auto& step : c.steps)
        {
            if (step.select)
            {
                // As a selection in the program: the outputs, then the scripts.
                timecode.selectDeck(step.deck);
                engine->selectDeck(step.deck);
                continue;
            }
            at += std::chrono::duration_cast<DeckMotion::Clock::duration>(std::chrono::duration<double>(step.gap));
            timecode.setTimecode(step.deck, step.position, 0.0, params, at);
        }
        ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
        EXPECT_EQ(sent(), c.fired);
    }
}

TEST_F(EngineFixture, SwitchedOnAgainStartsFromWhereTheDeckIsNow)
{
    // The timecode engine does not call checkTriggers while scripting is off,
    // so the engine alone has to notice that it was switched off and on.
    engine->registerAll({ { cue(1), 10.0, "T", "a" }, { cue(2), 20.0, "T", "b" }, { cue(3), 30.0, "T", "c" } });
    engine->setDeckTrack(1, "T");
    engine->enabled = true;
    play({ 5.0 });
    engine->enabled = false;
    engine->enabled = true;
    play({ 25.0, 26.0 });
    EXPECT_TRUE(sent().empty()) << "cues passed while off fired";
    play({ 31.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 3 }));

    // Switching on when it is already on changes nothing.
    engine->enabled = true;
    play({ 5.0, 12.0 });
    EXPECT_EQ(sent(), (std::vector<int> { 3, 1 }));
}

//==============================================================================
// Scripts that try to exhaust the engine, as cues and as the extension file.

namespace
{
using testing_support::hostileScripts;
using testing_support::peakResidentBytes;
constexpr auto hostileLimit = 500ms;
// Slack for a loaded machine (page faults on fresh blocks, the scheduler); the
// benchmark bench_script_limits measures the real overrun.
constexpr auto hostileSlack = 2000ms;
} // namespace

TEST_F(EngineFixture, HostileCueScriptsAreStoppedWithinTheLimitAndUnderTheCap)
{
    engine = makeEngine(hostileLimit);
    engine->enabled = true;
    std::vector<ScriptingEngine::CueScript> cues;
    double time = 10.0;
    int marker = 1;
    for (const auto& hostile : hostileScripts)
    {
        cues.push_back({ hostile.code, time, "T", hostile.name });
        cues.push_back({ cue(marker++), time + 1.0, "T", "marker" });
        time += 10.0;
    }
    engine->registerAll(cues);
    engine->setDeckTrack(1, "T");
    play({ 5.0 });
    ASSERT_TRUE(logged().empty()) << logged().front();

    const auto baseline = peakResidentBytes();
    const auto heldBefore = engine->takeMemoryUse().held;
    time = 10.0;
    marker = 1;
    for (const auto& hostile : hostileScripts)
    {
        SCOPED_TRACE(hostile.name);
        const auto before = logged().size();
        const auto start = std::chrono::steady_clock::now();
        engine->checkTriggers(1, time + 0.5);
        ASSERT_TRUE(testing_support::waitUntil([&] { return logged().size() > before; }, 30s));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, hostileLimit + hostileSlack)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(logged().back().rfind("Lua error: ", 0), 0u) << logged().back();

        // The next cue runs as usual.
        play({ time + 1.5 });
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(sent().back(), marker++);
        time += 10.0;

        const auto use = engine->takeMemoryUse();
        EXPECT_EQ(testing_support::capBroken({ use.peak, heldBefore, use.held, use.ceiling,
                                               peakResidentBytes() - baseline },
                                             testing_support::residentSizeIsTheProgramsOwn),
                  "");
    }
}

TEST_F(EngineFixture, HostileExtensionFileIsStoppedAndTheEngineWorksWithoutIt)
{
    const auto file = home.supportFolder().getChildFile("extensions.lua");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("function flash(v) sendMidiCC(1, 2, v) end\n"));
    engine = makeEngine(hostileLimit, true);
    const auto heldBefore = engine->takeMemoryUse().held;
    // One engine at a time, as in the program.
    engine.reset();
    const auto baseline = peakResidentBytes();
    for (const auto& hostile : hostileScripts)
    {
        SCOPED_TRACE(hostile.name);
        ASSERT_TRUE(file.replaceWithText(juce::String("function flash(v) sendMidiCC(1, 2, v) end\n") + hostile.code));
        lines.clear();
        engine.reset();
        const auto start = std::chrono::steady_clock::now();
        engine = makeEngine(hostileLimit, true);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, hostileLimit + hostileSlack)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        ASSERT_EQ(logged().size(), 1u);
        EXPECT_EQ(logged()[0].rfind("Extension file not valid: ", 0), 0u) << logged()[0];
        const auto use = engine->takeMemoryUse();
        EXPECT_EQ(testing_support::capBroken({ use.peak, heldBefore, use.held, use.ceiling,
                                               peakResidentBytes() - baseline },
                                             testing_support::residentSizeIsTheProgramsOwn),
                  "");

        values.clear();
        engine->runScript(cue(7));
        ASSERT_TRUE(engine->waitForIdle(5s));
        EXPECT_EQ(sent(), (std::vector<int> { 7 }));
    }
}
