// Chunked file transfer: reassembly order, duplicates, ids that must not
// become paths, bounds, staleness, and the sender / application-state gates.
#include "link/DeckLink.h"
#include "settings/AppPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>

namespace
{
// The most payload one datagram of the link carries.
constexpr size_t maxChunkPayload = maxDatagramSize - fileChunkHeaderSize;

std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

std::vector<uint8_t> readAll(const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData(m);
    const auto* p = static_cast<const uint8_t*>(m.getData());
    return { p, p + m.getSize() };
}

// Chunk `index` of `content` cut into pieces of `step` bytes.
std::vector<uint8_t> piece(const std::string& id, const std::vector<uint8_t>& content, size_t step, uint32_t index)
{
    const size_t off = index * step;
    return buildFileChunk(id, content.size(), index, content.data() + off, std::min(step, content.size() - off));
}

class FileTransferTest : public ::testing::Test
{
protected:
    FileTransfer::Result feed(const std::vector<uint8_t>& d) { return transfer.handleChunk(d.data(), d.size()); }

    testing_support::TempHome home;
    juce::File cache = home.home().getChildFile("cache");
    int64_t now = 1000;
    std::vector<std::string> lines;
    FileTransfer::Limits limits = [] {
        FileTransfer::Limits l;
        l.maxPendingTransfers = 3;
        l.maxFileBytes = 100000;
        l.maxPendingBytes = 150000;
        l.staleAfterMs = 5000;
        l.maxChunksPerTransfer = 1000;
        return l;
    }();
    FileTransfer transfer { limits, [this] { return now; }, [this](const std::string& l) { lines.push_back(l); },
                            [this] { return cache; } };
};
} // namespace

TEST_F(FileTransferTest, outOfOrderAndDuplicateChunksGiveTheExactFile)
{
    const auto content = bytes(2500, 3);
    const std::string id = "0123456789abcdef0123456789abcdef"; // 32 characters: no NUL in the field
    EXPECT_EQ(feed(piece(id, content, 1000, 2)).outcome, FileTransfer::Outcome::Kept);
    EXPECT_EQ(feed(piece(id, content, 1000, 0)).outcome, FileTransfer::Outcome::Kept);
    // The repeat keeps the first copy even when its bytes differ.
    auto forged = piece(id, content, 1000, 0);
    forged.back() ^= 0xff;
    EXPECT_EQ(feed(forged).outcome, FileTransfer::Outcome::Duplicate);
    EXPECT_TRUE(lines.empty());

    const auto done = feed(piece(id, content, 1000, 1));
    ASSERT_EQ(done.outcome, FileTransfer::Outcome::Written);
    EXPECT_EQ(done.file, cache.getChildFile(juce::String(id)));
    EXPECT_EQ(readAll(done.file), content);
    EXPECT_TRUE(transfer.pending().empty());
    EXPECT_EQ(transfer.pendingBytes(), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Writing cache file " + done.file.getFullPathName().toStdString() + "\n\n\n");
    // Nothing but the file is left in the folder (no temporary file).
    EXPECT_EQ(cache.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    EXPECT_EQ(cache.getNumberOfChildFiles(juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST_F(FileTransferTest, aCompletedIdStartsAgainAndReplacesTheFile)
{
    const auto first = bytes(300, 1), second = bytes(120, 9);
    EXPECT_EQ(feed(buildFileChunk("wave", first.size(), 0, first.data(), first.size())).outcome,
              FileTransfer::Outcome::Written);
    // A late copy of the old chunk opens a new transfer rather than rewriting.
    EXPECT_EQ(feed(buildFileChunk("wave", first.size(), 0, first.data(), 100)).outcome, FileTransfer::Outcome::Kept);
    EXPECT_EQ(transfer.pending().count("wave"), 1u);
    // Every chunk overwrites the total: the new transfer completes at 220 bytes.
    EXPECT_EQ(feed(buildFileChunk("wave", 220, 1, second.data(), second.size())).outcome,
              FileTransfer::Outcome::Written);
    auto expected = std::vector<uint8_t>(first.begin(), first.begin() + 100);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(readAll(cache.getChildFile("wave")), expected);
}

TEST_F(FileTransferTest, emptyFileAndIdWithNulPadding)
{
    auto d = buildFileChunk("empty", 0, 0, nullptr, 0);
    EXPECT_EQ(feed(d).outcome, FileTransfer::Outcome::Written);
    EXPECT_TRUE(cache.getChildFile("empty").existsAsFile());
    EXPECT_EQ(cache.getChildFile("empty").getSize(), 0);

    // Short datagrams are dropped without a line.
    lines.clear();
    d.resize(fileChunkHeaderSize - 1);
    EXPECT_EQ(feed(d).outcome, FileTransfer::Outcome::Dropped);
    EXPECT_TRUE(lines.empty());
}

TEST_F(FileTransferTest, hostileIdsNeverBecomePaths)
{
    const auto content = bytes(10, 0);
    const std::string ids[] = { "../x", "/etc/x", ".hidden", "..", ".", "", "a/b", "a\\b", "sp ace", "t\xc3\xa9st",
                                "tab\t" };
    for (const auto& id : ids)
    {
        now += 1000; // refusal lines are printed at most once a second
        lines.clear();
        EXPECT_EQ(feed(buildFileChunk(id, content.size(), 0, content.data(), content.size())).outcome,
                  FileTransfer::Outcome::Dropped)
            << id;
        EXPECT_EQ(lines.size(), 1u) << id;
    }
    EXPECT_FALSE(cache.exists());
    EXPECT_FALSE(home.home().getChildFile("x").exists());
    for (const std::string ok : { "a", "A-b_c.1", "x..y" })
        EXPECT_TRUE(isPlainTransferId(ok)) << ok;
}

TEST_F(FileTransferTest, absurdHeadersAndBoundsAreRefused)
{
    const auto content = bytes(60000, 5);
    struct
    {
        const char* what;
        std::vector<uint8_t> datagram;
    } refused[] = {
        { "total over the file bound", buildFileChunk("big", 100001, 0, content.data(), 10) },
        { "index past the total", buildFileChunk("idx", 10, 10, content.data(), 1) },
        { "huge index", buildFileChunk("idx", 10, 0xffffffffu, content.data(), 1) },
        { "payload larger than total", buildFileChunk("pl", 5, 0, content.data(), 6) },
        { "empty chunk of a non-empty file", buildFileChunk("e", 5, 0, content.data(), 0) },
    };
    for (const auto& r : refused)
    {
        now += 1000;
        lines.clear();
        EXPECT_EQ(feed(r.datagram).outcome, FileTransfer::Outcome::Dropped) << r.what;
        EXPECT_EQ(lines.size(), 1u) << r.what;
    }
    EXPECT_TRUE(transfer.pending().empty());

    // Bytes in all: two transfers of 60000 pending leave no room for a third,
    // so the stalest of them, making no progress, gives way.
    EXPECT_EQ(feed(buildFileChunk("a", 100000, 0, content.data(), 60000)).outcome, FileTransfer::Outcome::Kept);
    now += 10;
    EXPECT_EQ(feed(buildFileChunk("b", 100000, 0, content.data(), 60000)).outcome, FileTransfer::Outcome::Kept);
    now += 10;
    EXPECT_EQ(feed(buildFileChunk("c", 100000, 0, content.data(), 60000)).outcome, FileTransfer::Outcome::Kept);
    EXPECT_EQ(transfer.pending().count("a"), 0u);
    EXPECT_LE(transfer.pendingBytes(), limits.maxPendingBytes);
    // Bytes per transfer: chunks adding up past the file bound are refused.
    EXPECT_EQ(feed(buildFileChunk("b", 100000, 1, content.data(), 50000)).outcome, FileTransfer::Outcome::Dropped);
    EXPECT_EQ(transfer.pending().at("b").receivedBytes, 60000u);

    // Count: with three pending, a fourth transfer takes the place of the stalest.
    now += 10;
    EXPECT_EQ(feed(buildFileChunk("p1", 100, 0, content.data(), 10)).outcome, FileTransfer::Outcome::Kept);
    now += 10;
    EXPECT_EQ(feed(buildFileChunk("p2", 100, 0, content.data(), 10)).outcome, FileTransfer::Outcome::Kept);
    EXPECT_EQ(transfer.pending().size(), 3u);
    EXPECT_EQ(transfer.pending().count("b") + transfer.pending().count("c"), 1u);
    EXPECT_EQ(transfer.pending().count("p1") + transfer.pending().count("p2"), 2u);

    // Chunk count: an index at or past the bound is refused, though the total would allow it.
    now += 1000;
    lines.clear();
    EXPECT_EQ(feed(buildFileChunk("many", 100000, limits.maxChunksPerTransfer, content.data(), 1)).outcome,
              FileTransfer::Outcome::Dropped);
    EXPECT_EQ(transfer.pending().count("many"), 0u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("too many chunks") != std::string::npos; }),
              1);
    EXPECT_EQ(feed(buildFileChunk("many", 100000, limits.maxChunksPerTransfer - 1, content.data(), 1)).outcome,
              FileTransfer::Outcome::Kept);
}

TEST_F(FileTransferTest, staleTransfersAreDroppedFreeingRoom)
{
    const auto content = bytes(100, 5);
    for (const char* id : { "p1", "p2", "p3" })
        feed(buildFileChunk(id, 100, 0, content.data(), 10));
    now += 4000;
    feed(buildFileChunk("p1", 100, 1, content.data() + 10, 10)); // p1 stays fresh
    now += 2000;
    lines.clear();
    EXPECT_EQ(feed(buildFileChunk("p4", 100, 0, content.data(), 10)).outcome, FileTransfer::Outcome::Kept);
    EXPECT_EQ(transfer.pending().count("p2") + transfer.pending().count("p3"), 0u);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(transfer.pending().at("p1").receivedBytes, 20u);
    uint64_t held = 0;
    for (const auto& [id, packet] : transfer.pending())
        held += packet.memoryCost;
    EXPECT_EQ(transfer.pendingBytes(), held);

    // Without another chunk, the clock alone (a datagram of any kind, or the
    // link's idle tick) expires what went stale.
    now += 6000;
    transfer.expireStale();
    EXPECT_TRUE(transfer.pending().empty());
    EXPECT_EQ(transfer.pendingBytes(), 0u);
}

// A full table of transfers that a source (or an attacker) abandoned must
// not block the next file until they go stale.
TEST_F(FileTransferTest, aNewTransferIsAcceptedAfterAFullTableOfAbandonedOnes)
{
    FileTransfer defaults { FileTransfer::Limits {}, [this] { return now; }, [](const std::string&) {},
                            [this] { return cache; } };
    const auto content = bytes(100, 7);
    const size_t table = FileTransfer::Limits {}.maxPendingTransfers;
    for (size_t i = 0; i < table; ++i)
    {
        now += 1;
        const auto d = buildFileChunk("abandoned" + std::to_string(i), 100, 0, content.data(), 10);
        ASSERT_EQ(defaults.handleChunk(d.data(), d.size()).outcome, FileTransfer::Outcome::Kept);
    }
    now += 1;
    const auto whole = buildFileChunk("fresh", 100, 0, content.data(), 100);
    EXPECT_EQ(defaults.handleChunk(whole.data(), whole.size()).outcome, FileTransfer::Outcome::Written);
    EXPECT_EQ(readAll(cache.getChildFile("fresh")), content);
    const auto part = buildFileChunk("partial", 100, 0, content.data(), 10);
    EXPECT_EQ(defaults.handleChunk(part.data(), part.size()).outcome, FileTransfer::Outcome::Kept);
    EXPECT_EQ(defaults.pending().size(), table);
    EXPECT_EQ(defaults.pending().count("abandoned0"), 0u); // the stalest made room
    EXPECT_EQ(defaults.pending().count("partial"), 1u);
}

// From the assigned address, twenty chunks of new ids for every chunk of a
// genuine 2 MB file: the new ids give way to each other, never to the
// transfer that is making progress, and the file completes.
TEST_F(FileTransferTest, aGenuineFileCompletesUnderATwentyToOneFloodOfNewIds)
{
    FileTransfer defaults { FileTransfer::Limits {}, [this] { return now; }, [](const std::string&) {},
                            [this] { return cache; } };
    const auto content = bytes(2 * 1000 * 1000, 9);
    const auto junk = bytes(maxChunkPayload, 1);
    const size_t chunks = (content.size() + maxChunkPayload - 1) / maxChunkPayload;
    FileTransfer::Result last;
    size_t restarts = 0, flood = 0;
    for (uint32_t i = 0; i < chunks; ++i)
    {
        ++now;
        restarts += i > 0 && defaults.pending().count("genuine") == 0;
        const auto d = piece("genuine", content, maxChunkPayload, i);
        last = defaults.handleChunk(d.data(), d.size());
        for (int k = 0; k < 20; ++k, ++flood)
        {
            ++now;
            const auto f = buildFileChunk("flood" + std::to_string(flood), 1000000, 0, junk.data(), junk.size());
            defaults.handleChunk(f.data(), f.size());
        }
    }
    std::printf("%zu chunks and %zu flood chunks: last outcome %d, the genuine transfer lost %zu times\n", chunks,
                flood, static_cast<int>(last.outcome), restarts);
    ASSERT_EQ(last.outcome, FileTransfer::Outcome::Written);
    EXPECT_EQ(readAll(cache.getChildFile("genuine")), content);
    EXPECT_EQ(restarts, 0u);
}

// Two big transfers that stopped short of their last chunk, kept alive by a
// duplicate chunk now and then, hold the byte budget: a new file makes them
// give way, stalest first, as a full table does.
TEST_F(FileTransferTest, stalledTransfersGiveWayWhenTheBudgetIsFull)
{
    const struct
    {
        int64_t refreshEveryMs;
        int refreshes;
    } cases[] = { { 5000, 2 }, { 25000, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.refreshEveryMs);
        FileTransfer::Limits small;
        small.maxFileBytes = 2u * 1024u * 1024u;
        small.maxPendingBytes = 4u * 1024u * 1024u;
        FileTransfer files { small, [this] { return now; }, [](const std::string&) {}, [this] { return cache; } };
        const auto big = bytes(small.maxFileBytes, 4);
        const uint32_t bigChunks = uint32_t((big.size() + maxChunkPayload - 1) / maxChunkPayload);
        for (const char* id : { "stalled1", "stalled2" })
            for (uint32_t i = 0; i + 1 < bigChunks; ++i)
            {
                ++now;
                const auto d = piece(id, big, maxChunkPayload, i);
                files.handleChunk(d.data(), d.size());
            }
        for (int r = 0; r < c.refreshes; ++r)
        {
            now += c.refreshEveryMs;
            for (const char* id : { "stalled1", "stalled2" })
            {
                const auto d = piece(id, big, maxChunkPayload, 0);
                files.handleChunk(d.data(), d.size());
            }
        }
        const auto content = bytes(1000 * 1000, 6);
        FileTransfer::Result last;
        for (uint32_t i = 0; i * maxChunkPayload < content.size(); ++i)
        {
            ++now;
            const auto d = piece("fresh", content, maxChunkPayload, i);
            last = files.handleChunk(d.data(), d.size());
        }
        std::printf("refreshed every %lld ms: the new file's last outcome %d, %zu transfers pending\n",
                    static_cast<long long>(c.refreshEveryMs), static_cast<int>(last.outcome), files.pending().size());
        EXPECT_EQ(last.outcome, FileTransfer::Outcome::Written);
        EXPECT_EQ(readAll(cache.getChildFile("fresh")), content);
        EXPECT_LE(files.pendingBytes(), small.maxPendingBytes);
    }
}

// What the budget counts must cover what the heap really holds, also for a
// flood of one-byte chunks where bookkeeping outweighs the payload.
TEST_F(FileTransferTest, theBudgetCoversTheHeapHeldByTinyChunks)
{
    FileTransfer::Limits roomy;
    roomy.maxPendingBytes = uint64_t(1) << 40;
    FileTransfer big { roomy, [this] { return now; }, [](const std::string&) {}, [this] { return cache; } };
    const uint8_t one = 1;
    const auto heap = [] {
        const auto m = ::mallinfo2();
        return m.uordblks + m.hblkhd; // in use, small and mapped
    };
    // Just past a power of two, where a doubling vector holds the most slack.
    constexpr uint32_t count = 140000;
    const auto heldBefore = heap();
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto d = buildFileChunk("tiny", 1000000, i, &one, 1);
        ASSERT_EQ(big.handleChunk(d.data(), d.size()).outcome, FileTransfer::Outcome::Kept) << i;
    }
    const auto heldAfter = heap();
    // The slack is for the test's own allocations; an uncounted cost per
    // chunk would exceed it by megabytes.
    EXPECT_LE(heldAfter - heldBefore, big.pendingBytes() + 64 * 1024);
    EXPECT_GE(big.pendingBytes(), count);
}

TEST_F(FileTransferTest, aWriteFailureIsReportedAndNotSuccess)
{
    cache.createDirectory();
    cache.getChildFile("blocked").createDirectory(); // a directory where the file should go
    const auto content = bytes(10, 1);
    lines.clear();
    const auto r = feed(buildFileChunk("blocked", 10, 0, content.data(), 10));
    EXPECT_EQ(r.outcome, FileTransfer::Outcome::WriteFailed);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Could not write cache file", 0), 0u);
    EXPECT_TRUE(transfer.pending().empty());
}

// The gates in front of the reassembly: assigned sender and application state.
namespace
{
struct FileSink final : DeckLinkSink
{
    std::vector<juce::File> files;
    void fileReceived(const juce::File& f) override { files.push_back(f); }
};
} // namespace

TEST(FileChunkGates, unassignedSenderAndProductionStateKeepNothing)
{
    testing_support::TempHome home;
    FileSink sink;
    DeckDispatcher dispatcher(sink, [](const std::string&) {});
    const auto send = [&](const std::vector<uint8_t>& d, const char* from) { dispatcher.dispatch(d.data(), d.size(), from); };
    const auto content = bytes(30, 2);
    const auto chunk = [&](uint32_t i) { return piece("gated", content, 10, i); };
    const auto control = [](const char* state) {
        Control c;
        c.AppState = state;
        return encodeDatagram(c);
    };

    // Nothing assigned: no chunk is kept from anyone.
    send(chunk(0), "10.0.0.5");
    EXPECT_TRUE(dispatcher.files().pending().empty());

    // A deck source may send; a stranger may not.
    dispatcher.setAssignments({ { 0, "10.0.0.1" }, { 2, "10.0.0.5" } });
    send(chunk(0), "10.0.0.9");
    EXPECT_TRUE(dispatcher.files().pending().empty());
    send(chunk(0), "10.0.0.5");
    EXPECT_EQ(dispatcher.files().pending().size(), 1u);

    // While the control source says Production, chunks are dropped; afterwards the transfer completes.
    send(control("Production"), "10.0.0.1");
    send(chunk(1), "10.0.0.5");
    EXPECT_EQ(dispatcher.files().pending().at("gated").receivedBytes, 10u);
    send(control("Production"), "10.0.0.5"); // not the control source: changes nothing
    send(control("Playing"), "10.0.0.1");
    send(chunk(1), "10.0.0.5");
    send(chunk(2), "10.0.0.5");
    ASSERT_EQ(sink.files.size(), 1u);
    EXPECT_EQ(sink.files[0], AppPaths::cacheFolder().getChildFile("gated"));
    EXPECT_TRUE(sink.files[0].isAChildOf(home.home()));
    EXPECT_EQ(readAll(sink.files[0]), content);
}
