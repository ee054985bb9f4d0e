// Record splitting, quoting and number forms of the stores' CSV files.
#include "base/CsvFile.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace CsvFile
{
namespace
{
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

/** Index just past the line ending at `i` (which must point at one). */
size_t skipLineEnd(const char* data, size_t size, size_t i)
{
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
        return i + 2;
    return i + 1;
}

size_t endOfLine(const char* data, size_t size, size_t i)
{
    while (i < size && !isLineEnd(data[i]))
        ++i;
    return i;
}

// The %g form with `digits` significant digits, whatever the locale: 12.5,
// 90, 6000.12, 1.23457e+06. Returns the length written into `buffer`.
constexpr size_t numberBufferSize = 48;
size_t formatWithPrecision(double value, int digits, char (&buffer)[numberBufferSize])
{
    const auto result = std::to_chars(buffer, buffer + numberBufferSize, value, std::chars_format::general, digits);
    return static_cast<size_t>(result.ptr - buffer);
}

// The shortest of those forms (6 to 9 digits) that reads back as `value`.
size_t formatExactInto(float value, char (&buffer)[numberBufferSize])
{
    for (int digits = 6; digits < 9; ++digits)
    {
        const auto length = formatWithPrecision(static_cast<double>(value), digits, buffer);
        buffer[length] = '\0';
        // As a store reads a number: the decimal text as a double, then a float.
        double wide = 0.0;
        std::from_chars(buffer, buffer + length, wide);
        const auto back = static_cast<float>(wide);
        if (std::isfinite(back) && back == value)
            return length;
    }
    return formatWithPrecision(static_cast<double>(value), 9, buffer);
}

// The same for a double: 17 digits always read back.
size_t formatExactInto(double value, char (&buffer)[numberBufferSize])
{
    for (int digits = 6; digits < 17; ++digits)
    {
        const auto length = formatWithPrecision(value, digits, buffer);
        double back = 0.0;
        const auto [end, error] = std::from_chars(buffer, buffer + length, back);
        if (error == std::errc() && end == buffer + length && back == value)
            return length;
    }
    return formatWithPrecision(value, 17, buffer);
}
} // namespace

juce::String describe(Record::Status status)
{
    switch (status)
    {
        case Record::Status::ok: return "readable";
        case Record::Status::strayQuote: return "a stray double quote";
        case Record::Status::unterminated: return "a quote that is never closed";
        case Record::Status::badText: return "text that is not UTF-8";
        case Record::Status::nulCharacter: return "a NUL character, which no text can hold";
    }
    return {};
}

std::vector<Record> parse(const char* data, size_t size)
{
    std::vector<Record> records;
    size_t pos = 0;
    int line = 1;

    while (pos < size)
    {
        if (isLineEnd(data[pos]))
        {
            pos = skipLineEnd(data, size, pos);
            ++line;
            continue;
        }

        const size_t start = pos;
        const int startLine = line;
        std::vector<std::string> fields;
        std::string field;
        bool inQuotes = false, atFieldStart = true, afterQuote = false, hasNul = false;
        auto status = Record::Status::ok;
        size_t i = pos;

        for (;;)
        {
            if (i >= size)
            {
                if (inQuotes)
                    status = Record::Status::unterminated;
                pos = size;
                break;
            }
            const char c = data[i];
            if (inQuotes)
            {
                if (c == '"')
                {
                    if (i + 1 < size && data[i + 1] == '"')
                    {
                        field += '"';
                        i += 2;
                    }
                    else
                    {
                        inQuotes = false;
                        afterQuote = true;
                        ++i;
                    }
                    continue;
                }
                if (c == '\r' || c == '\n')
                {
                    const auto next = skipLineEnd(data, size, i);
                    field.append(data + i, next - i);
                    i = next;
                    ++line;
                    continue;
                }
                hasNul = hasNul || c == '\0';
                field += c;
                ++i;
                continue;
            }

            if (c == ',')
            {
                fields.push_back(std::move(field));
                field.clear();
                atFieldStart = true;
                afterQuote = false;
                ++i;
                continue;
            }
            if (isLineEnd(c))
            {
                pos = skipLineEnd(data, size, i);
                ++line;
                break;
            }
            if (c == '"' && atFieldStart)
            {
                inQuotes = true;
                atFieldStart = false;
                ++i;
                continue;
            }
            if (c == '"' || afterQuote)
                status = Record::Status::strayQuote;
            hasNul = hasNul || c == '\0';
            atFieldStart = false;
            field += c;
            ++i;
        }
        fields.push_back(std::move(field));

        Record record;
        record.line = startLine;
        const auto firstLineEnd = endOfLine(data, size, start);
        record.rawFirstLine.assign(data + start, firstLineEnd - start);

        if (status != Record::Status::ok)
        {
            record.status = status;
            records.push_back(std::move(record));
            // Resume on the line after the record's first one.
            pos = firstLineEnd < size ? skipLineEnd(data, size, firstLineEnd) : size;
            line = startLine + 1;
            continue;
        }

        // Well formed, so the record's extent is known: skipped whole.
        if (hasNul)
        {
            record.status = Record::Status::nulCharacter;
            records.push_back(std::move(record));
            continue;
        }

        for (auto& f : fields)
        {
            if (!juce::CharPointer_UTF8::isValidString(f.data(), static_cast<int>(f.size())))
            {
                record.status = Record::Status::badText;
                record.fields.clear();
                break;
            }
            record.fields.push_back(juce::String::fromUTF8(f.data(), static_cast<int>(f.size())));
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<juce::String> splitPlain(const juce::String& line)
{
    std::vector<juce::String> parts;
    if (line.isEmpty())
        return parts;
    int from = 0;
    for (;;)
    {
        const int comma = line.indexOfChar(from, ',');
        if (comma < 0)
        {
            parts.push_back(line.substring(from));
            return parts;
        }
        parts.push_back(line.substring(from, comma));
        from = comma + 1;
    }
}

void appendField(std::string& out, const juce::String& field)
{
    const char* utf8 = field.toRawUTF8();
    const size_t size = field.getNumBytesAsUTF8();
    const std::string_view text(utf8, size);
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
    {
        out.append(text);
        return;
    }
    out += '"';
    for (const char c : text)
    {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void appendExact(std::string& out, float value)
{
    char buffer[numberBufferSize];
    out.append(buffer, formatExactInto(value, buffer));
}

void appendExact(std::string& out, double value)
{
    char buffer[numberBufferSize];
    out.append(buffer, formatExactInto(value, buffer));
}

juce::String formatGeneral(double value)
{
    char buffer[numberBufferSize];
    return juce::String(buffer, formatWithPrecision(value, 6, buffer));
}

juce::String formatExact(float value)
{
    char buffer[numberBufferSize];
    return juce::String(buffer, formatExactInto(value, buffer));
}

bool isClockForm(const juce::String& text)
{
    return text.containsChar(':');
}
} // namespace CsvFile
