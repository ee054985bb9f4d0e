// MessagePack decoding and encoding of the deck-data records. This is the one
// file that talks to the MessagePack library.
#include "base/Saturate.h"
#include "link/DeckData.h"

#include <msgpack.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
// The body fits one datagram, but a header may still claim billions of
// elements; these limits make the parser refuse such a claim before it
// allocates for it.
const msgpack::unpack_limit bodyLimits(/*array*/ 64, /*map*/ 64, /*str*/ maxDatagramSize, /*bin*/ maxDatagramSize,
                                       /*ext*/ maxDatagramSize, /*depth*/ 8);

// Strings stay in the datagram buffer, which outlives the decoded object.
bool referenceAll(msgpack::type::object_type, std::size_t, void*)
{
    // Returning true for every object type and size makes the unpacker point STR, BIN and EXT
    // objects into `body` rather than copy them into the zone, so a decoded string is valid only
    // while the body is.
    return true;
}

// Maps a NaN to 0 and clamps the infinities to the largest finite magnitude, e.g. +inf becomes
// DBL_MAX and -inf becomes -DBL_MAX; a finite value passes unchanged.
double finiteOrLimit(double v) noexcept
{
    if (std::isnan(v))
        return 0.0;
    if (v > DBL_MAX)
        return DBL_MAX;
    if (v < -DBL_MAX)
        return -DBL_MAX;
    return v;
}

double asDouble(const msgpack::object& o) noexcept
{
    // Integers convert directly, so a u64 above 2^53 rounds to the nearest double; floats go
    // through finiteOrLimit; nil, bool, string and any other type give 0.0.
    switch (o.type)
    {
        case msgpack::type::POSITIVE_INTEGER: return static_cast<double>(o.via.u64);
        case msgpack::type::NEGATIVE_INTEGER: return static_cast<double>(o.via.i64);
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64: return finiteOrLimit(o.via.f64);
        default: return 0.0;
    }
}

// A time the timecode and the cue progress read. A NaN is a number, but a
// damaged one: kept as NaN, so the record reaches no output and the last good
// frame holds, where 0 would jump the timecode to 00:00:00:00.
double asTime(const msgpack::object& o) noexcept
{
    // Only a floating NaN stays NaN here; an infinity is still clamped by asDouble, and a key
    // absent from the map leaves the blank record's 0.
    const bool floating = o.type == msgpack::type::FLOAT32 || o.type == msgpack::type::FLOAT64;
    if (floating && std::isnan(o.via.f64))
        return std::numeric_limits<double>::quiet_NaN();
    return asDouble(o);
}

float asFloat(const msgpack::object& o) noexcept
{
    // The double is clamped to float range before narrowing, e.g. 1e300 becomes FLT_MAX; in-range
    // values round to the nearest float.
    const double v = asDouble(o);
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(v);
}

template <typename Int>
Int asInt(const msgpack::object& o) noexcept
{
    // Integer inputs saturate to the target's range instead of wrapping: for uint8_t, 300 gives
    // 255 and -5 gives 0 (lo is 0); for int32_t, -3000000000 gives INT32_MIN.
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    switch (o.type)
    {
        case msgpack::type::POSITIVE_INTEGER:
            return o.via.u64 > static_cast<uint64_t>(hi) ? hi : static_cast<Int>(o.via.u64);
        case msgpack::type::NEGATIVE_INTEGER:
            if (o.via.i64 < static_cast<int64_t>(lo))
                return lo;
            return o.via.i64 > static_cast<int64_t>(hi) ? hi : static_cast<Int>(o.via.i64);
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64:
            return saturatingCast<Int>(o.via.f64);
        default: return 0;
    }
}

std::string asText(const msgpack::object& o)
{
    // Any non-string value, e.g. a number sent as Title, yields an empty string.
    if (o.type != msgpack::type::STR)
        return {};
    return std::string(o.via.str.ptr, o.via.str.size);
}

bool keyIs(const msgpack::object& key, const char* name) noexcept
{
    // Both length and bytes must match, so "Deck" does not match a key "DeckX" or "Dec".
    const auto len = std::strlen(name);
    return key.type == msgpack::type::STR && key.via.str.size == len && std::memcmp(key.via.str.ptr, name, len) == 0;
}

// Parses the body and calls `field(key, value)` for every pair of a top-level
// map; a body that parses to something else yields no fields.
template <typename Field>
bool walkMap(const uint8_t* body, size_t size, std::string& error, Field&& field) noexcept
{
    try
    {
        // The zone is reused by every call on the same thread; ClearZone frees its memory on every
        // exit from this try, including a throw, and `field` copies what it keeps before that
        // happens.
        thread_local msgpack::zone zone;
        struct ClearZone
        {
            ~ClearZone() { zone.clear(); }
        } clearAfter;

        // Only the first MessagePack object of the body is read; `offset` is not checked
        // afterwards, so bytes after it are left unread.
        std::size_t offset = 0;
        const msgpack::object root = msgpack::unpack(zone, reinterpret_cast<const char*>(body), size, offset,
                                                     referenceAll, nullptr, bodyLimits);
        // A body that parses to an array or a bare scalar counts as success with no fields, so the
        // record keeps its blank values.
        if (root.type != msgpack::type::MAP)
            return true;
        const auto& map = root.via.map;
        // Pairs are visited in wire order, so when a key repeats, the last value wins.
        for (uint32_t i = 0; i < map.size; ++i)
            field(map.ptr[i].key, map.ptr[i].val);
        return true;
    }
    catch (const std::exception& e)
    {
        // Parse failures, limit overflows and throws from `field` land in these handlers;
        // assigning the message may itself throw, and the inner try keeps the noexcept promise,
        // leaving `error` unchanged then.
        try { error = e.what(); } catch (...) {}
    }
    catch (...)
    {
        try { error = "unknown decoder failure"; } catch (...) {}
    }
    return false;
}
} // namespace

namespace
{
// Decodes a body into a copy of `blank`: `field(record, key, value)` sets what
// a pair says. `out` changes only when the body parses.
template <typename Record, typename Field>
bool decodeRecord(const uint8_t* body, size_t size, Record blank, Record& out, std::string& error,
                  Field&& field) noexcept
{
    try
    {
        // Working on a copy means a failed parse leaves the caller's `out` exactly as it was.
        Record r = std::move(blank);
        const bool ok = walkMap(body, size, error, [&r, &field](const msgpack::object& k, const msgpack::object& v) {
            field(r, k, v);
        });
        if (ok)
            out = std::move(r);
        return ok;
    }
    catch (...)
    {
        // Reached only by a throw outside walkMap, whose own handlers already catch failures of
        // the parse and of `field`.
        error = "out of memory";
        return false;
    }
}
} // namespace

bool Control::fromMsgPack(const uint8_t* body, size_t size, Control& out, std::string& error) noexcept
{
    // A default Control says "Disconnected"; clearing it makes a body without an AppState key
    // decode to an empty state rather than that text.
    Control blank;
    blank.AppState.clear();
    return decodeRecord(body, size, std::move(blank), out, error,
                        [](Control& r, const msgpack::object& k, const msgpack::object& v) {
                            if (keyIs(k, "UpfaderA")) r.UpfaderA = asDouble(v);
                            else if (keyIs(k, "UpfaderB")) r.UpfaderB = asDouble(v);
                            else if (keyIs(k, "Crossfader")) r.Crossfader = asDouble(v);
                            else if (keyIs(k, "Active")) r.Active = asInt<int32_t>(v);
                            else if (keyIs(k, "AppState")) r.AppState = asText(v);
                        });
}

bool Deck::fromMsgPack(const uint8_t* body, size_t size, struct Deck& out, std::string& error) noexcept
{
    struct Deck blank;
    return decodeRecord(body, size, blank, out, error,
                        [](struct Deck& r, const msgpack::object& k, const msgpack::object& v) {
                            if (k.type != msgpack::type::STR)
                                return;
                            // Only the two positions keep a NaN; the other doubles go through
                            // asDouble and turn a NaN into 0.
                            if (keyIs(k, "Position")) r.Position = asTime(v);
                            else if (keyIs(k, "Position2")) r.Position2 = asTime(v);
                            else if (keyIs(k, "NormalizedPosition")) r.NormalizedPosition = asDouble(v);
                            else if (keyIs(k, "BPM")) r.BPM = asDouble(v);
                            else if (keyIs(k, "Beat")) r.Beat = asInt<int32_t>(v);
                            else if (keyIs(k, "Pitch")) r.Pitch = asDouble(v);
                            else if (keyIs(k, "Length")) r.Length = asDouble(v);
                            else if (keyIs(k, "EQLow")) r.EQLow = asFloat(v);
                            else if (keyIs(k, "EQMid")) r.EQMid = asFloat(v);
                            else if (keyIs(k, "EQHigh")) r.EQHigh = asFloat(v);
                            else if (keyIs(k, "Deck")) r.Deck = asInt<int32_t>(v);
                        });
}

bool Meta::fromMsgPack(const uint8_t* body, size_t size, Meta& out, std::string& error) noexcept
{
    return decodeRecord(body, size, Meta {}, out, error,
                        [](Meta& r, const msgpack::object& k, const msgpack::object& v) {
                            // Keys not listed are ignored and missing ones keep Meta's defaults:
                            // deck 0 and empty texts.
                            if (keyIs(k, "Deck")) r.Deck = asInt<int32_t>(v);
                            else if (keyIs(k, "Title")) r.Title = asText(v);
                            else if (keyIs(k, "Artist")) r.Artist = asText(v);
                            else if (keyIs(k, "Album")) r.Album = asText(v);
                            else if (keyIs(k, "FilePath")) r.FilePath = asText(v);
                        });
}

bool DeckEvent::fromMsgPack(const uint8_t* body, size_t size, DeckEvent& out, std::string& error) noexcept
{
    return decodeRecord(body, size, DeckEvent {}, out, error,
                        [](DeckEvent& r, const msgpack::object& k, const msgpack::object& v) {
                            // Value saturates into 0 to 255, so an event value of 1000 arrives as
                            // 255.
                            if (keyIs(k, "Event")) r.Event = asText(v);
                            else if (keyIs(k, "Value")) r.Value = asInt<uint8_t>(v);
                        });
}

DecodedDatagram decodeDatagram(const uint8_t* data, size_t size) noexcept
{
    DecodedDatagram d;
    // A null pointer or an empty datagram gives Ignored with kind -1.
    if (data == nullptr || size == 0)
        return d;
    // The kind byte reads as 0 to 255; a one-byte datagram such as the join notification (9) has
    // an empty body and is Ignored before any parse.
    d.kind = data[0];
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;

    try
    {
        // The generic lambda takes a blank record by value and calls that type's static decoder,
        // which writes the parser's message into d.error on failure.
        auto decodeInto = [&](auto record) {
            if (std::decay_t<decltype(record)>::fromMsgPack(body, bodySize, record, d.error))
            {
                d.status = DecodedDatagram::Status::Record;
                d.record = std::move(record);
            }
            else
            {
                d.status = DecodedDatagram::Status::Error;
            }
        };

        // Bytes 6 to 8 and 10 to 255 name no enumerator and fall to default; Envelope and Join are
        // also Ignored.
        switch (static_cast<MessageKind>(d.kind))
        {
            case MessageKind::Control: decodeInto(Control {}); break;
            case MessageKind::Deck: decodeInto(Deck {}); break;
            case MessageKind::Meta: decodeInto(Meta {}); break;
            case MessageKind::Event: decodeInto(DeckEvent {}); break;
            case MessageKind::FileChunk: d.status = DecodedDatagram::Status::Chunk; break;
            case MessageKind::Envelope:
            case MessageKind::Join:
            default: d.status = DecodedDatagram::Status::Ignored; break;
        }
    }
    catch (...)
    {
        // The record is reset so that an Error never carries a partly set record.
        d.status = DecodedDatagram::Status::Error;
        d.record = std::monostate {};
        d.error = "out of memory";
    }
    return d;
}

namespace
{
using Packer = msgpack::packer<msgpack::sbuffer>;

void key(Packer& p, const char* name)
{
    // The string header carries the byte length and is followed by the raw bytes, with no
    // terminator.
    p.pack_str(static_cast<uint32_t>(std::strlen(name)));
    p.pack_str_body(name, static_cast<uint32_t>(std::strlen(name)));
}

void text(Packer& p, const std::string& s)
{
    p.pack_str(static_cast<uint32_t>(s.size()));
    p.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

// The overload, chosen by the field's C++ type, picks the packer call: double goes out as float64,
// float as float32, int32_t and uint8_t through their integer packers.
void put(Packer& p, const char* name, double v) { key(p, name); p.pack_double(v); }
void put(Packer& p, const char* name, float v) { key(p, name); p.pack_float(v); }
void put(Packer& p, const char* name, int32_t v) { key(p, name); p.pack_int32(v); }
void put(Packer& p, const char* name, uint8_t v) { key(p, name); p.pack_uint8(v); }
void put(Packer& p, const char* name, const std::string& v) { key(p, name); text(p, v); }

// The kind byte, then a map of `pairs` entries that `fill` puts.
template <typename Fill>
std::vector<uint8_t> encodeMap(MessageKind kind, uint32_t pairs, Fill&& fill)
{
    msgpack::sbuffer buf;
    Packer p(buf);
    // `pairs` must equal the number of put calls made by `fill`, or the map header promises
    // entries that are not there; the callers pass 5, 11, 5 and 2, matching their puts.
    p.pack_map(pairs);
    fill(p);
    std::vector<uint8_t> out;
    // One byte more than the body, for the kind byte that goes first.
    out.reserve(buf.size() + 1);
    out.push_back(static_cast<uint8_t>(kind));
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(buf.data()),
               reinterpret_cast<const uint8_t*>(buf.data()) + buf.size());
    return out;
}
} // namespace

std::vector<uint8_t> encodeDatagram(const Control& r)
{
    return encodeMap(MessageKind::Control, 5, [&r](Packer& p) {
        put(p, "UpfaderA", r.UpfaderA);
        put(p, "UpfaderB", r.UpfaderB);
        put(p, "Crossfader", r.Crossfader);
        put(p, "Active", r.Active);
        put(p, "AppState", r.AppState);
    });
}

std::vector<uint8_t> encodeDatagram(const Deck& r)
{
    return encodeMap(MessageKind::Deck, 11, [&r](Packer& p) {
        put(p, "Pitch", r.Pitch);
        // A NaN position is packed as a float64 NaN, and asTime decodes it back to NaN rather than
        // 0.
        put(p, "Position", r.Position);
        put(p, "Position2", r.Position2);
        put(p, "NormalizedPosition", r.NormalizedPosition);
        put(p, "BPM", r.BPM);
        put(p, "Length", r.Length);
        put(p, "EQLow", r.EQLow);
        put(p, "EQMid", r.EQMid);
        put(p, "EQHigh", r.EQHigh);
        put(p, "Deck", r.Deck);
        put(p, "Beat", r.Beat);
    });
}

std::vector<uint8_t> encodeDatagram(const Meta& r)
{
    return encodeMap(MessageKind::Meta, 5, [&r](Packer& p) {
        put(p, "Deck", r.Deck);
        put(p, "Title", r.Title);
        put(p, "Artist", r.Artist);
        put(p, "Album", r.Album);
        put(p, "FilePath", r.FilePath);
    });
}

std::vector<uint8_t> encodeDatagram(const DeckEvent& r)
{
    return encodeMap(MessageKind::Event, 2, [&r](Packer& p) {
        put(p, "Event", r.Event);
        put(p, "Value", r.Value);
    });
}
