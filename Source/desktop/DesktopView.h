// What the X server shows of the desktop the program's windows are placed on,
// heard on a connection and a thread of its own.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

/** The work area the window manager announces (_NET_WORKAREA of the current
    desktop) and, for each window watched, the frame the manager has put
    around it (_NET_FRAME_EXTENTS) and where the X server shows it. Every
    question to the server is asked on a thread of its own (desktop-view), on
    a connection of its own, each time an event says the answer changed (a property
    rewritten, a window moved, framed, mapped or unmapped): a question waits
    while the server serves other clients, for seconds through another
    client's flood, and the message thread must never wait with it. A window
    manager replaced while the program runs, or a task bar added, is heard
    here like any other change. So is the stacking of the watched windows:
    their frames restacked, the manager's stacking list rewritten, a window
    mapped, unmapped or minimised.

    Shared: every holder of a juce::SharedResourcePointer<DesktopView> has the
    same one, made on the message thread while the desktop exists. Without an
    X display it knows nothing, and while the server takes no new connection
    it tries again every second. Its end waits for no answer either: a
    thread still waiting on the server finishes on its own. */
class DesktopView final : private juce::AsyncUpdater
{
public:
    DesktopView();
    ~DesktopView() override;

    /** A watched window as the X server shows it. */
    struct Window
    {
        /** The client area in screen coordinates. */
        juce::Rectangle<int> client;
        /** The window manager's frame, once it has framed the window. */
        std::optional<juce::BorderSize<int>> frame;
        /** Mapped, and so shown unless covered. */
        bool viewable = false;
        bool operator== (const Window& other) const
        {
            return client == other.client && frame == other.frame && viewable == other.viewable;
        }
    };

    /** Told on the message thread after the work area or a watched window has changed. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void desktopViewChanged() = 0;
    };
    /** Message thread. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Starts and stops hearing of a native window (a peer's handle). Any
        thread; never waits for the server. */
    void watch(void* nativeWindow);
    void unwatch(void* nativeWindow);

    /** As last heard; nothing before then (or without a display or a window
        manager that announces it). Any thread; never waits for the server. */
    std::optional<juce::Rectangle<int>> workArea() const;
    /** A watched window as last heard; nothing before then, or once it is gone. */
    std::optional<Window> window(void* nativeWindow) const;
    /** The frame the window manager last put around a watched window. */
    std::optional<juce::BorderSize<int>> frameSeenLast() const;
    /** When the work area or a watched window's frame last changed, as the
        view heard it (juce::Time::getMillisecondCounter()); 0 before then.
        Any thread; never waits for the server. */
    juce::uint32 roomChangedAt() const;

    /** The watched windows the window manager lists (_NET_CLIENT_LIST_STACKING),
        in the order the X server shows them, bottom to top: each where its
        frame is among the root's children (a manager may leave its list as
        it was when it raises a window: icewm on a click, and for good among
        windows kept above), the list's own order while any frame is not
        found. Listeners are told when it changes, and when the list does. */
    struct Stacking
    {
        std::vector<void*> hidden; // listed, not mapped (minimised)
        std::vector<void*> shown;  // listed and mapped, bottom to top
    };
    /** As last heard. Any thread; never waits for the server. */
    Stacking stacking() const;

    /** The X server's number for _NET_WM_STATE_ABOVE (the same on every
        connection), 0 until the view has asked for it. Any thread. */
    unsigned long keptAboveAtom() const;

    /** Asks the window manager to raise and activate a window
        (_NET_ACTIVE_WINDOW), sent from the view's thread. Any thread; never
        waits for the server. */
    void askToActivate(void* nativeWindow);

private:
    void handleAsyncUpdate() override;

    /** What the thread and the message thread share; the thread holds it
        until it ends, which may be after this object has gone. */
    struct Shared;
    std::shared_ptr<Shared> shared;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DesktopView)
};
