// LTC through a real audio path: the viewer plays into a JACK server of this
// test's own (dummy driver, 48 kHz, 512-sample periods), a JACK client of the
// test records its timecode channel, and libltc decodes it. The deck-data
// simulator plays a deck at +2 % pitch; each label is compared with where the
// simulator's deck was when the frame's first sample was made. Where the
// viewer's network timecode must agree with its LTC, Art-Net and OSC go to
// loopback too and are read off the wire.
#include "settings/SettingsFile.h"
#include "showcontrol/ArtNetTimecode.h"
#include "showcontrol/TCNet.h"
#include "DeckScript.h"
#include "IndependentTcnet.h"
#include "LoopbackCapture.h"
#include "MainFixture.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <juce_osc/juce_osc.h>
#include <ltc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <csignal>
#include <sched.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr double sampleRate = 48000.0;
// The server's realtime priority where it gets one: ahead of every ordinary
// process, and below the kernel's own realtime threads (threaded interrupts
// at 50), which a stuck audio graph must never hold off.
constexpr int realtimePriority = 10;
// The simulator's, where the server got realtime scheduling: it stands for a
// source on another machine, which this machine's load does not slow; below
// the audio path, and its work is a record now and then.
constexpr int sourcePriority = 5;
constexpr int period = 512;
constexpr double fps = 25.0;
constexpr double pitchPercent = 2.0;
// Thirty seconds keeps the suite's time in bounds; today's output trailed by
// the queue's whole length within ten seconds and skipped every 2.4 s.
constexpr double playSeconds = 30.0;
// How late the simulator's records go out now and then and still count as
// the deck the tests describe. A sender starved for longer than a record
// interval at 60 a second is a disturbance of the source, as a late period is
// one of the audio path; between the two, a late record makes a stop show
// later, as the README says, and the stand is allowed that much more.
constexpr double sourceLateness = 0.005;
constexpr double starvedSource = 0.015;
// LTC wins back time it lost (a period the audio path dropped, a record read
// late) by running at most 5 % faster than the deck: 100 ms in 2 s.
constexpr double catchUpShare = 0.05;

/** A JACK client with one input port that keeps every sample it is given and,
    per period, the steady-clock time its callback started. Buffers are sized
    up front; the process callback only copies. */
class Recorder
{
public:
    explicit Recorder(size_t maxSamples)
    {
        samples.resize(maxSamples);
        periodStarts.resize(maxSamples / 64 + 1);
        client = jack_client_open("ltc-recorder", JackNoStartServer, nullptr);
        if (client == nullptr)
            return;
        port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Recorder::process, this);
        jack_set_xrun_callback(client, &Recorder::xrun, this);
        jackToSteady = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count()
                       - static_cast<int64_t>(jack_get_time());
        if (port == nullptr || jack_activate(client) != 0)
        {
            jack_client_close(client);
            client = nullptr;
        }
    }

    ~Recorder()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }

    bool ready() const { return client != nullptr; }
    jack_client_t* handle() const { return client; }
    std::string portName() const { return jack_port_name(port); }
    void start() { recording.store(true); }
    void stop() { recording.store(false); }

    struct Period
    {
        size_t firstSample;
        Clock::time_point at;
        jack_nframes_t frameTime; ///< the server's frame counter at its start
    };
    size_t sampleCount() const { return written.load(); }
    std::vector<float> recorded() const { return { samples.begin(), samples.begin() + static_cast<long>(written.load()) }; }
    std::vector<Period> periods() const { return { periodStarts.begin(), periodStarts.begin() + static_cast<long>(periodCount.load()) }; }
    /** When the server found a client, any of them, late for its period (an
        xrun): its output then missed the period without the server's cycle
        coming late. */
    std::vector<Clock::time_point> xruns() const
    {
        return { xrunTimes.begin(), xrunTimes.begin() + static_cast<long>(xrunCount.load()) };
    }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto& r = *static_cast<Recorder*>(self);
        if (! r.recording.load())
            return 0;
        // The server's own estimate of when this period started, free of the
        // callback's scheduling delays, on the steady clock.
        jack_nframes_t frameTime = 0;
        jack_time_t cycleStart = 0, nextCycle = 0;
        float periodUsecs = 0.0f;
        jack_get_cycle_times(r.client, &frameTime, &cycleStart, &nextCycle, &periodUsecs);
        const auto now = Clock::time_point(std::chrono::microseconds(static_cast<int64_t>(cycleStart) + r.jackToSteady));
        const size_t at = r.written.load(std::memory_order_relaxed);
        const size_t p = r.periodCount.load(std::memory_order_relaxed);
        if (at + frames > r.samples.size() || p >= r.periodStarts.size())
            return 0;
        const auto* in = static_cast<const float*>(jack_port_get_buffer(r.port, frames));
        std::copy(in, in + frames, r.samples.begin() + static_cast<long>(at));
        r.periodStarts[p] = { at, now, frameTime };
        r.periodCount.store(p + 1, std::memory_order_release);
        r.written.store(at + frames, std::memory_order_release);
        return 0;
    }

    // The server calls this on the client's own notification thread.
    static int xrun(void* self)
    {
        auto& r = *static_cast<Recorder*>(self);
        const size_t n = r.xrunCount.load(std::memory_order_relaxed);
        if (n < r.xrunTimes.size())
        {
            r.xrunTimes[n] = Clock::time_point(std::chrono::microseconds(static_cast<int64_t>(jack_get_time()) + r.jackToSteady));
            r.xrunCount.store(n + 1, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::array<Clock::time_point, 4096> xrunTimes {};
    std::atomic<size_t> xrunCount { 0 };
    std::vector<float> samples;
    std::vector<Period> periodStarts;
    std::atomic<size_t> written { 0 }, periodCount { 0 };
    std::atomic<bool> recording { false };
    int64_t jackToSteady = 0; // microseconds from the server's clock to the steady clock
};

class LtcThroughJack : public testing_support::MainFixture
{
protected:
    LtcThroughJack()
    {
        serverName = "tindrel-ltc-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    }

    ~LtcThroughJack() override
    {
        recorder.reset();
        quit();
        stopServer();
    }

    /** Starts this test's server realtime, as show machines run it, so that
        busy processes cannot starve the audio path: the server's thread and
        every client's process thread (the viewer's audio callback among
        them) then run ahead of them. Where the system refuses realtime
        scheduling, the server still starts and runs without it, which a
        client's thread shows; it is then started again without asking, as
        before, and the output says so. */
    void startServer()
    {
        realtime = false;
        if (launchServer(true) && serverUp())
        {
            if (clientThreadsAreRealtime())
            {
                realtime = true;
                return;
            }
            stopServer();
        }
        else
            stopServer();
        std::printf("[ note ] realtime scheduling not granted: the JACK server runs without it, so busy processes "
                    "can starve the audio path and leave more of it too disturbed to judge\n");
        launchServer(false);
    }

    bool launchServer(bool realtime)
    {
        const std::string rate = std::to_string(static_cast<int>(sampleRate)), frames = std::to_string(period),
                          priority = std::to_string(realtimePriority);
        std::vector<const char*> args { "jackd", "-n", serverName.c_str() };
        if (realtime)
            args.insert(args.end(), { "-R", "-P", priority.c_str() });
        else
            args.push_back("--no-realtime");
        args.insert(args.end(), { "-d", "dummy", "-r", rate.c_str(), "-p", frames.c_str(), nullptr });
        jackd = ::fork();
        if (jackd == 0)
        {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execvp(args[0], const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        return jackd > 0;
    }

    void stopServer()
    {
        if (jackd <= 0)
            return;
        // Asked to stop, the server leaves the server registry; killed, it
        // would hold one of its few places for good.
        ::kill(jackd, SIGTERM);
        const bool ended = testing_support::waitUntil([&] { return ::waitpid(jackd, nullptr, WNOHANG) == jackd; },
                                                      testing_support::generousWait);
        if (! ended)
        {
            ::kill(jackd, SIGKILL);
            ::waitpid(jackd, nullptr, 0);
        }
        jackd = -1;
    }

    bool serverRunning()
    {
        if (jackd > 0 && ::waitpid(jackd, nullptr, WNOHANG) != 0)
            jackd = -1; // ended, and reaped
        return jackd > 0;
    }

    /** Waits until the server takes clients, or has ended. */
    bool serverUp()
    {
        bool up = false;
        testing_support::waitUntil(
            [&] {
                if (! serverRunning())
                    return true;
                jack_client_t* probe = jack_client_open("ltc-probe", JackNoStartServer, nullptr);
                if (probe == nullptr)
                    return false;
                jack_client_close(probe);
                return up = true;
            },
            testing_support::generousWait);
        return up;
    }

    /** Whether a client's process thread runs with realtime scheduling: the
        server asks every client to, and a system that refuses leaves it an
        ordinary thread. */
    static bool clientThreadsAreRealtime()
    {
        jack_client_t* probe = jack_client_open("ltc-probe", JackNoStartServer, nullptr);
        if (probe == nullptr)
            return false;
        std::atomic<int> policy { -1 };
        jack_set_process_callback(
            probe,
            [](jack_nframes_t, void* seen) {
                static_cast<std::atomic<int>*>(seen)->store(::sched_getscheduler(0));
                return 0;
            },
            &policy);
        if (jack_activate(probe) == 0)
        {
            testing_support::waitUntil([&] { return policy.load() >= 0; }, testing_support::generousWait);
            jack_deactivate(probe);
        }
        jack_client_close(probe);
        return policy.load() == SCHED_FIFO || policy.load() == SCHED_RR;
    }

    /** A label as recorded: its frame count, when its first sample was
        made in seconds from the simulator's start, and whether the audio
        path itself was disturbed near it. */
    struct Label
    {
        int64_t count;
        double played;
        bool disturbed;
    };

    /** Something the operator (or a source) does in the running viewer, on
        the message thread, `at` seconds after the simulator's start, and
        again every `every` seconds if that is not 0. */
    struct Action
    {
        double at;
        std::function<void(MainComponent&)> run;
        double every = 0.0;
        /** When it was first done, in seconds from the simulator's start (the
            clock read just before `run`); negative until then. */
        double doneAt = -1.0;
        double lastAt = -1.0;
    };

    /** Starts the viewer live on deck A into the recorder (with Art-Net and
        OSC to loopback too when `networkOutputs` is set, TCNet when
        `tcnetOutput` is, and everything on loopback captured into `wire`
        when `captureWire` is), runs the simulator with `simulatorArgs` (port,
        one deck and duration come first, so these may ask for more decks)
        for `seconds`, does the `actions` meanwhile, and decodes what the
        viewer played into `labels`. A test may call it again after
        measureAgain(). */
    void record(const juce::StringArray& simulatorArgs, double seconds, std::vector<Label>& labels,
                const std::vector<Action*>& actions = {})
    {
        labels.clear();
        wire.clear();
        for (auto* action : actions)
            action->doneAt = action->lastAt = -1.0;
        startServer();
        ASSERT_TRUE(serverRunning()) << "jackd not found";
        ASSERT_TRUE(serverUp()) << "JACK server did not start";
        std::unique_ptr<testing_support::LoopbackCapture> capture;
        if (captureWire)
        {
            capture = std::make_unique<testing_support::LoopbackCapture>();
            ASSERT_TRUE(capture->started()) << "no packet socket on loopback";
        }
        startViewer(seconds);
        ASSERT_FALSE(HasFatalFailure());
        joinRecorder(seconds);
        ASSERT_FALSE(HasFatalFailure());
        juce::String output;
        runSimulator(simulatorArgs, seconds, actions, output);
        ASSERT_FALSE(HasFatalFailure());
        recorder->stop();
        if (capture != nullptr)
        {
            wire = capture->stop();
            steadyMinusSystem = std::chrono::duration<double>(Clock::now().time_since_epoch()).count()
                                - std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        }

        const auto periods = recorder->periods();
        const auto samples = recorder->recorded();
        ASSERT_GT(samples.size(), static_cast<size_t>(seconds * 0.8 * sampleRate));
        markDisturbances(periods, output, simulatorArgs);
        ASSERT_FALSE(HasFatalFailure());
        decode(samples, periods, labels);
    }

    /** After a run too disturbed to judge: unless it was the last one allowed,
        says why, and ends its viewer and server so that record() measures
        anew. A busy machine disturbs a run; only a run judged shows the
        program at fault. */
    bool measureAgain(int run, const std::string& why)
    {
        if (run >= mostRuns)
            return false;
        std::printf("[ note ] run %d too disturbed to judge (%s): measuring again\n", run, why.c_str());
        recorder.reset();
        quit();
        stopServer();
        return true;
    }
    static constexpr int mostRuns = 4;

    /** The viewer, live on deck A with its timecode channel on JACK, and a
        watch on when its socket thread reads each record of the deck. */
    void startViewer(double seconds)
    {
        auto settings = testSettings();
        settings.fps = fps;
        settings.routing = { { 0, AudioType::Timecode } };
        if (networkOutputs)
        {
            settings.sendArtNetTC = true;
            settings.artnetIP = "127.0.0.1";
            settings.sendOSC = true;
            settings.oscIP = "127.0.0.1";
        }
        if (tcnetOutput)
        {
            settings.sendTCNet = true;
            settings.tcNetIP = "127.0.0.1";
        }
        const juce::String device = "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                    "audioInputDeviceName=\"\" audioDeviceRate=\"48000\" audioDeviceBufferSize=\"512\"/>";
        writeSettingsText(SettingsFile::toJson(settings, &device));
        assignEverythingTo("127.0.0.1");
        auto& app = start();
        app.onDeckSelected(1);
        app.getGoLiveButton().triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return app.live(); })) << "Go Live did not take";

        // When the viewer's socket thread read each record of the selected
        // deck (the outputs hear of every one): a wait longer than the
        // source's shows records held up on their way in, or a reader
        // starved of the CPU. Set before any record comes.
        reads.assign(static_cast<size_t>((seconds + 10.0) * 1000.0), 0.0);
        readCount.store(0);
        auto follow = app.timecode().onMidi;
        app.timecode().onMidi = [this, follow](const DeckMotion& motion, Timecode::Rate rate, bool send) {
            const size_t n = readCount.load(std::memory_order_relaxed);
            if (n < reads.size())
            {
                reads[n] = std::chrono::duration<double>(motion.heard.time_since_epoch()).count();
                readCount.store(n + 1, std::memory_order_release);
            }
            if (follow)
                follow(motion, rate, send);
        };
    }

    /** A recorder for `seconds` and more, joined to the server and to the
        viewer's first output, recording. */
    void joinRecorder(double seconds)
    {
        std::string appPort;
        // A server short of the CPU can answer a new client too late for it to
        // open, as it can the probe above: asked again until it takes.
        ASSERT_TRUE(testing_support::waitUntil(
            [&] {
                recorder = std::make_unique<Recorder>(static_cast<size_t>((seconds + 10.0) * sampleRate));
                return recorder->ready();
            },
            testing_support::generousWait))
            << "the recorder could not join the JACK server";
        // The viewer's device may open more than once as it starts: a port
        // gone by the time it is connected is looked for again.
        int connected = -1;
        ASSERT_TRUE(pumpUntil([&] {
            appPort.clear();
            const char** ports = jack_get_ports(recorder->handle(), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i)
                if (std::string(ports[i]).rfind("system:", 0) != 0)
                {
                    appPort = ports[i];
                    break;
                }
            jack_free(ports);
            if (! appPort.empty())
                connected = jack_connect(recorder->handle(), appPort.c_str(), recorder->portName().c_str());
            return connected == 0;
        })) << "the viewer opened no JACK output that took a connection (last: " << appPort << ", " << connected << ")";
        recorder->start();
    }

    /** Runs the simulator to its end, doing the `actions` on its timeline
        meanwhile; `output` is what it printed. */
    void runSimulator(const juce::StringArray& simulatorArgs, double seconds, const std::vector<Action*>& actions,
                      juce::String& output)
    {
        juce::ChildProcess simulator;
        const auto tool = juce::File(TINDREL_TOOLS_DIR).getChildFile("deck_source_sim").getFullPathName();
        juce::StringArray args;
        if (realtime)
            args.addArray({ "chrt", "-f", juce::String(sourcePriority) });
        args.addArray({ tool, "--port", juce::String(main->currentSettings().port), "--decks", "1", "--duration",
                                 juce::String(seconds), "--report-late", juce::String(starvedSource * 1000) });
        args.addArray(simulatorArgs);
        ASSERT_TRUE(simulator.start(args));
        // Its first line says when its timeline starts: read as it comes, so
        // that an action lands at a known time on it. The read ends at the
        // latest when the simulator does, after `seconds`.
        for (char c = 0; ! output.contains("started at ") || c != '\n';)
        {
            if (simulator.readProcessOutput(&c, 1) != 1)
                break;
            output += c;
        }
        const int startAt = output.indexOf("started at ");
        ASSERT_GE(startAt, 0) << output << simulator.readAllProcessOutput();
        simulatorStart = output.substring(startAt + 11).getDoubleValue();
        const auto sinceStart = [&] {
            return std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - simulatorStart;
        };
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (auto* action : actions)
                {
                    const double now = sinceStart();
                    if (action->lastAt < 0.0 ? now >= action->at
                                             : action->every > 0.0 && now >= action->lastAt + action->every)
                    {
                        if (action->doneAt < 0.0)
                            action->doneAt = now;
                        action->lastAt = now;
                        action->run(*main);
                    }
                }
                return ! simulator.isRunning();
            },
            std::chrono::seconds(static_cast<int>(seconds) + 60)));
        output += simulator.readAllProcessOutput();
    }

    /** Each recorded sample's time on the steady clock: its period's start
        plus its place in it. */
    static double timeOf(const std::vector<Recorder::Period>& periods, size_t sample)
    {
        auto it = std::upper_bound(periods.begin(), periods.end(), sample,
                                   [](size_t s, const Recorder::Period& p) { return s < p.firstSample; });
        const auto& p = *std::prev(it);
        return std::chrono::duration<double>(p.at.time_since_epoch()).count()
               + static_cast<double>(sample - p.firstSample) / sampleRate;
    }

    /** Fills `disturbed` (on the simulator's timeline) from the run's
        periods, xruns, the simulator's late records (its `output`) and the
        viewer's reads. */
    void markDisturbances(const std::vector<Recorder::Period>& periods, const juce::String& output,
                          const juce::StringArray& simulatorArgs)
    {
        // A loaded machine can starve the server: a period that starts off its
        // place in the server's own frame count or clock marks a disturbance of
        // the audio path itself, and frames near one are not judged. So does an
        // xrun: a client late for its period (the viewer's own audio callback
        // among them, starved of the CPU) leaves that period's output out while
        // the server's periods keep their places.
        std::vector<double> disturbedAt;
        for (const auto& x : recorder->xruns())
            disturbedAt.push_back(std::chrono::duration<double>(x.time_since_epoch()).count());
        for (size_t i = 1; i < periods.size(); ++i)
        {
            const auto frames = static_cast<double>(periods[i].firstSample - periods[i - 1].firstSample);
            const double gap = std::chrono::duration<double>(periods[i].at - periods[i - 1].at).count();
            if (periods[i].frameTime - periods[i - 1].frameTime != static_cast<jack_nframes_t>(frames)
                || std::abs(gap - frames / sampleRate) > 0.002)
                disturbedAt.push_back(timeOf(periods, periods[i].firstSample));
        }
        // Stretches in which the simulator, starved of the CPU, sent its
        // records late, from when the first was due until the last went.
        std::vector<std::pair<double, double>> lateSource;
        const int lateAt = output.indexOf("late:");
        ASSERT_GE(lateAt, 0) << output;
        const auto lateLine = output.substring(lateAt + 5).upToFirstOccurrenceOf("\n", false, false);
        for (const auto& stretch : juce::StringArray::fromTokens(lateLine, " ", ""))
            if (stretch.contains("-"))
                lateSource.emplace_back(simulatorStart + stretch.upToFirstOccurrenceOf("-", false, false).getDoubleValue(),
                                        simulatorStart + stretch.fromFirstOccurrenceOf("-", false, false).getDoubleValue());
        // Kept on the simulator's timeline, for the stands judged below.
        disturbed.clear();
        for (const double d : disturbedAt)
            disturbed.emplace_back(d - simulatorStart, d - simulatorStart);
        for (const auto& [from, to] : lateSource)
            disturbed.emplace_back(from - simulatorStart, to - simulatorStart);
        const int rateAt = simulatorArgs.indexOf("--rate");
        const double recordGap = 1.0 / (rateAt >= 0 ? simulatorArgs[rateAt + 1].getDoubleValue() : 50.0);
        heldUpReads = 0;
        for (size_t i = 1; i < readCount.load(std::memory_order_acquire); ++i)
            if (reads[i] - reads[i - 1] > recordGap + starvedSource)
            {
                disturbed.emplace_back(reads[i - 1] - simulatorStart, reads[i] - simulatorStart);
                ++heldUpReads;
            }
        disturbances = disturbedAt.size();
        xruns = recorder->xruns().size();
        lateStretches = lateSource.size();
    }

    /** The labels libltc reads in the recording, each stamped with when its
        first sample was made and whether a disturbance lies near it. */
    void decode(const std::vector<float>& samples, const std::vector<Recorder::Period>& periods,
                std::vector<Label>& labels) const
    {
        LTCDecoder* decoder = ltc_decoder_create(static_cast<int>(sampleRate / fps), 32);
        for (size_t pos = 0; pos < samples.size(); pos += 1024)
        {
            const size_t n = std::min<size_t>(1024, samples.size() - pos);
            std::vector<float> chunk(samples.begin() + static_cast<long>(pos), samples.begin() + static_cast<long>(pos + n));
            ltc_decoder_write_float(decoder, chunk.data(), n, static_cast<ltc_off_t>(pos));
            LTCFrameExt f {};
            while (ltc_decoder_read(decoder, &f))
            {
                SMPTETimecode tc {};
                ltc_frame_to_time(&tc, &f.ltc, 0);
                const double at = timeOf(periods, static_cast<size_t>(f.off_start)) - simulatorStart;
                labels.push_back({ static_cast<int64_t>(Timecode::toCount(tc, Timecode::Rate::Fps25).value_or(0)), at,
                                   disturbedBetween(at - 0.5, at + 0.1) });
            }
        }
        ltc_decoder_free(decoder);
    }

    /** A disturbance of the audio path, a stretch of late records or a wait
        of the viewer's reader lies within [from, to] (seconds on the
        simulator's timeline). */
    bool disturbedBetween(double from, double to) const
    {
        return std::any_of(disturbed.begin(), disturbed.end(),
                           [&](const auto& d) { return d.second >= from && d.first <= to; });
    }

    /** The rules the deck-motion tables judge LTC by, for a deck whose
        records come in 512-sample periods of this server. */
    static deck_script::Rules rulesFor(const deck_script::Script& deck)
    {
        deck_script::Rules rules;
        rules.fps = fps;
        rules.everyFrame = true;
        // A label trails the deck by a block and part of a frame: in whole
        // frames, one at most.
        rules.within = 1.0;
        rules.turnGrace = 1.0 / deck.recordsPerSecond + deck.jitter + 1.0 / fps;
        rules.settleStart = 1.0 / deck.recordsPerSecond + deck.jitter + 2.0 / fps + period / sampleRate;
        rules.settleStop = 2 * deck.longestWait() + rules.settleStart;
        rules.settlePitch = std::max(1.0, 16.0 / deck.recordsPerSecond) + 1.0;
        return rules;
    }

    /** The labels within a fifth of a second of `at`, for a verdict's figures. */
    void printLabelsNear(double at, const std::vector<Label>& labels) const
    {
        std::printf("[ figures ] labels near %.3f s:", at);
        for (const auto& l : labels)
            if (std::abs(l.played - at) <= 0.2)
                std::printf(" %lld@%.3f%s", static_cast<long long>(l.count), l.played, l.disturbed ? "(disturbed)" : "");
        std::printf("\n[ figures ] the viewer read records at:");
        for (size_t i = 0; i < readCount.load(std::memory_order_acquire); ++i)
            if (std::abs(reads[i] - simulatorStart - at) <= 0.3)
                std::printf(" %.3f", reads[i] - simulatorStart);
        std::printf("\n");
    }

    /** A time a network output showed (a frame count, or milliseconds), on
        the simulator's timeline. */
    struct WireTime
    {
        double at;
        int64_t value;
    };

    /** What went over loopback in the run (`wire`), output by output. */
    struct Wire
    {
        std::vector<WireTime> artnet;  ///< frame counts
        std::vector<WireTime> tc;      ///< OSC "/tc" frame counts
        std::vector<WireTime> tcnet;   ///< layer 1's milliseconds in each TIME packet, as the independent parser reads it
        juce::String tcnetRefused;     ///< why the independent parser refused a TIME packet, or could not run
        std::array<std::vector<std::pair<double, double>>, 3> records; ///< decks 1 and 2: when, which position
    };

    Wire readWire() const
    {
        Wire out;
        const int dataPort = main->currentSettings().port, oscPort = main->currentSettings().oscPort;
        std::vector<std::vector<uint8_t>> tcnetTime;
        std::vector<double> tcnetAt;
        for (const auto& d : wire)
        {
            const double at = static_cast<double>(d.atMs) / 1000.0 + steadyMinusSystem - simulatorStart;
            const auto& b = d.bytes;
            if (d.destinationPort == artnet::timecodePort && b.size() == artnet::timecodePacketSize)
                out.artnet.push_back({ at, ((b[17] * 60 + b[16]) * 60 + b[15]) * static_cast<int64_t>(fps) + b[14] });
            else if (d.destinationPort == oscPort && b.size() == 28 && std::memcmp(b.data(), "/tc\0,iiii\0\0\0", 12) == 0)
            {
                const auto field = [&](size_t i) {
                    return static_cast<int64_t>(b[12 + 4 * i]) << 24 | b[13 + 4 * i] << 16 | b[14 + 4 * i] << 8 | b[15 + 4 * i];
                };
                out.tc.push_back({ at, ((field(0) * 60 + field(1)) * 60 + field(2)) * static_cast<int64_t>(fps) + field(3) });
            }
            else if (d.destinationPort == TCNet::timePort && b.size() > 7 && b[7] == TCNet::MessageType::TIME)
            {
                tcnetTime.push_back(b);
                tcnetAt.push_back(at);
            }
            else if (d.destinationPort == dataPort)
            {
                const auto decoded = decodeDatagram(b.data(), b.size());
                if (const auto* deck = std::get_if<Deck>(&decoded.record); deck != nullptr && (deck->Deck == 1 || deck->Deck == 2))
                    out.records[static_cast<size_t>(deck->Deck)].emplace_back(at, deck->Position);
            }
        }
        if (tcnetTime.empty())
            return out;
        const auto parsed = testing_support::parseWithIndependentTcnet(tcnetTime);
        if (parsed.empty())
            out.tcnetRefused = testing_support::independentTcnetInstalled()
                                   ? "the independent parser did not run"
                                   : "Node.js or the TCNet package is missing: scripts/install-interop-deps installs them";
        for (size_t i = 0; i < parsed.size(); ++i)
        {
            if (! static_cast<bool>(parsed[i]["ok"]))
                out.tcnetRefused = parsed[i]["message"].toString();
            else
                out.tcnet.push_back({ tcnetAt[i], static_cast<juce::int64>(parsed[i]["packet"]["layers"][0]["currentTimeMillis"]) });
        }
        return out;
    }

    /** How often a time went back (below the one before) from `from` until
        `until` on the simulator's timeline. */
    static int stepsBack(const std::vector<WireTime>& shown, double from, double until)
    {
        int back = 0;
        for (size_t i = 1; i < shown.size(); ++i)
            back += shown[i].at >= from && shown[i].at < until && shown[i].value < shown[i - 1].value;
        return back;
    }

    /** Judges the labels stretch by stretch between disturbances of the
        audio path, from the first second until the simulator's last record,
        and prints the verdict under `name`. */
    deck_script::Verdict judgeLabels(const std::string& name, const deck_script::Script& deck,
                                     const std::vector<Label>& labels) const
    {
        const auto rules = rulesFor(deck);
        deck_script::Verdict all;
        std::vector<deck_script::Shown> stretch;
        int excluded = 0;
        const auto judgeStretch = [&] {
            all.add(deck_script::judge(deck, rules, stretch, all.located));
            stretch.clear();
        };
        // Where a stand shows comes from the records of the stop: a viewer
        // starved of the CPU there (its reader's waits show it, an xrun that
        // its process was) reads them
        // late and together, as records held up on their way, and the stand
        // then holds as much further on, for as long as the deck stands (the
        // README's figures for records that came late); so does a wait the
        // stream's rhythm learnt from records held up before the stop: it
        // keeps the last 64 waits, and at least the last second of them (at
        // 10 records a second, records held up 100 ms three and a half
        // seconds before a braked stop hold LTC 6 frames past the deck; 300
        // ms, 12). Such a stand is left out as the labels near any
        // disturbance are, where one lies from that long (and a hold-up's
        // half second) before the stop until it shows.
        const double remembered = std::max(1.0, 64.0 / deck.recordsPerSecond) + 0.5;
        std::vector<double> standsLeftOut;
        const auto disturbedStand = [&](double played) {
            const double stop = deck.stoppedAt(played);
            if (stop <= 0.0 || ! disturbedBetween(std::max(0.0, stop - remembered), stop + rules.settleStop))
                return false;
            if (std::find(standsLeftOut.begin(), standsLeftOut.end(), stop) == standsLeftOut.end())
                standsLeftOut.push_back(stop);
            return true;
        };
        int standingLeftOut = 0;
        std::vector<deck_script::Shown> leftOutStand; // judged apart, for the figures only
        for (const auto& l : labels)
        {
            const bool standDisturbed = ! l.disturbed && disturbedStand(l.played);
            if (standDisturbed)
                leftOutStand.push_back({ l.count, l.played });
            if (l.played < 1.0 || l.played >= deck.seconds - 0.1 || l.disturbed || standDisturbed)
            {
                excluded += l.disturbed;
                standingLeftOut += standDisturbed;
                judgeStretch();
                continue;
            }
            stretch.push_back({ l.count, l.played });
        }
        judgeStretch();
        all.print(name);
        if (! all.clean())
            printLabelsNear(all.firstBadAt, labels);
        const auto apart = deck_script::judge(deck, rules, leftOutStand);
        for (const double stop : standsLeftOut)
        {
            std::printf("[ figures ] the stand from %.2f s left out (%d frames, held up to %.0f frames from the deck's "
                        "own, %d of them beyond the bound): disturbed at",
                        stop, standingLeftOut, apart.worstStanding, apart.standingOff);
            for (const auto& d : disturbed)
                if (d.second >= std::max(0.0, stop - remembered) && d.first <= stop + rules.settleStop)
                    std::printf(" %.2f-%.2f s", d.first, d.second);
            std::printf("\n");
        }
        std::printf("[ figures ] (%d frames left out near %zu disturbances of the audio path, %zu of them xruns, "
                    "%zu stretches of late records, and %zu waits of the viewer's reader)\n",
                    excluded, disturbances, xruns, lateStretches, heldUpReads);
        return all;
    }

    std::string serverName;
    pid_t jackd = -1;
    bool realtime = false; // the server (and so the simulator) runs with realtime scheduling
    bool networkOutputs = false;
    bool tcnetOutput = false;
    bool captureWire = false;
    std::vector<testing_support::LoopbackCapture::Datagram> wire; // in wire order
    double steadyMinusSystem = 0.0; // seconds from the wall clock to the steady clock, as the capture ended
    double simulatorStart = 0.0; // steady-clock seconds at which the simulator's timeline starts
    std::unique_ptr<Recorder> recorder;
    size_t disturbances = 0;
    size_t xruns = 0;
    size_t lateStretches = 0;
    std::vector<std::pair<double, double>> disturbed; // from, to: seconds on the simulator's timeline
    std::vector<double> reads; // steady-clock seconds; written by the viewer's socket thread
    std::atomic<size_t> readCount { 0 };
    size_t heldUpReads = 0;
};
} // namespace

TEST_F(LtcThroughJack, PitchedDeckGivesStepsOfOneWithinABlockAndAFrame)
{
    const double speed = 1.0 + pitchPercent / 100.0;
    const double bound = period / sampleRate + 1.0 / fps;
    const int enough = static_cast<int>((playSeconds - 3.0) * fps * speed / 2);
    std::vector<Label> labels;
    double worstLag = 0.0, mostAhead = 0.0;
    int skips = 0, repeats = 0, checked = 0, excluded = 0, outside = 0, catchingUp = 0;
    for (int run = 1;; ++run)
    {
        record({ "--rate", "30", "--pitch", juce::String(pitchPercent) }, playSeconds, labels);
        ASSERT_FALSE(HasFatalFailure());
        worstLag = mostAhead = 0.0;
        skips = repeats = checked = excluded = outside = catchingUp = 0;
        double firstBadAt = -1.0;
        int64_t previous = -1;
        for (const auto& l : labels)
        {
            if (l.disturbed)
            {
                ++excluded;
                previous = -1;
                continue;
            }
            // From the first second until the simulator's last record.
            if (l.played >= 1.0 && l.played < playSeconds - 0.1)
            {
                const double lag = speed * l.played - static_cast<double>(l.count) / fps;
                // Trailing by more than the bound is excused while LTC can
                // still be winning back what a disturbance before it cost;
                // ahead of the deck never is.
                const bool winningBack
                    = lag > bound && disturbedBetween(l.played - 0.5 - (lag - bound) / catchUpShare, l.played);
                catchingUp += winningBack;
                outside += std::abs(lag) > bound && ! winningBack;
                worstLag = std::max(worstLag, lag);
                mostAhead = std::min(mostAhead, lag);
                if (previous >= 0 && (l.count > previous + 1 || l.count <= previous))
                {
                    skips += l.count > previous + 1;
                    repeats += l.count <= previous;
                    firstBadAt = firstBadAt < 0.0 ? l.played : firstBadAt;
                }
                ++checked;
            }
            previous = l.count;
        }
        std::printf("[ figures ] JACK +2 %%: lag %.1f..%.1f ms (bound %.1f), %d of %d frames outside and %d catching up "
                    "after a disturbance, skips %d, repeats %d (%d frames left out near %zu disturbances of the audio "
                    "path, %zu of them xruns, %zu stretches of late records, and %zu waits of the viewer's reader)\n",
                    mostAhead * 1000, worstLag * 1000, bound * 1000, outside, checked, catchingUp, skips, repeats,
                    excluded, disturbances, xruns, lateStretches, heldUpReads);
        if (firstBadAt >= 0.0)
            printLabelsNear(firstBadAt, labels);
        if (checked > enough || ! measureAgain(run, std::to_string(checked) + " frames judged"))
            break;
    }
    EXPECT_GT(checked, enough) << "too disturbed to judge in " << mostRuns << " runs";
    EXPECT_EQ(skips, 0);
    EXPECT_EQ(repeats, 0);
    // On a loaded machine a starved sender or viewer thread may still push a
    // few frames past the bound (measured: up to 3 % of them, by up to 25 ms);
    // an output that trails or leads the deck shows in nearly all of them.
    EXPECT_LE(outside, (checked - catchingUp) / 10) << "lag " << mostAhead * 1000 << ".." << worstLag * 1000 << " ms";
}

// A pause at 60 records a second through the running viewer: the label never
// goes back, stands near the deck's own frame while it stands, and goes on by
// one from there when it plays again.
TEST_F(LtcThroughJack, PauseHoldsNearTheDeckAndGoesOnWithoutAStepBack)
{
    constexpr double pauseAt = 4.0, pauseFor = 3.0, seconds = 10.0;
    // The simulator's deck A as the deck-motion tables describe decks. Its
    // records come when a real-time sender gets the processor, so a few
    // milliseconds late now and then (later ones are left out above).
    deck_script::Script deck { "pause", 0.0, { { pauseAt, 1.0 }, { pauseAt + pauseFor, 0.0 }, { 1e9, 1.0 } }, seconds, 60.0 };
    deck.jitter = sourceLateness;
    deck.lateBy = starvedSource; // a record the sender or the viewer was late with
    std::vector<Label> labels;
    deck_script::Verdict all;
    for (int run = 1;; ++run)
    {
        record({ "--rate", "60", "--pause", juce::String(pauseAt) + ":" + juce::String(pauseFor) }, seconds, labels);
        ASSERT_FALSE(HasFatalFailure());
        all = judgeLabels("JACK pause at 60 records a second", deck, labels);
        if (all.forwardChecked > static_cast<int>(fps * 2)
            || ! measureAgain(run, std::to_string(all.forwardChecked) + " steady frames"))
            break;
    }
    EXPECT_GT(all.forwardChecked, static_cast<int>(fps * 2)) << "too disturbed to judge in " << mostRuns << " runs";
    EXPECT_EQ(all.stepsBack, 0);
    EXPECT_EQ(all.skips, 0);
    EXPECT_EQ(all.standingOff, 0) << "worst " << all.worstStanding << " frames from the deck's own";
    EXPECT_EQ(all.standingMoves, 0);
    EXPECT_EQ(all.resumeOff, 0);
}

// Deck B's source goes quiet while both decks play, deck A far behind it; a
// few seconds on, the operator selects deck B (OSC "/deck/select") while
// deck A's records keep coming. Within a second every output shows deck B
// where it was last heard and holds it there: LTC through JACK, Art-Net, and
// OSC "/tc" (sent with each of the source's control records) alike, within a
// frame of each other, near deck B's last known frame and not moving.
TEST_F(LtcThroughJack, ADeckSelectedAfterItsSourceWentQuietIsHeldOnEveryOutput)
{
    constexpr double quietAt = 3.0, selectAt = 5.0, seconds = 11.0;
    networkOutputs = captureWire = true;

    juce::OSCSender remote;
    Action select { selectAt, [&](MainComponent& app) {
                       ASSERT_TRUE(remote.connect("127.0.0.1", app.currentSettings().oscPort + 1));
                       ASSERT_TRUE(remote.send("/deck/select", juce::int32(2)));
                   } };
    // A source sends its control records now and then; the viewer answers
    // each with "/tc", the frame it shows.
    Control control;
    control.UpfaderA = 1.0;
    control.UpfaderB = 0.8;
    control.Active = 1;
    control.AppState = "Playing";
    Action controls { 0.5, [&](MainComponent&) { feed(encodeDatagram(control)); }, 0.1 };
    // Judged from a second after the selection until the simulator's end:
    // each output's frame, and the frame each network output showed when the
    // stretch began (its last datagram before it).
    std::vector<Label> labels;
    std::vector<WireTime> ltc;
    Wire shown;
    double from = 0.0;
    const double until = seconds - 0.1;
    for (int run = 1;; ++run)
    {
        record({ "--decks", "2", "--rate", "60", "--quiet-deck", "2:" + juce::String(quietAt) }, seconds, labels,
               { &select, &controls });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GE(select.doneAt, selectAt) << "deck B was never selected";
        ASSERT_TRUE(pumpUntil([&] { return main->currentSelectedDeck() == 2; })) << "\"/deck/select\" did not take";
        shown = readWire();
        from = select.doneAt + 1.0;
        ltc.clear();
        for (const auto& l : labels)
            if (! l.disturbed && l.played >= from && l.played < until)
                ltc.push_back({ l.played, l.count });
        if (ltc.size() > static_cast<size_t>(fps)
            || ! measureAgain(run, std::to_string(ltc.size()) + " labels on deck B"))
            break;
    }
    ASSERT_FALSE(shown.records[2].empty()) << "no record of deck B on the wire";
    const double lastHeardB = shown.records[2].back().second;
    const auto deckB = static_cast<int64_t>(std::floor(lastHeardB * fps));

    constexpr int64_t nearDeckB = 1;
    int64_t lowest = INT64_MAX, highest = INT64_MIN;
    int offDeck = 0;
    const auto judge = [&](const char* name, const std::vector<WireTime>& times) {
        int checked = 0;
        int64_t low = INT64_MAX, high = INT64_MIN;
        for (size_t i = 0; i < times.size(); ++i)
        {
            const bool heldInto = times[i].at < from && (i + 1 == times.size() || times[i + 1].at >= from);
            if (! heldInto && (times[i].at < from || times[i].at >= until))
                continue;
            ++checked;
            low = std::min(low, times[i].value);
            high = std::max(high, times[i].value);
            // Deck B where it was last heard: a deck that has gone quiet stands
            // at its newest record on every output (deck A is 200 frames away,
            // and deck B run on from there would gain 25 a second).
            offDeck += std::abs(times[i].value - deckB) > nearDeckB;
        }
        lowest = std::min(lowest, low);
        highest = std::max(highest, high);
        std::printf("[ figures ] %s: frames %lld..%lld in %d\n", name, static_cast<long long>(low),
                    static_cast<long long>(high), checked);
        return checked;
    };
    std::printf("[ figures ] deck B last heard at %.3f s (frame %lld), selected at %.3f s; from %.3f s on:\n",
                lastHeardB, static_cast<long long>(deckB), select.doneAt, from);
    const int ltcChecked = judge("LTC", ltc);
    const int artnetChecked = judge("Art-Net", shown.artnet);
    const int tcChecked = judge("OSC /tc", shown.tc);
    std::printf("[ figures ] %d frames more than %lld from deck B's; %zu disturbances of the audio path, %zu of them "
                "xruns\n",
                offDeck, static_cast<long long>(nearDeckB), disturbances, xruns);
    EXPECT_GT(ltcChecked, static_cast<int>(fps)) << "too disturbed to judge in " << mostRuns << " runs";
    EXPECT_GT(artnetChecked, 0) << "Art-Net sent nothing";
    EXPECT_GT(tcChecked, 0) << "no \"/tc\"";
    EXPECT_EQ(offDeck, 0);
    EXPECT_LE(highest - lowest, 1) << "the outputs show " << lowest << ".." << highest;
}

// A braked stop and, some seconds after the deck plays again, another deck
// selected by the operator, through the running viewer: the label never goes
// back, stands near the deck's own frame, goes on by one when the deck plays
// again, locates once to the deck now selected (10 s ahead) and follows it
// from there. At a source's usual rate and at a slow one.
class LtcThroughJackAtRate : public LtcThroughJack, public ::testing::WithParamInterface<int>
{
};

TEST_P(LtcThroughJackAtRate, BrakedStopAndADeckChangeGoOnByOne)
{
    const int rate = GetParam();
    constexpr double brakeAt = 4.0, brakeFor = 1.0, standFor = 2.5, selectAt = 10.5, seconds = 15.0;
    // The simulator's deck A braking, then its deck B, 10 s further on, as
    // the deck-motion tables describe decks; both decks' records are sent
    // together, a few milliseconds late now and then (later ones are left
    // out above).
    auto segments = deck_script::braking(brakeAt, brakeFor, 1.0);
    segments.insert(segments.begin(), { brakeAt, 1.0 });
    segments.push_back({ brakeAt + brakeFor + standFor, 0.0 });
    segments.push_back({ 1e9, 1.0 });
    deck_script::Script deck { "braked stop and deck change", 0.0, segments, seconds, static_cast<double>(rate) };
    deck.jitter = sourceLateness;
    // The viewer's own socket thread, starved on a loaded machine, may read a
    // record up to a record interval late: a stop then shows that much later,
    // as after any record that came late (the README's figures).
    deck.lateBy = std::max(starvedSource, 1.0 / rate);
    deck.otherAhead = 10.0;
    deck.otherPhase = 0.0;

    std::vector<Label> labels;
    Action select { selectAt, [](MainComponent& app) { app.onDeckSelected(2); } };
    deck_script::Verdict all;
    int onNewDeck = 0, offNewDeck = 0;
    for (int run = 1;; ++run)
    {
        record({ "--decks", "2", "--rate", juce::String(rate), "--brake",
                 juce::String(brakeAt) + ":" + juce::String(brakeFor) + ":" + juce::String(standFor) },
               seconds, labels, { &select });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GE(select.doneAt, selectAt) << "deck B was never selected";
        // A label is stamped with the start of the period it was made in: one
        // made just after the selection may bear a time up to a period before it.
        deck.selectAt = select.doneAt - period / sampleRate;
        all = judgeLabels("JACK braked stop and deck change at " + std::to_string(rate) + " records a second", deck,
                          labels);
        // On deck B from a second after its selection: within a frame (and the
        // block a label trails by) of its own frame.
        onNewDeck = offNewDeck = 0;
        double newDeckLag = 0.0, newDeckLead = 0.0;
        for (const auto& l : labels)
            if (! l.disturbed && l.played >= deck.selectAt + deck_script::selectSettle && l.played < seconds - 0.1)
            {
                const double off = std::floor(deck.positionAt(l.played) * fps) - static_cast<double>(l.count);
                newDeckLag = std::max(newDeckLag, off);
                newDeckLead = std::min(newDeckLead, off);
                offNewDeck += std::abs(off) > 1.0;
                ++onNewDeck;
            }
        std::printf("[ figures ] deck B selected %.1f ms after its time; from a second on, %d of %d labels more than a "
                    "frame from it (%.0f..%.0f frames behind)\n",
                    (select.doneAt - selectAt) * 1000, offNewDeck, onNewDeck, newDeckLead, newDeckLag);
        // Too few labels to judge deck A's stop or deck B: measured again,
        // with another stop and another deck change.
        if ((all.forwardChecked > static_cast<int>(fps * 2) && onNewDeck > static_cast<int>(fps))
            || ! measureAgain(run, std::to_string(all.forwardChecked) + " steady frames, "
                                       + std::to_string(onNewDeck) + " on deck B"))
            break;
    }
    EXPECT_GT(all.forwardChecked, static_cast<int>(fps * 2)) << "too disturbed to judge in " << mostRuns << " runs";
    EXPECT_GT(onNewDeck, static_cast<int>(fps)) << "too disturbed to judge deck B in " << mostRuns << " runs";
    EXPECT_EQ(all.stepsBack, 0);
    EXPECT_EQ(all.skips, 0);
    EXPECT_EQ(all.relocations, 0);
    EXPECT_EQ(all.standingOff, 0) << "worst " << all.worstStanding << " frames from the deck's own";
    EXPECT_EQ(all.standingMoves, 0);
    EXPECT_EQ(all.resumeOff, 0);
    EXPECT_EQ(all.badSteps, 0);
    // As with the pitched deck: a starved sender or viewer thread may push a
    // few labels past the bound on a loaded machine; a label that trails or
    // leads the deck shows in nearly all of them.
    EXPECT_LE(all.farOff, all.forwardChecked / 10) << "worst " << all.worst * 1000 << " ms from the deck";
    EXPECT_LE(offNewDeck, onNewDeck / 10);
}

INSTANTIATE_TEST_SUITE_P(Records, LtcThroughJackAtRate, ::testing::Values(60, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "At" + std::to_string(info.param) + "RecordsASecond";
                         });

// A deck playing at 60 records a second from a source whose records now and
// then tell nothing new: one record in five overtaken on its way (a position
// 50 ms behind the record before it), one in five delivered a second time 20
// to 40 ms later, or a source clock ticking at 59.5 Hz, which repeats a
// position every two seconds while the deck plays. LTC runs on by one, and
// Art-Net's frames and TCNet's layer time (read by the independent TCNet
// parser) never go back.
struct StraySource
{
    const char* name;
    std::vector<const char*> options;
    /** Records of the deck on the wire that are no news (not past the
        furthest before): at least this many in the run, or the source did
        not send what the row describes. */
    int strays;
    /** Long enough for several strays: a repeat every two seconds takes 16. */
    double seconds = 10.0;
};

void PrintTo(const StraySource& source, std::ostream* os) { *os << source.name; }

class LtcThroughJackFromAStraySource : public LtcThroughJack, public ::testing::WithParamInterface<StraySource>
{
};

TEST_P(LtcThroughJackFromAStraySource, EveryOutputRunsOnWithTheDeck)
{
    const auto& source = GetParam();
    const double seconds = source.seconds, from = 1.0, until = seconds - 0.1;
    networkOutputs = tcnetOutput = captureWire = true;
    deck_script::Script deck { source.name, 0.0, { { 1e9, 1.0 } }, seconds, 60.0 };
    deck.jitter = sourceLateness;
    deck.lateBy = starvedSource;
    juce::StringArray options { "--rate", "60" };
    for (const char* o : source.options)
        options.add(o);

    std::vector<Label> labels;
    deck_script::Verdict all;
    for (int run = 1;; ++run)
    {
        record(options, seconds, labels);
        ASSERT_FALSE(HasFatalFailure());
        all = judgeLabels(std::string("JACK ") + source.name, deck, labels);
        if (all.forwardChecked > static_cast<int>(fps * 2)
            || ! measureAgain(run, std::to_string(all.forwardChecked) + " steady frames"))
            break;
    }
    const auto shown = readWire();
    int strays = 0;
    double furthest = -1.0;
    for (const auto& [at, position] : shown.records[1])
    {
        strays += position <= furthest;
        furthest = std::max(furthest, position);
    }
    const int artnetBack = stepsBack(shown.artnet, from, until), tcnetBack = stepsBack(shown.tcnet, from, until);
    std::printf("[ figures ] %d records of the deck no news; Art-Net went back %d times in %zu packets, TCNet's layer 1 "
                "%d times in %zu\n",
                strays, artnetBack, shown.artnet.size(), tcnetBack, shown.tcnet.size());
    ASSERT_GE(strays, source.strays) << "the source sent fewer stray records than the row says";
    EXPECT_GT(all.forwardChecked, static_cast<int>(fps * 2)) << "too disturbed to judge in " << mostRuns << " runs";
    EXPECT_EQ(all.stepsBack, 0);
    EXPECT_EQ(all.skips, 0);
    EXPECT_EQ(all.badSteps, 0) << "LTC held a frame or skipped one while the deck played";
    // As with the pitched deck: a starved sender or viewer thread may push a
    // few labels past the bound on a loaded machine.
    EXPECT_LE(all.farOff, all.forwardChecked / 10) << "worst " << all.worst * 1000 << " ms from the deck";
    EXPECT_GT(shown.artnet.size(), static_cast<size_t>(seconds * fps / 2)) << "Art-Net sent too little";
    EXPECT_EQ(artnetBack, 0);
    EXPECT_TRUE(shown.tcnetRefused.isEmpty()) << shown.tcnetRefused;
    EXPECT_GT(shown.tcnet.size(), static_cast<size_t>(seconds * fps / 2)) << "TCNet sent too little";
    EXPECT_EQ(tcnetBack, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LtcThroughJackFromAStraySource,
    ::testing::Values(StraySource { "RecordsOutOfOrder", { "--out-of-order", "5:50" }, 60 },
                      StraySource { "LateCopies", { "--late-copies", "5:20:40" }, 60 },
                      StraySource { "SourceClockAt59Point5Hz", { "--clock-rate", "59.5" }, 6, 16.0 }),
    [](const ::testing::TestParamInfo<StraySource>& info) { return std::string(info.param.name); });

// A deck creeping at 1 % speed, its positions in whole milliseconds, at 60
// records a second: a new millisecond every 6 records, a new frame every 4
// seconds. No output shows a frame (TCNet: a millisecond) the deck has not
// reached, and none goes back.
TEST_F(LtcThroughJack, ADeckCreepingAtOnePercentHasNoOutputAheadOfIt)
{
    constexpr double speed = 0.01, start = 10.0, seconds = 10.0, from = 1.0, until = seconds - 0.1;
    networkOutputs = tcnetOutput = captureWire = true;
    const deck_script::Script deck { "creeping", start, { { 1e9, speed } }, seconds, 60.0 };
    // The deck's own frame at `at` (and its millisecond). The deck reaches a
    // new one exactly as a record is sent, and what the record moves is
    // stamped on another clock than the simulator's: a time up to 20 ms on
    // still counts as the deck's (at 1 %, a fifth of a millisecond).
    constexpr double stamps = 0.02;
    const auto deckFrame = [&](double at) { return static_cast<int64_t>(std::floor(deck.positionAt(at + stamps) * fps)); };
    const auto deckMs = [&](double at) { return static_cast<int64_t>(std::floor(deck.positionAt(at + stamps) * 1000.0)); };

    std::vector<Label> labels;
    int judged = 0, ltcAhead = 0, ltcBack = 0;
    int64_t mostAhead = 0;
    double firstAhead = -1.0;
    for (int run = 1;; ++run)
    {
        record({ "--rate", "60", "--speed", juce::String(speed), "--position-step", "1", "--start", juce::String(start) },
               seconds, labels);
        ASSERT_FALSE(HasFatalFailure());
        judged = ltcAhead = ltcBack = 0;
        mostAhead = 0;
        firstAhead = -1.0;
        int64_t previous = -1;
        for (const auto& l : labels)
        {
            if (l.disturbed || l.played < from || l.played >= until)
            {
                previous = -1;
                continue;
            }
            ++judged;
            ltcAhead += l.count > deckFrame(l.played);
            if (l.count > deckFrame(l.played) && firstAhead < 0.0)
                firstAhead = l.played;
            mostAhead = std::max(mostAhead, l.count - deckFrame(l.played));
            ltcBack += previous >= 0 && l.count < previous;
            previous = l.count;
        }
        std::printf("[ figures ] %d labels judged, %zu disturbances of the audio path, %zu of them xruns, %zu stretches "
                    "of late records and %zu waits of the viewer's reader\n",
                    judged, disturbances, xruns, lateStretches, heldUpReads);
        if (firstAhead >= 0.0)
            printLabelsNear(firstAhead, labels);
        if (judged > static_cast<int>(fps * 2) || ! measureAgain(run, std::to_string(judged) + " labels"))
            break;
    }
    const auto shown = readWire();
    const auto ahead = [&](const std::vector<WireTime>& times, const std::function<int64_t(double)>& own) {
        int n = 0;
        for (const auto& t : times)
            n += t.at >= from && t.at < until && t.value > own(t.at);
        return n;
    };
    const int artnetAhead = ahead(shown.artnet, deckFrame), tcnetAhead = ahead(shown.tcnet, deckMs);
    std::printf("[ figures ] LTC: %d of %d labels ahead of the deck (at most %lld frames), %d back; Art-Net: %d of %zu "
                "ahead, %d back; TCNet layer 1: %d of %zu ahead, %d back\n",
                ltcAhead, judged, static_cast<long long>(mostAhead), ltcBack, artnetAhead, shown.artnet.size(),
                stepsBack(shown.artnet, from, until), tcnetAhead, shown.tcnet.size(), stepsBack(shown.tcnet, from, until));
    EXPECT_GT(judged, static_cast<int>(fps * 2)) << "too disturbed to judge in " << mostRuns << " runs";
    EXPECT_EQ(ltcAhead, 0) << "LTC up to " << mostAhead << " frames ahead of the deck";
    EXPECT_EQ(ltcBack, 0);
    EXPECT_GT(shown.artnet.size(), 0u) << "Art-Net sent nothing";
    EXPECT_EQ(artnetAhead, 0);
    EXPECT_EQ(stepsBack(shown.artnet, from, until), 0);
    EXPECT_TRUE(shown.tcnetRefused.isEmpty()) << shown.tcnetRefused;
    EXPECT_GT(shown.tcnet.size(), 0u) << "TCNet sent nothing";
    EXPECT_EQ(tcnetAhead, 0);
    EXPECT_EQ(stepsBack(shown.tcnet, from, until), 0);
}
