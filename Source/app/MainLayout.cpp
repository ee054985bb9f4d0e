/*
 * Splits the window into fixed-height bands from the top, with the source row and deck row
 * repeated for decks C and D only when there are four decks. The clamped cut helpers never produce
 * a negative size, so a small window simply gives empty rectangles. The button column comes from
 * the first deck row only, and the buttons are stacked inside it.
 */
#include "app/MainLayout.h"

#include <algorithm>

namespace
{
using Rect = MainLayout::Rect;

Rect cutTop(Rect& area, int h) { return area.removeFromTop(std::clamp(h, 0, area.getHeight())); }
Rect cutLeft(Rect& area, int w) { return area.removeFromLeft(std::clamp(w, 0, area.getWidth())); }
Rect cutRight(Rect& area, int w) { return area.removeFromRight(std::clamp(w, 0, area.getWidth())); }

// Trims the top first, then the bottom only from what remains; height 3 with by 2 trims 2 and then
// 1, giving height 0.
Rect insetVertically(Rect r, int by)
{
    const int top = std::min(by, r.getHeight());
    return r.withTrimmedTop(top).withTrimmedBottom(std::min(by, r.getHeight() - top));
}

void placeSourceRow(Rect row, Rect& left, Rect& right)
{
    left = insetVertically(cutLeft(row, 200), 2);
    right = insetVertically(cutRight(row, 200), 2);
}

// The row is left pane d wide, a 250-wide middle slot, then the right pane d wide. The middle
// slot, less up to 10 on each side, becomes the button column.
void placeDeckRow(Rect row, int d, Rect& left, Rect* column, Rect& right)
{
    left = cutLeft(row, d);
    auto slot = cutLeft(row, 250);
    if (column != nullptr)
        *column = slot.reduced(std::min(10, slot.getWidth() / 2), 0);
    right = cutLeft(row, d);
}
} // namespace

MainLayout computeMainLayout(int width, int height, bool fourDecks)
{
    MainLayout l;
    Rect area(0, 0, std::max(0, width), std::max(0, height));
    // Below a width of 250 the panes get no width at all.
    const int d = std::max(0, (area.getWidth() - 250) / 2);

    auto top = cutTop(area, 30);
    l.statusLabel = cutLeft(top, 200);
    l.alwaysOnTopButton = cutRight(top, 30);

    l.timecodeLabel = cutTop(area, 100);
    l.cueLabel = cutTop(area, 90);
    cutTop(area, 20);

    placeSourceRow(cutTop(area, 30), l.sourceBoxes[0], l.sourceBoxes[1]);
    placeDeckRow(cutTop(area, 400), d, l.decks[0], &l.buttonColumn, l.decks[1]);

    if (fourDecks)
    {
        placeSourceRow(cutTop(area, 30), l.sourceBoxes[2], l.sourceBoxes[3]);
        placeDeckRow(cutTop(area, 400), d, l.decks[2], nullptr, l.decks[3]);
    }

    auto col = l.buttonColumn;
    // Each pair is a 40-high cell: 110 wide on the left, a 10 gap, and the rest of the column
    // width on the right.
    auto pair = [&col](Rect& left, Rect& right) {
        auto cell = cutTop(col, 40);
        left = cutLeft(cell, 110);
        cutLeft(cell, 10);
        right = cell;
    };
    l.goLive = cutTop(col, 40);
    cutTop(col, 10);
    pair(l.setlist, l.cuelist);
    cutTop(col, 10);
    l.control = cutTop(col, 40);
    cutTop(col, 10);
    pair(l.settings, l.chat);
    cutTop(col, 10);
    pair(l.monitor, l.cueWindow);
    cutTop(col, 10);
    l.controlSource = cutTop(col, 25);
    cutTop(col, 10);
    l.eventLog = cutTop(col, 200);
    return l;
}
