// A stand-in deck-data source: sends control, metadata, events, a chunked file
// and moving deck positions to a viewer, for integration tests and for trying
// the app without DJ software. Runs for a bounded time.
#include "link/DeckData.h"
#include "link/FileTransfer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
void usage()
{
    std::printf(
        "deck_source_sim: sends deck data to a viewer\n"
        "  --host ADDR        destination address (default 127.0.0.1)\n"
        "  --port N           destination port (default 3650)\n"
        "  --bind ADDR        local address to send from (default any)\n"
        "  --duration SEC     how long deck updates run, at most 600 (default 2)\n"
        "  --rate N           deck updates per second and deck, 1 to 1000 (default 50)\n"
        "  --bpm X            tempo of every deck (default 120)\n"
        "  --pitch PERCENT    every deck plays this much fast (negative: slow); positions\n"
        "                     advance at 1 + PERCENT/100 seconds per second (default 0)\n"
        "  --speed X          every deck's positions advance X seconds per second, -4 to\n"
        "                     4 (a deck creeping, standing or running backwards); in\n"
        "                     place of --pitch\n"
        "  --start SEC        position of the first deck at the start; deck d starts\n"
        "                     10 d seconds further on (default 0)\n"
        "  --loop FROM:TO     a deck whose position reaches TO seconds goes on from FROM,\n"
        "                     over and over (a loop the DJ set)\n"
        "  --clock-rate HZ    the source reads its decks' positions off a clock ticking\n"
        "                     HZ times a second, whatever its record rate: a record\n"
        "                     carries the position at the clock's last tick (a clock a\n"
        "                     little slower than the records repeats a position now and\n"
        "                     then while the deck plays)\n"
        "  --position-step MS positions in whole multiples of MS milliseconds, rounded\n"
        "                     down, as a source that reports them so\n"
        "  --pause AT:SEC     every deck stands still from AT seconds into the run for\n"
        "                     SEC seconds, then plays on; records keep coming (may repeat)\n"
        "  --brake AT:SEC:STAND\n"
        "                     every deck brakes linearly from its speed to a stand over\n"
        "                     SEC seconds from AT seconds into the run, stands STAND\n"
        "                     seconds, then plays on (may repeat)\n"
        "  --jump-back AT:SEC every deck jumps SEC seconds back at AT seconds into the run\n"
        "                     (a loop or a cue jump), then plays on (may repeat)\n"
        "  --out-of-order N:MS one record in N of each deck carries a position MS\n"
        "                     milliseconds behind the record before it, as a record\n"
        "                     overtaken on its way does\n"
        "  --late-copies N:MIN:MAX\n"
        "                     one record in N of each deck goes out a second time, the\n"
        "                     same bytes MIN to MAX milliseconds later (a datagram the\n"
        "                     network delivers twice); the delays are the same every run,\n"
        "                     and a copy due with another waits for the next record\n"
        "  --quiet-deck N:AT  the deck with wire number N sends no more records from AT\n"
        "                     seconds into the run, as a source that has lost it; the\n"
        "                     other decks go on (may repeat)\n"
        "  --report-late MS   at the end, list the stretches of the run (seconds from its\n"
        "                     start, until the last late record went) in which deck\n"
        "                     records went out more than MS milliseconds late\n"
        "  --decks N          number of decks, 1 to 8 (default 2)\n"
        "  --first-deck N     wire number of the first deck (default 1)\n"
        "  --title TEXT       track title; deck d gets \"TEXT d\" (default Track)\n"
        "  --app-state TEXT   application state in the control record (default Playing)\n"
        "  --event NAME:VAL   send an event (may repeat)\n"
        "  --file PATH        send this file in chunks\n"
        "  --file-id ID       transfer id of the file (default its name)\n"
        "  --chunk N          payload bytes per chunk, 1 to 8147 (default 1024)\n"
        "  --shuffle          send the chunks in random order\n");
}

/** A stop of every deck: a linear brake over `brake` seconds (0: at once),
    then a stand of `stand` seconds. */
struct Stop
{
    double at, brake, stand;

    /** Seconds of play that the decks have missed through this stop by `t`
        seconds into the run. */
    double missedBy(double t) const
    {
        const double into = t - at;
        if (into <= 0.0)
            return 0.0;
        // Slowing linearly, the deck covers 1 - x / (2 brake) of the x seconds braked.
        const double braked = std::min(into, brake);
        const double missed = brake > 0.0 ? braked * braked / (2.0 * brake) : 0.0;
        return missed + std::clamp(into - brake, 0.0, stand);
    }
};

/** "A:B[:C...]": exactly `count` numbers. */
bool parseNumbers(const std::string& text, size_t count, std::vector<double>& out)
{
    out.clear();
    for (size_t from = 0;;)
    {
        const size_t colon = text.find(':', from);
        out.push_back(std::stod(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from)));
        if (colon == std::string::npos)
            return out.size() == count;
        from = colon + 1;
    }
}

struct Options
{
    juce::String host = "127.0.0.1";
    int port = 3650;
    juce::String bindAddress;
    double duration = 2.0;
    int rate = 50;
    double bpm = 120.0;
    double pitch = 0.0;
    int decks = 2;
    int firstDeck = 1;
    std::string title = "Track";
    std::string appState = "Playing";
    std::vector<std::pair<std::string, int>> events;
    std::vector<Stop> stops;
    std::vector<std::pair<int, double>> quietDecks; // wire number, from when
    std::vector<std::pair<double, double>> jumpsBack; // when, how far
    int outOfOrderEvery = 0; // 0: every record in order
    double outOfOrderBehind = 0.0; // seconds
    int lateCopyEvery = 0; // 0: no record sent twice
    double lateCopyFirst = 0.0, lateCopyLast = 0.0; // seconds
    std::optional<double> speed; // none: from the pitch
    double start = 0.0;
    double loopFrom = 0.0, loopTo = 0.0; // a loop where loopTo > loopFrom
    double clockRate = 0.0; // 0: each record reads the decks anew
    double positionStep = 0.0; // seconds; 0: positions as they are
    double reportLate = -1.0; // milliseconds; negative: no report
    juce::String file;
    std::string fileId;
    int chunk = 1024;
    bool shuffle = false;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--shuffle") { o.shuffle = true; continue; }
        if (a == "--help" || a == "-h") return false;
        if (i + 1 >= argc) { std::fprintf(stderr, "missing value for %s\n", a.c_str()); return false; }
        const std::string v = argv[++i];
        if (a == "--host") o.host = v;
        else if (a == "--port") o.port = std::stoi(v);
        else if (a == "--bind") o.bindAddress = v;
        else if (a == "--duration") o.duration = std::stod(v);
        else if (a == "--rate") o.rate = std::stoi(v);
        else if (a == "--bpm") o.bpm = std::stod(v);
        else if (a == "--pitch") o.pitch = std::stod(v);
        else if (a == "--decks") o.decks = std::stoi(v);
        else if (a == "--first-deck") o.firstDeck = std::stoi(v);
        else if (a == "--title") o.title = v;
        else if (a == "--app-state") o.appState = v;
        else if (a == "--file") o.file = v;
        else if (a == "--file-id") o.fileId = v;
        else if (a == "--chunk") o.chunk = std::stoi(v);
        else if (a == "--report-late") o.reportLate = std::max(0.0, std::stod(v));
        else if (a == "--speed") o.speed = std::clamp(std::stod(v), -4.0, 4.0);
        else if (a == "--start") o.start = std::stod(v);
        else if (a == "--clock-rate") o.clockRate = std::clamp(std::stod(v), 0.0, 1000.0);
        else if (a == "--position-step") o.positionStep = std::clamp(std::stod(v), 0.0, 1000.0) / 1000.0;
        else if (a == "--late-copies")
        {
            std::vector<double> n;
            if (!parseNumbers(v, 3, n))
            {
                std::fprintf(stderr, "--late-copies wants N:MIN:MAX\n");
                return false;
            }
            o.lateCopyEvery = std::max(0, static_cast<int>(n[0]));
            o.lateCopyFirst = std::clamp(n[1], 0.0, 10000.0) / 1000.0;
            o.lateCopyLast = std::clamp(n[2], n[1], 10000.0) / 1000.0;
        }
        else if (a == "--loop")
        {
            std::vector<double> n;
            if (!parseNumbers(v, 2, n) || n[1] <= n[0])
            {
                std::fprintf(stderr, "--loop wants FROM:TO, FROM before TO\n");
                return false;
            }
            o.loopFrom = n[0];
            o.loopTo = n[1];
        }
        else if (a == "--pause" || a == "--brake")
        {
            // A pause is a stop without braking.
            const bool brake = a == "--brake";
            std::vector<double> n;
            if (!parseNumbers(v, brake ? 3 : 2, n))
            {
                std::fprintf(stderr, "%s wants %s\n", a.c_str(), brake ? "AT:SECONDS:STAND" : "AT:SECONDS");
                return false;
            }
            o.stops.push_back({ n[0], brake ? std::max(0.0, n[1]) : 0.0, std::max(0.0, n.back()) });
        }
        else if (a == "--jump-back" || a == "--out-of-order")
        {
            std::vector<double> n;
            if (!parseNumbers(v, 2, n))
            {
                std::fprintf(stderr, "%s wants %s\n", a.c_str(), a == "--jump-back" ? "AT:SEC" : "N:MS");
                return false;
            }
            if (a == "--jump-back")
                o.jumpsBack.emplace_back(n[0], n[1]);
            else
            {
                o.outOfOrderEvery = std::max(0, static_cast<int>(n[0]));
                o.outOfOrderBehind = n[1] / 1000.0;
            }
        }
        else if (a == "--quiet-deck")
        {
            std::vector<double> n;
            if (!parseNumbers(v, 2, n))
            {
                std::fprintf(stderr, "--quiet-deck wants N:AT\n");
                return false;
            }
            o.quietDecks.emplace_back(static_cast<int>(n[0]), n[1]);
        }
        else if (a == "--event")
        {
            const auto colon = v.rfind(':');
            if (colon == std::string::npos) { std::fprintf(stderr, "--event wants NAME:VALUE\n"); return false; }
            o.events.emplace_back(v.substr(0, colon), std::stoi(v.substr(colon + 1)));
        }
        else { std::fprintf(stderr, "unknown option %s\n", a.c_str()); return false; }
    }
    o.duration = std::clamp(o.duration, 0.0, 600.0);
    o.rate = std::clamp(o.rate, 1, 1000);
    o.decks = std::clamp(o.decks, 1, 8);
    o.pitch = std::clamp(o.pitch, -50.0, 50.0);
    o.chunk = std::clamp(o.chunk, 1, static_cast<int>(maxDatagramSize - fileChunkHeaderSize));
    return o.port > 0 && o.port < 65536;
}

// Positions a step's rounding puts a hair short of a boundary count as on it.
constexpr double nudge = 1e-9;

/** Seconds of the deck's own time every deck has played by `t` seconds into
    the run: the run's time at the source clock's last tick, less what the
    stops missed by then, at the decks' speed, less the jumps back so far. */
double playedBy(const Options& o, double speed, double t)
{
    const double read = o.clockRate > 0.0 ? std::floor(t * o.clockRate + nudge) / o.clockRate : t;
    double playing = read;
    for (const auto& stop : o.stops)
        playing -= stop.missedBy(read);
    double played = playing * speed;
    for (const auto& [at, back] : o.jumpsBack)
        if (read >= at)
            played -= back;
    return played;
}

/** Where a deck that started at `from` is once it has played `played`
    seconds: round its loop, where it has one to come to, in the source's
    steps. */
double positionAfter(const Options& o, double from, double played)
{
    double p = from + played;
    if (o.loopTo > o.loopFrom && from < o.loopTo && p >= o.loopTo - nudge)
        p = o.loopFrom + std::fmod(p - o.loopTo + nudge, o.loopTo - o.loopFrom);
    if (o.positionStep > 0.0)
        p = std::floor(p / o.positionStep + nudge) * o.positionStep;
    return p;
}
/** The socket to the viewer; counts the datagrams that went out whole. */
class Sender
{
public:
    explicit Sender(const Options& options) : o(options) {}

    bool bind() { return sock.bindToPort(0, o.bindAddress); }

    void send(const std::vector<uint8_t>& d)
    {
        if (sock.write(o.host, o.port, d.data(), static_cast<int>(d.size())) == static_cast<int>(d.size()))
            ++sent;
    }

    long count() const { return sent; }

private:
    const Options& o;
    juce::DatagramSocket sock { true };
    long sent = 0;
};

constexpr double trackLength = 300.0;

/** The control record, each deck's track and the events asked for. */
void sendSetup(const Options& o, Sender& out)
{
    Control control;
    control.UpfaderA = 1.0;
    control.UpfaderB = 0.8;
    control.Crossfader = 0.5;
    control.Active = 1;
    control.AppState = o.appState;
    out.send(encodeDatagram(control));

    for (int d = 0; d < o.decks; ++d)
    {
        Meta m;
        m.Deck = o.firstDeck + d;
        m.Title = o.title + " " + std::to_string(d + 1);
        m.Artist = "Artist " + std::to_string(d + 1);
        m.Album = "Album";
        m.FilePath = "/music/" + m.Title + ".wav";
        out.send(encodeDatagram(m));
    }

    for (const auto& [name, value] : o.events)
    {
        DeckEvent e;
        e.Event = name;
        e.Value = static_cast<uint8_t>(std::clamp(value, 0, 255));
        out.send(encodeDatagram(e));
    }
}

/** The file asked for, in chunks; false when it cannot be read. */
bool sendFile(const Options& o, Sender& out)
{
    juce::MemoryBlock content;
    const juce::File f = juce::File::getCurrentWorkingDirectory().getChildFile(o.file);
    if (!f.loadFileAsData(content))
    {
        std::fprintf(stderr, "cannot read %s\n", f.getFullPathName().toRawUTF8());
        return false;
    }
    const std::string id = o.fileId.empty() ? f.getFileName().toStdString() : o.fileId;
    const size_t total = content.getSize();
    const size_t step = static_cast<size_t>(o.chunk);
    std::vector<uint32_t> order;
    for (size_t off = 0, index = 0; off < total || (total == 0 && index == 0); off += step, ++index)
        order.push_back(static_cast<uint32_t>(index));
    if (o.shuffle)
        std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    for (const auto index : order)
    {
        const size_t off = static_cast<size_t>(index) * step;
        const size_t n = std::min(step, total - off);
        out.send(buildFileChunk(id, total, index, static_cast<const char*>(content.getData()) + off, n));
        // Pace the burst so a small receive buffer keeps up.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

/** The decks' records over the run, one update of every deck per period. */
class DeckPlayer
{
public:
    using Clock = std::chrono::steady_clock;

    DeckPlayer(const Options& options, Sender& sender)
        : o(options), out(sender), speed(o.speed.value_or(1.0 + o.pitch / 100.0)),
          previous(static_cast<size_t>(o.decks), 0.0)
    {
    }

    void run()
    {
        start = Clock::now();
        // A listener that compares with the deck's own timeline takes it from here:
        // deck d is at start + 10 d + speed * (steady-clock seconds - this - play
        // missed in pauses and braking) seconds, less the jumps back, round its loop.
        std::printf("started at %.6f steady-clock seconds\n",
                    std::chrono::duration<double>(start.time_since_epoch()).count());
        std::fflush(stdout);
        const auto period = std::chrono::duration<double>(1.0 / o.rate);
        auto next = start;
        // The position steps one period per update, not with the clock: a sender
        // that is descheduled for a while catches up without skipping positions,
        // as a player's own position does not jump when its network lags.
        for (long step = 0; static_cast<double>(step) / o.rate < o.duration; ++step)
        {
            const double t = static_cast<double>(step) / o.rate;
            noteLateness(t);
            for (int d = 0; d < o.decks; ++d)
                if (!quietAt(d, t))
                    sendRecord(d, step, t);
            next += std::chrono::duration_cast<Clock::duration>(period);
            sendCopyDueBy(next);
            std::this_thread::sleep_until(next);
        }
        while (!copies.empty())
            sendCopyDueBy(Clock::time_point::max());
    }

    /** The stretches of late records, as --report-late asks. */
    void reportLate() const
    {
        std::printf("late:");
        for (const auto& [from, to] : late)
            std::printf(" %.3f-%.3f", from, to);
        std::printf("\n");
    }

private:
    /** The record of deck `d` due `t` seconds into the run, as its `step`th. */
    void sendRecord(int d, long step, double t)
    {
        const double played = playedBy(o, speed, t);
        const double beats = played * o.bpm / 60.0;
        Deck k;
        k.Deck = o.firstDeck + d;
        k.Position = positionAfter(o, o.start + 10.0 * d, played);
        // Overtaken on its way: it carries the position of the record sent before it, less MS.
        if (o.outOfOrderEvery > 0 && step % o.outOfOrderEvery == o.outOfOrderEvery - 1)
            k.Position = previous[static_cast<size_t>(d)] - o.outOfOrderBehind;
        else
            previous[static_cast<size_t>(d)] = k.Position;
        k.Position2 = beats * 60.0 / std::max(o.bpm, 1.0);
        k.Length = trackLength;
        k.NormalizedPosition = k.Position / trackLength;
        k.BPM = o.bpm * speed;
        k.Pitch = (speed - 1.0) * 100.0;
        k.Beat = static_cast<int32_t>(static_cast<long>(std::floor(beats)) % 4) + 1;
        const auto bytes = encodeDatagram(k);
        out.send(bytes);
        if (o.lateCopyEvery > 0 && step % o.lateCopyEvery == 0)
            copyLater(bytes);
    }

    bool quietAt(int d, double t) const
    {
        const int wire = o.firstDeck + d;
        return std::any_of(o.quietDecks.begin(), o.quietDecks.end(),
                           [&](const auto& quiet) { return quiet.first == wire && t >= quiet.second; });
    }

    /** Sends `bytes` again later, as the network delivers a datagram twice. */
    void copyLater(const std::vector<uint8_t>& bytes)
    {
        const double delay = std::uniform_real_distribution<double>(o.lateCopyFirst, o.lateCopyLast)(copyDelays);
        copies.emplace_back(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay)),
                            bytes);
    }

    /** Sends, at its time, the copy due first if it is due by `limit`. One
        copy at most between two updates, even when a sender held up finds
        several due at once: two records behind in a row are what a jump back
        looks like, not a datagram delivered twice. */
    void sendCopyDueBy(Clock::time_point limit)
    {
        const auto first = std::min_element(copies.begin(), copies.end(),
                                            [](const auto& a, const auto& b) { return a.first < b.first; });
        if (first == copies.end() || first->first > limit)
            return;
        std::this_thread::sleep_until(first->first);
        out.send(first->second);
        copies.erase(first);
    }

    /** Counts the update due at `t` into a stretch of late ones when it goes
        out more than --report-late milliseconds late. */
    void noteLateness(double t)
    {
        if (o.reportLate < 0.0)
            return;
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if ((now - t) * 1000.0 <= o.reportLate)
            return;
        // A record due while the one before was still late continues its stretch.
        if (!late.empty() && late.back().second >= t - 1.0 / o.rate)
            late.back().second = now;
        else if (late.size() < mostStretches)
            late.emplace_back(t, now);
        else
            late.back().second = now;
    }

    const Options& o;
    Sender& out;
    const double speed;
    Clock::time_point start;
    std::vector<double> previous; // each deck's last position sent in order
    // Records to go out a second time: when, and their bytes.
    std::vector<std::pair<Clock::time_point, std::vector<uint8_t>>> copies;
    std::mt19937 copyDelays { 12345 };
    // Stretches of late records, from when the first was due to when the last
    // went; kept to a few so that the report fits in a pipe's buffer.
    std::vector<std::pair<double, double>> late;
    static constexpr size_t mostStretches = 200;
};
} // namespace

int main(int argc, char** argv)
{
    Options o;
    try
    {
        if (!parse(argc, argv, o))
        {
            usage();
            return 2;
        }
    }
    catch (const std::exception&)
    {
        usage();
        return 2;
    }

    Sender out(o);
    if (!out.bind())
    {
        std::fprintf(stderr, "cannot bind %s\n", o.bindAddress.toRawUTF8());
        return 1;
    }
    sendSetup(o, out);
    if (o.file.isNotEmpty() && !sendFile(o, out))
        return 1;
    DeckPlayer decks(o, out);
    decks.run();
    if (o.reportLate >= 0.0)
        decks.reportLate();
    std::printf("sent %ld datagrams\n", out.count());
    return 0;
}
