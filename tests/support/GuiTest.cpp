// The shared GUI test scaffolding.
#include "GuiTest.h"
#include "desktop/WindowStacking.h"

#include "settings/AppPaths.h"

namespace testing_support
{
namespace
{
struct GuiEnvironment final : ::testing::Environment
{
    explicit GuiEnvironment(bool standalone) : asStandaloneApp(standalone) {}

    void SetUp() override
    {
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
    table.updateContent();
    auto* label = dynamic_cast<juce::Label*>(table.getCellComponent(column, row));
    if (label == nullptr)
    {
        ADD_FAILURE() << "no label in row " << row << " column " << column;
        return {};
    }
    label->setText(text, juce::sendNotificationSync);
    return label->getText();
}

juce::MouseEvent mouseEventAt(juce::Component& component, juce::Point<float> where)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), where, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &component, &component, now, where, now, 1, false);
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
        for (int i = 0; i < columns; ++i)
            for (auto c : rgb)
                out.writeByte(char(c));
    }
    AppPaths::cacheFolder().createDirectory();
    ASSERT_TRUE(AppPaths::cacheFolder().getChildFile(fileName).replaceWithData(out.getData(), out.getDataSize()));
}
} // namespace testing_support
