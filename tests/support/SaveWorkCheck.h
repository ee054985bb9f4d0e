// The check that a store's save builds its file's text once, by the heap
// bytes it asks for. It replaces the global operator new (AllocationCounter.h),
// so include it in exactly one source file of a test executable.
#pragma once

#include "AllocationCounter.h"
#include "FileTestHelpers.h"

#include <functional>
#include <string>

namespace testing_support
{
/** A support-folder fixture that can bound the work of a store's save. */
class SaveWorkTest : public SupportFolderTest
{
protected:
    /** Writes a file of 5000 records, record `i` being `line(i)`, reads it
        with the store's `load`, checks that the store then holds them all
        (`held`), and that its `save` writes the same bytes back while the
        heap bytes it asks for stay within a small multiple of the file's
        size, not of its square. Both sizes go into the test's properties. */
    template <typename Store, typename LoadResult>
    void expectSaveWorkGrowsWithTheFile(const std::function<std::string(int)>& line,
                                        LoadResult (Store::*load)(const juce::File&),
                                        bool (Store::*save)(const juce::File&),
                                        const std::function<size_t(const Store&)>& held)
    {
        constexpr int records = 5000;
        std::string bytes;
        for (int i = 0; i < records; ++i)
            bytes += line(i);
        const auto f = write("many.csv", bytes);
        Store store;
        (store.*load)(f);
        ASSERT_EQ(held(store), static_cast<size_t>(records));

        size_t allocated = 0;
        {
            AllocationCounter counter;
            ASSERT_TRUE((store.*save)(f));
            allocated = counter.bytes();
        }
        RecordProperty("allocatedBytes", std::to_string(allocated));
        RecordProperty("fileBytes", std::to_string(bytes.size()));
        EXPECT_EQ(read(f), bytes);
        EXPECT_LE(allocated, 8 * bytes.size() + 65536) << "bytes allocated for a file of " << bytes.size();
    }
};
} // namespace testing_support
