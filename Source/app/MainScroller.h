// The main window's content: the main component shown at no less than the size
// it asks for, scrolling when the window is smaller (as on a laptop screen), and
// filling the window when it is larger.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MainScroller final : public juce::Viewport
{
public:
    /** Takes ownership of `content`; the size it has now is the size it asks for. */
    explicit MainScroller(std::unique_ptr<juce::Component> content);
    ~MainScroller() override;

    /** Called on the message thread when the content asks for another size
        (it sets its own size, as the four-deck setting does). */
    std::function<void(int width, int height)> onWantedSizeChanged;

    int wantedWidth() const noexcept { return wanted.x; }
    int wantedHeight() const noexcept { return wanted.y; }

    void resized() override;

    /** The content's size for a view of that size: what it asks for, grown to
        fill the view less any scroll bar the view then needs. Pure. */
    static juce::Point<int> contentSizeFor(juce::Point<int> wanted, juce::Point<int> view, int scrollBarThickness);

private:
    /** Hears the content set its own size (the viewport's own listener is taken). */
    struct ContentWatcher final : juce::ComponentListener
    {
        explicit ContentWatcher(MainScroller& s) : scroller(s) {}
        void componentMovedOrResized(juce::Component& c, bool wasMoved, bool wasResized) override;
        MainScroller& scroller;
    };

    void contentResized(juce::Component& content);
    void sizeContent();

    ContentWatcher watcher { *this };

    juce::Point<int> wanted;
    bool sizing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainScroller)
};
