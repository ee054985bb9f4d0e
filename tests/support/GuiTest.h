// Scaffolding shared by the tests that build real windows and components: the
// JUCE GUI set-up, a temporary home, and small helpers that act on widgets the
// way the operator does.
#pragma once

#include "DesktopFrame.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace testing_support
{
/** Registers one JUCE GUI set-up for the whole test program, made before the
    first test and torn down after the last. Call once, from a namespace-scope
    initialiser. `asStandaloneApp`: JUCE sets up Xlib for threads and installs
    its X error handlers only in a standalone app, which the GL render thread
    of a shown view needs. Returns true so it can initialise a constant. */
bool installGuiEnvironment(bool asStandaloneApp = false);

/** A fixture for tests that set the GUI up per test, under a fresh home. */
class GuiTest : public ::testing::Test
{
protected:
    TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
};

/** Edits a cell the way the operator does: through the label the table made
    for it. Returns the label's text afterwards (empty, with a failure, when
    the cell holds no label). */
juce::String typeIntoCell(juce::TableListBox& table, int row, int column, const juce::String& text);

/** A plain single-click mouse event at `where` on `component`. */
juce::MouseEvent mouseEventAt(juce::Component& component, juce::Point<float> where);

/** Clicks `component` at `local` (its own coordinates), `clicks` times in a
    row (2: a double-click), through its window's peer as the windowing system
    hands a click over: the toolkit finds the component under the pointer as it
    does for a real one. False when the component shows in no window. */
bool clickThroughWindow(juce::Component& component, juce::Point<int> local, int clicks = 1);

/** Whether a double-click on a table's label cell, through its window,
    opens the cell's editor (closed again, its text as it was). */
bool doubleClickEdits(juce::TableListBox& table, int column, int row);

/** The contrast ratio of two colours as for text on a page: 1 (the same
    lightness) to 21 (black on white). */
double contrastRatio(juce::Colour a, juce::Colour b);

/** The colour a table shows at the right end of a row's cell, clear of its
    text: the row's background as the operator sees it. */
juce::Colour shownRowBackground(juce::TableListBox& table, int row, int column);

/** Checks the shape every resizable tool window shares: visible, on top, with
    the native title bar, a light-grey background, its content and size limits. */
void expectToolWindowShape(juce::ResizableWindow& window, const juce::String& name, juce::Component* content,
                           int minWidth, int maxWidth, int minHeight, int maxHeight);

/** How many requests JUCE's connection to the X server has sent so far
    (0 without a display). Each question a component asks the window system,
    e.g. whether its window is minimised, is one request and a wait for the answer. */
unsigned long xRequestsSent();

/** Writes a waveform cache file `fileName` in the cache folder: `columns`
    columns at 10 per second, each from `low` to `high`, followed by a colour
    chunk of `rgb` per column unless `rgb` is empty. */
void writeWaveformCache(const juce::String& fileName, int columns, int low, int high,
                        const std::vector<uint8_t>& rgb = {});
} // namespace testing_support
