// libFuzzer target, differential: the nesting guard of the JSON state files
// against JUCE's JSON parser. Whatever the guard lets through is parsed on a
// thread with a small stack, so text whose nesting the guard misreads (and
// lets through too deep) crashes here; a parsed result deeper than the limit
// is a bypass too. Not part of the CMake build: scripts/run-fuzz builds it.
#include "base/JsonStateFile.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace
{
// Far more than the allowed nesting needs, far less than a thousand levels do.
constexpr size_t smallStack = 512 * 1024;

struct Job
{
    const juce::String* text = nullptr;
    juce::var parsed;
};

void* parseOnThisStack(void* arg)
{
    auto* job = static_cast<Job*>(arg);
    job->parsed = JsonStateFile::parseBounded(*job->text);
    return nullptr;
}

int depthOf(const juce::var& v)
{
    int deepest = 0;
    if (auto* array = v.getArray())
        for (const auto& item : *array)
            deepest = std::max(deepest, depthOf(item));
    else if (auto* object = v.getDynamicObject())
        for (const auto& member : object->getProperties())
            deepest = std::max(deepest, depthOf(member.value));
    else
        return 0;
    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text as a state file's bytes become text when the program reads it.
    juce::MemoryBlock bytes(data, size);
    const auto text = juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()));

    Job job;
    job.text = &text;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, smallStack);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, parseOnThisStack, &job) != 0)
        __builtin_trap();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    if (depthOf(job.parsed) > JsonStateFile::maxNesting)
        __builtin_trap();
    return 0;
}
