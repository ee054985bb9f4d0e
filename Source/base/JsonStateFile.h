// Reading and replacing the program's JSON state files ("settings.json",
// "deck_assignments.json"): nesting is bounded before the parser sees the
// text, and a file that could not be read is kept aside before it is
// written over, so a hand-edited or damaged file is never lost.
#pragma once

#include <juce_core/juce_core.h>

namespace JsonStateFile
{
/** The deepest nesting of arrays and objects a state file may have. Ours
    need two levels; the parser recurses once per level, so a file of a
    million open brackets would otherwise overflow the stack. */
constexpr int maxNesting = 64;

/** The largest state file that is read. Ours hold a few kilobytes; a larger
    one is not ours, and reading it would only stall the start. */
constexpr juce::int64 maxFileBytes = 1 << 20;

/** True when no array or object in the text lies more than `limit` levels
    deep, read the way JUCE's JSON parser reads it: brackets inside strings do
    not count, and a string is in double or in single quotes, with backslash
    escapes (the parser knows no comments). The parser stops at the first
    error, so a difference after that point cannot deepen its recursion. Any thread. */
bool nestingWithin(const juce::String& text, int limit);

/** The text parsed by JUCE's JSON parser, or a void var when it is nested
    deeper than maxNesting or does not parse. Any thread. */
juce::var parseBounded(const juce::String& text);

/** A parsed JSON object, or a void var when the file is missing, a
    directory, unreadable, larger than maxFileBytes, not JSON, nested too
    deep or not an object. Such an existing file is marked for keeping: see
    replace() and setAside(). Any thread. */
juce::var readObject(const juce::File& file);

/** Renames a file that readObject() could not use to "<name>.bad" now, with
    the one line replace() would print. Returns false when it is still
    marked (the rename failed); true when there was nothing to keep. Any thread. */
bool setAside(const juce::File& file);

/** Replaces the file's content with `text` (AtomicFile, `ownerOnly` as
    there). Before the first replacement of a file that readObject() could
    not use, the file is renamed to "<name>.bad" beside it and one line
    naming both is printed; when that rename fails, nothing is written and
    one line says so. A directory of that name is left alone. Returns false
    when nothing was written. Any thread. */
bool replace(const juce::File& file, const juce::String& text, bool ownerOnly = false);
} // namespace JsonStateFile
