// The event log under the main window's buttons: the latest events, each
// wrapped to the width, in a view that scrolls, so that a long event (a skip
// report naming several lines) is read in whole where it is shown.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Shows the events oldest first, the newest last. When the events change, the
    view shows the newest event from its beginning: at the foot of the view
    with the ones before it above when it fits there, else with its first line
    at the top and the rest of it below, reached by scrolling on; the earlier
    events are reached by scrolling back. Until the events change again the
    view stays where the operator scrolled it. Message thread. */
class EventLogView final : public juce::Component
{
public:
    /** The text's height in pixels: that of a label's default font. */
    static constexpr float fontHeight = 15.0f;
    static constexpr int scrollBarThickness = 8;

    EventLogView();
    ~EventLogView() override;

    /** Shows these events; the same events again change nothing. */
    void setEvents(const std::vector<juce::String>& events);

    /** Every event shown, each followed by a line break. */
    juce::String getText() const;

    /** Where event `index` lies in the scrolled text, and the part of the
        text the view shows now, both in the text's own pixels. */
    juce::Rectangle<int> eventArea(int index) const;
    juce::Rectangle<int> shownArea() const;
    /** The height of one line of text. */
    static int lineHeight();

    /** Where the view's top goes in text `contentHeight` high, of which the
        newest event takes the last `newestHeight`, shown through a view
        `viewHeight` high: the newest event from its beginning, at the foot
        when it fits. Pure. */
    static int viewTopForNewest(int contentHeight, int newestHeight, int viewHeight);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    class Text;

    void layOut();
    void showNewest();

    std::vector<juce::String> events;
    std::unique_ptr<Text> text;
    juce::Viewport viewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EventLogView)
};
