/*
 * Keeps the viewed content at no less than the size it last gave itself, grown to fill the view.
 * The constructor records that size as `wanted`. A resize of the viewport and a resize the content
 * makes itself both end in sizeContent(). The `sizing` flag tells the watcher to ignore the
 * resizes sizeContent() makes.
 */
#include "app/MainScroller.h"

#include <algorithm>

MainScroller::MainScroller(std::unique_ptr<juce::Component> content)
    : wanted(content->getWidth(), content->getHeight())
{
    // The viewport takes the raw pointer and deletes the content when it is removed, so ownership
    // passes out of the unique_ptr here.
    auto* c = content.release();
    setViewedComponent(c, true);
    // Our own listener hears the content resize itself; the destructor removes it before the
    // viewport deletes the content.
    c->addComponentListener(&watcher);
    setSize(wanted.x, wanted.y);
}

MainScroller::~MainScroller()
{
    if (auto* c = getViewedComponent())
        c->removeComponentListener(&watcher);
}

juce::Point<int> MainScroller::contentSizeFor(juce::Point<int> wantedSize, juce::Point<int> view, int thickness)
{
    bool across = wantedSize.x > view.x;
    bool down = wantedSize.y > view.y;
    // One bar takes room from the other direction and may call for the second.
    if (across && !down)
        down = wantedSize.y > view.y - thickness;
    if (down && !across)
        across = wantedSize.x > view.x - thickness;
    // Example: wanted 800x600, view 700x600, thickness 8. Across is true, then down becomes 600 >
    // 592, so both bars show and the content is max(800, 692) by max(600, 592), which is 800x600.
    const int width = view.x - (down ? thickness : 0);
    const int height = view.y - (across ? thickness : 0);
    return { std::max(wantedSize.x, width), std::max(wantedSize.y, height) };
}

void MainScroller::resized()
{
    sizeContent();
    // The content is resized first, so the base layout places its scroll bars for the new content
    // size.
    juce::Viewport::resized();
}

void MainScroller::sizeContent()
{
    auto* c = getViewedComponent();
    if (c == nullptr)
        return;
    const auto size = contentSizeFor(wanted, { getWidth(), getHeight() }, getScrollBarThickness());
    // Only for this setSize call: contentResized() then returns early and `wanted` keeps what the
    // content asked for.
    const juce::ScopedValueSetter<bool> mine(sizing, true);
    c->setSize(size.x, size.y);
}

void MainScroller::ContentWatcher::componentMovedOrResized(juce::Component& c, bool, bool wasResized)
{
    if (wasResized)
        scroller.contentResized(c);
}

void MainScroller::contentResized(juce::Component& c)
{
    if (sizing)
        return;
    // The content set its own size: that is what it asks for from now on.
    wanted = { c.getWidth(), c.getHeight() };
    if (onWantedSizeChanged)
        onWantedSizeChanged(wanted.x, wanted.y);
    sizeContent();
}
