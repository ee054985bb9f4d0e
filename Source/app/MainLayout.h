// Where the main window's controls go, as a pure function of the window size,
// so the layout rules can be checked without a window.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

struct MainLayout
{
    using Rect = juce::Rectangle<int>;
    Rect statusLabel, alwaysOnTopButton, timecodeLabel, cueLabel;
    std::array<Rect, 4> sourceBoxes; // decks A to D
    std::array<Rect, 4> decks;       // decks A to D
    Rect buttonColumn;
    Rect goLive, setlist, cuelist, control, settings, chat, monitor, cueWindow, controlSource, eventLog;
};

/** Bands from the top, cells from the band's edges; every cut takes the size
    asked for or what is left, never a negative size. Rows for decks C and D
    are placed only with four decks (otherwise their rectangles stay empty). */
MainLayout computeMainLayout(int width, int height, bool fourDecks);
