// Flat buttons, the beat counter cells, the monospaced face and the symbol
// captions, checked on software-rendered images.
#include "GuiTest.h"
#include "views/BeatCounterComponent.h"
#include "views/Fonts.h"
#include "views/NoPaintLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Runs during static initialisation, before any test in this file, so every test draws with the
// GUI environment the helper installs; the flag itself is never read.
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

// Gives a cleared ARGB software image to draw into, with every pixel fully transparent; each side
// is raised to at least one pixel, so a zero size still yields a usable image.
juce::Image blank(int w, int h)
{
    return juce::Image(juce::Image::ARGB, std::max(w, 1), std::max(h, 1), true, juce::SoftwareImageType());
}

// Counts pixels that are more than half opaque and whose red, green and blue each lie within
// `tolerance` of `colour`; the colour's own alpha is ignored. With the default 40, white ink
// matches channels from 215 to 255.
int pixelsNear(const juce::Image& image, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            if (p.getAlpha() > 128 && std::abs(p.getRed() - colour.getRed()) <= tolerance
                && std::abs(p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs(p.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}

// True only when no pixel has any alpha, that is, nothing at all was drawn onto the cleared image.
bool isEmpty(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

TEST(FlatButtons, hoverBrightensByTheFixedFormula)
{
    struct Case
    {
        juce::uint32 colour;
        bool highlighted;
        juce::uint32 expected;
    };
    // Highlighting changes only the colour channels: alpha 0x80 survives, white stays white, and
    // an unhighlighted colour comes back unchanged.
    const Case cases[] = {
        { 0xff000000, true, 0xff2a2a2a }, { 0xff148214, true, 0xff3b963b }, { 0xffbe8214, true, 0xffc8963b },
        { 0xffffffff, true, 0xffffffff }, { 0x80000000, true, 0x802a2a2a }, { 0xff148214, false, 0xff148214 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoPaintLookAndFeel::fillColour(juce::Colour(c.colour), c.highlighted).getARGB(), c.expected)
            << std::hex << c.colour;
}

TEST(FlatButtons, backgroundIsOneFlatRoundedFill)
{
    auto& lf = NoPaintLookAndFeel::getInstance();
    // The look and feel is one shared instance; both calls must hand back the same object.
    EXPECT_EQ(&lf, &NoPaintLookAndFeel::getInstance());

    juce::TextButton button;
    button.setSize(40, 20);
    for (const bool highlighted : { false, true })
        for (const bool down : { false, true })
        {
            auto image = blank(40, 20);
            {
                juce::Graphics g(image);
                lf.drawButtonBackground(g, button, juce::Colour(0xff148214), highlighted, down);
            }
            // The expected fill depends only on `highlighted`, so a pressed button is filled
            // exactly like an unpressed one.
            const auto expected = NoPaintLookAndFeel::fillColour(juce::Colour(0xff148214), highlighted);
            EXPECT_EQ(image.getPixelAt(20, 10).getARGB(), expected.getARGB()) << highlighted << down;
            // Pixel (1, 10) sits at the left edge halfway down; matching the centre colour there
            // means no outline is drawn around the fill.
            EXPECT_EQ(image.getPixelAt(1, 10).getARGB(), expected.getARGB()) << "no outline";
            EXPECT_LT(image.getPixelAt(0, 0).getAlpha(), 255) << "rounded corner";
        }

    // A transparent colour and a button without area draw nothing.
    auto image = blank(40, 20);
    {
        juce::Graphics g(image);
        // Both draws go into the same image, so the single emptiness check below covers the
        // transparent colour and the zero-width button together.
        lf.drawButtonBackground(g, button, juce::Colours::transparentBlack, true, false);
        button.setSize(0, 20);
        lf.drawButtonBackground(g, button, juce::Colours::red, true, false);
    }
    EXPECT_TRUE(isEmpty(image));
}

TEST(BeatCounter, lightsOnlyTheCellOfBeatsOneToFour)
{
    // At width 70 each cell is 10 wide and cells start 19 pixels apart (0, 19, 38, 57); at width 6
    // the fourth cell has no width left.
    EXPECT_EQ(BeatCounterComponent::cellBounds(1, 70, 12), juce::Rectangle<int>(0, 0, 10, 12));
    EXPECT_EQ(BeatCounterComponent::cellBounds(2, 70, 12).getX(), 19);
    EXPECT_EQ(BeatCounterComponent::cellBounds(3, 70, 12).getX(), 38);
    EXPECT_EQ(BeatCounterComponent::cellBounds(4, 70, 12).getX(), 57);
    EXPECT_EQ(BeatCounterComponent::cellBounds(4, 6, 12).getWidth(), 0);

    BeatCounterComponent counter;
    counter.setSize(70, 12);
    // Beats -1, 0 and 5 lie outside one to four and must leave every cell unlit; each beat from
    // one to four lights only its own cell.
    for (int beat : { -1, 0, 1, 2, 3, 4, 5 })
    {
        counter.beat = beat;
        auto image = blank(70, 12);
        {
            juce::Graphics g(image);
            counter.paintEntireComponent(g, false);
        }
        for (int cell = 1; cell <= 4; ++cell)
        {
            const auto centre = BeatCounterComponent::cellBounds(cell, 70, 12).getCentre();
            const auto expected = beat == cell ? BeatCounterComponent::litColour : BeatCounterComponent::unlitColour;
            EXPECT_EQ(image.getPixelAt(centre.x, centre.y).getARGB(), expected) << "beat " << beat << " cell " << cell;
        }
        // Pixel (14, 6) lies between cell 1 (x 0 to 9) and cell 2 (from x 19), so it must stay
        // untouched for every beat.
        EXPECT_EQ(image.getPixelAt(14, 6).getAlpha(), 0) << "gaps stay unpainted";
    }
}

TEST(Fonts, oneMonospacedFace)
{
    // The expected name depends on the machine: the named face when it is installed, otherwise
    // JUCE's default monospaced font.
    const bool installed = juce::Font::findAllTypefaceNames().contains("Liberation Mono");
    EXPECT_EQ(Fonts::monospacedName(),
              installed ? juce::String("Liberation Mono") : juce::Font::getDefaultMonospacedFontName());

    const auto font = Fonts::monospaced(24.0f);
    EXPECT_FLOAT_EQ(font.getHeight(), 24.0f);
    // Equal widths for four narrow and four wide letters show the face is fixed-pitch.
    EXPECT_FLOAT_EQ(font.getStringWidthFloat("iiii"), font.getStringWidthFloat("WWWW"));
}

// Every symbol caption must leave ink in a button; plain captions still go
// through the font, and text that is not a symbol is left to the caller.
TEST(SymbolCaptions, drawInsteadOfMissingGlyphs)
{
    auto& lf = NoPaintLookAndFeel::getInstance();
    const auto ink = juce::Colours::white;
    const char* const symbols[] = { "\xe2\x9e\x95", "\xe2\x9e\x96", "\xf0\x9f\x94\x84", "\xe2\x9c\x8f\xef\xb8\x8f",
                                    "\xe2\x9c\x8f", "\xe2\x96\xb6\xef\xb8\x8f", "\xe2\x9c\x85", "\xf0\x9f\xab\xa7" };
    for (const char* utf8 : symbols)
    {
        const auto text = juce::String::fromUTF8(utf8);
        SCOPED_TRACE(text);
        // Each caption must be recognised as a symbol and have a path inside the unit square, so
        // it can be scaled into any button.
        ASSERT_TRUE(Symbols::isSymbol(text));
        const auto path = Symbols::pathFor(text);
        ASSERT_TRUE(path.has_value());
        EXPECT_TRUE(juce::Rectangle<float>(0, 0, 1, 1).contains(path->getBounds()));

        juce::TextButton button(text);
        button.setSize(40, 30);
        button.setColour(juce::TextButton::textColourOffId, ink);
        auto image = blank(40, 30);
        {
            juce::Graphics g(image);
            lf.drawButtonText(g, button, false, false);
        }
        // More than 20 pixels near the white text colour show the symbol was drawn as ink rather
        // than lost as a missing glyph.
        EXPECT_GT(pixelsNear(image, ink), 20);
    }

    juce::TextButton plain("Go Live");
    plain.setSize(80, 30);
    plain.setColour(juce::TextButton::textColourOffId, ink);
    auto image = blank(80, 30);
    {
        juce::Graphics g(image);
        lf.drawButtonText(g, plain, false, false);
        // Symbols::draw returns false for text that is not a single symbol, two symbols in a row
        // included; these calls use red, so no red pixels afterwards shows nothing was painted
        // when it refused.
        EXPECT_FALSE(Symbols::draw(g, "Go Live", { 0, 0, 80, 30 }, juce::Colours::red));
        EXPECT_FALSE(Symbols::draw(g, juce::String::fromUTF8("\xe2\x9e\x95\xe2\x9e\x95"), { 0, 0, 80, 30 }, juce::Colours::red));
    }
    EXPECT_GT(pixelsNear(image, ink), 20);
    EXPECT_EQ(pixelsNear(image, juce::Colours::red, 10), 0);
}
