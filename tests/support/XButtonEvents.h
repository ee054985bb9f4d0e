// A click handed to a window as events, for the test helpers that talk to the
// X server on connections of their own.
#pragma once

#include <X11/Xlib.h>

namespace testing_support
{
/** A press and release of the left button at (x, y) of `w`, as events sent
    to the window: the pointer stays where it is. */
void sendButtonEvents(Display* d, Window w, int x, int y);
/** Moves the pointer to (rootX, rootY) and presses and releases `button`
    (1 the left one, 4 and 5 a wheel notch up and down) there through the
    server's input path (XTest), as a real click: the server hands it to
    whatever window is shown there. False when the XTest library is missing. */
bool fakeClick(Display* d, int rootX, int rootY, unsigned int button = 1);
/** Moves the pointer to (fromX, fromY), presses the left button there, moves
    it to (toX, toY) in `steps` moves and lets the button go, through the
    server's input path (XTest), as a real drag. False without XTest. */
bool fakeDrag(Display* d, int fromX, int fromY, int toX, int toY, int steps);
} // namespace testing_support
