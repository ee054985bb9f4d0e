// Reassembly of files that a deck-data source sends in chunks (waveform
// cache files above all) into the cache folder.
#pragma once

#include "DeckData.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/** Size of a chunk datagram's header: kind, 32-byte id, 8-byte total, 4-byte index. */
constexpr size_t fileChunkHeaderSize = 45;

/** One chunk as it travels; `payload` points into the datagram. */
struct FileChunk
{
    std::string id;          // the bytes before the first NUL of the 32-byte field
    uint64_t totalSize = 0;  // little-endian on the wire
    uint32_t index = 0;      // little-endian on the wire
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};

/** Reads a chunk datagram (kind byte included). False when it is shorter than the header. Pure. */
bool parseFileChunk(const uint8_t* datagram, size_t size, FileChunk& out);

/** Builds a chunk datagram; ids longer than 32 bytes are cut. For sources, tests and tools. */
std::vector<uint8_t> buildFileChunk(const std::string& id, uint64_t totalSize, uint32_t index,
                                    const void* payload, size_t payloadSize);

/** A transfer id that may name a file: 1 to 32 of [A-Za-z0-9._-], not starting with '.'. */
bool isPlainTransferId(const std::string& id) noexcept;

/** The reassembly record of one transfer. */
struct LargePacket
{
    uint64_t totalSize = 0;      // the total field of the latest chunk
    uint64_t receivedBytes = 0;  // payload bytes of the distinct chunks kept
    std::vector<std::pair<uint64_t, juce::MemoryBlock>> chunks; // (index, payload) in arrival order
    uint64_t memoryCost = 0;     // bytes held, with a fixed charge per chunk
    int64_t lastChunkMs = 0;     // clock time of the latest chunk
};

/** Collects chunks by transfer id and writes each completed file, through a
    temporary file and a rename, into the cache folder. Used by one thread only
    (the socket thread); not thread-safe. Pending transfers live as long as
    the object, so they survive restarts of the link. */
class FileTransfer final
{
public:
    struct Limits
    {
        size_t maxPendingTransfers = 16;
        uint64_t maxFileBytes = 32u * 1024u * 1024u;     // largest total a transfer may announce
        uint64_t maxPendingBytes = 64u * 1024u * 1024u;  // all pending transfers together
        int64_t staleAfterMs = 30000;                     // a transfer with no chunk for this long is dropped
    };

    /** Milliseconds on a monotonic clock. */
    using Clock = std::function<int64_t()>;
    /** The folder completed files go to; asked at every write. */
    using FolderProvider = std::function<juce::File()>;

    enum class Outcome
    {
        Dropped,    // not kept (short, bad id, absurd header, over a bound)
        Kept,       // new chunk kept, transfer still pending
        Duplicate,  // index already kept; the old chunk stays
        Written,    // the transfer completed and its file is in place
        WriteFailed // the transfer completed but its file could not be written
    };

    struct Result
    {
        Outcome outcome = Outcome::Dropped;
        juce::File file; // the cache file, for Written and WriteFailed
    };

    /** Defaults: the limits above, a steady clock, standard output and AppPaths::cacheFolder(). */
    FileTransfer();
    FileTransfer(Limits limits, Clock clock, LinePrinter print, FolderProvider folder);

    /** Handles one whole chunk datagram (kind byte included). Prints
        "Writing cache file %s\n\n\n" before a write, and one line for a chunk
        it refuses (all but a short datagram) or a write that fails. */
    Result handleChunk(const uint8_t* datagram, size_t size);

    /** Pending transfers, for inspection. */
    const std::unordered_map<std::string, LargePacket>& pending() const noexcept { return largePackets; }
    uint64_t pendingBytes() const noexcept { return pendingCost; }

private:
    void dropStale(int64_t now);
    void erase(std::unordered_map<std::string, LargePacket>::iterator it);
    Result complete(std::unordered_map<std::string, LargePacket>::iterator it);

    Limits limits;
    Clock clock;
    LinePrinter print;
    FolderProvider folder;
    std::unordered_map<std::string, LargePacket> largePackets;
    uint64_t pendingCost = 0;
};
