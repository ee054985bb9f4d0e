// The one monospaced face of the program, and vector drawings of the symbol
// captions that no installed font can draw (JUCE on Linux has no glyph fallback).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Fonts
{
/** Typeface name used wherever a fixed-width face is wanted: Liberation Mono,
    metric-compatible with the classic typewriter face, or the system's default
    monospaced name when it is missing. Decided once. Message thread. */
juce::String monospacedName();

/** The monospaced face at a height. Message thread. */
juce::Font monospaced(float height, int styleFlags = juce::Font::plain);
} // namespace Fonts

namespace Symbols
{
/** True when the text (ignoring surrounding spaces and emoji variation
    selectors) is one of the symbol captions drawn as a path. Any thread. */
bool isSymbol(const juce::String& text);

/** The symbol's outline, filled with the non-zero rule, within the unit
    square (0,0)–(1,1). Nothing for other text. Any thread. */
std::optional<juce::Path> pathFor(const juce::String& text);

/** Draws a symbol caption centred in the area, as large as fits with a small
    margin. Returns false, drawing nothing, when the text is not a symbol it
    knows, so the caller draws the text itself. Message thread (painting). */
bool draw(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour);
} // namespace Symbols
