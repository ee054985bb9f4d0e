// Rules around the deck-data records that need no MessagePack: the sender
// filter, the event log and the broadcast address.
#include "link/DeckData.h"

#include <cstdio>

// The line is written exactly as given, with no newline added, and flushed each time so it shows
// at once.
LinePrinter stdoutPrinter()
{
    return [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    };
}

namespace
{
bool assignedUnder(const std::unordered_map<int, juce::String>& assignments, int key, const juce::String& sender)
{
    const auto it = assignments.find(key);
    return it != assignments.end() && it->second.isNotEmpty() && it->second == sender;
}
} // namespace

// The deck slot is the wire deck less `deckBase`: with base 0, wire deck 3 is slot 3, and with
// base 1, wire deck 1 is slot 0 and refused. File chunks and events pass from a sender assigned
// under any key and keep the default slot.
SenderVerdict filterSender(MessageKind kind, int64_t wireDeck, const juce::String& sender,
                           const std::unordered_map<int, juce::String>& assignments, int deckBase) noexcept
{
    SenderVerdict v;
    switch (kind)
    {
        case MessageKind::Control:
            v.accepted = assignedUnder(assignments, 0, sender);
            break;
        case MessageKind::Deck:
        case MessageKind::Meta:
        {
            const int64_t slot = wireDeck - deckBase;
            if (slot >= 1 && slot <= 4 && assignedUnder(assignments, static_cast<int>(slot), sender))
            {
                v.accepted = true;
                v.slot = static_cast<int>(slot);
            }
            break;
        }
        case MessageKind::FileChunk:
        case MessageKind::Event:
            // The loop stops at the first key under which the sender is assigned.
            for (int key = 0; key <= 4 && !v.accepted; ++key)
                v.accepted = assignedUnder(assignments, key, sender);
            break;
        // Envelopes, joins and unknown kinds are never accepted here.
        case MessageKind::Envelope:
        case MessageKind::Join:
        default:
            break;
    }
    return v;
}

juce::String eventLine(const DeckEvent& event)
{
    // Gives "name: value", with the value cast to int.
    return juce::String::fromUTF8(event.Event.data(), static_cast<int>(event.Event.size())) + ": "
           + juce::String(static_cast<int>(event.Value));
}

void appendEventLine(std::vector<juce::String>& log, const juce::String& line)
{
    // Drops just enough of the oldest lines that the push leaves the log at capacity: at capacity
    // 100 with 100 lines, one goes.
    if (log.size() >= eventLogCapacity)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - eventLogCapacity + 1));
    log.push_back(line);
}

juce::String ip2Broadcast(juce::String ip)
{
    if (ip == "127.0.0.1")
        return ip;

    juce::StringArray fields;
    int start = 0;
    for (;;)
    {
        const int dot = ip.indexOfChar(start, '.');
        if (dot < 0)
        {
            fields.add(ip.substring(start));
            break;
        }
        fields.add(ip.substring(start, dot));
        start = dot + 1;
    }
    fields.remove(fields.size() - 1);
    fields.add("255");
    return fields.joinIntoString(".");
}
