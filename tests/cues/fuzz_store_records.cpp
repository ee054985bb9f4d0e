// libFuzzer target for the reader of the cue and set-list files: any bytes
// give records in line order, each record it takes is text a save writes
// back and reads again unchanged, and a record it takes never holds text
// that was not in the file as UTF-8. Not part of the CMake build:
// scripts/run-fuzz builds it.
#include "base/CsvFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto records = CsvFile::parse(bytes, size);
    int lastLine = 0;
    for (const auto& record : records)
    {
        if (record.line <= lastLine)
            fail("records out of line order");
        lastLine = record.line;
        if (record.status != CsvFile::Record::Status::ok)
            continue;
        if (record.fields.empty())
            fail("a record taken without a field");

        // As a save writes it: the fields quoted where they need it.
        std::string written;
        for (size_t i = 0; i < record.fields.size(); ++i)
        {
            if (i > 0)
                written += ',';
            CsvFile::appendField(written, record.fields[i]);
            const auto& utf8 = record.fields[i];
            if (!CsvFile::isUtf8(utf8.toRawUTF8(), utf8.getNumBytesAsUTF8()))
                fail("a field taken that is not UTF-8");
            if (utf8.getNumBytesAsUTF8() > size)
                fail("a field longer than the file");
        }
        written += '\n';
        const auto again = CsvFile::parse(written.data(), written.size());
        // A record of one empty field is a blank line, which gives no record.
        if (record.fields.size() == 1 && record.fields[0].isEmpty())
        {
            if (!again.empty())
                fail("a blank record read back as a record");
            continue;
        }
        if (again.size() != 1 || again[0].status != CsvFile::Record::Status::ok
            || again[0].fields != record.fields)
            fail("a record taken does not read back as written");
    }
    return 0;
}
