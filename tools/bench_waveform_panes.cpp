// Measures what four deck panes cost while their long waveforms scroll at the
// refresh rate: frames per view, time per frame on the shared GL render
// thread, and the process's CPU use, with the off-screen snapshot on and off.
// Runs under the current X display (see scripts/with-display). The panes'
// scripting engine opens a socket, so it runs only in a private network
// namespace with nothing but loopback and re-runs itself through
// scripts/netns-run otherwise. With --write-file it only writes one cache
// file (for scripts that need test waveforms) and needs neither.
#include "app/MainLayout.h"
#include "cues/CueLoader.h"
#include "cues/ScriptingEngine.h"
#include "link/WaveformFile.h"
#include "settings/AppPaths.h"
#include "settings/SettingsFile.h"
#include "ToolSupport.h"
#include "views/DeckComponent.h"
#include "views/NoPaintLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// computeMainLayout is called with these sizes both for the pane bounds and for the pane size
// printed in each run's header.
constexpr int windowWidth = 1500, windowHeight = 1100; // the main window with four decks
// makeWaveform spreads the columns over this many seconds: 30000 columns over 300 s gives 100
// columns per second and a beat every 50 columns.
constexpr double trackSeconds = 300.0;

// Filled by parse; with both snapshot flags left true, main makes two measured runs, snapshot on
// first.
struct Options
{
    double seconds = 10.0;
    int columns = 30000;
    bool snapshotOn = true, snapshotOff = true;
    // Becomes PanesComponent's kick: a triggerRepaint on each view after every position write.
    bool triggerOnFeed = false;
    // Left as the default juce::File unless --write-file is given; main compares against
    // juce::File() to choose the write-only mode.
    juce::File writeFile;
    int seed = 1;
    juce::File netnsRun;
    bool inNamespace = false;
};

void usage()
{
    std::printf("bench_waveform_panes: four deck panes with long waveforms scrolling at 60 Hz\n"
                "  --seconds S        measured time per run, 1 to 120 (default 10)\n"
                "  --columns N        waveform columns per track (default 30000)\n"
                "  --snapshot MODE    on, off or both (default both)\n"
                "  --write-file PATH  only write one cache file of --columns columns and stop\n"
                "  --seed N           shape of the written waveform (default 1)\n"
                "  --trigger-on-feed  also ask each view for a frame right after its position\n"
                "                     is written, instead of leaving it to the view's own timer\n"
                "  --netns-run PATH   the namespace wrapper (default: scripts/netns-run above this tool)\n"
                "Needs DISPLAY; run it through scripts/with-display on a machine without one.\n");
}

// Returns false on --help, an unknown option, an option missing its value, or a value the
// std::sto* calls reject; main then prints usage and exits with 2.
bool parse(int argc, char** argv, Options& o)
{
    const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    o.netnsRun = tool_support::findNetnsRun();
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == tool_support::inNamespaceFlag) { o.inNamespace = true; continue; }
        if (a == "--trigger-on-feed") { o.triggerOnFeed = true; continue; }
        // The two value-less flags are handled above, so reaching here with no following argument
        // is a missing value.
        if (a == "--help" || a == "-h" || i + 1 >= argc) return false;
        const std::string v = argv[++i];
        try
        {
            // Out-of-range values are clamped, not rejected; columns is parsed as long long so a
            // huge value is clamped before the narrowing cast.
            if (a == "--seconds") o.seconds = std::clamp(std::stod(v), 1.0, 120.0);
            else if (a == "--columns") o.columns = static_cast<int>(std::clamp<long long>(std::stoll(v), 2, WaveformFile::maxColumns));
            else if (a == "--seed") o.seed = std::stoi(v);
            else if (a == "--write-file") o.writeFile = juce::File::getCurrentWorkingDirectory().getChildFile(v);
            else if (a == "--netns-run") o.netnsRun = juce::File::getCurrentWorkingDirectory().getChildFile(v);
            else if (a == "--snapshot")
            {
                // on gives snapshotOn true and snapshotOff false, off gives the reverse, and both
                // leaves the two true.
                if (v != "on" && v != "off" && v != "both") return false;
                o.snapshotOn = v != "off";
                o.snapshotOff = v != "on";
            }
            else return false;
        }
        catch (const std::exception&)
        {
            // std::stod, std::stoll and std::stoi throw invalid_argument or out_of_range on bad
            // input, which ends parsing as a usage error.
            return false;
        }
    }
    return true;
}

//==============================================================================
// A cache file that looks like music: a beat every half second with decaying
// peaks, a little noise, and colours that drift from section to section.

juce::MemoryBlock makeWaveform(int columns, int seed)
{
    // Rounded to whole columns: 30000 / 300 gives 100, while 2 columns gives 0, which the header
    // and beat then lift to at least 1 and 2.
    const int columnsPerSecond = static_cast<int>(std::lround(columns / trackSeconds));
    juce::MemoryOutputStream out;
    // header word 0, pairs per column, rate numerator and denominator, header word 4, column count
    for (int v : { 0, 1, std::max(1, columnsPerSecond), 1, 0, columns })
        out.writeInt(v);
    // Seeded, so a given seed always yields the same bytes; main uses seeds 1 to 4, one per deck.
    juce::Random random(seed);
    // Half a second of columns, at least 2 so the phase below is always defined.
    const int beat = std::max(2, columnsPerSecond / 2);
    std::vector<int> level(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i)
    {
        // Runs from 0 up to just under 1 within each beat.
        const double phase = (i % beat) / double(beat);
        // Section gain between 0.4 and 1.0, changing slowly: one full swing every 2π / 0.0007,
        // about 8976 columns.
        const double section = 0.7 + 0.3 * std::sin(i * 0.0007 + seed);
        // At phase 0 the peak is section × 125, at phase 0.5 it is about section × 42.9, and the
        // last factor adds 0 to 15 % noise downwards.
        const double v = section * (30.0 + 95.0 * std::exp(-4.0 * phase)) * (0.85 + 0.15 * random.nextDouble());
        // Kept to 1..127 so that both -l and l × 4 / 5 fit in a signed byte.
        level[static_cast<size_t>(i)] = std::clamp(static_cast<int>(v), 1, 127);
    }
    for (int i = 0; i < columns; ++i)
    {
        const int l = level[static_cast<size_t>(i)];
        // One pair of signed bytes per column, matching the one pair per column in the header: l =
        // 100 writes -100 then 80.
        out.writeByte(static_cast<char>(-l));
        out.writeByte(static_cast<char>(l * 4 / 5));
    }
    // The colour section: tag, column count, then three bytes (red, green, blue) per column.
    out.write("CLRS", 4);
    out.writeInt(columns);
    for (int i = 0; i < columns; ++i)
    {
        // Seed shifts the hue so the four decks differ; for seed 1 the value stays between 0.38
        // and 0.88 before fmod.
        const float hue = std::fmod(0.55f + 0.08f * seed + 0.25f * std::sin(i * 0.0011f + seed), 1.0f);
        // Brightness rises with level, from about 0.553 at level 1 to about 0.973 at level 127.
        const auto c = juce::Colour::fromHSV(hue, 0.7f, 0.55f + level[static_cast<size_t>(i)] / 300.0f, 1.0f);
        out.writeByte(static_cast<char>(c.getRed()));
        out.writeByte(static_cast<char>(c.getGreen()));
        out.writeByte(static_cast<char>(c.getBlue()));
    }
    return out.getMemoryBlock();
}

//==============================================================================
// Timing of one view's frames.

/** Stands between a view's GL context and the view, timing each frame. The
    frame is finished (glFinish) inside the timing so that software
    rasterisation, which would otherwise run in the buffer swap, counts in the
    frame that caused it. Render thread, apart from install (message thread,
    before the view is shown) and the results (after the view is gone). */
class FrameProbe final : public juce::OpenGLRenderer
{
public:
    // draw is drawn − start, and the whole frame including glFinish is finished − start.
    struct Sample
    {
        int64_t start, drawn, finished; // steady-clock nanoseconds
    };

    // samples is sized once here so the render thread never reallocates; frames beyond capacity
    // are simply not recorded.
    FrameProbe(WaveformComponent& viewToTime, size_t capacity)
        // The view is its context's renderer through a private base; an
        // explicit conversion to an inaccessible base is still well defined.
        : view(viewToTime), target((juce::OpenGLRenderer*) &viewToTime), samples(capacity)
    {
    }

    // JUCE takes a new renderer only while the context is detached, so the order is detach,
    // setRenderer, attachTo; reattaching creates a fresh context, whose creation callback reaches
    // this probe and then the view.
    void install()
    {
        view.openGLContext.detach();
        view.openGLContext.setRenderer(this);
        view.openGLContext.attachTo(view);
    }

    // The name is written here on the render thread and read by renderer() on the message thread,
    // hence the lock.
    void newOpenGLContextCreated() override
    {
        {
            std::lock_guard<std::mutex> lock(rendererLock);
            if (const auto* name = juce::gl::glGetString(juce::gl::GL_RENDERER))
                rendererName = reinterpret_cast<const char*>(name);
        }
        // Forwarded so the view still sets up its own GL state on the new context.
        target->newOpenGLContextCreated();
    }

    void renderOpenGL() override
    {
        const auto start = now();
        target->renderOpenGL();
        const auto drawn = now();
        juce::gl::glFinish();
        const auto finished = now();
        // Counted whether or not recording is on; runOnce waits for this to pass zero on every
        // view before measuring.
        ++frames;
        const auto n = count.load(std::memory_order_relaxed);
        // Only the render thread writes samples; the release store of count lets a reader that
        // loads count see the sample it covers.
        if (recording.load(std::memory_order_acquire) && n < samples.size())
        {
            samples[n] = { start, drawn, finished };
            count.store(n + 1, std::memory_order_release);
        }
    }

    void openGLContextClosing() override { target->openGLContextClosing(); }

    // Shared time base for the samples and for runOnce's start, so frame starts can be placed in
    // 1/60 s slots.
    static int64_t now() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }

    // Empty until a context has been created.
    std::string renderer()
    {
        std::lock_guard<std::mutex> lock(rendererLock);
        return rendererName;
    }

    WaveformComponent& view;
    // The view's own renderer interface, which every callback is passed on to.
    juce::OpenGLRenderer* const target;
    std::vector<Sample> samples;
    std::atomic<size_t> count { 0 };
    std::atomic<bool> recording { false };
    std::atomic<int> frames { 0 };

private:
    std::mutex rendererLock;
    std::string rendererName;
};

//==============================================================================
// The window: four panes where the main window puts them, fed at the main
// window's refresh period the way its refresh feeds them.

class PanesComponent final : public juce::Component, private juce::Timer
{
public:
    // Four DeckComponents sharing one set of loaders, engine and settings, placed where
    // computeMainLayout puts the four decks; each gets wire number i + 1, and the third argument
    // is true for decks B and D.
    PanesComponent(TCOffsetLoader& offsets, CueLoader& cues, ScriptingEngine& engine, Settings& settings, bool snapshot,
                   bool triggerOnFeed)
        : kick(triggerOnFeed)
    {
        static constexpr std::array<const char*, 4> names { "Deck A", "Deck B", "Deck C", "Deck D" };
        const auto layout = computeMainLayout(windowWidth, windowHeight, true);
        for (size_t i = 0; i < panes.size(); ++i)
        {
            auto pane = std::make_unique<DeckComponent>(names[i], static_cast<unsigned char>(i + 1), i % 2 == 1,
                                                        offsets, cues, engine, settings);
            pane->setLookAndFeel(&NoPaintLookAndFeel::getInstance());
            pane->fps = settings.fps;
            // The only difference between the two measured runs.
            pane->waveform.snapshotEnabled.store(snapshot);
            // Same titles main uses to name the cache files, so each pane's waveform comes from
            // the file written with seed i + 1.
            pane->setTrackName("Bench Track " + juce::String(int(i) + 1), true);
            pane->artistLabel.setText("Bench", juce::dontSendNotification);
            pane->albumLabel.setText("Panes", juce::dontSendNotification);
            pane->setBounds(layout.decks[i]);
            addAndMakeVisible(*pane);
            panes[i] = std::move(pane);
        }
        setSize(windowWidth, windowHeight);
    }

    // The timer is stopped first so no callback touches panes during teardown; each look and feel
    // is cleared before the panes go.
    ~PanesComponent() override
    {
        stopTimer();
        for (auto& p : panes)
            p->setLookAndFeel(nullptr);
    }

    // 16 ms asks for about 62.5 updates per second; runOnce reports the rate actually reached from
    // ticks.
    void start()
    {
        started = Clock::now();
        startTimer(16);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff282828)); }

    std::array<std::unique_ptr<DeckComponent>, 4> panes;
    // Read by runOnce before and after the measured time to give position updates per second.
    int ticks = 0;

private:
    void timerCallback() override
    {
        ++ticks;
        // Positions follow elapsed time rather than tick count, so late ticks do not slow the
        // scroll.
        const double t = std::chrono::duration<double>(Clock::now() - started).count();
        for (size_t i = 0; i < panes.size(); ++i)
        {
            auto& pane = *panes[i];
            // Decks start 40 s apart, A at 20 s and D at 140 s, all inside the 300 s track.
            const double position = 20.0 + 40.0 * double(i) + t;
            pane.setTimeCode(position, 0.0f);
            if (kick)
                pane.waveform.openGLContext.triggerRepaint();
            // Two beats a second, numbered 1 to 4: position 20.7 gives floor(41.4) = 41, 41 % 4 =
            // 1, beat 2.
            const int beat = static_cast<int>(std::floor(position * 2.0)) % 4 + 1;
            // Repainted only when the beat changes, not on every tick.
            if (pane.beatCounter.beat != beat)
            {
                pane.beatCounter.beat = beat;
                pane.beatCounter.repaint();
            }
            pane.beatPosition = position;
            pane.setBPM(120.0);
        }
    }

    const bool kick;
    Clock::time_point started;
};

class BenchWindow final : public juce::DocumentWindow
{
public:
    explicit BenchWindow(PanesComponent* content)
        : DocumentWindow("Waveform pane benchmark", juce::Colour(0xff282828), DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar(true);
        // The window owns the content, so resetting the window deletes the panes and their views.
        setContentOwned(content, true);
    }
    // Empty, so the close button does nothing; each run ends on its own.
    void closeButtonPressed() override {}
};

//==============================================================================
// Figures.

struct Stats
{
    double mean = 0.0, p99 = 0.0, max = 0.0;
};

// Taken by value because nth_element reorders it; an empty vector gives all zeros.
Stats statsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    double sum = 0.0;
    for (double x : v)
        sum += x;
    s.mean = sum / double(v.size());
    // Index of the 99th percentile: 100 values give index 98, 1000 give 989, a single value gives
    // 0.
    const auto k = static_cast<size_t>(std::ceil(0.99 * double(v.size()))) - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    s.p99 = v[k];
    s.max = *std::max_element(v.begin(), v.end());
    return s;
}

// User plus system time of the whole process, all threads, including the render thread.
double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) + (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) * 1e-6;
}

void pump(double seconds)
{
    // Runs the message loop, where the timer and window events are handled, for the given time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(static_cast<int>(seconds * 1000.0));
}

// Polls every 5 ms, and checks once more at the end so a condition met at the deadline still
// counts.
bool pumpUntil(const std::function<bool()>& done, double seconds)
{
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done() && Clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return done();
}

// Builds the panes, replaces each view's renderer with a probe, waits for rendering, measures for
// o.seconds and prints the figures; false when a waveform is not loaded or the views never render.
bool runOnce(const Options& o, bool snapshot, TCOffsetLoader& offsets, CueLoader& cues, ScriptingEngine& engine,
             Settings& settings)
{
    std::printf("\n== snapshot %s%s: 4 panes of %dx%d, %d columns per track, %.0f s ==\n", snapshot ? "on" : "off",
                o.triggerOnFeed ? ", frame asked on every position write" : "",
                computeMainLayout(windowWidth, windowHeight, true).decks[0].getWidth(),
                computeMainLayout(windowWidth, windowHeight, true).decks[0].getHeight(), o.columns, o.seconds);

    // Raw pointer because BenchWindow takes ownership; on the early return below there is no
    // window yet, so it is deleted directly.
    auto* content = new PanesComponent(offsets, cues, engine, settings, snapshot, o.triggerOnFeed);
    std::vector<std::unique_ptr<FrameProbe>> probes;
    // 400 frames per second of run plus 1000 spare: 10 s gives 5000 samples per view.
    const auto capacity = static_cast<size_t>(o.seconds * 400.0) + 1000;
    for (auto& pane : content->panes)
    {
        // The pane must have loaded its waveform from the cache files main wrote by the time it is
        // constructed.
        if (!pane->waveform.isLoaded())
        {
            std::fprintf(stderr, "a bench waveform did not load\n");
            delete content;
            return false;
        }
        probes.push_back(std::make_unique<FrameProbe>(pane->waveform, capacity));
        probes.back()->install();
    }

    auto window = std::make_unique<BenchWindow>(content);
    window->setTopLeftPosition(20, 20);
    window->setVisible(true);
    content->start();

    // Waits until every view has produced at least one frame, for at most 10 s.
    const bool running = pumpUntil([&] {
        return std::all_of(probes.begin(), probes.end(), [](const auto& p) { return p->frames.load() > 0; });
    }, 10.0);
    if (!running)
    {
        std::fprintf(stderr, "the GL views did not start rendering within 10 s\n");
        window.reset();
        return false;
    }
    pump(1.0); // past the first uploads and the window manager's first moves

    const int ticks0 = content->ticks;
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    // On the probes' clock, so the frame starts below can be placed in slots counted from here.
    const int64_t start = FrameProbe::now();
    for (auto& p : probes)
        p->recording = true;
    pump(o.seconds);
    for (auto& p : probes)
        p->recording = false;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    const int ticks = content->ticks - ticks0;

    const auto rendererName = probes.front()->renderer();
    window.reset(); // closes the contexts: the probes are no longer called

    std::printf("GL renderer: %s; position updates: %.1f per second\n", rendererName.c_str(), ticks / wall);
    std::printf("%-6s %8s | %-25s | %-25s | %-25s\n", "view", "frames/s", "draw call ms mean/p99/max",
                "frame ms mean/p99/max", "interval ms mean/p99/max");

    // One 1/60 s slot, about 16.67 ms in nanoseconds.
    constexpr double slot = 1e9 / 60.0;
    // Enough slots to cover the measured time plus one: 10 s gives 601; each gets the frame time
    // of every view whose frame started in it.
    std::vector<double> perSlot(static_cast<size_t>(std::ceil(wall * 1e9 / slot)) + 1, 0.0);
    double busy = 0.0;
    static constexpr std::array<const char*, 4> names { "Deck A", "Deck B", "Deck C", "Deck D" };
    for (size_t v = 0; v < probes.size(); ++v)
    {
        const auto& p = *probes[v];
        const size_t n = p.count.load();
        std::vector<double> draw, frame, interval;
        for (size_t k = 0; k < n; ++k)
        {
            const auto& s = p.samples[k];
            draw.push_back(double(s.drawn - s.start) * 1e-6);
            frame.push_back(double(s.finished - s.start) * 1e-6);
            // Intervals between one view's successive frame starts, one fewer than its frames.
            if (k > 0)
                interval.push_back(double(s.start - p.samples[k - 1].start) * 1e-6);
            // Total frame time of all views; the views share one render thread, so this over the
            // wall time is that thread's busy share.
            busy += double(s.finished - s.start);
            // Starts before start go to the first slot and those past the end to the last.
            const auto index = std::min(perSlot.size() - 1, static_cast<size_t>(std::max<int64_t>(0, s.start - start) / slot));
            perSlot[index] += double(s.finished - s.start) * 1e-6;
        }
        const auto d = statsOf(draw), f = statsOf(frame), i = statsOf(interval);
        std::printf("%-6s %8.1f | %7.3f %7.3f %7.3f   | %7.3f %7.3f %7.3f   | %7.2f %7.2f %7.2f\n", names[v],
                    double(n) / wall, d.mean, d.p99, d.max, f.mean, f.p99, f.max, i.mean, i.p99, i.max);
    }
    // Includes empty slots, so the mean is the total frame time divided by the number of slots.
    const auto s = statsOf(perSlot);
    std::printf("render thread, four views per 1/60 s: mean %.3f ms, p99 %.3f ms, max %.3f ms (busy %.1f %%)\n", s.mean,
                s.p99, s.max, 100.0 * busy * 1e-9 / wall);
    // Percent of one core, so several busy threads can push it past 100.
    std::printf("process CPU: %.1f %% of one core (%.2f s user+sys in %.2f s, %ld cores)\n", 100.0 * cpu / wall, cpu,
                wall, sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
    return true;
}

// A factory that builds no application object; main installs it as createInstance only so JUCE
// treats the process as a standalone app.
juce::JUCEApplicationBase* noApplication() { return nullptr; }
} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
    {
        usage();
        return 2;
    }

    // Write-only mode: one file, with no DISPLAY and no namespace needed.
    if (o.writeFile != juce::File())
    {
        const auto block = makeWaveform(o.columns, o.seed);
        // createDirectory also succeeds when the folder already exists.
        if (!o.writeFile.getParentDirectory().createDirectory() || !o.writeFile.replaceWithData(block.getData(), block.getSize()))
        {
            std::fprintf(stderr, "cannot write %s\n", o.writeFile.getFullPathName().toRawUTF8());
            return 1;
        }
        return 0;
    }

    if (std::getenv("DISPLAY") == nullptr)
    {
        std::fprintf(stderr, "no DISPLAY: run it through scripts/with-display\n");
        return 2;
    }
    if (!tool_support::ensurePrivateNetwork(o.inNamespace, o.netnsRun, argc, argv))
        return 3;

    tool_support::ScratchHome home;
    // As in the app: JUCE sets up threaded Xlib and its X error handlers only
    // for a standalone application, and the GL render thread needs both.
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI gui;

    // One file per deck, seeds 1 to 4, named from the titles PanesComponent gives its panes.
    AppPaths::cacheFolder().createDirectory();
    for (int i = 1; i <= 4; ++i)
    {
        const auto block = makeWaveform(o.columns, i);
        const auto file = AppPaths::cacheFolder().getChildFile(WaveformFile::fileNameForTitle("Bench Track " + juce::String(i)));
        if (!file.replaceWithData(block.getData(), block.getSize()))
        {
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    // This block ends before gui is destroyed, so the engine, loaders and settings go while JUCE
    // is still initialised.
    bool ok = true;
    {
        Settings settings = SettingsFile::defaults();
        // Four decks, as the layout used for the panes expects.
        settings.fourDecks = true;
        TCOffsetLoader offsets;
        CueLoader cues;
        ScriptingEngine::Options engineOptions;
        // Extensions are not loaded and the engine's log output is discarded.
        engineOptions.loadExtensions = false;
        engineOptions.log = [](const std::string&) {};
        ScriptingEngine engine(engineOptions);

        if (o.snapshotOn)
            ok = runOnce(o, true, offsets, cues, engine, settings) && ok;
        if (o.snapshotOff)
            ok = runOnce(o, false, offsets, cues, engine, settings) && ok;
    }
    return ok ? 0 : 1;
}
