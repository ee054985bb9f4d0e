#include "FileTestHelpers.h"

#include <csignal>

namespace testing_support
{
void SupportFolderTest::SetUp()
{
    ASSERT_TRUE(home.supportFolder().createDirectory());
}

juce::File SupportFolderTest::file(const char* name) const
{
    return home.supportFolder().getChildFile(name);
}

juce::File SupportFolderTest::write(const char* name, const std::string& bytes) const
{
    const auto f = file(name);
    EXPECT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
    return f;
}

std::string SupportFolderTest::read(const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData(mb);
    return mb.toString().toStdString();
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    saved = ::getrlimit(RLIMIT_FSIZE, &old) == 0;
    previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old;
    lower.rlim_cur = bytes;
    lowered = saved && ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (saved)
        ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
}
} // namespace testing_support
