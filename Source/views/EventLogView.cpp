// The event log's scrolling view: each event wrapped as a label wraps its
// text (a word too long for the width breaks where the width ends), stacked
// oldest first, and scrolled to the newest event's beginning when it comes.
#include "views/EventLogView.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour background { 0xff000000 };
const juce::Colour textColour { 0xffffffff };
// As a label's border: a little room at the sides and one pixel above and below.
constexpr int sideMargin = 5;
constexpr int topMargin = 1;

juce::Font logFont() { return juce::Font(EventLogView::fontHeight); }
} // namespace

// The wrapped events, one under the other, their foot at the foot of the
// view while they take less than its height.
class EventLogView::Text final : public juce::Component
{
public:
    // It takes the pointer, so the wheel over it reaches the view that scrolls it.
    Text() = default;

    /** Wraps every event to `width` and stacks them; the component takes at
        least `viewHeight`. */
    void layOut(const std::vector<juce::String>& events, int width, int viewHeight)
    {
        arrangements.clear();
        areas.clear();
        int y = 0;
        for (const auto& event : events)
        {
            juce::GlyphArrangement arrangement;
            arrangement.addJustifiedText(logFont(), event, static_cast<float>(sideMargin), 0.0f,
                                         static_cast<float>(std::max(1, width - 2 * sideMargin)),
                                         juce::Justification::left);
            const auto box = arrangement.getBoundingBox(0, -1, true);
            const int height = std::max(lineHeight(), static_cast<int>(std::ceil(box.getHeight())));
            arrangement.moveRangeOfGlyphs(0, -1, 0.0f, static_cast<float>(y + topMargin) - box.getY());
            arrangements.push_back(std::move(arrangement));
            areas.emplace_back(0, y + topMargin, width, height);
            y += height;
        }
        const int textHeight = y + 2 * topMargin;
        // Fewer events than the view holds sit at its foot, newest last, as before.
        const int lift = std::max(0, viewHeight - textHeight);
        for (size_t i = 0; i < areas.size(); ++i)
        {
            areas[i].translate(0, lift);
            arrangements[i].moveRangeOfGlyphs(0, -1, 0.0f, static_cast<float>(lift));
        }
        setSize(width, textHeight + lift);
    }

    juce::Rectangle<int> area(int index) const
    {
        return juce::isPositiveAndBelow(index, static_cast<int>(areas.size())) ? areas[static_cast<size_t>(index)]
                                                                               : juce::Rectangle<int>();
    }

    void paint(juce::Graphics& g) override
    {
        g.setColour(textColour);
        const auto clip = g.getClipBounds();
        for (size_t i = 0; i < arrangements.size(); ++i)
            if (areas[i].intersects(clip))
                arrangements[i].draw(g);
    }

private:
    std::vector<juce::GlyphArrangement> arrangements;
    std::vector<juce::Rectangle<int>> areas;
};

EventLogView::EventLogView() : text(std::make_unique<Text>())
{
    setOpaque(true);
    viewport.setViewedComponent(text.get(), false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(scrollBarThickness);
    addAndMakeVisible(viewport);
}

EventLogView::~EventLogView()
{
    viewport.setViewedComponent(nullptr, false);
}

int EventLogView::lineHeight()
{
    return static_cast<int>(std::ceil(logFont().getHeight()));
}

int EventLogView::viewTopForNewest(int contentHeight, int newestHeight, int viewHeight)
{
    const int bottom = std::max(0, contentHeight - viewHeight);
    if (newestHeight <= viewHeight)
        return bottom;
    // Taller than the view: its beginning at the top, the rest a scroll away.
    return std::clamp(contentHeight - newestHeight, 0, bottom);
}

void EventLogView::setEvents(const std::vector<juce::String>& newEvents)
{
    if (newEvents == events)
        return;
    events = newEvents;
    layOut();
    showNewest();
}

juce::String EventLogView::getText() const
{
    juce::String all;
    for (const auto& event : events)
        all << event << "\n";
    return all;
}

juce::Rectangle<int> EventLogView::eventArea(int index) const
{
    return text->area(index);
}

juce::Rectangle<int> EventLogView::shownArea() const
{
    return viewport.getViewArea();
}

void EventLogView::paint(juce::Graphics& g)
{
    g.fillAll(background);
}

void EventLogView::resized()
{
    viewport.setBounds(getLocalBounds());
    layOut();
    showNewest();
}

void EventLogView::layOut()
{
    // Room for the scroll bar is kept whether it shows or not, so the text
    // wraps the same way once it does.
    text->layOut(events, std::max(0, getWidth() - scrollBarThickness), getHeight());
}

void EventLogView::showNewest()
{
    if (events.empty())
        return;
    const auto newest = text->area(static_cast<int>(events.size()) - 1);
    const int contentHeight = text->getHeight();
    const int top = viewTopForNewest(contentHeight, contentHeight - newest.getY(), viewport.getHeight());
    viewport.setViewPosition(0, top);
}
