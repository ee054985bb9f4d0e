// The deck-assignment file and the bounded set of known senders.
#include "link/DeckAssignments.h"

#include "base/JsonStateFile.h"
#include "settings/AppPaths.h"

namespace DeckAssignments
{
// Indexes the table by key: 2 gives "deck2", while -1 or 5 gives nullptr.
const char* memberName(int key) noexcept
{
    static constexpr const char* names[] = { "control", "deck1", "deck2", "deck3", "deck4" };
    return (key >= controlKey && key <= lastDeckKey) ? names[key] : nullptr;
}

Map fromJson(const juce::var& object)
{
    Map result;
    auto* obj = object.getDynamicObject();
    if (obj == nullptr)
        return result;

    // Only keys 0..4 are looked up, so any other member of the object is never read.
    for (int key = controlKey; key <= lastDeckKey; ++key)
    {
        const auto value = obj->getProperty(juce::Identifier(memberName(key)));
        juce::String text;
        // A bool becomes "1" or "0", and a number becomes its text, so 3 becomes "3". Void, array
        // and object values leave the text empty and assign nothing.
        if (value.isBool())
            text = static_cast<bool>(value) ? "1" : "0";
        else if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
            text = value.toString();
        if (text.isNotEmpty())
            result[key] = text;
    }
    return result;
}

juce::String toJson(const Map& assignments)
{
    auto* obj = new juce::DynamicObject();
    const juce::var root(obj);
    for (int key = controlKey; key <= lastDeckKey; ++key)
    {
        const auto it = assignments.find(key);
        // A missing key is written as an empty string, so the file always carries all five
        // members.
        obj->setProperty(memberName(key), it == assignments.end() ? juce::String() : it->second);
    }
    return juce::JSON::toString(root, false);
}

juce::File defaultFile()
{
    return AppPaths::supportFolder().getChildFile("deck_assignments.json");
}

Map load(const juce::File& file)
{
    // The folder is created even when the file itself is missing.
    file.getParentDirectory().createDirectory();
    if (!file.existsAsFile())
        return {};
    // An unusable file is set aside before fromJson turns the same value into an empty map.
    const auto parsed = JsonStateFile::readObject(file);
    // Nothing else writes this file at start: keep an unusable one aside now,
    // so the line that says so comes while the operator watches the start.
    if (parsed.getDynamicObject() == nullptr)
        JsonStateFile::setAside(file);
    return fromJson(parsed);
}

bool save(const juce::File& file, const Map& assignments)
{
    file.getParentDirectory().createDirectory();
    if (file.isDirectory())
        return false;
    return JsonStateFile::replace(file, toJson(assignments));
}

bool accepts(const Map& assignments, int key, const juce::String& sender)
{
    const auto it = assignments.find(key);
    // The non-empty test keeps an empty sender from matching an empty assignment.
    return it != assignments.end() && it->second.isNotEmpty() && it->second == sender;
}

bool isAssigned(const Map& assignments, const juce::String& address)
{
    if (address.isEmpty())
        return false;
    for (const auto& [key, assigned] : assignments)
        if (assigned == address)
            return true;
    return false;
}
} // namespace DeckAssignments

// Both maps are updated: the stamp in `stamps` and the key of the same node in `byAge`. With the
// clock at 7, an address stamped 3 moves to 8.
bool KnownSources::touch(const juce::String& address)
{
    const auto it = stamps.find(address);
    if (it == stamps.end())
        return false;
    // Moves the node to its new age without allocating.
    auto node = byAge.extract(it->second);
    // The clock only rises, so stamps are unique and byAge.begin() is always the least recently
    // heard address.
    it->second = ++clock;
    node.key() = it->second;
    byAge.insert(std::move(node));
    return true;
}

KnownSources::Change KnownSources::heard(const juce::String& address, const DeckAssignments::Map& assignments)
{
    Change change;
    // An empty address changes nothing. A known one is only touched, so `added` stays false.
    if (address.isEmpty() || touch(address))
        return change;
    // The scan skips assigned addresses from the oldest on. With cap 2, a stamped 1 and assigned,
    // b stamped 2 and unassigned, a new c pushes out b and is added.
    if (stamps.size() >= cap)
    {
        auto oldest = byAge.begin();
        while (oldest != byAge.end() && DeckAssignments::isAssigned(assignments, oldest->second))
            ++oldest;
        // Every entry is assigned: the new address is refused and the Change stays empty.
        if (oldest == byAge.end())
            return change;
        change.forgotten = oldest->second;
        stamps.erase(oldest->second);
        byAge.erase(oldest);
    }
    change.added = add(address);
    return change;
}

bool KnownSources::add(const juce::String& address)
{
    if (address.isEmpty())
        return false;
    // A known address is only moved to the newest age, and false reports that nothing was added.
    if (touch(address))
        return false;
    const auto stamp = ++clock;
    stamps.emplace(address, stamp);
    byAge.emplace(stamp, address);
    return true;
}

bool KnownSources::forget(const juce::String& address)
{
    const auto it = stamps.find(address);
    if (it == stamps.end())
        return false;
    // byAge is erased first, while `it` still gives the stamp to erase by.
    byAge.erase(it->second);
    stamps.erase(it);
    return true;
}

std::set<juce::String> KnownSources::addresses() const
{
    std::set<juce::String> out;
    // `stamps` is already sorted by address, so each insert at end() with that hint is cheap.
    for (const auto& entry : stamps)
        out.insert(out.end(), entry.first);
    return out;
}
