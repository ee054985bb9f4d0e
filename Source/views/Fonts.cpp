// Font choice and symbol captions. The symbols are drawn as paths because the
// installed fonts have no emoji and JUCE on Linux does not fall back to other
// fonts for missing glyphs, which would leave those buttons blank.
#include "views/Fonts.h"

#include <cmath>
#include <vector>

namespace Fonts
{
// The name is looked up once, in a function-local static whose initialisation C++ makes
// thread-safe; every later call returns that same string, so a face installed while the program
// runs is not picked up.
juce::String monospacedName()
{
    static const juce::String name = [] {
        const juce::String preferred { "Liberation Mono" };
        return juce::Font::findAllTypefaceNames().contains(preferred) ? preferred
                                                                      : juce::Font::getDefaultMonospacedFontName();
    }();
    return name;
}

// Every fixed-width font of the program comes through here, so they all share the face chosen once
// above.
juce::Font monospaced(float height, int styleFlags)
{
    return juce::Font(monospacedName(), height, styleFlags);
}
} // namespace Fonts

namespace Symbols
{
namespace
{
enum class Symbol
{
    none, plus, minus, reload, pencil, play, check, bubbles
};

// Both variation selectors and the surrounding whitespace are removed first, and only a single
// remaining character can match; for example, a listed character followed by U+FE0F and a space
// reduces to length 1 and matches, while any text of two or more characters yields none.
Symbol classify(const juce::String& text)
{
    // Emoji presentation selectors change nothing in a drawn outline.
    const auto bare = text.removeCharacters(juce::String::charToString(juce::juce_wchar(0xfe0f))
                                            + juce::String::charToString(juce::juce_wchar(0xfe0e)))
                          .trim();
    if (bare.length() != 1)
        return Symbol::none;

    // bare[0] is a juce_wchar holding a whole code point, so the five-digit cases compare directly
    // without surrogate handling.
    switch (static_cast<uint32_t>(bare[0]))
    {
        case 0x2795: return Symbol::plus;
        case 0x2796: return Symbol::minus;
        case 0x1f504: return Symbol::reload;
        case 0x270f: return Symbol::pencil;
        case 0x25b6: return Symbol::play;
        case 0x2705: return Symbol::check;
        case 0x1fae7: return Symbol::bubbles;
        default: return Symbol::none;
    }
}

// Turns a centre line into a closed outline of the given width, with rounded joins and ends, so
// every piece can be filled through the same scaling transform as the solid shapes.
juce::Path stroked(const juce::Path& centreLine, float thickness)
{
    juce::Path out;
    juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(out, centreLine);
    return out;
}

// For example, angle 0 gives centre + (0, -radius), straight up, because screen y grows downward.
juce::Point<float> onCircle(juce::Point<float> centre, float radius, float angle)
{
    // JUCE angles: 0 at twelve o'clock, clockwise.
    return centre + juce::Point<float>(radius * std::sin(angle), -radius * std::cos(angle));
}

// The base spans 0.12 either side of the circle at `angle`, across the stroke's width, and the tip
// lies 0.55 radians further clockwise on the circle, so the head points onward along the arc.
juce::Path arrowHead(juce::Point<float> centre, float radius, float angle)
{
    const auto tip = onCircle(centre, radius, angle + 0.55f);
    const auto outer = onCircle(centre, radius + 0.12f, angle);
    const auto inner = onCircle(centre, radius - 0.12f, angle);
    juce::Path p;
    p.addTriangle(outer, tip, inner);
    return p;
}

// Separate pieces, each filled on its own, so overlapping outlines of opposite
// winding never cancel each other out.
std::vector<juce::Path> piecesFor(Symbol symbol)
{
    std::vector<juce::Path> pieces;
    juce::Path p;
    // Every coordinate below is in the unit square; draw() scales the pieces to the caller's area.
    const juce::Point<float> centre { 0.5f, 0.5f };

    switch (symbol)
    {
        case Symbol::plus:
            p.addRoundedRectangle(0.41f, 0.12f, 0.18f, 0.76f, 0.04f);
            pieces.push_back(p);
            p.clear();
            p.addRoundedRectangle(0.12f, 0.41f, 0.76f, 0.18f, 0.04f);
            pieces.push_back(p);
            break;

        case Symbol::minus:
            p.addRoundedRectangle(0.12f, 0.41f, 0.76f, 0.18f, 0.04f);
            pieces.push_back(p);
            break;

        case Symbol::reload:
            // There are two arcs half a turn apart, each spanning 2 radians from its start with a
            // head at its end; the first runs from 0.35 to 2.35 radians, and its head's tip lands
            // at 2.9.
            for (const float start : { 0.35f, 0.35f + juce::MathConstants<float>::pi })
            {
                juce::Path arc;
                arc.addCentredArc(centre.x, centre.y, 0.3f, 0.3f, 0.0f, start, start + 2.0f, true);
                pieces.push_back(stroked(arc, 0.1f));
                pieces.push_back(arrowHead(centre, 0.3f, start + 2.0f));
            }
            break;

        case Symbol::pencil:
        {
            // Laid out along +x around the origin, then turned to point down-left.
            const auto turn = juce::AffineTransform::rotation(0.75f * juce::MathConstants<float>::pi)
                                  .translated(centre.x, centre.y);
            juce::Path eraser, body, tip;
            eraser.addRoundedRectangle(-0.42f, -0.1f, 0.12f, 0.2f, 0.03f);
            body.addRectangle(-0.26f, -0.1f, 0.48f, 0.2f);
            tip.addTriangle(0.24f, -0.1f, 0.42f, 0.0f, 0.24f, 0.1f);
            for (auto* piece : { &eraser, &body, &tip })
            {
                piece->applyTransform(turn);
                pieces.push_back(*piece);
            }
            break;
        }

        case Symbol::play:
            p.addTriangle(0.22f, 0.12f, 0.22f, 0.88f, 0.88f, 0.5f);
            pieces.push_back(p);
            break;

        case Symbol::check:
            p.startNewSubPath(0.14f, 0.52f);
            p.lineTo(0.4f, 0.78f);
            p.lineTo(0.86f, 0.24f);
            pieces.push_back(stroked(p, 0.14f));
            break;

        case Symbol::bubbles:
            // There are three rings of falling radius; the arc added after them shares the largest
            // ring's centre and sits inside it at radius 0.17.
            for (const auto& [x, y, r] : { std::tuple { 0.4f, 0.6f, 0.28f }, std::tuple { 0.76f, 0.28f, 0.14f },
                                            std::tuple { 0.3f, 0.17f, 0.08f } })
            {
                juce::Path ring;
                ring.addEllipse(x - r, y - r, 2 * r, 2 * r);
                pieces.push_back(stroked(ring, 0.06f));
            }
            p.addCentredArc(0.4f, 0.6f, 0.17f, 0.17f, 0.0f, -1.5f, -0.4f, true);
            pieces.push_back(stroked(p, 0.05f));
            break;

        case Symbol::none:
            break;
    }
    return pieces;
}
} // namespace

bool isSymbol(const juce::String& text)
{
    return classify(text) != Symbol::none;
}

// The pieces are merged into one path for callers that want a single outline, whereas draw() fills
// them one at a time.
std::optional<juce::Path> pathFor(const juce::String& text)
{
    const auto symbol = classify(text);
    if (symbol == Symbol::none)
        return std::nullopt;

    juce::Path all;
    for (const auto& piece : piecesFor(symbol))
        all.addPath(piece);
    return all;
}

bool draw(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto symbol = classify(text);
    if (symbol == Symbol::none)
        return false;

    // The symbol is fitted to the shorter side; for example, an area at (0,0) of 200×80 gives side
    // 80 and the square x 60..140, and the transform scales by 80 and then shifts by (60,0),
    // taking the unit centre (0.5,0.5) to (100,40).
    const float side = std::min(area.getWidth(), area.getHeight());
    // The negated test also catches NaN; returning true keeps the caller from drawing the raw text
    // in an area with no room.
    if (!(side > 0.0f))
        return true;

    const auto square = juce::Rectangle<float>(side, side).withCentre(area.getCentre());
    const auto toArea = juce::AffineTransform::scale(side).translated(square.getX(), square.getY());
    g.setColour(colour);
    for (const auto& piece : piecesFor(symbol))
        g.fillPath(piece, toArea);
    return true;
}
} // namespace Symbols
