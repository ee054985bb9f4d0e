// Record splitting, quoting and number forms of the stores' CSV files.
#include "base/CsvFile.h"

#include <charconv>
#include <cmath>
#include <optional>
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
/** Where reading stands: a byte of the data and the 1-based line it is on. */
struct Place
{
    size_t pos;
    int line;
};

/** The byte-order mark some programs (spreadsheets) write before the first
    field: its length when the data starts with one, else 0. */
size_t bytesOfByteOrderMark(const char* data, size_t size)
{
    return size >= 3 && std::string_view(data, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

/** The length of the well-formed UTF-8 sequence at `bytes`, 0 when there is
    none: no over-long form (C0 80 for a NUL), no surrogate, nothing beyond
    U+10FFFF, no sequence cut short, no continuation byte on its own. */
size_t utf8SequenceLength(const char* bytes, size_t available)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // what the second byte may be
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // below: over-long
        high = lead == 0xED ? 0x9F : 0xBF; // above: surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;  // below: over-long
        high = lead == 0xF4 ? 0x8F : 0xBF; // above: beyond U+10FFFF
    }
    if (length == 0 || available < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

/** One record's fields as bytes, split as the file's quoting says, with how
    it ended and where reading goes on after it. */
struct SplitRecord
{
    std::vector<std::string> fields;
    Record::Status status = Record::Status::ok;
    bool hasNul = false;
    Place next { 0, 0 }; ///< past the record and its line end
};

/** Splits the record that starts at a place, one character at a time:
    inside quotes, "" is a quote and line breaks are kept; outside, a comma
    ends a field and a line end the record. */
class RecordSplitter final
{
public:
    RecordSplitter(const char* bytes, size_t length, Place from) : data(bytes), size(length), at(from) {}

    SplitRecord split()
    {
        while (!ended)
        {
            if (at.pos >= size)
                endOfData();
            else if (inQuotes)
                takeQuoted(data[at.pos]);
            else
                takePlain(data[at.pos]);
        }
        result.fields.push_back(std::move(field));
        result.next = at;
        return std::move(result);
    }

private:
    void takeQuoted(char c)
    {
        if (c == '"')
            closeQuoteOrKeepOne();
        else if (isLineEnd(c))
            keepLineBreak();
        else
            keep(c);
    }

    void takePlain(char c)
    {
        if (c == ',')
            endField();
        else if (isLineEnd(c))
            endRecord();
        else if (c == '"' && atFieldStart)
            openQuote();
        else
        {
            if (c == '"' || afterQuote)
                result.status = Record::Status::strayQuote;
            keep(c);
        }
    }

    void closeQuoteOrKeepOne()
    {
        if (at.pos + 1 < size && data[at.pos + 1] == '"')
        {
            field += '"';
            at.pos += 2;
            return;
        }
        inQuotes = false;
        afterQuote = true;
        ++at.pos;
    }

    void keepLineBreak()
    {
        const auto next = skipLineEnd(data, size, at.pos);
        field.append(data + at.pos, next - at.pos);
        at = { next, at.line + 1 };
    }

    void keep(char c)
    {
        result.hasNul = result.hasNul || c == '\0';
        atFieldStart = false;
        field += c;
        ++at.pos;
    }

    void openQuote()
    {
        inQuotes = true;
        atFieldStart = false;
        ++at.pos;
    }

    void endField()
    {
        result.fields.push_back(std::move(field));
        field.clear();
        atFieldStart = true;
        afterQuote = false;
        ++at.pos;
    }

    void endRecord()
    {
        at = { skipLineEnd(data, size, at.pos), at.line + 1 };
        ended = true;
    }

    void endOfData()
    {
        if (inQuotes)
            result.status = Record::Status::unterminated;
        ended = true;
    }

    const char* data;
    size_t size;
    Place at;
    SplitRecord result;
    std::string field;
    bool inQuotes = false, atFieldStart = true, afterQuote = false, ended = false;
};

/** The fields as text, or nothing when one of them is not UTF-8. */
std::optional<std::vector<juce::String>> decodeFields(const std::vector<std::string>& fields)
{
    std::vector<juce::String> decoded;
    decoded.reserve(fields.size());
    for (const auto& f : fields)
    {
        if (!isUtf8(f.data(), f.size()))
            return std::nullopt;
        decoded.push_back(juce::String::fromUTF8(f.data(), static_cast<int>(f.size())));
    }
    return decoded;
}

/** Reads the record at `at` and moves `at` past it. A record that is not
    well formed is reported for its first line only, and reading resumes on
    the next line; a well-formed one with a NUL or a field that is not UTF-8
    is skipped whole. */
Record readRecord(const char* data, size_t size, Place& at)
{
    Record record;
    record.line = at.line;
    const auto firstLineEnd = endOfLine(data, size, at.pos);
    record.rawFirstLine.assign(data + at.pos, firstLineEnd - at.pos);

    auto split = RecordSplitter(data, size, at).split();
    if (split.status != Record::Status::ok)
    {
        record.status = split.status;
        at = { firstLineEnd < size ? skipLineEnd(data, size, firstLineEnd) : size, record.line + 1 };
        return record;
    }
    at = split.next;
    if (split.hasNul)
        record.status = Record::Status::nulCharacter;
    else if (auto fields = decodeFields(split.fields))
        record.fields = std::move(*fields);
    else
        record.status = Record::Status::badText;
    return record;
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
    Place at { bytesOfByteOrderMark(data, size), 1 };
    while (at.pos < size)
    {
        if (isLineEnd(data[at.pos]))
        {
            at = { skipLineEnd(data, size, at.pos), at.line + 1 };
            continue;
        }
        records.push_back(readRecord(data, size, at));
    }
    return records;
}

bool isUtf8(const char* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto length = utf8SequenceLength(bytes + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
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
    // A field that starts with U+FEFF is quoted too: at the start of a file
    // a reader would take that character for the file's byte-order mark.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos && bytesOfByteOrderMark(utf8, size) == 0)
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
