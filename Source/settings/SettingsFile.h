// Reading and writing "settings.json": the defaults, a forgiving key-by-key
// reader, the writer's fixed member order, and crash-safe saving.
#pragma once

#include "settings/Settings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace SettingsFile
{
/** The identification text used until the user sets the one the sources expect. */
inline constexpr const char* defaultSourceHash = "tindrelviewerapp2023040101";

/** True for exactly 16 lowercase ASCII letters followed by 10 ASCII digits,
    the form the sources check. Pure; any thread. */
bool isSourceHash(const juce::String& text);

/** The loudest gain the outputs take; anything above it only clips. */
inline constexpr double maxGain = 16.0;

/** A gain as the outputs may use it: nothing when it is not finite or is
    negative, otherwise at most maxGain. Pure; any thread. */
std::optional<double> usableGain(double gain);

/** The furthest the global offset may move the timecode either way: ten
    days, as far as a deck's own position may lie. */
inline constexpr double maxOffset = 864000.0;

/** A global offset the timecode can use: nothing when it is not finite or
    beyond maxOffset either way. Pure; any thread. */
std::optional<double> usableOffset(double seconds);

/** The record in force when there is no usable file: 25 fps, 48 kHz,
    127.0.0.1 everywhere, data port 3650, OSC port 9000, every switch off,
    unit gains, no offset, the default source hash; secret, devices and
    routing empty. Any thread. */
Settings defaults();

/** Builds a record from a parsed JSON object. Any member that is missing,
    null or unreadable takes its default, so an older or hand-edited file
    never yields a zero port, rate or gain:
    - reals accept numbers and numeric text ("29.97"); the frame rate must be
      24, 25, 29.97 or 30, anything else gives 25; a negative gain gives the
      default and one above maxGain gives maxGain;
    - ports read the leading integer ("3650.9" gives 3650); outside 1..65535
      the default holds, without wrap-around;
    - switches are on for JSON true or an integer that is not 0 (2, -1, "1");
      0.5, "true" and "yes" are off;
    - texts are taken as they are (numbers as their decimal text);
    - "sourceHash" must pass isSourceHash, and "mainOffset" usableOffset; a
      member that does not gives the default and prints one line to stdout
      (a missing one prints nothing);
    - a routing member counts only when its name is a whole number 0..255 and
      its value is 0, 1 or 2 (number or integer text); others are ignored.
    A value that is not an object gives the defaults. Any thread. */
Settings fromJson(const juce::var& object);

/** The file text: members in the fixed order, multi-line JSON with CR LF line
    ends, routing entries by ascending channel. "audioDevice" and
    "midiDevice" are written only when given (pass them while a device is
    open, or the record's own values to keep a saved set-up). Any thread. */
juce::String toJson(const Settings& settings,
                    const juce::String* audioDeviceXml = nullptr,
                    const juce::String* midiDevice = nullptr);

/** "settings.json" in the support folder. */
juce::File defaultFile();

struct LoadResult
{
    Settings settings;
    /** False when the defaults are in force because the file was missing, a
        directory, unreadable, nested too deep or not a JSON object; the
        caller then saves and applies them. */
    bool fromFile = false;
};

/** Reads the file, creating its folder when missing. Prints
    "Loading settings from <path>" to stdout when the file exists as a
    file; prints nothing else (never the secret). Message thread in
    practice; touches no shared state. */
LoadResult load(const juce::File& file);

/** Replaces the file's content with `text` through a temporary file and a
    rename, owner-only (0600) since it holds the chat secret. Creates the
    folder when missing. A directory of that name is left alone. A file that
    load() could not read is first kept as "settings.json.bad" (see
    JsonStateFile::replace). Returns false when nothing was written; the old
    file is then intact. */
bool save(const juce::File& file, const juce::String& text);

/** Deck shift base: 0 without deck shift, 2 with two decks, 4 with four. */
uint8_t deckBaseFor(const Settings& settings) noexcept;
} // namespace SettingsFile
