// Deck-data records: decoding of every key and number/text rule, malformed
// bodies, the sender filter, the event log and the broadcast address.
#include "link/DeckLink.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace
{
// A hand-rolled MessagePack writer, so the tests can build bodies the real
// encoder never would (wrong types, truncation, hostile headers).
struct Mp
{
    // Encoded body bytes; datagram() puts the kind byte in front of them.
    std::vector<uint8_t> b;

    Mp& raw(std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); return *this; }
    // Appends the low n bytes of v, most significant first, as MessagePack requires; be(0x0102, 2)
    // appends 01 02.
    Mp& be(uint64_t v, int n) { for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); return *this; }
    // Under 16 entries this writes a fixmap (0x80 | n in one byte); otherwise it writes map16
    // (0xde) with a two-byte count.
    Mp& map(uint32_t n) { return n < 16 ? raw({ static_cast<uint8_t>(0x80 | n) }) : raw({ 0xde }).be(n, 2); }
    // Writes only the one-byte fixarray form, so it suits only counts under 16.
    Mp& arr(uint32_t n) { return raw({ static_cast<uint8_t>(0x90 | n) }); }
    // Under 32 bytes this writes a fixstr (0xa0 | length); otherwise it writes str8 (0xd9) with a
    // one-byte length. The 40-character path below uses str8.
    Mp& str(const std::string& s)
    {
        if (s.size() < 32) raw({ static_cast<uint8_t>(0xa0 | s.size()) });
        else raw({ 0xd9 }).be(s.size(), 1);
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // bin8 (0xc4) with a one-byte length. It lets the tests show that binary data is not read as
    // text.
    Mp& bin(const std::string& s) { raw({ 0xc4 }).be(s.size(), 1); b.insert(b.end(), s.begin(), s.end()); return *this; }
    // memcpy takes the IEEE bit pattern without breaking aliasing rules. float64 is tagged 0xcb
    // and float32 0xca.
    Mp& f64(double d) { uint64_t u; std::memcpy(&u, &d, 8); return raw({ 0xcb }).be(u, 8); }
    Mp& f32(float f) { uint32_t u; std::memcpy(&u, &f, 4); return raw({ 0xca }).be(u, 4); }
    Mp& u64(uint64_t v) { return raw({ 0xcf }).be(v, 8); }
    // int64 (0xd3) is written as its two's-complement bits through the unsigned cast.
    Mp& i64(int64_t v) { return raw({ 0xd3 }).be(static_cast<uint64_t>(v), 8); }
    Mp& nil() { return raw({ 0xc0 }); }
    Mp& yes() { return raw({ 0xc3 }); }

    // The first datagram byte is the MessageKind and the body follows it.
    std::vector<uint8_t> datagram(MessageKind kind) const
    {
        std::vector<uint8_t> d { static_cast<uint8_t>(kind) };
        d.insert(d.end(), b.begin(), b.end());
        return d;
    }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

DecodedDatagram decode(const std::vector<uint8_t>& d)
{
    return decodeDatagram(d.data(), d.size());
}

template <typename T>
T recordOf(const std::vector<uint8_t>& d)
{
    const auto r = decode(d);
    EXPECT_EQ(r.status, DecodedDatagram::Status::Record) << r.error;
    const auto* rec = std::get_if<T>(&r.record);
    // A wrong status or record type has already failed through EXPECT_EQ; returning a default
    // record lets the caller's checks run instead of dereferencing null.
    return rec != nullptr ? *rec : T {};
}
} // namespace

TEST(DeckDecode, deckTakesEveryKeyInItsType)
{
    // Each key uses a different MessagePack kind. EQLow is float32, EQMid a float64 read into a
    // float, EQHigh the uint64 1 read into a float, and Deck and Beat positive fixints.
    const auto d = Mp().map(11)
                       .str("Pitch").f64(-1.5).str("Position").f64(61.25).str("Position2").f64(60.5)
                       .str("NormalizedPosition").f64(0.25).str("BPM").f64(128.0).str("Length").f64(245.0)
                       .str("EQLow").f32(0.5f).str("EQMid").f64(0.25).str("EQHigh").u64(1)
                       .str("Deck").raw({ 0x03 }).str("Beat").raw({ 0x04 })
                       .datagram(MessageKind::Deck);
    const auto k = recordOf<Deck>(d);
    EXPECT_EQ(k.Pitch, -1.5);
    EXPECT_EQ(k.Position, 61.25);
    EXPECT_EQ(k.Position2, 60.5);
    EXPECT_EQ(k.NormalizedPosition, 0.25);
    EXPECT_EQ(k.BPM, 128.0);
    EXPECT_EQ(k.Length, 245.0);
    EXPECT_EQ(k.EQLow, 0.5f);
    EXPECT_EQ(k.EQMid, 0.25f);
    EXPECT_EQ(k.EQHigh, 1.0f);
    EXPECT_EQ(k.Deck, 3);
    EXPECT_EQ(k.Beat, 4);
}

// Numbers of any MessagePack kind convert to the field's type with saturation;
// anything that is not a number gives 0. A NaN is a number that no field can
// use: the times the timecode and the cue progress read (Position, Position2)
// keep it, so the record is known as damaged and reaches no output; every
// other field reads it as 0.
struct NumberCase
{
    const char* name;
    // One encoded value, spliced in after each key of the test body.
    Mp value;
    double time;      // the value read into Position and Position2
    double number;    // ... into the other double fields
    float eq;         // ... into a float field
    int32_t beat;     // ... into an int32 field
};
// Lets gtest name a failing case by its name, not by its raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class DeckNumbers : public ::testing::TestWithParam<NumberCase> {};

// Equal, or both not a number.
::testing::AssertionResult sameReading(double got, double want)
{
    if (got == want || (std::isnan(got) && std::isnan(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " where " << want << " was due";
}

TEST_P(DeckNumbers, convertWithSaturation)
{
    const auto& c = GetParam();
    Mp body;
    // The same value goes under seven keys, one for each reading: time (Position, Position2),
    // double, float (EQLow) and int32 (Beat).
    body.map(7);
    for (const char* key : { "Position", "Position2", "BPM", "Length", "NormalizedPosition", "EQLow", "Beat" })
    {
        body.str(key);
        body.b.insert(body.b.end(), c.value.b.begin(), c.value.b.end());
    }
    const auto k = recordOf<Deck>(body.datagram(MessageKind::Deck));
    EXPECT_TRUE(sameReading(k.Position, c.time)) << "Position";
    EXPECT_TRUE(sameReading(k.Position2, c.time)) << "Position2";
    EXPECT_TRUE(sameReading(k.BPM, c.number)) << "BPM";
    EXPECT_TRUE(sameReading(k.Length, c.number)) << "Length";
    EXPECT_TRUE(sameReading(k.NormalizedPosition, c.number)) << "NormalizedPosition";
    EXPECT_EQ(k.EQLow, c.eq);
    EXPECT_EQ(k.Beat, c.beat);
}

// Worked readings: UINT64_MAX as a double rounds to 2^64, and as an int32 it saturates to
// INT32_MAX. -2.75 truncates toward zero to -2, and 1.5 gives 1. Infinity saturates to DBL_MAX and
// FLT_MAX. -1e300 fits a double but saturates to -FLT_MAX as a float. The text "12" is not parsed,
// so it gives 0. A negative NaN still reads as NaN in the time fields.
INSTANTIATE_TEST_SUITE_P(
    Table, DeckNumbers,
    ::testing::Values(
        NumberCase { "positiveFixint", Mp().raw({ 0x07 }), 7.0, 7.0, 7.0f, 7 },
        NumberCase { "negativeFixint", Mp().raw({ 0xfd }), -3.0, -3.0, -3.0f, -3 },
        NumberCase { "uint64Huge", Mp().u64(UINT64_MAX), 18446744073709551616.0, 18446744073709551616.0, 1.8446744e19f,
                     INT32_MAX },
        NumberCase { "int64Min", Mp().i64(INT64_MIN), -9223372036854775808.0, -9223372036854775808.0, -9.223372e18f,
                     INT32_MIN },
        NumberCase { "float64Fraction", Mp().f64(-2.75), -2.75, -2.75, -2.75f, -2 },
        NumberCase { "float32", Mp().f32(1.5f), 1.5, 1.5, 1.5f, 1 },
        NumberCase { "nan", Mp().f64(kNaN), kNaN, 0.0, 0.0f, 0 },
        NumberCase { "negativeNan", Mp().f64(-kNaN), kNaN, 0.0, 0.0f, 0 },
        NumberCase { "float32Nan", Mp().f32(std::numeric_limits<float>::quiet_NaN()), kNaN, 0.0, 0.0f, 0 },
        NumberCase { "plusInfinity", Mp().f64(kInf), DBL_MAX, DBL_MAX, FLT_MAX, INT32_MAX },
        NumberCase { "float32MinusInfinity", Mp().f32(-std::numeric_limits<float>::infinity()), -DBL_MAX, -DBL_MAX,
                     -FLT_MAX, INT32_MIN },
        NumberCase { "minusHuge", Mp().f64(-1e300), -1e300, -1e300, -FLT_MAX, INT32_MIN },
        NumberCase { "string", Mp().str("12"), 0.0, 0.0, 0.0f, 0 },
        NumberCase { "nil", Mp().nil(), 0.0, 0.0, 0.0f, 0 },
        NumberCase { "bool", Mp().yes(), 0.0, 0.0, 0.0f, 0 },
        NumberCase { "array", Mp().arr(1).raw({ 0x01 }), 0.0, 0.0, 0.0f, 0 },
        NumberCase { "map", Mp().map(0), 0.0, 0.0, 0.0f, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeckDecode, missingWrongCaseAndUnknownKeysGiveZero)
{
    // A lowercase "position", an unknown "Tempo" and a key that is the integer 1 are all skipped.
    // The record still decodes, with those fields at zero.
    const auto k = recordOf<Deck>(Mp().map(3).str("position").f64(5).str("Tempo").f64(1).raw({ 0x01 }).f64(2)
                                      .datagram(MessageKind::Deck));
    EXPECT_EQ(k.Position, 0.0);
    EXPECT_EQ(k.BPM, 0.0);
    EXPECT_EQ(k.Deck, 0);
}

TEST(DeckDecode, controlMetaAndEventTextRules)
{
    // UpfaderB as fixint 0 gives 0.0, and Active 3.9 truncates to 3.
    const auto c = recordOf<Control>(Mp().map(5).str("UpfaderA").f64(1).str("UpfaderB").raw({ 0x00 })
                                         .str("Crossfader").f32(0.5f).str("Active").f64(3.9).str("AppState")
                                         .str("Production").datagram(MessageKind::Control));
    EXPECT_EQ(c.UpfaderA, 1.0);
    EXPECT_EQ(c.UpfaderB, 0.0);
    EXPECT_EQ(c.Crossfader, 0.5);
    EXPECT_EQ(c.Active, 3);
    EXPECT_EQ(c.AppState, "Production");

    // Only a record that was never decoded keeps the initial text.
    EXPECT_EQ(Control {}.AppState, "Disconnected");
    // A decoded record without AppState holds the empty text, not the initial one.
    EXPECT_EQ(recordOf<Control>(Mp().map(0).datagram(MessageKind::Control)).AppState, "");
    // An AppState that is not a string, here fixint 5, also gives empty text.
    EXPECT_EQ(recordOf<Control>(Mp().map(1).str("AppState").raw({ 0x05 }).datagram(MessageKind::Control)).AppState, "");

    // Deck 2.0 becomes the int 2, the UTF-8 title is kept byte for byte, nil gives empty text, and
    // the 40-character path exercises the str8 form.
    const auto m = recordOf<Meta>(Mp().map(5).str("Deck").f64(2.0).str("Title").str("Tëst ∆").str("Artist").bin("B")
                                      .str("Album").nil().str("FilePath").str(std::string(40, 'p'))
                                      .datagram(MessageKind::Meta));
    EXPECT_EQ(m.Deck, 2);
    EXPECT_EQ(m.Title, "Tëst ∆");
    EXPECT_EQ(m.Artist, "");  // binary is not text
    EXPECT_EQ(m.Album, "");
    EXPECT_EQ(m.FilePath, std::string(40, 'p'));

    // Value saturates into a uint8 and truncates: 300 gives 255, -5 gives 0, 7.9 gives 7, while
    // NaN and the text "9" give 0.
    struct { Mp value; uint8_t expected; } values[] = {
        { Mp().raw({ 0x01 }), 1 }, { Mp().u64(300), 255 }, { Mp().i64(-5), 0 }, { Mp().f64(7.9), 7 },
        { Mp().f64(kNaN), 0 },      { Mp().str("9"), 0 },
    };
    for (auto& v : values)
    {
        Mp body;
        body.map(2).str("Event").str("Play").str("Value");
        body.b.insert(body.b.end(), v.value.b.begin(), v.value.b.end());
        const auto e = recordOf<DeckEvent>(body.datagram(MessageKind::Event));
        EXPECT_EQ(e.Event, "Play");
        EXPECT_EQ(e.Value, v.expected);
    }
    // An Event that is not a string gives empty text.
    EXPECT_EQ(recordOf<DeckEvent>(Mp().map(1).str("Event").raw({ 0x01 }).datagram(MessageKind::Event)).Event, "");
}

TEST(DeckDecode, bodiesThatAreNotMapsOrCarryTrailingBytes)
{
    // Anything that parses but is not a map reads as a record with every key missing.
    EXPECT_EQ(recordOf<Deck>(Mp().arr(2).raw({ 0x01, 0x02 }).datagram(MessageKind::Deck)).Position, 0.0);
    // A bare fixint 42 parses but is not a map, so Deck stays 0.
    EXPECT_EQ(recordOf<Deck>(Mp().raw({ 0x2a }).datagram(MessageKind::Deck)).Deck, 0);
    // Bytes after the map are not looked at.
    EXPECT_EQ(recordOf<Deck>(Mp().map(1).str("Deck").raw({ 0x02, 0xc1, 0xff }).datagram(MessageKind::Deck)).Deck, 2);
}

// Kind 3 is reported as a chunk without its body being read here. The other unknown kinds are
// ignored but keep their kind byte in r.kind.
TEST(DeckDecode, kindsWithoutARecord)
{
    EXPECT_EQ(decodeDatagram(nullptr, 0).status, DecodedDatagram::Status::Ignored);
    EXPECT_EQ(decode({ 3, 1, 2 }).status, DecodedDatagram::Status::Chunk);
    for (uint8_t kind : { 5, 6, 7, 9, 255 })
    {
        const auto r = decode({ kind, 0x80 });
        EXPECT_EQ(r.status, DecodedDatagram::Status::Ignored) << int(kind);
        EXPECT_EQ(r.kind, kind);
    }
}

TEST(DeckDecode, encodersRoundTrip)
{
    Deck k;
    k.Pitch = 1; k.Position = 2; k.Position2 = 3; k.NormalizedPosition = 0.5; k.BPM = 125; k.Length = 200;
    k.EQLow = 0.1f; k.EQMid = 0.2f; k.EQHigh = 0.3f; k.Deck = 4; k.Beat = 2;
    const auto back = recordOf<Deck>(encodeDatagram(k));
    // A tuple compares all eleven fields in one check and prints every one of them on failure.
    const auto fields = [](const Deck& d) {
        return std::make_tuple(d.Pitch, d.Position, d.Position2, d.NormalizedPosition, d.BPM, d.Length, d.EQLow,
                               d.EQMid, d.EQHigh, d.Deck, d.Beat);
    };
    EXPECT_EQ(fields(back), fields(k));

    Meta m;
    m.Deck = 2; m.Title = "T"; m.Artist = "A"; m.Album = "L"; m.FilePath = "/f";
    const auto mb = recordOf<Meta>(encodeDatagram(m));
    // FilePath is checked on its own, besides sameTrack.
    EXPECT_TRUE(mb.sameTrack(m));
    EXPECT_EQ(mb.FilePath, "/f");
}

// Every malformed body: one "Error: " line, and nothing reaches the sink.
struct CountingSink final : DeckLinkSink
{
    // Every sink method counts its call, so one expectation covers any record that leaks through.
    int calls = 0;
    void controlReceived(const Control&) override { ++calls; }
    void deckReceived(int, const Deck&) override { ++calls; }
    void metaReceived(int, const Meta&) override { ++calls; }
    void eventReceived(const DeckEvent&, const juce::String&) override { ++calls; }
    void fileReceived(const juce::File&) override { ++calls; }
};

struct BadBody
{
    const char* name;
    std::vector<uint8_t> body;
};
void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }

class MalformedBodies : public ::testing::TestWithParam<BadBody> {};

TEST_P(MalformedBodies, printOneErrorLineAndStoreNothing)
{
    CountingSink sink;
    std::vector<std::string> lines;
    int64_t now = 0; // error lines are shown at most once a second
    // The clock is injected so the test can step it past the once-a-second limit on error lines.
    DeckDispatcher dispatcher(sink, [&](const std::string& l) { lines.push_back(l); }, [&] { return now; });
    // The control slot and deck slots 1 and 2 are assigned to the one sender, so any line seen
    // comes from the body itself.
    dispatcher.setAssignments({ { 0, "10.0.0.1" }, { 1, "10.0.0.1" }, { 2, "10.0.0.1" } });

    for (auto kind : { MessageKind::Control, MessageKind::Deck, MessageKind::Meta, MessageKind::Event })
    {
        // Stepping the clock by 1000 before each kind keeps the limit from holding back that
        // kind's line.
        now += 1000;
        lines.clear();
        std::vector<uint8_t> d { static_cast<uint8_t>(kind) };
        d.insert(d.end(), GetParam().body.begin(), GetParam().body.end());
        dispatcher.dispatch(d.data(), d.size(), "10.0.0.1");
        ASSERT_EQ(lines.size(), 1u) << static_cast<int>(kind);
        EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u) << lines[0];
        // More than 8 characters means some text follows the "Error: " prefix and the newline.
        EXPECT_GT(lines[0].size(), 8u);
        EXPECT_EQ(lines[0].back(), '\n');
    }
    EXPECT_EQ(sink.calls, 0);
}

// The cases: a map of 2 whose second key is cut short, a float64 with 2 of its 8 bytes, the
// never-used code 0xc1, array32 and map32 headers with huge counts and no entries, a str32 length
// near 4 GiB with one byte, 40 nested one-element array headers, and a map whose first key is
// 0xc1.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedBodies,
    ::testing::Values(
        BadBody { "empty", {} },
        BadBody { "truncatedMap", Mp().map(2).str("Deck").raw({ 0x01 }).str("Be").b },
        BadBody { "truncatedFloat", Mp().map(1).str("Position").raw({ 0xcb, 0x40, 0x00 }).b },
        BadBody { "neverUsedByte", { 0xc1 } },
        BadBody { "hugeArrayHeader", { 0xdd, 0xff, 0xff, 0xff, 0xff } },
        BadBody { "hugeMapHeader", { 0xdf, 0x7f, 0xff, 0xff, 0xff } },
        BadBody { "hugeStringHeader", { 0xdb, 0xff, 0xff, 0xff, 0xf0, 'a' } },
        BadBody { "deepNesting", std::vector<uint8_t>(40, 0x91) },
        BadBody { "mapWithInvalidKey", { 0x82, 0xc1, 0x00, 0xa1, 'x', 0x01 } }),
    [](const auto& info) { return std::string(info.param.name); });

struct FilterCase
{
    const char* name;
    MessageKind kind;
    // The deck number as carried in the datagram; deckBase is subtracted from it to get the slot.
    int wireDeck;
    const char* sender;
    int deckBase;
    bool accepted;
    int slot;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class SenderFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SenderFilter, acceptsOnlyTheAssignedSender)
{
    // Control from A; deck slots 1..4 from A, B, (empty), C; nothing under 5..8.
    const std::unordered_map<int, juce::String> assignments {
        { 0, "10.0.0.1" }, { 1, "10.0.0.1" }, { 2, "10.0.0.2" }, { 3, "" }, { 4, "10.0.0.3" },
    };
    const auto& c = GetParam();
    const auto before = assignments.size();
    const auto v = filterSender(c.kind, c.wireDeck, c.sender, assignments, c.deckBase);
    EXPECT_EQ(v.accepted, c.accepted);
    EXPECT_EQ(v.slot, c.slot);
    // The filter only reads the assignments and adds no key.
    EXPECT_EQ(assignments.size(), before);
}

// The slot is wireDeck minus deckBase and must fall in 1 to 4. With a base of 2, wire 3 gives slot
// 1 while wire 1 gives -1 and is dropped. With a base of 4, wire 9 gives 5 and is dropped. Events
// and file chunks pass from the sender of any entry, control or deck. Envelope is always refused.
// The slot is 0 whenever a datagram is refused or carries no deck.
INSTANTIATE_TEST_SUITE_P(
    Table, SenderFilter,
    ::testing::Values(
        FilterCase { "controlFromAssigned", MessageKind::Control, 0, "10.0.0.1", 0, true, 0 },
        FilterCase { "controlFromDeckSource", MessageKind::Control, 0, "10.0.0.2", 0, false, 0 },
        FilterCase { "deck1", MessageKind::Deck, 1, "10.0.0.1", 0, true, 1 },
        FilterCase { "deck2WrongSender", MessageKind::Deck, 2, "10.0.0.1", 0, false, 0 },
        FilterCase { "deck3EmptyAssignment", MessageKind::Deck, 3, "", 0, false, 0 },
        FilterCase { "deck4", MessageKind::Meta, 4, "10.0.0.3", 0, true, 4 },
        FilterCase { "deck0", MessageKind::Deck, 0, "10.0.0.1", 0, false, 0 },
        FilterCase { "deck5NoShift", MessageKind::Deck, 5, "10.0.0.1", 0, false, 0 },
        FilterCase { "shift2Wire3IsSlot1", MessageKind::Deck, 3, "10.0.0.1", 2, true, 1 },
        FilterCase { "shift2Wire4IsSlot2", MessageKind::Meta, 4, "10.0.0.2", 2, true, 2 },
        FilterCase { "shift2Wire1Dropped", MessageKind::Deck, 1, "10.0.0.1", 2, false, 0 },
        FilterCase { "shift4Wire5IsSlot1", MessageKind::Deck, 5, "10.0.0.1", 4, true, 1 },
        FilterCase { "shift4Wire8IsSlot4", MessageKind::Meta, 8, "10.0.0.3", 4, true, 4 },
        FilterCase { "shift4Wire9Dropped", MessageKind::Deck, 9, "10.0.0.1", 4, false, 0 },
        FilterCase { "hugeWireDeck", MessageKind::Deck, INT32_MIN, "10.0.0.1", 4, false, 0 },
        FilterCase { "eventFromDeckSource", MessageKind::Event, 0, "10.0.0.3", 0, true, 0 },
        FilterCase { "chunkFromDeckSource", MessageKind::FileChunk, 0, "10.0.0.2", 0, true, 0 },
        FilterCase { "eventFromStranger", MessageKind::Event, 0, "10.0.0.9", 0, false, 0 },
        FilterCase { "chunkFromStranger", MessageKind::FileChunk, 0, "10.0.0.9", 0, false, 0 },
        FilterCase { "emptySenderNeverMatchesEmptyEntry", MessageKind::Event, 0, "", 0, false, 0 },
        FilterCase { "envelopeNeverAccepted", MessageKind::Envelope, 0, "10.0.0.1", 0, false, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventLog, keepsTheLastFourteenOldestFirst)
{
    std::vector<juce::String> log;
    // eventLine formats a record as its name, a colon and its value.
    for (int i = 1; i <= 15; ++i)
        appendEventLine(log, eventLine({ "Play", static_cast<uint8_t>(i) }));
    ASSERT_EQ(log.size(), 14u);
    // Fifteen appends keep the last fourteen, so the first line left is the second one made.
    EXPECT_EQ(log.front(), "Play: 2");
    EXPECT_EQ(log.back(), "Play: 15");

    std::vector<juce::String> overfull(20, "x");
    // A single append trims a list that is already over the bound down to fourteen.
    appendEventLine(overfull, "y");
    EXPECT_EQ(overfull.size(), 14u);
    EXPECT_EQ(overfull.back(), "y");
}

TEST(Broadcast, lastFieldBecomes255)
{
    const std::pair<const char*, const char*> cases[] = {
        { "127.0.0.1", "127.0.0.1" }, { "192.168.1.20", "192.168.1.255" }, { "10.0.0", "10.0.255" },
        { "", "255" },                { "host", "255" },                   { "1.2.3.", "1.2.3.255" },
        { "127.0.0.2", "127.0.0.255" }, { "a..b", "a..255" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ip2Broadcast(in), out) << in;
}
