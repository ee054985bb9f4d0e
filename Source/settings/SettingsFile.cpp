// Reading and writing "settings.json". The reader is deliberately lenient
// about types but strict about ranges: a bad value falls back to its default
// instead of becoming a zero or a wrapped-around number.
#include "settings/SettingsFile.h"

#include "base/JsonStateFile.h"
#include "settings/AppPaths.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Used whenever the file's frame rate is missing, unreadable or not one of allowedFps.
constexpr double defaultFps = 25.0;
// The only rates frameRateOf passes through, and it returns these constants themselves, so a
// file's 29.970000000001 is stored as 29.97.
constexpr double allowedFps[] = { 24.0, 25.0, 29.97, 30.0 };
constexpr const char* defaultAddress = "127.0.0.1";
constexpr uint16_t defaultPort = 3650;
constexpr uint16_t defaultOscPort = 9000;

// Objects, arrays, null and missing members fail this test, so textOr gives them the default
// rather than their rendered text.
bool isPlainValue(const juce::var& v)
{
    return v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool();
}

bool isDigit(juce::juce_wchar c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of the text after white space (sign,
// digits, point, exponent), converted without locale or overflow surprises.
std::optional<double> leadingReal(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace(*p))
        ++p;

    std::string scanned;
    // A plus sign is dropped because std::from_chars accepts only a minus; '+2.5' scans as '2.5'.
    if (*p == '+' || *p == '-')
    {
        if (*p == '-')
            scanned += '-';
        ++p;
    }

    // Digits on both sides of the point are counted, so '.5' and '5.' are numbers but a lone '.'
    // or '-' gives nothing.
    int mantissaDigits = 0;
    while (isDigit(*p))
    {
        scanned += static_cast<char>(*p++);
        ++mantissaDigits;
    }
    if (*p == '.')
    {
        scanned += '.';
        ++p;
        while (isDigit(*p))
        {
            scanned += static_cast<char>(*p++);
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;

    // The exponent is appended only when digits follow, so '2e' and '2e+' read as 2 and the
    // trailing letters are ignored like any other trailing text.
    if (*p == 'e' || *p == 'E')
    {
        auto q = p;
        ++q;
        std::string exponent = "e";
        if (*q == '+' || *q == '-')
            exponent += static_cast<char>(*q++);
        if (isDigit(*q))
        {
            while (isDigit(*q))
                exponent += static_cast<char>(*q++);
            scanned += exponent;
        }
    }

    double value = 0.0;
    const auto* first = scanned.data();
    const auto* last = first + scanned.size();
    // from_chars reads in the C locale whatever the process locale is; an exponent past the double
    // range, as in '1e999', reports out of range and gives nothing.
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The integer at the start of the text after white space and sign; digits
// past the range saturate, which keeps the sign and the "not zero" test.
std::optional<long long> leadingInteger(const juce::String& text)
{
    // Each step keeps value at most 1e12, so value * 10 + 9 stays far below the long long maximum;
    // '99999999999999' gives 1e12 and '-99999999999999' gives -1e12.
    constexpr long long limit = 1'000'000'000'000LL;
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace(*p))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    if (!isDigit(*p))
        return std::nullopt;

    long long value = 0;
    while (isDigit(*p))
    {
        value = std::min(limit, value * 10 + static_cast<long long>(*p++ - '0'));
    }
    return negative ? -value : value;
}

std::optional<double> readReal(const juce::var& v)
{
    // JSON true and false count as 1 and 0, so a gain or offset written as a boolean still reads.
    if (v.isBool())
        return static_cast<bool>(v) ? 1.0 : 0.0;
    if (v.isInt() || v.isInt64())
        return static_cast<double>(static_cast<juce::int64>(v));
    if (v.isDouble())
    {
        const auto d = static_cast<double>(v);
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.isString())
        return leadingReal(v.toString());
    return std::nullopt;
}

std::optional<long long> readInteger(const juce::var& v)
{
    if (v.isBool())
        return static_cast<bool>(v) ? 1 : 0;
    if (v.isInt() || v.isInt64())
        return static_cast<long long>(static_cast<juce::int64>(v));
    if (v.isDouble())
    {
        // Truncation toward zero, as reading the digits before the point does.
        const auto d = static_cast<double>(v);
        if (!std::isfinite(d))
            return std::nullopt;
        // Clamped to the same ±1e12 bound that leadingInteger saturates at, so the cast cannot
        // overflow and 1e300 reads like a long digit string.
        return static_cast<long long>(std::clamp(std::trunc(d), -1.0e12, 1.0e12));
    }
    if (v.isString())
        return leadingInteger(v.toString());
    return std::nullopt;
}

double realOr(const juce::var& v, double fallback)
{
    return readReal(v).value_or(fallback);
}

double frameRateOf(const juce::var& v)
{
    // A tolerance of 1e-9 lets both the text '29.97' and the number 29.97 match; 29.98, 0 or a
    // missing member give 25.
    if (const auto fps = readReal(v))
        for (const auto allowed : allowedFps)
            if (std::abs(*fps - allowed) < 1.0e-9)
                return allowed;
    return defaultFps;
}

double gainOr(const juce::var& v, double fallback)
{
    // Example: -1 gives the fallback, 20 gives 16 and 0.5 stays 0.5.
    if (const auto gain = readReal(v))
        return SettingsFile::usableGain(*gain).value_or(fallback);
    return fallback;
}

uint16_t portOr(const juce::var& v, uint16_t fallback)
{
    // Ranges are checked on the wide integer before narrowing: 70000 or 0 keeps the fallback
    // instead of wrapping to 4464 or leaving port 0.
    const auto n = readInteger(v);
    if (!n || *n < 1 || *n > 65535)
        return fallback;
    return static_cast<uint16_t>(*n);
}

bool switchOf(const juce::var& v)
{
    // Examples: 2, -1 and '1' are on; 0.5 truncates to 0 and 'true' has no leading digit, so both
    // are off, as is a missing member.
    const auto n = readInteger(v);
    return n && *n != 0;
}

juce::String textOr(const juce::var& v, const juce::String& fallback)
{
    if (!isPlainValue(v))
        return fallback;
    // Booleans become '1' or '0'; other plain values use juce::var's text, so the number 5 becomes
    // '5'.
    if (v.isBool())
        return static_cast<bool>(v) ? "1" : "0";
    return v.toString();
}

// A whole number with nothing else in the text (white space aside).
std::optional<long long> wholeNumberText(const juce::String& text)
{
    const auto trimmed = text.trim();
    // containsOnly rejects signs, points and inner spaces, so '+5', '5.0' and '1 2' give nothing
    // while '007' gives 7; very long digit runs saturate and then fail any range check.
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789"))
        return std::nullopt;
    return leadingInteger(trimmed);
}

std::optional<uint8_t> routingChannel(const juce::String& name)
{
    const auto n = wholeNumberText(name);
    // Example: '255' gives channel 255; '256' and '-1' give nothing.
    if (!n || *n > 255)
        return std::nullopt;
    return static_cast<uint8_t>(*n);
}

std::optional<AudioType> routingType(const juce::var& v)
{
    std::optional<long long> n;
    // Booleans fall through every branch and are rejected, unlike readInteger, which counts them
    // as 1 or 0.
    if (v.isInt() || v.isInt64())
        n = static_cast<long long>(static_cast<juce::int64>(v));
    else if (v.isDouble())
    {
        const auto d = static_cast<double>(v);
        // Only whole doubles below a million convert, so 1.0 gives Timecode while 1.5 or 1e300
        // give nothing, and the cast stays in range.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1.0e6)
            n = static_cast<long long>(d);
    }
    else if (v.isString())
        n = wholeNumberText(v.toString());

    if (!n || *n < 0 || *n > 2)
        return std::nullopt;
    return static_cast<AudioType>(*n);
}
double offsetOr(const juce::var& v, double fallback)
{
    // A missing or unreadable offset keeps the fallback silently; only a readable one out of range
    // prints.
    const auto offset = readReal(v);
    if (!offset)
        return fallback;
    if (const auto usable = SettingsFile::usableOffset(*offset))
        return *usable;
    // Every position would then be a damaged one and reach no output.
    std::printf("Ignoring mainOffset in settings.json: beyond ten days either way; using no offset\n");
    std::fflush(stdout);
    return fallback;
}

juce::String sourceHashOf(const juce::DynamicObject& obj, const juce::String& fallback)
{
    static const juce::Identifier key("sourceHash");
    // hasProperty separates a missing member, which prints nothing, from a present one that is
    // null, not text or malformed, which prints.
    if (!obj.hasProperty(key))
        return fallback;
    const auto& v = obj.getProperty(key);
    if (v.isString() && SettingsFile::isSourceHash(v.toString()))
        return v.toString();
    // The value itself stays out of the output: it is shared configuration.
    std::printf("Ignoring sourceHash in settings.json: not 16 lowercase letters followed by 10 digits; "
                "using the default\n");
    std::fflush(stdout);
    return fallback;
}
} // namespace

namespace SettingsFile
{
bool isSourceHash(const juce::String& text)
{
    // juce::String length counts characters and text[i] yields a whole character, so accented
    // letters or fullwidth digits fail the ASCII ranges below.
    if (text.length() != 26)
        return false;
    for (int i = 0; i < 26; ++i)
    {
        const auto c = text[i];
        if (i < 16 ? !(c >= 'a' && c <= 'z') : !isDigit(c))
            return false;
    }
    return true;
}

std::optional<double> usableOffset(double seconds)
{
    // Example: 864000 (ten days) passes, while 864000.5 and NaN give nothing; the sign is kept.
    if (!std::isfinite(seconds) || std::abs(seconds) > maxOffset)
        return std::nullopt;
    return seconds;
}

std::optional<double> usableGain(double gain)
{
    // A gain of zero is accepted and mutes; -0.0 also passes the negative test because it compares
    // equal to 0.0.
    if (!std::isfinite(gain) || gain < 0.0)
        return std::nullopt;
    return gain == 0.0 ? 0.0 : std::min(gain, maxGain); // no "-0" on screen or in the file
}

Settings defaults()
{
    // Members not set below keep their in-class initialisers, so secret, both devices and routing
    // stay empty.
    Settings s;
    s.fps = defaultFps;
    s.sampleRate = 48000.0;
    s.ipAddress = defaultAddress;
    s.listenMulticast = false;
    s.port = defaultPort;
    s.oscPort = defaultOscPort;
    s.sendArtNetTC = s.sendMIDITC = s.sendOSC = s.sendTCNet = false;
    s.ndiEnabled = s.abletonlinkEnabled = s.dualTCMode = s.fourDecks = false;
    s.deckShift = s.cuesFollowBeat = s.hideCues = s.scriptingEnabled = false;
    s.artnetIP = defaultAddress;
    s.oscIP = defaultAddress;
    s.tcNetIP = defaultAddress;
    s.mainOffset = 0.0;
    s.tcGain = 1.0;
    s.mtGain = 1.0;
    s.sourceHash = defaultSourceHash;
    return s;
}

Settings fromJson(const juce::var& object)
{
    const auto d = defaults();
    auto* obj = object.getDynamicObject();
    if (obj == nullptr)
        return d;

    // A missing key gives a void var, which every reader below treats as unreadable, so the
    // default applies.
    const auto get = [obj](const char* key) { return obj->getProperty(juce::Identifier(key)); };

    // Built member by member from a fresh record rather than from d, so a member added to Settings
    // without a line here keeps its in-class initialiser, not its default.
    Settings s;
    s.fps = frameRateOf(get("fps"));
    s.sampleRate = realOr(get("sampleRate"), d.sampleRate);
    s.ipAddress = textOr(get("ipAddress"), d.ipAddress);
    s.listenMulticast = switchOf(get("listenMulticast"));
    s.port = portOr(get("port"), d.port);
    s.artnetIP = textOr(get("artnetIP"), d.artnetIP);
    s.oscIP = textOr(get("oscIP"), d.oscIP);
    s.oscPort = portOr(get("oscPort"), d.oscPort);
    s.tcNetIP = textOr(get("tcNetIP"), d.tcNetIP);
    s.sendArtNetTC = switchOf(get("sendArtNetTC"));
    s.sendMIDITC = switchOf(get("sendMIDITC"));
    s.sendOSC = switchOf(get("sendOSC"));
    s.sendTCNet = switchOf(get("sendTCNet"));
    s.ndiEnabled = switchOf(get("ndiEnabled"));
    s.abletonlinkEnabled = switchOf(get("abletonlinkEnabled"));
    s.dualTCMode = switchOf(get("dualTCMode"));
    s.fourDecks = switchOf(get("fourDecks"));
    s.deckShift = switchOf(get("deckShift"));
    s.cuesFollowBeat = switchOf(get("cuesFollowBeat"));
    s.hideCues = switchOf(get("hideCues"));
    s.scriptingEnabled = switchOf(get("scriptingEnabled"));
    s.mainOffset = offsetOr(get("mainOffset"), d.mainOffset);
    s.tcGain = gainOr(get("tcGain"), d.tcGain);
    s.mtGain = gainOr(get("mtGain"), d.mtGain);
    s.secret = textOr(get("secret"), d.secret);
    s.sourceHash = sourceHashOf(*obj, d.sourceHash);
    s.audioDevice = textOr(get("audioDevice"), d.audioDevice);
    s.midiDevice = textOr(get("midiDevice"), d.midiDevice);

    // A routing member that is not an object is ignored and leaves the map empty.
    if (auto* routing = get("routing").getDynamicObject())
    {
        const auto& members = routing->getProperties();
        for (int i = 0; i < members.size(); ++i)
        {
            const auto channel = routingChannel(members.getName(i).toString());
            const auto type = routingType(members.getValueAt(i));
            // Names such as '1' and '01' map to the same channel; the later member in the object
            // replaces the earlier one.
            if (channel && type)
                s.routing[*channel] = *type;
        }
    }
    return s;
}

juce::String toJson(const Settings& s, const juce::String* audioDeviceXml, const juce::String* midiDevice)
{
    // The var takes a reference to the object, which is freed with root when the function returns.
    auto* obj = new juce::DynamicObject();
    const juce::var root(obj);

    // DynamicObject keeps properties in insertion order, which fixes the member order in the
    // written file.
    obj->setProperty("fps", s.fps);
    obj->setProperty("sampleRate", s.sampleRate);
    obj->setProperty("ipAddress", s.ipAddress);
    obj->setProperty("listenMulticast", s.listenMulticast);
    obj->setProperty("port", static_cast<int>(s.port));
    obj->setProperty("artnetIP", s.artnetIP);
    obj->setProperty("oscIP", s.oscIP);
    obj->setProperty("oscPort", static_cast<int>(s.oscPort));
    obj->setProperty("tcNetIP", s.tcNetIP);
    obj->setProperty("sendArtNetTC", s.sendArtNetTC);
    obj->setProperty("sendMIDITC", s.sendMIDITC);
    obj->setProperty("sendOSC", s.sendOSC);
    obj->setProperty("sendTCNet", s.sendTCNet);
    obj->setProperty("ndiEnabled", s.ndiEnabled);
    obj->setProperty("abletonlinkEnabled", s.abletonlinkEnabled);
    obj->setProperty("dualTCMode", s.dualTCMode);
    obj->setProperty("fourDecks", s.fourDecks);
    obj->setProperty("deckShift", s.deckShift);
    obj->setProperty("cuesFollowBeat", s.cuesFollowBeat);
    obj->setProperty("hideCues", s.hideCues);
    obj->setProperty("scriptingEnabled", s.scriptingEnabled);
    obj->setProperty("mainOffset", s.mainOffset);
    obj->setProperty("tcGain", s.tcGain);
    obj->setProperty("mtGain", s.mtGain);
    obj->setProperty("secret", s.secret);
    obj->setProperty("sourceHash", s.sourceHash);
    if (audioDeviceXml != nullptr)
        obj->setProperty("audioDevice", *audioDeviceXml);
    if (midiDevice != nullptr)
        obj->setProperty("midiDevice", *midiDevice);

    // Sorted so that equal records give equal files.
    std::vector<std::pair<uint8_t, AudioType>> entries(s.routing.begin(), s.routing.end());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    auto* routing = new juce::DynamicObject();
    const juce::var routingVar(routing);
    for (const auto& [channel, type] : entries)
        routing->setProperty(juce::Identifier(juce::String(static_cast<int>(channel))), static_cast<int>(type));
    obj->setProperty("routing", routingVar);

    return juce::JSON::toString(root, false);
}

juce::File defaultFile()
{
    return AppPaths::supportFolder().getChildFile("settings.json");
}

LoadResult load(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    if (!file.existsAsFile())
        return { defaults(), false };

    std::printf("Loading settings from %s\n", file.getFullPathName().toRawUTF8());
    std::fflush(stdout);

    const auto parsed = JsonStateFile::readObject(file);
    // Any result that is not a JSON object falls back to the defaults with fromFile false, so the
    // caller rewrites the file.
    if (parsed.getDynamicObject() == nullptr)
        return { defaults(), false };
    return { fromJson(parsed), true };
}

bool save(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    // Checked after creating the parent, so a folder named like the file is refused without being
    // touched.
    if (file.isDirectory())
        return false;
    return JsonStateFile::replace(file, text, true);
}

uint8_t deckBaseFor(const Settings& settings) noexcept
{
    if (!settings.deckShift)
        return 0;
    // Example: deck shift with four decks gives 4, and with two decks gives 2.
    return settings.fourDecks ? 4 : 2;
}
} // namespace SettingsFile
