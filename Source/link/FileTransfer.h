// Reassembly of files that a deck-data source sends in chunks (waveform
// cache files above all) into the cache folder.
#pragma once

#include "base/LineThrottle.h"
#include "link/DeckData.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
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

/** The reassembly record of one transfer. Payloads are packed into blocks
    as they arrive and each chunk is found by its index in constant time, so
    the cost of a chunk does not grow with the number already kept. */
struct LargePacket
{
    struct Chunk
    {
        uint32_t index = 0;
        uint32_t size = 0;
        uint32_t block = 0; // where its bytes are packed
        uint32_t pos = 0;
    };

    uint64_t totalSize = 0;      // the total field of the latest chunk
    uint64_t receivedBytes = 0;  // payload bytes of the distinct chunks kept
    std::vector<Chunk> chunks;   // in arrival order
    std::vector<std::unique_ptr<uint8_t[]>> blocks; // packed payloads
    std::vector<size_t> blockSizes;
    size_t blockUsed = 0;        // bytes filled in the last block
    uint64_t payloadHeld = 0;    // heap bytes of the blocks
    std::vector<uint64_t> seen;  // one bit per chunk index
    uint64_t memoryCost = 0;     // heap bytes held by this record, as charged to the budget
    int64_t lastProgressMs = 0;  // clock time of the latest new chunk (a duplicate is no progress)

    bool has(uint32_t index) const noexcept
    {
        const size_t word = index / 64;
        return word < seen.size() && (seen[word] >> (index % 64) & 1u) != 0;
    }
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
        // Room for the new ids that arrive before a genuine transfer's second
        // chunk: a first chunk is as good as any other new id until then.
        size_t maxPendingTransfers = 64;
        uint64_t maxFileBytes = 32u * 1024u * 1024u;     // largest total a transfer may announce
        uint64_t maxPendingBytes = 64u * 1024u * 1024u;  // all pending transfers together
        int64_t staleAfterMs = 30000;                     // a transfer with no new chunk for this long is dropped
        uint32_t maxChunksPerTransfer = 262144;           // chunk indices must lie below this
        // A transfer that has kept two or more chunks and a new one within
        // this time is making progress: it never gives way to another.
        int64_t progressWindowMs = 2000;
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
        "Writing cache file %s\n\n\n" before a write, one line for a write
        that fails, and a line for a chunk it refuses (all but a short
        datagram) at most once a second with a count. When the table of
        pending transfers is full, or keeping a chunk would pass the byte
        budget, the stalest transfer that is not making progress gives way;
        when every other one is making progress the chunk is refused. */
    Result handleChunk(const uint8_t* datagram, size_t size);

    /** Drops the transfers that have gone stale. Called for every datagram
        and when the link is idle, so abandoned transfers do not wait for a
        chunk of their own to be noticed; also shows held-back lines. */
    void expireStale();

    /** Pending transfers, for inspection. */
    const std::unordered_map<std::string, LargePacket>& pending() const noexcept { return largePackets; }
    uint64_t pendingBytes() const noexcept { return pendingCost; }

private:
    using Iterator = std::unordered_map<std::string, LargePacket>::iterator;

    void dropStale(int64_t now);
    bool progressing(const LargePacket& packet, int64_t now) const noexcept;
    /** The stalest transfer not making progress, other than `spare`; end() when none. */
    Iterator stalestIdle(int64_t now, Iterator spare);
    bool keep(LargePacket& packet, const FileChunk& chunk);
    void erase(std::unordered_map<std::string, LargePacket>::iterator it);
    Result complete(std::unordered_map<std::string, LargePacket>::iterator it);

    Limits limits;
    Clock clock;
    LinePrinter print;
    LineThrottle complaints; // refusals and drops: a sender controls how many
    FolderProvider folder;
    std::unordered_map<std::string, LargePacket> largePackets;
    uint64_t pendingCost = 0;
};
