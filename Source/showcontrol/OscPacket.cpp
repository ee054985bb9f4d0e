// OSC 1.0 datagram checks. Every read is bounded by the element being read,
// and every size field is checked before it is used.
#include "showcontrol/OscPacket.h"

#include <algorithm>
#include <cstring>

namespace osc_in
{
namespace
{
// Every check throws this with a string literal, so the reason outlives the throw; decodePacket
// copies it into why.
struct Refused
{
    const char* why;
};

uint32_t be32(const uint8_t* p) noexcept
{
    // OSC words are big-endian: the bytes 00 00 01 02 read as 258.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads inside [pos, end) of one element.
struct Reader
{
    const uint8_t* pos;
    const uint8_t* end;

    size_t left() const noexcept { return static_cast<size_t>(end - pos); }

    const uint8_t* take(size_t n, const char* why)
    {
        if (n > left())
            throw Refused { why };
        const auto* p = pos;
        pos += n;
        return p;
    }

    uint32_t word(const char* why) { return be32(take(4, why)); }

    // A NUL-terminated string padded with zeros to a multiple of 4 bytes.
    std::pair<const uint8_t*, size_t> string(const char* why)
    {
        // The NUL is searched for only within the element, so a string that runs to the element's
        // end is refused.
        const auto* nul = static_cast<const uint8_t*>(std::memchr(pos, 0, left()));
        if (nul == nullptr)
            throw Refused { why };
        const size_t length = static_cast<size_t>(nul - pos);
        // The padding always includes the terminating NUL: 5 characters take 8 bytes, and 4
        // characters take 8 as well, since the NUL then needs a word of its own.
        const size_t padded = (length / 4 + 1) * 4;
        const auto* p = take(padded, why);
        for (size_t i = length; i < padded; ++i)
            if (p[i] != 0)
                throw Refused { "padding that is not zero" };
        return { p, length };
    }
};

void checkAddress(const uint8_t* p, size_t n)
{
    if (const char* why = addressProblem(p, n))
        throw Refused { why };
    // Stars are counted across the whole address, and more than maxStars refuses it.
    int stars = 0;
    for (size_t i = 0; i < n; ++i)
        stars += p[i] == '*';
    if (stars > maxStars)
        throw Refused { "too many wildcards in the address" };
}

// The reader is a copy bounded by this one element, so the final left() check refers to the
// message's own end.
juce::OSCMessage readMessage(Reader r)
{
    const auto [address, addressLength] = r.string("an address without its end");
    checkAddress(address, addressLength);
    if (r.left() == 0 || *r.pos != ',')
        throw Refused { "no type tag string" };
    const auto [tags, tagCount] = r.string("type tags without their end");

    juce::OSCMessage message { juce::OSCAddressPattern(
        juce::String::fromUTF8(reinterpret_cast<const char*>(address), static_cast<int>(addressLength))) };
    // Tag 0 is the ',' itself; each later tag consumes its argument in order, so ",if" reads one
    // int32 and then one float32.
    for (size_t t = 1; t < tagCount; ++t)
    {
        switch (tags[t])
        {
            case 'i':
                message.addInt32(static_cast<juce::int32>(r.word("an int32 past the end")));
                break;
            case 'f':
            {
                // The bits are copied rather than cast, which reinterprets the word as a float
                // without aliasing the integer.
                const uint32_t bits = r.word("a float32 past the end");
                float f;
                std::memcpy(&f, &bits, sizeof(f));
                message.addFloat32(f);
                break;
            }
            case 's':
            {
                const auto [text, length] = r.string("a string past the end");
                if (!isUtf8(text, length))
                    throw Refused { "a string that is not UTF-8" };
                message.addString(juce::String::fromUTF8(reinterpret_cast<const char*>(text), static_cast<int>(length)));
                break;
            }
            case 'b':
            {
                // The size is widened to 64 bits so that adding 3 cannot wrap for a size near
                // 2^32; a size of 5 pads to 8.
                const uint64_t length = r.word("a blob size past the end");
                const uint64_t padded = (length + 3) / 4 * 4;
                if (padded > r.left())
                    throw Refused { "a blob larger than the datagram" };
                const auto* blob = r.take(static_cast<size_t>(padded), "a blob past the end");
                for (size_t i = static_cast<size_t>(length); i < padded; ++i)
                    if (blob[i] != 0)
                        throw Refused { "padding that is not zero" };
                message.addBlob(juce::MemoryBlock(blob, static_cast<size_t>(length)));
                break;
            }
            case 'r':
                message.addColour(juce::OSCColour::fromInt32(r.word("a colour past the end")));
                break;
            default: throw Refused { "a type tag that is not i, f, s, b or r" };
        }
    }
    // Bytes left after the last argument refuse the message, so the tags and the payload must
    // agree exactly.
    if (r.left() != 0)
        throw Refused { "bytes after the arguments" };
    return message;
}

void readElement(Reader r, int depth, std::vector<juce::OSCMessage>& out)
{
    // An element of zero length, or one that is not a multiple of 4, is refused before its first
    // byte is read.
    if (r.left() == 0 || r.left() % 4 != 0)
        throw Refused { "a size that is not a multiple of 4" };
    if (*r.pos == '/')
    {
        // The cap counts messages across all nested bundles, because out is shared by the
        // recursion.
        if (out.size() >= maxMessages)
            throw Refused { "too many messages" };
        out.push_back(readMessage(r));
        return;
    }
    if (*r.pos != '#')
        throw Refused { "neither a message nor a bundle" };
    if (depth >= maxBundleDepth)
        throw Refused { "bundles nested too deep" };
    static const uint8_t tag[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };
    if (std::memcmp(r.take(8, "a bundle header past the end"), tag, 8) != 0)
        throw Refused { "a bundle that does not begin with #bundle" };
    r.take(8, "a time tag past the end");
    while (r.left() > 0)
    {
        const uint32_t size = r.word("an element size past the end");
        // A zero size, or one past the bundle's end, is refused; the child's own first check then
        // requires a multiple of 4.
        if (size == 0 || size > r.left())
            throw Refused { "a bundle element whose size does not fit" };
        // The child reads a sub-range of exactly size bytes, and this reader then steps past it.
        readElement({ r.pos, r.pos + size }, depth + 1, out);
        r.pos += size;
    }
}
} // namespace

const char* addressProblem(const uint8_t* p, size_t n) noexcept
{
    if (n == 0 || p[0] != '/')
        return "an address that does not begin with '/'";
    for (size_t i = 0; i < n; ++i)
    {
        // Printable ASCII without space and '#': JUCE's address classes take
        // nothing else, and only plain ASCII is safe to hand them.
        if (p[i] <= ' ' || p[i] > '~' || p[i] == '#')
            return "a byte outside printable ASCII in the address";
    }
    return nullptr;
}

const char* sendableAddressProblem(const uint8_t* p, size_t n) noexcept
{
    if (const char* why = addressProblem(p, n))
        return why;
    if (n > maxSendableAddressLength)
        return "an address longer than 1024 bytes";
    static_assert(maxSendableAddressLength == 1024, "the line above names the limit");
    // An address made only of slashes, such as "/" or "//", has no name and is refused.
    if (std::find_if(p, p + n, [](uint8_t c) { return c != '/'; }) == p + n)
        return "an address with no name in it";
    return nullptr;
}

bool isUtf8(const uint8_t* s, size_t n) noexcept
{
    size_t i = 0;
    while (i < n)
    {
        const uint8_t c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t cp = 0, min = 0;
        // The lead byte's high bits give the sequence length and its payload bits; min is the
        // smallest code point that length may encode.
        if ((c & 0xe0) == 0xc0)
            extra = 1, cp = c & 0x1fu, min = 0x80;
        else if ((c & 0xf0) == 0xe0)
            extra = 2, cp = c & 0x0fu, min = 0x800;
        else if ((c & 0xf8) == 0xf0)
            extra = 3, cp = c & 0x07u, min = 0x10000;
        else
            return false;
        // Written as n - i - 1, which cannot underflow because i < n; a sequence cut off by the
        // end is refused.
        if (extra > n - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (s[i + k] & 0x3fu);
        }
        // Overlong forms fail the min test: C0 80 decodes to 0, which is below 0x80. Surrogates
        // and values above 0x10FFFF are refused as well.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

bool decodePacket(const uint8_t* data, size_t size, std::vector<juce::OSCMessage>& out, std::string& why)
{
    // out is cleared on entry and again on failure, so a refused datagram never leaves partial
    // messages behind; why is written only on failure.
    out.clear();
    try
    {
        if (data == nullptr || size == 0)
            throw Refused { "an empty datagram" };
        readElement({ data, data + size }, 0, out);
        return true;
    }
    catch (const Refused& r)
    {
        why = r.why;
    }
    catch (const juce::OSCException& e)
    {
        // JUCE's OSC exceptions and allocation failures become a reason instead of escaping.
        why = e.description.toStdString();
    }
    catch (const std::bad_alloc&)
    {
        why = "out of memory";
    }
    out.clear();
    return false;
}
} // namespace osc_in
