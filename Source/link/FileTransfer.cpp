// Chunk reassembly. A chunk can come from any machine that reaches the data
// port, so everything in its header is treated as hostile: the id must be a
// plain file name, and sizes, indices and pending memory are bounded.
#include "link/FileTransfer.h"

#include "base/AtomicFile.h"
#include "settings/AppPaths.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

namespace
{
constexpr size_t idFieldSize = 32;
// Payloads are packed into blocks of this size (smaller for a small file).
constexpr size_t blockBytes = 64 * 1024;
// What a pending transfer holds besides its vectors (map node, id, the record).
constexpr uint64_t transferOverhead = 1024;

// Heap bytes one allocation of `bytes` holds: a header for small blocks, and
// page rounding for the large ones the allocator maps on their own.
uint64_t heapCost(uint64_t bytes)
{
    if (bytes == 0)
        return 0;
    return bytes >= 128 * 1024 ? (bytes + 16 + 4095) / 4096 * 4096 : bytes + 16;
}

// The capacity a vector of `size` elements is given when it must hold `needed`:
// doubled, so the cost per element stays constant, and never past `limit`.
size_t grownCapacity(size_t capacity, size_t needed, size_t limit)
{
    size_t c = std::max<size_t>(capacity * 2, 16);
    c = std::max(c, needed);
    return std::max(std::min(c, limit), needed);
}

uint64_t readLE(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void writeLE(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ids are printed in lines; keep control bytes out of the terminal.
std::string printable(const std::string& id)
{
    std::string s;
    for (unsigned char c : id)
        s += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return s;
}
} // namespace

bool parseFileChunk(const uint8_t* datagram, size_t size, FileChunk& out)
{
    if (datagram == nullptr || size < fileChunkHeaderSize)
        return false;
    const auto* idField = reinterpret_cast<const char*>(datagram + 1);
    const auto idLength = static_cast<size_t>(std::find(idField, idField + idFieldSize, '\0') - idField);
    out.id.assign(idField, idLength);
    out.totalSize = readLE(datagram + 33, 8);
    out.index = static_cast<uint32_t>(readLE(datagram + 41, 4));
    out.payload = datagram + fileChunkHeaderSize;
    out.payloadSize = size - fileChunkHeaderSize;
    return true;
}

std::vector<uint8_t> buildFileChunk(const std::string& id, uint64_t totalSize, uint32_t index,
                                    const void* payload, size_t payloadSize)
{
    std::vector<uint8_t> out;
    out.reserve(fileChunkHeaderSize + payloadSize);
    out.push_back(static_cast<uint8_t>(MessageKind::FileChunk));
    for (size_t i = 0; i < idFieldSize; ++i)
        out.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : 0);
    writeLE(out, totalSize, 8);
    writeLE(out, index, 4);
    const auto* p = static_cast<const uint8_t*>(payload);
    if (payloadSize > 0)
        out.insert(out.end(), p, p + payloadSize);
    return out;
}

bool isPlainTransferId(const std::string& id) noexcept
{
    if (id.empty() || id.size() > idFieldSize || id[0] == '.')
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
               || c == '-';
    });
}

FileTransfer::FileTransfer()
    : FileTransfer(Limits {}, steadyMs, stdoutPrinter(), [] { return AppPaths::cacheFolder(); })
{
}

FileTransfer::FileTransfer(Limits l, Clock c, LinePrinter p, FolderProvider f)
    : limits(l),
      clock(c ? std::move(c) : Clock(steadyMs)),
      print(p ? std::move(p) : stdoutPrinter()),
      complaints(print, clock),
      folder(f ? std::move(f) : FolderProvider([] { return AppPaths::cacheFolder(); }))
{
}

void FileTransfer::erase(std::unordered_map<std::string, LargePacket>::iterator it)
{
    pendingCost -= it->second.memoryCost;
    largePackets.erase(it);
}

void FileTransfer::dropStale(int64_t now)
{
    for (auto it = largePackets.begin(); it != largePackets.end();)
    {
        auto next = std::next(it);
        if (now - it->second.lastProgressMs > limits.staleAfterMs)
        {
            // At most one line per pending transfer: not rate-limited.
            print("Dropping stale file transfer " + printable(it->first) + "\n");
            erase(it);
        }
        it = next;
    }
}

bool FileTransfer::progressing(const LargePacket& packet, int64_t now) const noexcept
{
    return packet.chunks.size() >= 2 && now - packet.lastProgressMs < limits.progressWindowMs;
}

FileTransfer::Iterator FileTransfer::stalestIdle(int64_t now, Iterator spare)
{
    auto stalest = largePackets.end();
    for (auto it = largePackets.begin(); it != largePackets.end(); ++it)
        if (it != spare && !progressing(it->second, now)
            && (stalest == largePackets.end() || it->second.lastProgressMs < stalest->second.lastProgressMs))
            stalest = it;
    return stalest;
}

void FileTransfer::expireStale()
{
    if (!largePackets.empty())
        dropStale(clock());
    complaints.flush();
}

// Keeps a chunk whose index is new, when the budget allows what keeping it
// would add to the heap. Every vector grows by doubling under our control,
// so what is charged is what is held.
bool FileTransfer::keep(LargePacket& packet, const FileChunk& chunk)
{
    const size_t n = chunk.payloadSize;
    const size_t word = chunk.index / 64;
    const size_t maxWords = (limits.maxChunksPerTransfer + 63) / 64;

    size_t chunkCap = packet.chunks.capacity();
    if (packet.chunks.size() == chunkCap)
        chunkCap = grownCapacity(chunkCap, packet.chunks.size() + 1, limits.maxChunksPerTransfer);
    size_t seenCap = packet.seen.capacity();
    if (word >= seenCap)
        seenCap = grownCapacity(seenCap, word + 1, maxWords);

    const bool fits = n == 0 || (!packet.blocks.empty() && packet.blockSizes.back() - packet.blockUsed >= n);
    size_t newBlock = 0, blocksCap = packet.blocks.capacity();
    if (!fits)
    {
        const uint64_t left = packet.totalSize > packet.receivedBytes ? packet.totalSize - packet.receivedBytes : 0;
        newBlock = std::max<size_t>(n, static_cast<size_t>(std::min<uint64_t>(blockBytes, left)));
        if (packet.blocks.size() == blocksCap)
            blocksCap = grownCapacity(blocksCap, packet.blocks.size() + 1, SIZE_MAX / 16);
    }

    const uint64_t before = packet.memoryCost;
    const uint64_t after = transferOverhead + heapCost(newBlock) + packet.payloadHeld
                           + heapCost(chunkCap * sizeof(LargePacket::Chunk)) + heapCost(seenCap * sizeof(uint64_t))
                           + heapCost(blocksCap * sizeof(void*)) + heapCost(blocksCap * sizeof(size_t));
    if (pendingCost - before + after > limits.maxPendingBytes)
        return false;

    packet.chunks.reserve(chunkCap);
    if (word >= packet.seen.size())
    {
        packet.seen.reserve(seenCap);
        packet.seen.resize(std::min(seenCap, std::max(word + 1, packet.seen.size())), 0);
    }
    if (newBlock > 0)
    {
        packet.blocks.reserve(blocksCap);
        packet.blockSizes.reserve(blocksCap);
        packet.blocks.emplace_back(new uint8_t[newBlock]);
        packet.blockSizes.push_back(newBlock);
        packet.payloadHeld += heapCost(newBlock);
        packet.blockUsed = 0;
    }

    LargePacket::Chunk c;
    c.index = chunk.index;
    c.size = static_cast<uint32_t>(n);
    if (n > 0)
    {
        c.block = static_cast<uint32_t>(packet.blocks.size() - 1);
        c.pos = static_cast<uint32_t>(packet.blockUsed);
        std::memcpy(packet.blocks[c.block].get() + c.pos, chunk.payload, n);
        packet.blockUsed += n;
    }
    packet.chunks.push_back(c);
    packet.seen[word] |= uint64_t(1) << (chunk.index % 64);
    packet.receivedBytes += n;

    packet.memoryCost = after;
    pendingCost = pendingCost - before + after;
    return true;
}

FileTransfer::Result FileTransfer::handleChunk(const uint8_t* datagram, size_t size)
{
    try
    {
        FileChunk chunk;
        if (!parseFileChunk(datagram, size, chunk))
            return {};

        const int64_t now = clock();
        dropStale(now);
        complaints.flush();

        auto refuse = [this, &chunk](const char* why) {
            complaints.print(why, "Dropping file chunk " + printable(chunk.id) + ": " + why + "\n");
            return Result {};
        };

        if (!isPlainTransferId(chunk.id))
            return refuse("the id is not a plain file name");
        if (chunk.totalSize > limits.maxFileBytes)
            return refuse("the total size is too large");
        if (chunk.payloadSize > chunk.totalSize || chunk.index >= std::max<uint64_t>(chunk.totalSize, 1))
            return refuse("the index or size does not fit the total");
        if (chunk.index >= limits.maxChunksPerTransfer)
            return refuse("too many chunks");
        if (chunk.payloadSize == 0 && chunk.totalSize != 0)
            return refuse("empty chunk");

        // Gives way to the chunk being kept: a transfer that is not making
        // progress (one first chunk among many new ids, or one stalled short
        // of its end and kept alive only by duplicates), the stalest first.
        auto giveWay = [&](Iterator spare) {
            const auto victim = stalestIdle(now, spare);
            if (victim == largePackets.end())
                return false;
            complaints.print("replaced", "Dropping file transfer " + printable(victim->first) + " to make room for "
                                             + printable(chunk.id) + "\n");
            erase(victim);
            return true;
        };

        auto it = largePackets.find(chunk.id);
        if (it == largePackets.end())
        {
            if (largePackets.size() >= limits.maxPendingTransfers && !giveWay(largePackets.end()))
                return refuse("too many transfers pending");
            it = largePackets.emplace(chunk.id, LargePacket {}).first;
            it->second.lastProgressMs = now;
        }
        auto& packet = it->second;
        packet.totalSize = chunk.totalSize;

        Outcome outcome = Outcome::Duplicate;
        if (!packet.has(chunk.index))
        {
            if (packet.receivedBytes + chunk.payloadSize > limits.maxFileBytes)
            {
                if (packet.chunks.empty())
                    erase(it);
                return refuse("the chunks add up past the file size limit");
            }
            while (!keep(packet, chunk))
            {
                if (!giveWay(it))
                {
                    if (packet.chunks.empty())
                        erase(it);
                    return refuse("pending transfers hold too much data");
                }
            }
            packet.lastProgressMs = now;
            outcome = Outcome::Kept;
        }

        if (packet.receivedBytes == packet.totalSize)
            return complete(it);
        return { outcome, {} };
    }
    catch (...)
    {
        // Out of memory while keeping a chunk: the chunk is lost, the link lives on.
        return {};
    }
}

FileTransfer::Result FileTransfer::complete(std::unordered_map<std::string, LargePacket>::iterator it)
{
    auto& packet = it->second;
    auto& chunks = packet.chunks;
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.index < b.index; });

    std::vector<char> whole;
    whole.reserve(static_cast<size_t>(packet.totalSize));
    for (const auto& c : chunks)
    {
        if (c.size == 0)
            continue;
        const auto* p = reinterpret_cast<const char*>(packet.blocks[c.block].get()) + c.pos;
        whole.insert(whole.end(), p, p + c.size);
    }

    const auto dir = folder();
    const auto target = dir.getChildFile(juce::String(it->first));
    erase(it);

    Result r;
    r.file = target;
    dir.createDirectory();
    print("Writing cache file " + target.getFullPathName().toStdString() + "\n\n\n");
    // Written on the socket thread: a cache file can be sent again, so do not
    // hold the next datagram up waiting for the disk.
    if (AtomicFile::write(target, whole.data(), whole.size(), false, false))
    {
        r.outcome = Outcome::Written;
    }
    else
    {
        r.outcome = Outcome::WriteFailed;
        print("Could not write cache file " + target.getFullPathName().toStdString() + "\n");
    }
    return r;
}
