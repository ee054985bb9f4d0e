// The shared GUI test scaffolding.
#include "GuiTest.h"
#include "desktop/WindowStacking.h"

#include "settings/AppPaths.h"

#include <algorithm>
#include <cmath>

namespace testing_support
{
namespace
{
// Holds one JUCE GUI initialiser for the whole program: gtest calls SetUp before the first test
// and TearDown after the last.
struct GuiEnvironment final : ::testing::Environment
{
    explicit GuiEnvironment(bool standalone) : asStandaloneApp(standalone) {}

    void SetUp() override
    {
        // A non-null factory marks the process as a standalone app to JUCE; returning null means
        // no application object is built.
        if (asStandaloneApp)
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { gui.reset(); }

    const bool asStandaloneApp;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};
} // namespace

bool installGuiEnvironment(bool asStandaloneApp)
{
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment(asStandaloneApp));
    return true;
}

juce::String typeIntoCell(juce::TableListBox& table, int row, int column, const juce::String& text)
{
    // Refreshes the table first so that it has made the cell components for its current rows.
    table.updateContent();
    // getCellComponent takes the column before the row, the reverse of this function's parameters.
    auto* label = dynamic_cast<juce::Label*>(table.getCellComponent(column, row));
    if (label == nullptr)
    {
        ADD_FAILURE() << "no label in row " << row << " column " << column;
        return {};
    }
    // Synchronous notification runs the listeners before returning, so any change they make to the
    // text shows in the result.
    label->setText(text, juce::sendNotificationSync);
    return label->getText();
}

juce::MouseEvent mouseEventAt(juce::Component& component, juce::Point<float> where)
{
    const auto now = juce::Time::getCurrentTime();
    // Sets the original and event components to the same component, with one click and no drag.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), where, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &component, &component, now, where, now, 1, false);
}

bool clickThroughWindow(juce::Component& component, juce::Point<int> local, int clicks)
{
    auto* peer = component.getPeer();
    if (peer == nullptr || !component.isShowing())
        return false;
    // The peer takes positions in its own window's coordinates, so the point goes out to global
    // coordinates and back in.
    const auto at = peer->globalToLocal(component.localPointToGlobal(local).toFloat());
    const auto pressed = juce::ModifierKeys().withFlags(juce::ModifierKeys::leftButtonModifier);
    auto time = juce::Time::currentTimeMillis();
    // Each event gets a later time, so presses that come close together count as one multi-click.
    const auto send = [&](juce::ModifierKeys buttons) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               ++time);
    };
    // A move without buttons comes first, so the toolkit knows which component is under the
    // pointer before the press.
    send({}); // the pointer arrives
    for (int i = 0; i < clicks; ++i)
    {
        send(pressed);
        send({});
    }
    return true;
}

bool doubleClickEdits(juce::TableListBox& table, int column, int row)
{
    table.updateContent();
    auto* cell = dynamic_cast<juce::Label*>(table.getCellComponent(column, row));
    if (cell == nullptr || !clickThroughWindow(*cell, cell->getLocalBounds().getCentre(), 2))
        return false;
    // Read before the editor is closed; hideEditor(true) discards the edit, so the cell's text
    // stays as it was.
    const bool editing = cell->isBeingEdited();
    cell->hideEditor(true);
    return editing;
}

double contrastRatio(juce::Colour a, juce::Colour b)
{
    const auto luminance = [](juce::Colour c) {
        const auto linear = [](juce::uint8 v) {
            const double s = v / 255.0;
            // Turns an 8-bit channel into linear light before the channels are weighted.
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
    };
    const double la = luminance(a), lb = luminance(b);
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

juce::Colour shownRowBackground(juce::TableListBox& table, int row, int column)
{
    table.updateContent();
    auto* cell = table.getCellComponent(column, row);
    if (cell == nullptr)
    {
        ADD_FAILURE() << "no cell in row " << row << " column " << column;
        return {};
    }
    const auto area = table.getLocalArea(cell, cell->getLocalBounds());
    const auto shot = table.createComponentSnapshot(table.getLocalBounds());
    // Samples 3 pixels in from the cell's right edge at mid-height, inside the cell and away from
    // its text.
    return shot.getPixelAt(area.getRight() - 3, area.getCentreY());
}

void expectToolWindowShape(juce::ResizableWindow& window, const juce::String& name, juce::Component* content,
                           int minWidth, int maxWidth, int minHeight, int maxHeight)
{
    EXPECT_EQ(window.getName(), name);
    EXPECT_TRUE(window.isVisible());
    // Kept above through the window manager, never the toolkit's own switch.
    EXPECT_TRUE(WindowStacking::isKeptAbove(window));
    EXPECT_FALSE(window.isAlwaysOnTop());
    EXPECT_TRUE(window.isUsingNativeTitleBar());
    EXPECT_TRUE(window.isResizable());
    EXPECT_EQ(window.getBackgroundColour(), juce::Colours::lightgrey);
    EXPECT_EQ(window.getContentComponent(), content);
    auto* limits = window.getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), minWidth);
    EXPECT_EQ(limits->getMaximumWidth(), maxWidth);
    EXPECT_EQ(limits->getMinimumHeight(), minHeight);
    EXPECT_EQ(limits->getMaximumHeight(), maxHeight);
}

void writeWaveformCache(const juce::String& fileName, int columns, int low, int high, const std::vector<uint8_t>& rgb)
{
    juce::MemoryOutputStream out;
    // The header ends with the column count, which the column loop below repeats.
    for (int v : { 0, 1, 10, 1, 0, columns })
        out.writeInt(v);
    for (int i = 0; i < columns; ++i)
    {
        out.writeByte(char(low));
        out.writeByte(char(high));
    }
    if (!rgb.empty())
    {
        out.write("CLRS", 4);
        out.writeInt(columns);
        // The same rgb bytes are written once for every column.
        for (int i = 0; i < columns; ++i)
            for (auto c : rgb)
                out.writeByte(char(c));
    }
    // Creates the folder first so that the write has somewhere to go; a failed write stops the
    // calling test.
    AppPaths::cacheFolder().createDirectory();
    ASSERT_TRUE(AppPaths::cacheFolder().getChildFile(fileName).replaceWithData(out.getData(), out.getDataSize()));
}
} // namespace testing_support
