// The deck-data link's wire records, their decoders and encoders, and the
// pure rules around them (sender filter, event log, broadcast address).
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

/** First byte of every datagram on the data link and of every message to a source. */
enum class MessageKind : uint8_t
{
    Control = 0,
    Deck = 1,
    Meta = 2,
    FileChunk = 3,
    Event = 4,
    Envelope = 5,
    Join = 9
};

/** UDP port of a source that takes the join notification, chat and control messages. */
constexpr int commandPort = 7000;

/** Largest datagram the link takes; a longer one is dropped, never cut. */
constexpr size_t maxDatagramSize = 8192;

/** Where a line of diagnostics goes. The default writes to standard output. */
using LinePrinter = std::function<void(const std::string& line)>;
LinePrinter stdoutPrinter();

/** Mixer and source-application state. */
struct Control
{
    double UpfaderA = 0.0;
    double UpfaderB = 0.0;
    double Crossfader = 0.0;
    int32_t Active = 0;
    std::string AppState = "Disconnected";

    /** Decodes a MessagePack body. Returns false and sets `error` to the
        parser's message when the body does not parse; never throws. */
    static bool fromMsgPack(const uint8_t* body, size_t size, Control& out, std::string& error) noexcept;
};

/** One deck update. `Deck` is the source's (wire) deck number. */
struct Deck
{
    double Pitch = 0.0;
    double Position = 0.0;  ///< seconds; NaN when the source sent one: a damaged record
    double Position2 = 0.0; ///< beat-based seconds; NaN as Position
    double NormalizedPosition = 0.0;
    double BPM = 0.0;
    double Length = 0.0;
    float EQLow = 0.0f;
    float EQMid = 0.0f;
    float EQHigh = 0.0f;
    int32_t Deck = 0;
    int32_t Beat = 0;

    static bool fromMsgPack(const uint8_t* body, size_t size, struct Deck& out, std::string& error) noexcept;
};

/** A deck's track metadata. */
struct Meta
{
    int32_t Deck = 0;
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string FilePath;

    /** Same Title, Artist and Album: a repeat that changes nothing (FilePath is not compared). */
    bool sameTrack(const Meta& other) const noexcept
    {
        return Title == other.Title && Artist == other.Artist && Album == other.Album;
    }

    static bool fromMsgPack(const uint8_t* body, size_t size, Meta& out, std::string& error) noexcept;
};

/** An event from the source, e.g. Play with value 1. */
struct DeckEvent
{
    std::string Event;
    uint8_t Value = 0;

    static bool fromMsgPack(const uint8_t* body, size_t size, DeckEvent& out, std::string& error) noexcept;
};

/** One datagram decoded. `record` holds a record only for kinds 0, 1, 2 and 4
    that parsed; kind 3 (file chunk) is left to the file transfer. */
struct DecodedDatagram
{
    enum class Status
    {
        Record,  // record holds the decoded record
        Chunk,   // a file chunk: pass the datagram on whole
        Ignored, // empty datagram or a kind that carries nothing for us
        Error    // the body did not parse; error holds the parser's message
    };

    Status status = Status::Ignored;
    int kind = -1; // byte 0, -1 for an empty datagram
    std::variant<std::monostate, Control, Deck, Meta, DeckEvent> record;
    std::string error;
};

/** Decodes one whole datagram (kind byte and body). Pure; any thread; never throws. */
DecodedDatagram decodeDatagram(const uint8_t* data, size_t size) noexcept;

/** Datagrams as a source sends them (kind byte + MessagePack map with every key).
    Used by the simulator, tests and benchmarks. */
std::vector<uint8_t> encodeDatagram(const Control& record);
std::vector<uint8_t> encodeDatagram(const Deck& record);
std::vector<uint8_t> encodeDatagram(const Meta& record);
std::vector<uint8_t> encodeDatagram(const DeckEvent& record);

/** Whether a record from `sender` is taken, and the deck slot it goes to. */
struct SenderVerdict
{
    bool accepted = false;
    int slot = 0; // 1 to 4 for accepted Deck and Meta records, else 0
};

/** The sender filter. Control: the sender assigned under key 0. Deck and Meta:
    slot = wire deck − deckBase must be 1 to 4 and the sender is the one assigned
    under that slot. Events and file chunks: the sender is assigned under some key
    0 to 4 (a chunk writes files to disk, so an unknown host must not send one).
    Other kinds are never accepted. An empty assignment accepts nothing.
    Pure; never inserts into `assignments`. */
SenderVerdict filterSender(MessageKind kind, int64_t wireDeck, const juce::String& sender,
                           const std::unordered_map<int, juce::String>& assignments, int deckBase) noexcept;

/** The event log's line for an event: "Play: 1". */
juce::String eventLine(const DeckEvent& event);

/** Most lines the event log keeps. */
constexpr size_t eventLogCapacity = 14;

/** Appends a line to the log, first dropping the oldest lines so that at most
    eventLogCapacity remain. The caller holds whatever lock guards `log`. */
void appendEventLine(std::vector<juce::String>& log, const juce::String& line);

/** The /24 broadcast form of an IPv4 address text: "127.0.0.1" stays as it is;
    otherwise the last dot-separated field (empty fields count) is replaced by
    "255" ("192.168.1.20" → "192.168.1.255", "10.0.0" → "10.0.255", "" → "255"). */
juce::String ip2Broadcast(juce::String ip);
