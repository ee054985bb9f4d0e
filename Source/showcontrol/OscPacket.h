// Checking and decoding of OSC 1.0 datagrams from the network, and the check
// of addresses that cue scripts send. No byte of a datagram or a script's
// address reaches JUCE's OSC classes before this has accepted it: JUCE's own
// parser does not survive hostile input.
#pragma once

#include <juce_osc/juce_osc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace osc_in
{
/** Bundles inside bundles deeper than this are refused. */
constexpr int maxBundleDepth = 8;
/** A datagram carrying more messages than this is refused. */
constexpr size_t maxMessages = 256;
/** Address patterns with more '*' than this are refused: matching one
    against an address costs time exponential in their number. */
constexpr int maxStars = 8;

/** Checks one whole datagram as an OSC packet (a message, or a bundle of
    messages and bundles) and decodes its messages, those of bundles in
    order. Refuses the whole datagram, returning false with `why` set and
    `out` empty, when any part is malformed: a size that is not a multiple
    of 4; a string without its NUL or with padding that is not zero; an
    address that is not printable ASCII beginning with '/'; a missing type
    tag string, a type other than i, f, s, b or r, or arguments that do not
    fill the message exactly; a string argument that is not UTF-8; a blob or
    bundle element whose size does not fit; bundles nested too deep or too
    many messages. Pure; any thread; never reads outside [data, data + size). */
bool decodePacket(const uint8_t* data, size_t size, std::vector<juce::OSCMessage>& out, std::string& why);

/** Why `address` must not be handed to JUCE's OSC address classes, or null
    when it may be: it must begin with '/' and hold only printable ASCII
    without space and '#' (JUCE's tokeniser corrupts the heap on other
    bytes, and refuses space and '#'). Pattern characters pass: building a
    pattern from them is safe, only matching one costs time (see maxStars).
    Pure; any thread. */
const char* addressProblem(const uint8_t* address, size_t size) noexcept;

/** The longest address a cue script may send. */
constexpr size_t maxSendableAddressLength = 1024;

/** Why a cue script may not send to `address`, or null when it may: what
    addressProblem refuses, an address longer than maxSendableAddressLength,
    and one of slashes only (JUCE drops trailing slashes, which would leave
    an empty address on the wire). Patterns are sent as written: matching them
    is the receiver's work, and the fuzz target fuzz_osc_address shows that
    JUCE builds every address this accepts unchanged. Pure; any thread. */
const char* sendableAddressProblem(const uint8_t* address, size_t size) noexcept;

/** Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF. Pure. */
bool isUtf8(const uint8_t* text, size_t size) noexcept;
} // namespace osc_in
