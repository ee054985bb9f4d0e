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

/** True when no array or object in the text lies more than `limit` levels
    deep. Brackets inside strings do not count. Any thread. */
bool nestingWithin(const juce::String& text, int limit);

/** A parsed JSON object, or a void var when the file is missing, a
    directory, unreadable, not JSON, nested too deep or not an object. Such
    an existing file is marked for keeping: see replace(). Any thread. */
juce::var readObject(const juce::File& file);

/** Replaces the file's content with `text` (AtomicFile, `ownerOnly` as
    there). Before the first replacement of a file that readObject() could
    not use, the file is renamed to "<name>.bad" beside it and one line
    naming both is printed; when that rename fails, nothing is written and
    one line says so. A directory of that name is left alone. Returns false
    when nothing was written. Any thread. */
bool replace(const juce::File& file, const juce::String& text, bool ownerOnly = false);
} // namespace JsonStateFile
