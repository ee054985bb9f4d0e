// Chunk reassembly. A chunk can come from any machine that reaches the data
// port, so everything in its header is treated as hostile: the id must be a
// plain file name, and sizes, indices and pending memory are bounded.
#include "FileTransfer.h"

#include "AppPaths.h"
#include "AtomicFile.h"

#include <algorithm>
#include <chrono>

namespace
{
// Size of the zero-padded id field after the kind byte; an id of exactly 32 bytes has no
// terminator.
constexpr size_t idFieldSize = 32;
// Charged per kept chunk on top of its payload, so a flood of tiny chunks
// cannot hold far more memory than the byte bounds suggest.
constexpr uint64_t chunkOverhead = 64;

// Least significant byte first: the bytes 0x01 0x02 read as 0x0201, which is 513.
uint64_t readLE(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void writeLE(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    // Writes the low `bytes` bytes of v, low byte first; any higher bytes are dropped.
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
    // Every byte outside printable ASCII, each byte of a multi-byte UTF-8 character included,
    // becomes '?'.
    for (unsigned char c : id)
        s += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return s;
}
} // namespace

bool parseFileChunk(const uint8_t* datagram, size_t size, FileChunk& out)
{
    // Only the length is checked here; the kind byte is not, and the payload may be empty.
    if (datagram == nullptr || size < fileChunkHeaderSize)
        return false;
    const auto* idField = reinterpret_cast<const char*>(datagram + 1);
    // The id ends at the first zero byte or at the end of the 32-byte field, whichever comes
    // first.
    const auto idLength = static_cast<size_t>(std::find(idField, idField + idFieldSize, '\0') - idField);
    out.id.assign(idField, idLength);
    // After the kind byte at offset 0 come the id at 1 to 32, the total size at 33 to 40 and the
    // index at 41 to 44.
    out.totalSize = readLE(datagram + 33, 8);
    out.index = static_cast<uint32_t>(readLE(datagram + 41, 4));
    // The payload points into the caller's datagram, so it is valid only while that buffer lives.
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
    // The leading-dot rule excludes "." and ".." as well as hidden names, and with no slash
    // allowed the name stays inside the cache folder.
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

// Each empty callback is replaced with its default, so clock, print and folder can always be
// called.
FileTransfer::FileTransfer(Limits l, Clock c, LinePrinter p, FolderProvider f)
    : limits(l),
      clock(c ? std::move(c) : Clock(steadyMs)),
      print(p ? std::move(p) : stdoutPrinter()),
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
        // The next iterator is taken first because erase invalidates `it`.
        auto next = std::next(it);
        if (now - it->second.lastChunkMs > limits.staleAfterMs)
        {
            print("Dropping stale file transfer " + printable(it->first) + "\n");
            erase(it);
        }
        it = next;
    }
}

FileTransfer::Result FileTransfer::handleChunk(const uint8_t* datagram, size_t size)
{
    try
    {
        FileChunk chunk;
        if (!parseFileChunk(datagram, size, chunk))
            return {};

        const int64_t now = clock();
        // Stale transfers are swept on every parsed chunk, including chunks refused below.
        dropStale(now);

        auto refuse = [this, &chunk](const char* why) {
            print("Dropping file chunk " + printable(chunk.id) + ": " + why + "\n");
            return Result {};
        };

        if (!isPlainTransferId(chunk.id))
            return refuse("the id is not a plain file name");
        if (chunk.totalSize > limits.maxFileBytes)
            return refuse("the total size is too large");
        // The index is bounded by the total byte count; a total of zero allows only index 0, and
        // with a total of 10, index 10 or an 11-byte payload is refused.
        if (chunk.payloadSize > chunk.totalSize || chunk.index >= std::max<uint64_t>(chunk.totalSize, 1))
            return refuse("the index or size does not fit the total");
        // A zero total with an empty payload passes and completes at once below as an empty file.
        if (chunk.payloadSize == 0 && chunk.totalSize != 0)
            return refuse("empty chunk");

        auto it = largePackets.find(chunk.id);
        if (it == largePackets.end())
        {
            if (largePackets.size() >= limits.maxPendingTransfers)
                return refuse("too many transfers pending");
            // The slot is taken before the byte budgets are checked; the refusal below gives it
            // back if it still holds no chunks.
            it = largePackets.emplace(chunk.id, LargePacket {}).first;
        }
        auto& packet = it->second;
        // Each chunk's own total replaces the stored one, so completion is measured against the
        // latest header's claim.
        packet.totalSize = chunk.totalSize;
        packet.lastChunkMs = now;

        // Duplicates are found by index alone; a repeated chunk still refreshes lastChunkMs but is
        // neither stored nor charged again.
        const bool duplicate = std::any_of(packet.chunks.begin(), packet.chunks.end(),
                                           [&](const auto& c) { return c.first == chunk.index; });
        Outcome outcome = Outcome::Duplicate;
        if (!duplicate)
        {
            // A 1000-byte payload is charged 1064 against maxPendingBytes, while only its 1000
            // bytes count toward maxFileBytes.
            const uint64_t cost = chunk.payloadSize + chunkOverhead;
            if (packet.receivedBytes + chunk.payloadSize > limits.maxFileBytes
                || pendingCost + cost > limits.maxPendingBytes)
            {
                if (packet.chunks.empty())
                    erase(it);
                return refuse("pending transfers hold too much data");
            }
            packet.chunks.emplace_back(chunk.index, juce::MemoryBlock(chunk.payload, chunk.payloadSize));
            packet.receivedBytes += chunk.payloadSize;
            packet.memoryCost += cost;
            pendingCost += cost;
            outcome = Outcome::Kept;
        }

        // Completion compares received bytes with the total, not a count of chunks.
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
    auto& chunks = it->second.chunks;
    // Chunks may arrive in any order; sorting by index restores file order before they are joined.
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<char> whole;
    whole.reserve(static_cast<size_t>(it->second.totalSize));
    for (const auto& c : chunks)
        whole.insert(whole.end(), static_cast<const char*>(c.second.getData()),
                     static_cast<const char*>(c.second.getData()) + c.second.getSize());

    const auto dir = folder();
    const auto target = dir.getChildFile(juce::String(it->first));
    // The entry and its memory charge are released before the disk write, so a failed write leaves
    // nothing pending.
    erase(it);

    Result r;
    // The target is returned even when the write fails; the outcome tells the two cases apart.
    r.file = target;
    // The cache folder is created when needed just before the write.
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
