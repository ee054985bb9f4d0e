// Reading and writing the comma-separated files of the cue and offset stores:
// record splitting, field quoting, and the number forms both files use.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace CsvFile
{
/** One record of a file. Pure functions below; any thread. */
struct Record
{
    enum class Status
    {
        ok,           ///< fields hold the record's text
        strayQuote,   ///< a quote inside an unquoted field, or text after a closing quote
        unterminated, ///< a quoted field still open at the end of the file
        badText,      ///< a field that is not valid UTF-8
        nulCharacter  ///< a NUL, which no field's text can hold, quoted or not
    };

    std::vector<juce::String> fields;
    Status status = Status::ok;
    int line = 0;             ///< 1-based physical line where the record starts
    std::string rawFirstLine; ///< bytes of that line, without its ending
};

/** Text for a skipped record's report, e.g. "a stray double quote". */
juce::String describe(Record::Status status);

/** Splits a whole file into records. Outside quotes a record ends at a line
    feed, a carriage return or a CR LF pair; blank lines give no record. A
    quote opens a quoted field only at the start of a field; inside one, ""
    is a quote and line breaks are kept as they are. A record that is not
    well formed is reported for its first line only, and reading resumes on
    the following line, so one bad quote cannot swallow the rest of a file.
    A NUL is a character of its record, never a line end: the record, whole,
    is reported as nulCharacter (its text cannot be held without changing).
    A well-formed record with a field that isUtf8 refuses is reported whole
    as badText. A byte-order mark at the start of the data is no part of the
    first field. */
std::vector<Record> parse(const char* data, size_t size);

/** True when the bytes are UTF-8 as Unicode defines it: no over-long form
    (C0 80, which some tools write for a NUL, E0 80 80, C1 BF), no surrogate
    (ED A0 80), nothing beyond U+10FFFF, no sequence cut short and no
    continuation byte on its own. Such text decodes without a change. Pure. */
bool isUtf8(const char* bytes, size_t size);

/** Splits one line at every comma, no quote handling (empty parts kept;
    an empty line gives no parts). */
std::vector<juce::String> splitPlain(const juce::String& line);

/** Appends the field as it is written into a file, as UTF-8: unchanged when
    plain; in double quotes, with inner quotes doubled, when it holds a comma,
    quote, CR or LF, or starts with U+FEFF (which parse takes for a byte-order
    mark at the start of a file). A whole file's text is built this way in
    one buffer. */
void appendField(std::string& out, const juce::String& field);

/** Appends formatExact(value) to `out`, with no string of its own. */
void appendExact(std::string& out, float value);

/** Appends the shortest general-notation text (6 to 17 significant digits)
    that reads back as exactly this double (as strtod and TypedNumber read
    it): 90.5 and 3723.25 as before, 863999.96 as written. */
void appendExact(std::string& out, double value);

/** General notation, 6 significant digits, no trailing zeros, C locale:
    12.5, 90, 6000.12, 1.23457e+06. The form the tables show. */
juce::String formatGeneral(double value);

/** The shortest general-notation text (6 to 9 significant digits) that
    reads back as exactly `value` when read as a double (as strtod and
    TypedNumber read it) and narrowed to a float. Equals formatGeneral when six
    digits suffice, so files stay as they always were for ordinary values. */
juce::String formatExact(float value);

/** True when the field is in the H:M:S:F form (holds a colon). */
bool isClockForm(const juce::String& text);
} // namespace CsvFile
