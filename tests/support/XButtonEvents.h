// A click handed to a window as events, for the test helpers that talk to the
// X server on connections of their own.
#pragma once

#include <X11/Xlib.h>

namespace testing_support
{
/** A press and release of the left button at (x, y) of `w`, as events sent
    to the window: the pointer stays where it is. */
void sendButtonEvents(Display* d, Window w, int x, int y);
} // namespace testing_support
