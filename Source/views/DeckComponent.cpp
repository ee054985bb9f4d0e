// A deck pane: formats what the main component hands it each tick and turns
// its buttons into cue-store and offset-store changes and owner callbacks.
#include "views/DeckComponent.h"

#include "cues/ScriptingEngine.h"
#include "link/WaveformFile.h"
#include "showcontrol/Timecode.h"
#include "views/Fonts.h"
#include "views/NoPaintLookAndFeel.h"

#include <algorithm>
#include <cstdio>

namespace
{
// The pane's fill; paint switches to the lighter one while the owner has set selected.
const juce::Colour paneColour { 0xff3c3c3c };
const juce::Colour selectedPaneColour { 0xff505050 };
const juce::Colour liveColour { 0xff148214 };
const juce::Colour blackButton { 0xff000000 };

// Both prefixes are five characters ("In:  " and "Out: "), so in the monospaced font the two
// timecodes start in the same column.
const char* const initialIn = "In:  0:00:00:00";
const char* const initialOut = "Out: 0:00:00:00";

// Hands out heights from the top of a column, `gap` apart, never more than is left.
struct Stack
{
    // x and width are fixed for every slice; y is the top of the next slice and left is the height
    // still free, both moved by each cut.
    int x, y, width, left, gap;
    // Keeps the gap off the first slice, so a column starts flush with its top.
    bool started = false;

    juce::Rectangle<int> take(int height)
    {
        // The gap is cut like any slice, so it too is clamped to what is left, and a short column
        // loses gaps and heights from the bottom up.
        if (started)
            cut(gap);
        started = true;
        return cut(height);
    }

private:
    juce::Rectangle<int> cut(int height)
    {
        // Example: left 21 and take(22) gives a 21-high slice and leaves 0; every later take gives
        // a zero-high rectangle at the column's foot.
        const int h = std::max(0, std::min(height, left));
        juce::Rectangle<int> r { x, y, std::max(0, width), h };
        y += h;
        left -= h;
        return r;
    }
};
} // namespace

// Works in pane coordinates inside a 10-pixel margin. Rows are stacked top to bottom, and each row
// is capped by what the rows above left. Example: width 600 gives aw 580, name 100, counter and
// tempo 250, and In/Out 230. At width 300 (aw 280), the counter takes 180 and In/Out get 0.
DeckComponent::Layout DeckComponent::computeLayout(int width, int height, bool mirrored)
{
    Layout l;
    constexpr int margin = 10;
    const int aw = std::max(0, width - 2 * margin);
    const int ah = std::max(0, height - 2 * margin);

    // Top row: In/Out, beat counter, tempo, name (mirrored: the other way round).
    const int th = std::min(ah, 50);
    const int nw = std::min(aw, 100);
    const int tw = std::min(aw - nw, 250);
    const int tempoWidth = std::min(tw, 60);
    const int timeWidth = aw - nw - tw;
    // An absolute y rather than one taken from the margin: with th 50, the counter and tempo span
    // y 25 to 45, inside the top row's 10 to 60.
    const int counterY = 25;
    const int counterHeight = std::max(0, th - 30);
    int timeX = margin;
    if (! mirrored)
    {
        // Unmirrored, the row runs right to left: name at the far right, tempo against it, counter
        // left of the tempo, and In/Out from the left margin.
        l.name = { margin + aw - nw, margin, nw, th };
        l.tempo = { margin + aw - nw - tempoWidth, counterY, tempoWidth, counterHeight };
        l.beatCounter = { margin + aw - nw - tw, counterY, tw - tempoWidth, counterHeight };
        l.nameJustification = juce::Justification::topRight;
        l.timeJustification = juce::Justification::topLeft;
    }
    else
    {
        l.name = { margin, margin, nw, th };
        l.tempo = { margin + nw, counterY, tempoWidth, counterHeight };
        l.beatCounter = { margin + nw + tempoWidth, counterY, tw - tempoWidth, counterHeight };
        // Mirrored, In/Out sit after the name, tempo and counter instead of at the margin.
        timeX = margin + nw + tw;
        l.nameJustification = juce::Justification::topLeft;
        l.timeJustification = juce::Justification::topRight;
    }
    // In gets up to 25 pixels and Out the rest of the top row, so with th 50 each is 25 high.
    const int ih = std::min(th, 25);
    l.in = { timeX, margin, timeWidth, ih };
    l.out = { timeX, margin + ih, timeWidth, th - ih };

    // Waveform row with its zoom column on the name's side.
    const int wy = margin + th;
    const int wh = std::min(ah - th, 75);
    const int zw = std::min(aw, 50);
    const int zoomX = mirrored ? margin : margin + aw - zw;
    // The zoom column is inset 5 pixels on each side. Three 22-high buttons with 5-pixel gaps need
    // 76 of a 75-high row, so zoomReset comes out 21 high.
    Stack zoomStack { zoomX + 5, wy, zw - 10, wh, 5 };
    l.zoomIn = zoomStack.take(22);
    l.zoomOut = zoomStack.take(22);
    l.zoomReset = zoomStack.take(22);
    l.waveform = { mirrored ? margin + zw : margin, wy, aw - zw, wh };

    // Caption and value rows: three columns, the same in both layouts.
    const int cy = wy + wh;
    const int ch = std::min(ah - th - wh, 30);
    const int vy = cy + ch;
    const int vh = std::min(ah - th - wh - ch, 30);
    // Each column is capped at a third. With aw 580, each gets 193 and the last pixel stays
    // unused.
    const int c1 = aw / 3;
    const int c2 = std::min(aw - c1, c1);
    const int c3 = std::min(aw - c1 - c2, c1);
    const int xs[] = { margin, margin + c1, margin + c1 + c2 };
    const int ws[] = { c1, c2, c3 };
    for (int i = 0; i < 3; ++i)
    {
        l.captions[i] = { xs[i], cy, ws[i], ch };
        l.values[i] = { xs[i], vy, ws[i], vh };
    }

    // Bottom row: buttons under the name, cue table beside them.
    const int by = vy + vh + margin;
    // What is left below the value row, minus the margin above the buttons and the one at the
    // foot. For a 300×300 pane: 280 − 50 − 75 − 30 − 30 − 20 = 75.
    const int bh = std::max(0, ah - th - wh - ch - vh - 2 * margin);
    const int rowHeight = std::min(bh, 200);
    const int buttonX = mirrored ? margin : margin + aw - nw;
    // With that 75: Live takes 50 and Reload the 15 left after the gap. To Setlist and Record Cue
    // get zero-high rectangles.
    Stack buttons { buttonX + 10, by, nw - 20, rowHeight, 10 };
    l.live = buttons.take(50);
    l.reload = buttons.take(30);
    l.toSetlist = buttons.take(30);
    l.recordCue = buttons.take(30);
    l.cueTable = { mirrored ? margin + nw : margin, by, aw - nw, rowHeight };
    return l;
}

juce::String DeckComponent::timeText(const juce::String& prefix, double seconds, double fps)
{
    // The same count and label as the timecode outputs, so the pane never
    // shows a frame the LTC or MIDI output does not send.
    const auto rate = Timecode::rateOf(fps);
    // A time for which frameCount yields no count is shown as frame 0, that is 00:00:00:00.
    const auto tc = Timecode::toLabel(Timecode::frameCount(seconds, rate).value_or(0), rate);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d:%02d", int(tc.hours), int(tc.mins), int(tc.secs),
                  int(tc.frame));
    return prefix + juce::String(text);
}

DeckComponent::DeckComponent(juce::String name, unsigned char deckNumber, bool isMirrored, TCOffsetLoader& offsets,
                             CueLoader& cues, ScriptingEngine& engine, Settings& settingsToUse)
    : deck(deckNumber),
      mirrored(isMirrored),
      zoomInButton(juce::String::fromUTF8("\xe2\x9e\x95")),
      zoomOutButton(juce::String::fromUTF8("\xe2\x9e\x96")),
      zoomResetButton(juce::String::fromUTF8("\xf0\x9f\x94\x84")),
      trackCaption({}, "Track"),
      artistCaption({}, "Artist"),
      albumCaption({}, "Album"),
      liveButton("Live"),
      reloadButton("Reload"),
      recordCueButton("Record Cue"),
      toSetlistButton("To Setlist"),
      cueList(std::make_unique<CueListComponent>(cues, false, false)),
      offsetLoader(offsets),
      cueLoader(cues),
      scriptingEngine(engine),
      settings(settingsToUse)
{
    nameLabel.setText(name, juce::dontSendNotification);
    nameLabel.setFont(juce::Font(35.0f, juce::Font::plain));

    inLabel.setName(initialIn);
    inLabel.setText(initialIn, juce::dontSendNotification);
    outLabel.setName(initialOut);
    outLabel.setText(initialOut, juce::dontSendNotification);
    for (auto* label : { &inLabel, &outLabel })
        label->setFont(Fonts::monospaced(24.0f));

    for (auto* caption : { &trackCaption, &artistCaption, &albumCaption })
        caption->setFont(juce::Font(16.0f, juce::Font::bold));
    for (auto* value : { &trackLabel, &artistLabel, &albumLabel })
        value->setFont(juce::Font(16.0f, juce::Font::plain));
    tempoLabel.setFont(juce::Font(18.0f, juce::Font::plain));

    for (auto* button : { &zoomInButton, &zoomOutButton, &zoomResetButton })
    {
        // Symbol captions have no glyph in the installed fonts; the flat look
        // draws them as paths even before the owner hands the pane that look.
        button->setLookAndFeel(&NoPaintLookAndFeel::getInstance());
        button->setColour(juce::TextButton::buttonColourId, blackButton);
    }
    liveButton.setColour(juce::TextButton::buttonColourId, liveColour);
    for (auto* button : { &reloadButton, &recordCueButton, &toSetlistButton })
        button->setColour(juce::TextButton::buttonColourId, blackButton);

    // The factor is applied in double and stored as float. Zoom has no bounds, and in then out
    // gives 1.2 × 0.75 = 0.9, not 1. The pane's zoom is the copy kept for the next step;
    // waveform.userZoom is what the waveform gets.
    zoomInButton.onClick = [this] {
        zoom = static_cast<float>(static_cast<double>(zoom) * 1.2);
        waveform.userZoom = zoom;
    };
    zoomOutButton.onClick = [this] {
        zoom = zoom * 0.75f;
        waveform.userZoom = zoom;
    };
    zoomResetButton.onClick = [this] {
        zoom = 1.0f;
        waveform.userZoom = 1.0f;
    };
    // Passes this pane's deck number, so one owner handler serves every pane.
    liveButton.onClick = [this] {
        if (onLive)
            onLive(deck);
    };
    reloadButton.onClick = [this] {
        // The table is a snapshot taken when the track changed: Reload shows
        // the store as it is now, as it reloads the deck's cues.
        cueList->refresh();
        if (onReload)
            onReload(deck);
    };
    toSetlistButton.onClick = [this] { addToSetlist(); };
    recordCueButton.onClick = [this] { recordCue(); };
    // Every cell edit in the pane's table, refused or not, reaches the owner with this pane's
    // position and title.
    cueList->onChanged = [this] { notifyCuesChanged(); };

    // Children are added in this order, so a later one is in front of an earlier one where their
    // bounds overlap.
    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &nameLabel, &inLabel, &outLabel, &beatCounter, &waveform, &zoomInButton, &zoomOutButton,
             &zoomResetButton, &trackCaption, &artistCaption, &albumCaption, &trackLabel, &artistLabel, &albumLabel,
             &tempoLabel, &liveButton, &reloadButton, &recordCueButton, &toSetlistButton, cueList.get() })
        addAndMakeVisible(child);

    setSize(300, 300);
}

DeckComponent::~DeckComponent()
{
    // End the waveform's render thread before any sibling goes away.
    waveform.shutdownOpenGL();
    // Hands the three buttons back to the default look before they are destroyed, while the shared
    // look outlives the pane.
    for (auto* button : { &zoomInButton, &zoomOutButton, &zoomResetButton })
        button->setLookAndFeel(nullptr);
}

void DeckComponent::setTrackName(juce::String newTitle, bool force)
{
    // force re-runs the filter and the waveform load for an unchanged title. Without it, a
    // repeated title does nothing.
    if (newTitle == title && ! force)
        return;
    title = newTitle;
    trackLabel.setText(title, juce::dontSendNotification);
    const auto cacheName = WaveformFile::fileNameForTitle(title);
    // Filters the table before loading the waveform; both follow the same title.
    cueList->filterCues(title);
    waveform.loadFromFile(cacheName);
}

void DeckComponent::setTimeCode(double newPosition, double offset)
{
    // Kept for recordCue and for the position passed to onCuesChanged.
    position = newPosition;
    waveform.setPosition(newPosition);
    inLabel.setText(timeText("In:  ", newPosition, fps), juce::dontSendNotification);
    outLabel.setText(timeText("Out: ", Timecode::offsetTime(newPosition, offset, 0.0), fps),
                     juce::dontSendNotification);
}

void DeckComponent::setBPM(double bpm)
{
    // An exact comparison: an unchanged tempo leaves the label untouched. Because lastBpm starts
    // at 0, a first tempo of 0 leaves the label empty.
    if (bpm == lastBpm)
        return;
    lastBpm = bpm;
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", bpm);
    tempoLabel.setText(text, juce::dontSendNotification);
}

void DeckComponent::externalUpdate()
{
    cueList->refresh();
}

void DeckComponent::recordCue()
{
    // With cuesFollowBeat set, the cue goes at the owner's beat-based position instead of the last
    // timecode position.
    const double at = settings.cuesFollowBeat ? beatPosition : position;
    char label[64];
    // The label is the time with two decimals: at 65.4321 s the label is "65.43", while the cue's
    // position keeps the float of 65.4321.
    std::snprintf(label, sizeof(label), "%.2f", at);
    // A cue already recorded there for this track stays as it is.
    cueLoader.addCue(label, static_cast<float>(at), title, {});
    // Re-reads the table through the current title, so the new cue shows at once, then tells the
    // owner as a cell edit does.
    cueList->filterCues(title);
    notifyCuesChanged();
}

void DeckComponent::addToSetlist()
{
    // The title goes into the offset store before the owner hears of it, so the owner's handler
    // already sees it there.
    offsetLoader.addTitle(title);
    if (onAddToSetlist)
        onAddToSetlist();
}

void DeckComponent::notifyCuesChanged()
{
    if (onCuesChanged)
        onCuesChanged(deck, position, title);
}

void DeckComponent::paint(juce::Graphics& g)
{
    g.fillAll(selected ? selectedPaneColour : paneColour);
}

void DeckComponent::resized()
{
    // Recomputed on every resize from the current size. Justifications are set here together with
    // the bounds they belong to.
    const auto l = computeLayout(getWidth(), getHeight(), mirrored);
    nameLabel.setBounds(l.name);
    nameLabel.setJustificationType(l.nameJustification);
    tempoLabel.setBounds(l.tempo);
    beatCounter.setBounds(l.beatCounter);
    inLabel.setBounds(l.in);
    outLabel.setBounds(l.out);
    inLabel.setJustificationType(l.timeJustification);
    outLabel.setJustificationType(l.timeJustification);

    zoomInButton.setBounds(l.zoomIn);
    zoomOutButton.setBounds(l.zoomOut);
    zoomResetButton.setBounds(l.zoomReset);
    waveform.setBounds(l.waveform);

    juce::Label* const captions[] = { &trackCaption, &artistCaption, &albumCaption };
    juce::Label* const values[] = { &trackLabel, &artistLabel, &albumLabel };
    for (int i = 0; i < 3; ++i)
    {
        captions[i]->setBounds(l.captions[i]);
        values[i]->setBounds(l.values[i]);
    }

    liveButton.setBounds(l.live);
    reloadButton.setBounds(l.reload);
    toSetlistButton.setBounds(l.toSetlist);
    recordCueButton.setBounds(l.recordCue);
    cueList->setBounds(l.cueTable);
}
