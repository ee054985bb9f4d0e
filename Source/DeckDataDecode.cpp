// MessagePack decoding and encoding of the deck-data records. This is the one
// file that talks to the MessagePack library.
#include "DeckData.h"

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
    // Returning true for every object type makes the parser point strings and binaries into the
    // input instead of copying them into the zone.
    return true;
}

double finiteOrLimit(double v) noexcept
{
    // NaN becomes zero and infinities become the largest finite double, so a float field never
    // decodes to a non-finite value.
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
    switch (o.type)
    {
        // Integers convert straight to double, so values above 2^53 lose low bits; any other type,
        // such as a string or nil, reads as zero.
        case msgpack::type::POSITIVE_INTEGER: return static_cast<double>(o.via.u64);
        case msgpack::type::NEGATIVE_INTEGER: return static_cast<double>(o.via.i64);
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64: return finiteOrLimit(o.via.f64);
        default: return 0.0;
    }
}

float asFloat(const msgpack::object& o) noexcept
{
    // asDouble has already clamped infinities, so only finite doubles beyond float range need
    // clamping here: 1e300 becomes FLT_MAX.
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
    // For uint8_t, lo is 0 and hi is 255, so 300 reads as 255, -5 as 0, 2.9 as 2 and -0.5 as 0.
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    switch (o.type)
    {
        case msgpack::type::POSITIVE_INTEGER:
            // A positive integer is held unsigned, so it is compared as uint64_t and a large value
            // cannot turn negative on conversion.
            return o.via.u64 > static_cast<uint64_t>(hi) ? hi : static_cast<Int>(o.via.u64);
        case msgpack::type::NEGATIVE_INTEGER:
            if (o.via.i64 < static_cast<int64_t>(lo))
                return lo;
            return o.via.i64 > static_cast<int64_t>(hi) ? hi : static_cast<Int>(o.via.i64);
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64:
        {
            const double v = o.via.f64;
            if (std::isnan(v))
                return 0;
            // Infinities reach these comparisons too and clamp to the ends; only values strictly
            // inside the range are converted, since an out-of-range conversion is undefined.
            if (v <= static_cast<double>(lo))
                return lo;
            if (v >= static_cast<double>(hi))
                return hi;
            return static_cast<Int>(v); // truncates toward zero
        }
        default: return 0;
    }
}

std::string asText(const msgpack::object& o)
{
    // Any non-string value, bin included, reads as empty text.
    if (o.type != msgpack::type::STR)
        return {};
    return std::string(o.via.str.ptr, o.via.str.size);
}

bool keyIs(const msgpack::object& key, const char* name) noexcept
{
    // Length and bytes must both match, so "Deck" does not match "DeckA" and keys are
    // case-sensitive.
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
        // One zone per thread is reused by every decode on that thread; the guard clears it on
        // every exit, exceptions included, so objects from earlier bodies never pile up.
        thread_local msgpack::zone zone;
        struct ClearZone
        {
            ~ClearZone() { zone.clear(); }
        } clearAfter;

        std::size_t offset = 0;
        // offset records where parsing stopped; any bytes after the first object are ignored.
        const msgpack::object root = msgpack::unpack(zone, reinterpret_cast<const char*>(body), size, offset,
                                                     referenceAll, nullptr, bodyLimits);
        // A valid body that is not a map, such as an array, counts as success with no fields, so
        // the record keeps its defaults.
        if (root.type != msgpack::type::MAP)
            return true;
        const auto& map = root.via.map;
        for (uint32_t i = 0; i < map.size; ++i)
            field(map.ptr[i].key, map.ptr[i].val);
        return true;
    }
    catch (const std::exception& e)
    {
        // Copying the message can itself throw on allocation; that is swallowed so the function
        // keeps its noexcept promise.
        try { error = e.what(); } catch (...) {}
    }
    catch (...)
    {
        try { error = "unknown decoder failure"; } catch (...) {}
    }
    return false;
}
} // namespace

bool Control::fromMsgPack(const uint8_t* body, size_t size, Control& out, std::string& error) noexcept
{
    // Fields go into `r` so that `out` is left as it was when decoding fails; keys absent from the
    // map keep their defaults.
    Control r;
    r.AppState.clear();
    const bool ok = walkMap(body, size, error, [&r](const msgpack::object& k, const msgpack::object& v) {
        if (keyIs(k, "UpfaderA")) r.UpfaderA = asDouble(v);
        else if (keyIs(k, "UpfaderB")) r.UpfaderB = asDouble(v);
        else if (keyIs(k, "Crossfader")) r.Crossfader = asDouble(v);
        else if (keyIs(k, "Active")) r.Active = asInt<int32_t>(v);
        else if (keyIs(k, "AppState")) r.AppState = asText(v);
    });
    if (ok)
        out = std::move(r);
    return ok;
}

bool Deck::fromMsgPack(const uint8_t* body, size_t size, struct Deck& out, std::string& error) noexcept
{
    struct Deck r;
    const bool ok = walkMap(body, size, error, [&r](const msgpack::object& k, const msgpack::object& v) {
        // Non-string keys are skipped before the chain of name comparisons.
        if (k.type != msgpack::type::STR)
            return;
        if (keyIs(k, "Position")) r.Position = asDouble(v);
        else if (keyIs(k, "Position2")) r.Position2 = asDouble(v);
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
    if (ok)
        out = r;
    return ok;
}

bool Meta::fromMsgPack(const uint8_t* body, size_t size, Meta& out, std::string& error) noexcept
{
    // Building the record and moving its strings can allocate outside walkMap's own handler; this
    // try turns such a failure into an error result.
    try
    {
        Meta r;
        const bool ok = walkMap(body, size, error, [&r](const msgpack::object& k, const msgpack::object& v) {
            if (keyIs(k, "Deck")) r.Deck = asInt<int32_t>(v);
            else if (keyIs(k, "Title")) r.Title = asText(v);
            else if (keyIs(k, "Artist")) r.Artist = asText(v);
            else if (keyIs(k, "Album")) r.Album = asText(v);
            else if (keyIs(k, "FilePath")) r.FilePath = asText(v);
        });
        if (ok)
            out = std::move(r);
        return ok;
    }
    catch (...)
    {
        error = "out of memory";
        return false;
    }
}

bool DeckEvent::fromMsgPack(const uint8_t* body, size_t size, DeckEvent& out, std::string& error) noexcept
{
    try
    {
        DeckEvent r;
        const bool ok = walkMap(body, size, error, [&r](const msgpack::object& k, const msgpack::object& v) {
            // Value is clamped into 0..255 by asInt<uint8_t>.
            if (keyIs(k, "Event")) r.Event = asText(v);
            else if (keyIs(k, "Value")) r.Value = asInt<uint8_t>(v);
        });
        if (ok)
            out = std::move(r);
        return ok;
    }
    catch (...)
    {
        error = "out of memory";
        return false;
    }
}

DecodedDatagram decodeDatagram(const uint8_t* data, size_t size) noexcept
{
    DecodedDatagram d;
    // Null or empty input gives a default result without reading any byte.
    if (data == nullptr || size == 0)
        return d;
    d.kind = data[0];
    // The first byte selects the record type and is not part of the MessagePack body.
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;

    try
    {
        // decodeInto takes a fresh default record by value and moves it into the variant only when
        // its type's fromMsgPack succeeds.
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

        switch (static_cast<MessageKind>(d.kind))
        {
            case MessageKind::Control: decodeInto(Control {}); break;
            case MessageKind::Deck: decodeInto(Deck {}); break;
            case MessageKind::Meta: decodeInto(Meta {}); break;
            case MessageKind::Event: decodeInto(DeckEvent {}); break;
            // The body of a file chunk is not decoded here; parseFileChunk reads its binary
            // header.
            case MessageKind::FileChunk: d.status = DecodedDatagram::Status::Chunk; break;
            case MessageKind::Envelope:
            case MessageKind::Join:
            // Envelopes, joins and any unknown kind byte are ignored rather than reported as
            // errors.
            default: d.status = DecodedDatagram::Status::Ignored; break;
        }
    }
    catch (...)
    {
        d.status = DecodedDatagram::Status::Error;
        // The record is reset so a caught failure never leaves a partly assigned value behind.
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
    // The length header and the bytes are written separately; the header takes the shortest str
    // form for that length.
    p.pack_str(static_cast<uint32_t>(std::strlen(name)));
    p.pack_str_body(name, static_cast<uint32_t>(std::strlen(name)));
}

void text(Packer& p, const std::string& s)
{
    p.pack_str(static_cast<uint32_t>(s.size()));
    p.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

std::vector<uint8_t> finish(MessageKind kind, const msgpack::sbuffer& buf)
{
    std::vector<uint8_t> out;
    // One extra byte for the kind byte placed ahead of the body.
    out.reserve(buf.size() + 1);
    out.push_back(static_cast<uint8_t>(kind));
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(buf.data()),
               reinterpret_cast<const uint8_t*>(buf.data()) + buf.size());
    return out;
}
} // namespace

std::vector<uint8_t> encodeDatagram(const Control& r)
{
    msgpack::sbuffer buf;
    Packer p(buf);
    // The map count must equal the number of pairs written below, five here, or decoders misread
    // the body.
    p.pack_map(5);
    key(p, "UpfaderA"); p.pack_double(r.UpfaderA);
    key(p, "UpfaderB"); p.pack_double(r.UpfaderB);
    key(p, "Crossfader"); p.pack_double(r.Crossfader);
    key(p, "Active"); p.pack_int32(r.Active);
    key(p, "AppState"); text(p, r.AppState);
    return finish(MessageKind::Control, buf);
}

std::vector<uint8_t> encodeDatagram(const Deck& r)
{
    msgpack::sbuffer buf;
    Packer p(buf);
    // Eleven pairs, in an order that differs from the decoder's checks; the decoder accepts keys
    // in any order.
    p.pack_map(11);
    key(p, "Pitch"); p.pack_double(r.Pitch);
    key(p, "Position"); p.pack_double(r.Position);
    key(p, "Position2"); p.pack_double(r.Position2);
    key(p, "NormalizedPosition"); p.pack_double(r.NormalizedPosition);
    key(p, "BPM"); p.pack_double(r.BPM);
    key(p, "Length"); p.pack_double(r.Length);
    key(p, "EQLow"); p.pack_float(r.EQLow);
    key(p, "EQMid"); p.pack_float(r.EQMid);
    key(p, "EQHigh"); p.pack_float(r.EQHigh);
    key(p, "Deck"); p.pack_int32(r.Deck);
    key(p, "Beat"); p.pack_int32(r.Beat);
    return finish(MessageKind::Deck, buf);
}

std::vector<uint8_t> encodeDatagram(const Meta& r)
{
    msgpack::sbuffer buf;
    Packer p(buf);
    p.pack_map(5);
    key(p, "Deck"); p.pack_int32(r.Deck);
    key(p, "Title"); text(p, r.Title);
    key(p, "Artist"); text(p, r.Artist);
    key(p, "Album"); text(p, r.Album);
    key(p, "FilePath"); text(p, r.FilePath);
    return finish(MessageKind::Meta, buf);
}

std::vector<uint8_t> encodeDatagram(const DeckEvent& r)
{
    msgpack::sbuffer buf;
    Packer p(buf);
    p.pack_map(2);
    key(p, "Event"); text(p, r.Event);
    // Value goes out as uint8, the same range the decoder clamps to.
    key(p, "Value"); p.pack_uint8(r.Value);
    return finish(MessageKind::Event, buf);
}
