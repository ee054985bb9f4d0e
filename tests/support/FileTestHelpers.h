// Helpers for tests that read and write files in the support folder: a fixture
// with a fresh support folder, and a way to make writes fail as on a full disk.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>
#include <string>
#include <sys/resource.h>

namespace testing_support
{
/** A fixture whose temporary home has its support folder created, with
    helpers to name, write and read files inside it. */
class SupportFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;

    /** The file of that name in the support folder. */
    juce::File file(const char* name) const;
    /** Writes the bytes to the named file (a failure fails the test) and returns it. */
    juce::File write(const char* name, const std::string& bytes) const;
    /** The file's bytes; empty when it cannot be read. */
    static std::string read(const juce::File& f);

    /** The lines a store's `load` of `f` prints, in order, with the file made
        unreadable first when asked. */
    static std::vector<std::string> linesOfLoad(const juce::File& f, bool unreadable,
                                                const std::function<void(const juce::File&)>& load);

    /** Loads a file with one bad record, and an unreadable one, first as the
        store's own file `own`, then as an imported file elsewhere, and
        checks the one line each load prints: `skipped` + path + `why` for
        the bad record, "Could not read " + path for the unreadable file;
        only the own file's lines add where the file as read is kept. `load`
        makes a fresh store and loads the file into it. */
    void expectOnlyTheOwnFileIsPromisedABackup(const juce::File& own, const std::string& text,
                                               const std::string& skipped, const std::string& why,
                                               const std::function<void(const juce::File&)>& load) const;

    /** One load edge case of a store file: what lies on disk, whether the file
        cannot be read, whether its ".bak" is blocked (a folder with a file in
        it), and what should follow. */
    struct StoreRound
    {
        const char* name;
        std::string onDisk;
        bool unreadable;
        bool backupBlocked;
        std::vector<int> reportedLines; // in the summary line of skipped records
        bool saved;
        std::string fileAfter;
        std::string backupAfter; // empty: no backup
    };
    /** Lays the round's file out as `name`, runs `load` then `save` once with
        standard output captured, and checks the save's result, the file and
        its ".bak" afterwards and every line printed (and that no other line was). */
    void runStoreRound(const char* name, const StoreRound& round, const std::function<void(const juce::File&)>& load,
                       const std::function<bool(const juce::File&)>& save) const;

    TempHome home;
};

/** Lowers the file-size limit so that any write beyond `bytes` fails, as a
    full disk would (EFBIG, with SIGXFSZ ignored); restored on destruction. */
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    /** True when the lower limit is in force. */
    bool active() const { return lowered; }

private:
    rlimit old {};
    bool saved = false;
    bool lowered = false;
    void (*previous)(int) = nullptr;
};

/** Makes the file unreadable for this thread, as a file of another user or a
    failing disk would be: its permissions go to 000 and the calling thread
    loses the power to override them (root's CAP_DAC_OVERRIDE and
    CAP_DAC_READ_SEARCH, per thread on Linux). Both are restored on destruction. */
class UnreadableFile final
{
public:
    explicit UnreadableFile(const juce::File& file);
    ~UnreadableFile();

    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator= (const UnreadableFile&) = delete;

    /** True when the file really cannot be read now. */
    bool active() const;

private:
    juce::File target;
    uint32_t savedEffective[2] {};
    bool capsSaved = false;
};
} // namespace testing_support
