// Which network sender is accepted for the control record and for each deck,
// the file "deck_assignments.json" that keeps that choice, and the bounded set
// of senders heard on the data link.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

namespace DeckAssignments
{
/** Key 0: the control source; keys 1..4: the sources of decks A..D.
    A missing key or an empty text accepts nothing. */
using Map = std::unordered_map<int, juce::String>;

constexpr int controlKey = 0;
constexpr int lastDeckKey = 4;

/** "control", "deck1" .. "deck4"; nullptr for any other key. */
const char* memberName(int key) noexcept;

/** Reads a parsed JSON object: members by name in any order, others
    ignored; a number or other plain value counts as its text; a missing,
    null, empty, array or object member assigns nothing. Only non-empty
    assignments are in the result. Not an object: empty. Any thread. */
Map fromJson(const juce::var& object);

/** The file text: the five members in key order, multi-line JSON with
    CR LF line ends, the empty string for a key without assignment. */
juce::String toJson(const Map& assignments);

/** "deck_assignments.json" in the support folder. */
juce::File defaultFile();

/** Reads the file, creating its folder when missing. Missing, a directory,
    unreadable, nested too deep or not a JSON object: empty. */
Map load(const juce::File& file);

/** Rewrites the file crash-safely (temporary file and rename), creating the
    folder when missing. A file that load() could not read is first kept as
    "deck_assignments.json.bad" (see JsonStateFile::replace). Returns false
    when nothing was written; the old file is then intact. */
bool save(const juce::File& file, const Map& assignments);

/** True when `sender` is the non-empty address assigned under `key`.
    Never inserts a key: safe for the socket thread under the caller's lock. */
bool accepts(const Map& assignments, int key, const juce::String& sender);

/** True when `address` is assigned under any key. */
bool isAssigned(const Map& assignments, const juce::String& address);
} // namespace DeckAssignments

/** Sender addresses heard on the data link, listed ascending by text. A
    spoofing sender must neither grow it without bound nor crowd out a real
    source, so it keeps the `capacity` most recently heard addresses: a new
    address at the bound pushes out the least recently heard one that is not
    assigned. Assigned addresses are always kept.
    No locking of its own: the owner guards it. */
class KnownSources final
{
public:
    static constexpr size_t defaultCapacity = 256;

    explicit KnownSources(size_t capacity = defaultCapacity) : cap(capacity) {}

    struct Change
    {
        bool added = false;
        juce::String forgotten; // the address pushed out to make room, if any
    };

    /** Marks a known address as heard just now; false when it is not known.
        Allocates nothing. */
    bool touch(const juce::String& address);
    /** Notes a datagram from `address`: a known address is touched, a new one
        added, pushing out the least recently heard unassigned address when
        the set is at its bound (refused when every entry is assigned). */
    Change heard(const juce::String& address, const DeckAssignments::Map& assignments);

    /** Adds an address regardless of the bound (an assigned one from the
        file, or one another set has already admitted). */
    bool add(const juce::String& address);
    /** Removes an address; false when it was not known. */
    bool forget(const juce::String& address);

    bool contains(const juce::String& address) const { return stamps.count(address) != 0; }
    std::set<juce::String> addresses() const;
    size_t size() const noexcept { return stamps.size(); }
    size_t capacity() const noexcept { return cap; }

private:
    std::map<juce::String, uint64_t> stamps; // address -> when last heard
    std::map<uint64_t, juce::String> byAge;  // when last heard -> address
    uint64_t clock = 0;
    size_t cap;
};
