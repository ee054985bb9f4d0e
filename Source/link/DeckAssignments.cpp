// The deck-assignment file and the bounded set of known senders.
#include "link/DeckAssignments.h"

#include "base/JsonStateFile.h"
#include "settings/AppPaths.h"

namespace DeckAssignments
{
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

    for (int key = controlKey; key <= lastDeckKey; ++key)
    {
        const auto value = obj->getProperty(juce::Identifier(memberName(key)));
        juce::String text;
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
    file.getParentDirectory().createDirectory();
    if (!file.existsAsFile())
        return {};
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

bool KnownSources::insert(const juce::String& address, const DeckAssignments::Map& assignments)
{
    if (address.isEmpty() || contains(address))
        return false;
    if (entries.size() >= cap && !DeckAssignments::isAssigned(assignments, address))
        return false;
    entries.insert(address);
    return true;
}

bool KnownSources::insertAssigned(const juce::String& address)
{
    if (address.isEmpty())
        return false;
    return entries.insert(address).second;
}
