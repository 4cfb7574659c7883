// Text buttons, toggle buttons and tick boxes.
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"

namespace
{
using juce::Colour;
namespace Colours = juce::Colours;
using juce::Rectangle;
namespace Style = PluginComponentStyle;

bool flag (const juce::Component& c, const juce::Identifier& name)
{
    return Style::getFlag (c, name);
}

// Passing true also counts focus held by a child component, so a button stays lit while something
// inside it has the keyboard.
bool focused (const juce::Component& c)
{
    return c.hasKeyboardFocus (true);
}

// A disabled button is never hot, whatever the mouse or focus does. Focus counts the same as
// hover, so moving through buttons by keyboard gives the same feedback as pointing at them.
bool hotButton (const juce::Component& c, bool over, bool down)
{
    return c.isEnabled() && (c.isMouseOverOrDragging (true) || focused (c) || over || down);
}

// The raw toggle state is ignored unless the button is styled as toggleable, so a plain push
// button whose toggle state happens to be set is not drawn as on.
bool isOn (const juce::Button& b)
{
    return Style::isToggleable (b) && b.getToggleState();
}

bool isConnected (const juce::Button& b)
{
    return b.getConnectedEdgeFlags() != 0;
}

// A button is a segment when flagged as one, or when it is toggleable and joined to a neighbour. A
// joined button that is not toggleable and lacks the flag still gets the plain look.
bool isSegment (const juce::Button& b)
{
    return flag (b, Style::segmented) || (Style::isToggleable (b) && isConnected (b));
}

/** A rounded rectangle whose corners are square where the button joins a neighbour. */
juce::Path buttonShape (const juce::Button& b, Rectangle<float> r, float corner)
{
    // A corner stays round only if neither of the two edges meeting there is joined. Joined on the
    // right alone, for example, the two left corners curve and the two right corners are square.
    const bool left = b.isConnectedOnLeft(), right = b.isConnectedOnRight();
    const bool top = b.isConnectedOnTop(), bottom = b.isConnectedOnBottom();
    juce::Path p;
    p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner, ! (left || top), ! (right || top),
                           ! (left || bottom), ! (right || bottom));
    return p;
}

// The half-pixel inset puts a one pixel outline on whole pixels and keeps it inside the component.
// A 100 by 24 button gives 0.5, 0.5, 99, 23. The clamps stop a zero-sized component from producing
// a negative width or height.
Rectangle<float> buttonBounds (const juce::Component& c)
{
    const auto r = c.getLocalBounds().toFloat();
    return { r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f) };
}

juce::PathStrokeType roundStroke (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// The first stroke is meant to be the wide, faint one and the second the narrow, stronger one.
// They overlap along the outline, so the colour is strongest at the edge and falls off outwards.
void strokeGlow (juce::Graphics& g, const juce::Path& shape, Colour c, float a1, float w1, float a2, float w2)
{
    g.setColour (c.withAlpha (a1));
    g.strokePath (shape, juce::PathStrokeType (w1));
    g.setColour (c.withAlpha (a2));
    g.strokePath (shape, juce::PathStrokeType (w2));
}

/** The well of a mode button: shared by its background and its text. */
Rectangle<float> modeWell (Rectangle<float> r, bool down, float& corner)
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // This repeats the corner formula of drawDarkModeButton. Change both together, or the well's
    // curve no longer follows the curve of the button around it.
    const auto buttonCorner = juce::jmin (0.35f * juce::jmin (w, h), 6.0f);
    // The inset is 12% of the shorter side, held between 2 and 5. For a 99 by 23 area at 0.5, 0.5
    // it is 2.76, so the well starts about 3.35 down and is about 93.5 wide and 17.3 high once the
    // adjustments below are made.
    const auto i = juce::jlimit (2.0f, 5.0f, 0.12f * juce::jmin (w, h));
    auto top = y + 0.85f * i;
    auto height = h - 1.7f * i;
    // Taking one pixel off the height and moving the top by half of it keeps the well centred.
    // Wells of 6 or less skip this to save what height they have.
    if (height > 6.0f)
    {
        height -= 1.0f;
        top += 0.5f;
    }
    // Pressing moves the well without resizing it. The label is placed from this same rectangle,
    // so both sink together by one pixel.
    if (down)
        top += 1.0f;
    const Rectangle<float> well (x + i, top, juce::jmax (0.0f, w - 2.0f * i), juce::jmax (0.0f, height));
    // The radius is the outer radius less the inset, which keeps the two curves parallel, with a
    // floor of 1. The cap at 45% of the height stops a very flat well from getting corners larger
    // than it can hold.
    corner = juce::jmin (0.45f * well.getHeight(), juce::jmax (1.0f, buttonCorner - i));
    return well;
}
} // namespace

//==============================================================================
void PluginLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float width, float height,
                                     bool ticked, bool enabled, bool highlighted, bool down)
{
    const bool highlightFlag = flag (component, Style::highlight);
    // In the light theme the mark is a darkened accent whether or not the highlight flag is set.
    // In the dark theme the flag chooses between accent and variant colour. drawToggleButton
    // repeats this choice for its label and bar, so the two must stay in step.
    const auto t = lightTheme ? accentColour.darker (0.08f) : (highlightFlag ? accentColour : variantColour);
    // The hover test is made on the whole component, not on the box. Pointing at a toggle button's
    // label therefore lights its tick box as well.
    const bool hot = enabled && (component.isMouseOverOrDragging (true) || focused (component) || highlighted || down);
    const float alpha = enabled ? 1.0f : 0.55f;
    const auto box = roundRectangle ({ x, y, width, height });
    const auto s = juce::jmin (box.getWidth(), box.getHeight());

    // The light theme draws a flat box and returns, so none of the layered drawing further down
    // runs for it.
    if (lightTheme)
    {
        const auto corner = juce::jmin (0.25f * s, 3.0f);
        Colour fill;
        if (ticked)
            fill = down ? t.interpolatedWith (textColour, 0.1f) : t;
        else
            fill = down ? widgetBackgroundColour.interpolatedWith (textColour, 0.04f)
                        : (hot ? widgetBackgroundColour.interpolatedWith (t, 0.055f) : widgetBackgroundColour);
        g.setColour (fill.withMultipliedAlpha (alpha));
        g.fillRoundedRectangle (box, corner);

        if (ticked)
            g.setColour (t.withAlpha (0.72f * alpha));
        else
            g.setColour (hot ? t.withAlpha (0.42f) : textColour.withAlpha (0.24f));
        // Pulling the outline in by half a pixel keeps a one pixel stroke within the filled box.
        // Hover widens the stroke to 1.5.
        g.drawRoundedRectangle (box.reduced (0.5f), corner, hot ? 1.5f : 1.0f);

        if (ticked)
        {
            // The tick sits in an area inset by 23% of the box's shorter side, so it scales with
            // the box. Its three points are fractions of that area: left at mid-height, the low
            // point at 40% across, then the right edge near the top.
            const auto inner = roundRectangle (box.reduced (0.23f * s));
            juce::Path tick;
            tick.startNewSubPath (inner.getX() + 0.08f * inner.getWidth(), inner.getY() + 0.5f * inner.getHeight());
            tick.lineTo (inner.getX() + 0.4f * inner.getWidth(), inner.getY() + 0.92f * inner.getHeight());
            tick.lineTo (inner.getRight(), inner.getY() + 0.06f * inner.getHeight());
            g.setColour (Colours::white.withAlpha (0.95f * alpha));
            g.strokePath (tick, roundStroke (2.0f));
        }
        return;
    }

    // The radius is 35% of the shorter side up to a limit of 6: a side of 15 gives 5.25, and from
    // about 17.2 upwards it stays at 6.
    const auto corner = juce::jmin (0.35f * s, 6.0f);
    juce::Path well;
    well.addRoundedRectangle (box, corner);

    auto w0 = backgroundColour.interpolatedWith (Colours::black, 0.24f);
    if (! enabled)
        w0 = w0.withMultipliedAlpha (0.55f);
    if (down)
        w0 = w0.darker (0.1f);
    else if (hot)
        w0 = w0.brighter (0.02f);

    // The gradient leans from the upper left to the lower right instead of running straight down.
    // The extra stop at 0.55 keeps the middle close to the base colour and leaves most of the
    // darkening to the lower half.
    juce::ColourGradient wellFill (w0.brighter (0.055f), box.getX() + 0.18f * box.getWidth(), box.getY(), w0.darker (0.294f),
                                   box.getX() + 0.82f * box.getWidth(), box.getBottom(), false);
    wellFill.addColour (0.55, w0.darker (0.126f));
    g.setGradientFill (wellFill);
    g.fillPath (well);
    // The texture goes on after the fill and before the border lines, so it tints the surface but
    // leaves the lines crisp.
    drawTextureIn (g, well, box, PluginLookAndFeelManager::backgroundTexture, hot ? 0.0552f : 0.048f);

    g.setColour (Colours::black.withAlpha (0.3f));
    g.drawRoundedRectangle (box, corner, 1.0f);
    // A dark inner line followed by a faint white one a pixel lower makes the edge look cut into
    // the surface. The white line has to come second to show where the two overlap.
    g.setColour (Colours::black.withAlpha (0.18f));
    g.drawRoundedRectangle (box.reduced (1.0f), juce::jmax (corner - 1.0f, 1.0f), 1.0f);
    g.setColour (Colours::white.withAlpha (0.06f));
    g.drawRoundedRectangle (box.reduced (1.0f).translated (0.0f, 1.0f), juce::jmax (corner - 1.0f, 1.0f), 1.0f);

    // The key lies 2 pixels inside the well. A press moves it by one pixel down and right, which
    // still leaves a pixel of well on those sides. The shift is made before roundRectangle, so
    // that call gets the final position.
    auto key = box.reduced (2.0f);
    if (down)
        key = key.translated (1.0f, 1.0f);
    key = roundRectangle (key);
    const auto keyCorner = juce::jmax (corner - 2.0f, 1.0f);

    // A ticked key takes a slightly lightened mark colour. An unticked one is a darkened
    // background with just 3% of the mark mixed in, or 6% when hot.
    Colour k = ticked ? t.brighter (0.06f) : backgroundColour.darker (0.18f).interpolatedWith (Colours::black, 0.22f).interpolatedWith (t, hot ? 0.06f : 0.03f);
    if (ticked && hot)
        k = k.brighter (0.06f);
    if (! enabled)
        k = k.withMultipliedAlpha (0.65f);

    // The halo reaches 2 pixels beyond the key, which brings an unpressed key back to the size of
    // the well. It is painted before the key, so just the rim remains visible.
    if (ticked && enabled)
    {
        g.setColour (k.withAlpha (0.22f * alpha));
        g.fillRoundedRectangle (key.expanded (2.0f), keyCorner + 2.0f);
    }

    g.setGradientFill (juce::ColourGradient (k.brighter (ticked ? 0.099f : 0.055f).withAlpha (0.95f * alpha), key.getX(), key.getY(),
                                             k.darker (ticked ? 0.385f : 0.28f).withAlpha (0.95f * alpha), key.getRight(),
                                             key.getBottom(), false));
    g.fillRoundedRectangle (key, keyCorner);

    juce::Path keyPath;
    keyPath.addRoundedRectangle (key, keyCorner);
    drawTextureIn (g, keyPath, key, PluginLookAndFeelManager::sliderTexture, (ticked ? 0.168f : 0.0864f) * alpha);

    // The spot's size is a fraction of what is left of the key after taking off 0.4 of the box
    // side. With a side of 15 and an 11 by 11 key, that gives 2.75 by 2 before roundRectangle.
    const auto gloss = roundRectangle ({ key.getX() + 0.2f * s, key.getY() + 0.15f * s, 0.55f * (key.getWidth() - 0.4f * s),
                                         0.4f * (key.getHeight() - 0.4f * s) });
    // If the key is no larger than 0.4 of the box side the spot has no positive size, and it is
    // skipped.
    if (! gloss.isEmpty())
    {
        g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (ticked ? 0.28f : 0.1f), gloss.getX(), gloss.getY(),
                                                 Colours::white.withAlpha (0.0f), gloss.getRight(), gloss.getBottom(), false));
        g.fillEllipse (gloss);
    }

    // Hover is tested before the tick, so a hot key gets the 0.45 rim whether or not it is ticked.
    g.setColour (k.brighter (0.22f).withAlpha ((hot ? 0.45f : ticked ? 0.32f : 0.16f) * alpha));
    g.drawRoundedRectangle (key.reduced (0.5f), keyCorner, 1.0f);
    g.setColour (Colours::black.withAlpha (0.26f));
    g.drawRoundedRectangle (key, keyCorner, 1.0f);

    // Two bars make a small lamp at the foot of the key: a faint one 4 pixels high, and a bright
    // one 2 pixels high with a pixel of glow above and below it.
    if (ticked && enabled)
    {
        const auto left = std::round (key.getX() + 2.0f);
        const auto barWidth = std::round (key.getWidth() - 4.0f);
        g.setColour (t.withAlpha (0.3f));
        g.fillRoundedRectangle (left, key.getBottom() - 4.0f, barWidth, 4.0f, 1.0f);
        g.setColour (t.withAlpha (0.8f));
        g.fillRoundedRectangle (left, key.getBottom() - 3.0f, barWidth, 2.0f, 1.0f);
    }

    // The tick is drawn after the gloss, rim and lamp so that none of them covers it. It is placed
    // from the key, not the box, and therefore moves with the key on a press.
    if (ticked)
    {
        const auto inner = roundRectangle (key.reduced (4.0f));
        juce::Path tick;
        tick.startNewSubPath (inner.getX() + 0.18f * inner.getWidth(), inner.getY() + 0.5f * inner.getHeight());
        tick.lineTo (inner.getX() + 0.42f * inner.getWidth(), inner.getY() + 0.78f * inner.getHeight());
        tick.lineTo (inner.getX() + 0.86f * inner.getWidth(), inner.getY() + 0.22f * inner.getHeight());
        g.setColour (Colours::white.withAlpha (0.9f * alpha));
        g.strokePath (tick, roundStroke (2.0f));
    }

    // This ring follows the fixed box instead of the key, so it stays put while the key moves
    // under the mouse.
    if (enabled && hot)
    {
        g.setColour (t.withAlpha (0.18f));
        g.drawRoundedRectangle (box.reduced (0.5f), corner, 1.0f);
    }
}

//==============================================================================
void PluginLookAndFeel::drawLightButtonBackground (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
{
    const auto r = roundRectangle (button.getLocalBounds().toFloat().reduced (0.5f));
    const bool highlightFlag = flag (button, Style::highlight);
    const bool subpage = flag (button, Style::subpage);
    const bool back = flag (button, Style::subpageBack);
    const bool segment = isSegment (button);
    // Mode buttons carry their own active state, read through the style helpers. Every other
    // button is active when it is a toggle that is on.
    const bool active = Style::isModeButton (button) ? Style::isModeButtonActive (button) : isOn (button);
    const bool enabled = button.isEnabled();
    const bool focus = focused (button);
    const bool hot = enabled && (button.isMouseOverOrDragging (true) || highlighted || down || focus);
    const float alpha = enabled ? 1.0f : 0.42f;

    // The highlight flag wins over the variant. Without it, variant 1 uses the selection colour
    // and other variants use variantColour.
    const auto o = highlightFlag ? accentColour.darker (0.08f) : (variant == 1 ? selectionColour : variantColour);
    auto fill = segment ? menuBackgroundColour : widgetBackgroundColour;
    // The order of these cases decides the look. An inactive subpage button is handled first with
    // the menu background, and active comes before hover, so an active button keeps its fill when
    // pointed at.
    if (subpage && ! active)
    {
        if (hot)
            fill = fill.interpolatedWith (o, 0.055f);
        else
            fill = highlightFlag ? menuBackgroundColour.interpolatedWith (o, 0.03f) : menuBackgroundColour;
    }
    else if (active)
    {
        fill = buttonOnColour.interpolatedWith (o, 0.035f);
    }
    else if (hot)
    {
        fill = fill.interpolatedWith (o, 0.055f);
    }
    else if (highlightFlag)
    {
        fill = fill.interpolatedWith (o, 0.03f);
    }
    // The press tint is mixed in last, so it darkens or lightens whichever fill was chosen above,
    // including the active one.
    if (down)
        fill = fill.interpolatedWith (textColour, 0.055f);

    const auto shape = buttonShape (button, r, 6.0f);
    g.setColour (fill.withMultipliedAlpha (alpha));
    g.fillPath (shape);

    Colour outline;
    // Active outranks highlight, and highlight outranks plain hover. A hot highlighted button and
    // a hot ordinary one both end at 0.3, while a resting highlighted one keeps 0.22.
    if (active)
        outline = o.withAlpha (0.42f);
    else if (highlightFlag)
        outline = o.withAlpha (hot ? 0.3f : 0.22f);
    else if (hot)
        outline = o.withAlpha (0.3f);
    else
        outline = textColour.withAlpha (0.15f);
    g.setColour (outline.withMultipliedAlpha (alpha));
    g.strokePath (shape, juce::PathStrokeType (focus ? 1.5f : 1.0f));

    g.setColour (textColour.withAlpha (0.1f * alpha));
    // A button draws the divider on its left or top joint and not on its right or bottom one, so a
    // joint between two such buttons gets one line instead of two. Left is preferred when both are
    // joined.
    if (button.isConnectedOnLeft())
        g.fillRect (r.getX(), r.getY(), 1.0f, r.getHeight());
    else if (button.isConnectedOnTop())
        g.fillRect (r.getX(), r.getY(), r.getWidth(), 1.0f);

    if (enabled && segment && active)
    {
        g.setColour (o.withAlpha (0.88f));
        // Only a button joined above or below, and on neither side, counts as part of a column.
        // Its bar runs down the right edge. Rows, grids and unjoined segments get the bar along
        // the bottom.
        const bool verticalStack = (button.isConnectedOnTop() || button.isConnectedOnBottom())
                                   && ! (button.isConnectedOnLeft() || button.isConnectedOnRight());
        if (verticalStack)
            g.fillRoundedRectangle (r.getRight() - 2.0f, r.getY() + 6.0f, 2.0f, r.getHeight() - 12.0f, 1.0f);
        else
            g.fillRoundedRectangle (r.getX() + 6.0f, r.getBottom() - 2.0f, r.getWidth() - 12.0f, 2.0f, 1.0f);
    }

    if (subpage)
    {
        // The marker's end gaps are 18% of the height, held between 4 and 7. A height of 23 gives
        // 4.14 and a bar about 14.7 long.
        const auto e = juce::jlimit (4.0f, 7.0f, 0.18f * r.getHeight());
        // The marker sits a pixel in from the edge opposite the chevron that drawPlainButtonText
        // draws: on the right for a back button, on the left for a forward one.
        const auto markerX = back ? r.getRight() - 3.0f : r.getX() + 1.0f;
        g.setColour (o.withAlpha (enabled ? (hot ? 0.9f : 0.62f) : 0.22f));
        g.fillRoundedRectangle (markerX, r.getY() + e, 2.0f, r.getHeight() - 2.0f * e, 1.0f);
    }
}

//==============================================================================
juce::Font PluginLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // The font is 2 less than the button height, between 3 and 13: a height of 12 gives 10, and 15
    // or more gives 13. A height of zero or less, as before layout, also gives 13.
    const auto height = static_cast<float> (buttonHeight <= 0 ? 13 : juce::jlimit (3, 13, buttonHeight - 2));
    return flag (button, Style::symbolic) ? getManager().getSymbolicFont (height) : getManager().getFancyFont (height);
}

void PluginLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour, bool over, bool down)
{
    const bool themedFlag = flag (button, Style::themed);
    // In the dark theme, buttons without the themed flag are left to the JUCE base class, and this
    // is the one route that uses the colour argument. In the light theme they carry on below and
    // get the plugin's own look.
    if (! themedFlag && ! lightTheme)
    {
        LookAndFeel_V4::drawButtonBackground (g, button, colour, over, down);
        return;
    }

    // This test comes before the theme split, so a button that imitates a combo box uses the combo
    // field drawing in both themes and skips its toggle, segment and mode styling.
    if (flag (button, Style::comboBoxLike))
    {
        drawComboField (g, findColour (juce::ComboBox::backgroundColourId), button.isEnabled(), hotButton (button, over, down), down,
                        button.getLocalBounds(), flag (button, Style::highlight), false);
        return;
    }

    // Mode is tested before segment, so a mode button joined to neighbours keeps its mode look.
    // drawButtonText makes the matching choice for the label; change the two together.
    if (lightTheme)
        drawLightButtonBackground (g, button, over, down);
    else if (Style::isModeButton (button))
        drawDarkModeButton (g, button, over, down);
    else if (isSegment (button))
        drawDarkSegmentButton (g, button, over, down);
    else
        drawDarkPlainButton (g, button, over, down);
}

void PluginLookAndFeel::drawDarkSegmentButton (juce::Graphics& g, juce::Button& button, bool over, bool down)
{
    const auto r = buttonBounds (button);
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto shape = buttonShape (button, r, 6.0f);
    const bool highlightFlag = flag (button, Style::highlight);
    const auto onColour = highlightFlag ? accentColour : variantColour;
    const auto mix = highlightFlag ? 0.10f : 0.07f;
    const bool on = isOn (button);
    const bool hot = hotButton (button, over, down);
    const bool enabled = button.isEnabled();

    const auto base = backgroundColour.darker (0.2f);
    // The on colour is chosen before hover is looked at. Hovering an on segment changes its
    // texture strength slightly but not this base colour.
    auto fill = on ? base.brighter (0.08f).interpolatedWith (onColour, mix) : (hot ? base.brighter (0.03f) : base);
    if (! enabled)
        fill = fill.withMultipliedAlpha (0.55f);
    if (down)
        fill = fill.darker (0.1f);

    // A segment that is neither on nor hot gets a plain vertical gradient and a dark outline, and
    // skips the texture, gloss and glow of the other branch.
    if (! on && ! hot)
    {
        juce::ColourGradient gradient (shadeTowardBackground (fill, 0.55f), x, y, shadeAwayFromBackground (fill, 0.06f), x, y + h, false);
        gradient.addColour (0.45, shadeTowardBackground (fill, 0.35f));
        g.setGradientFill (gradient);
        g.fillPath (shape);
        g.setColour (Colours::black.withAlpha (0.26f));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
    }
    else
    {
        // k scales the raised look: full strength when on, 55% when merely hot. The last gradient
        // stop, for instance, uses 0.28 + 0.3 * k, which is 0.58 for on and 0.445 for hover.
        const auto k = on ? 1.0f : 0.55f;
        const auto a = on ? 0.2f : 0.146f;
        juce::ColourGradient gradient (shadeAwayFromBackground (fill, a), x + 0.2f * w, y + 0.1f * h,
                                       shadeTowardBackground (fill, 0.28f + 0.3f * k), x + w, y + h, true);
        gradient.addColour (0.55, shadeTowardBackground (fill, 0.18f + 0.14f * k));
        g.setGradientFill (gradient);
        g.fillPath (shape);
        drawTextureIn (g, shape, r, PluginLookAndFeelManager::backgroundTexture, 0.048f * k * (hot ? 1.1f : 1.0f));

        g.setColour (Colours::white.withAlpha (0.08f * k));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
        g.setColour (Colours::black.withAlpha (0.3f * k));
        g.drawRoundedRectangle (x + 1.0f, y + 1.0f, w - 2.0f, h - 2.0f, 5.0f, 1.0f);

        if (on && enabled)
        {
            const Rectangle<float> gloss (x + 2.0f, y + 2.0f, w - 4.0f, 0.55f * (h - 4.0f));
            // The saved state undoes the clip at the end of this block. Without it the glow,
            // divider and bar drawn afterwards would be cut off at the gloss area.
            juce::Graphics::ScopedSaveState state (g);
            juce::Path glossPath;
            glossPath.addRoundedRectangle (gloss, 4.0f);
            g.reduceClipRegion (glossPath);
            g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (0.08f), x, gloss.getY(), Colours::white.withAlpha (0.0f),
                                                     x, gloss.getBottom(), false));
            g.fillPath (glossPath);
        }
        if (on && enabled)
            strokeGlow (g, shape, onColour, 0.12f, 2.5f, 0.3f, 1.5f);
    }

    // The joint is a dark line with a faint light one beside it, like a groove. It is painted
    // after the fill and outlines, which would otherwise cover it, and just on the left or top so
    // that a neighbour does not double it.
    if (button.isConnectedOnLeft())
    {
        g.setColour (Colours::black.withAlpha (0.32f));
        g.fillRect (x, y, 1.0f, h);
        g.setColour (Colours::white.withAlpha (0.05f));
        g.fillRect (x + 1.0f, y, 1.0f, h);
    }
    else if (button.isConnectedOnTop())
    {
        g.setColour (Colours::black.withAlpha (0.32f));
        g.fillRect (x, y, w, 1.0f);
        g.setColour (Colours::white.withAlpha (0.05f));
        g.fillRect (x, y + 1.0f, w, 1.0f);
    }

    if (on && enabled)
    {
        const bool verticalStack = (button.isConnectedOnTop() || button.isConnectedOnBottom())
                                   && ! (button.isConnectedOnLeft() || button.isConnectedOnRight());
        // Negative trims enlarge the rectangle, so the soft layer reaches 2 pixels above and below
        // the bar: a bar 3 high gets a glow 7 high. The solid bar is painted over it.
        auto drawBar = [&] (Rectangle<float> bar, bool vertical)
        {
            g.setColour (onColour.withAlpha (0.28f));
            g.fillRoundedRectangle (vertical ? bar.withTrimmedTop (-2.0f).withTrimmedBottom (-2.0f)
                                             : bar.withTrimmedTop (-2.0f).withTrimmedBottom (-2.0f),
                                    1.0f);
            g.setColour (onColour.withAlpha (0.9f));
            g.fillRoundedRectangle (bar, 1.0f);
        };
        // The bar stops 6 pixels short of each end. Requiring more than 13 along its length leaves
        // it over a pixel long and rules out a negative size; a height of 23 gives 11.
        if (verticalStack && h > 13.0f)
            drawBar ({ x + w - 3.0f, y + 6.0f, 3.0f, h - 12.0f }, true);
        else if (! verticalStack && w > 13.0f)
            drawBar ({ x + 6.0f, y + h - 3.0f, w - 12.0f, 3.0f }, false);
    }

    if (enabled)
    {
        // A highlighted segment is outlined whenever it is enabled, and focus merely strengthens
        // the line. Other segments get an outline just while they have focus.
        if (highlightFlag)
        {
            g.setColour (onColour.withAlpha (focused (button) ? 0.22f : 0.16f));
            g.strokePath (shape, juce::PathStrokeType (1.5f));
        }
        else if (focused (button))
        {
            g.setColour (onColour.withAlpha (0.22f));
            g.strokePath (shape, juce::PathStrokeType (1.0f));
        }
    }
}

void PluginLookAndFeel::drawDarkPlainButton (juce::Graphics& g, juce::Button& button, bool over, bool down)
{
    const auto r = buttonBounds (button);
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto shape = buttonShape (button, r, 6.0f);
    const bool highlightFlag = flag (button, Style::highlight);
    const bool subpage = flag (button, Style::subpage);
    const bool enabled = button.isEnabled();
    const bool on = isOn (button);

    auto base = subpage ? backgroundColour.interpolatedWith (accentColour, 0.045f) : backgroundColour;
    // An on toggle is filled with the text colour, replacing any subpage tint. drawPlainButtonText
    // depends on this and switches such a label to the background colour, so changing one without
    // the other can make the label unreadable.
    if (on)
        base = textColour;
    if (! enabled)
        base = base.withMultipliedAlpha (0.55f);
    // The fill responds to the over argument, not to focus. Focus shows up in the subpage marker
    // and in the outline at the end of the method. A press takes precedence over hover.
    if (down)
        base = shadeTowardBackground (base, 0.15f);
    else if (over)
        base = shadeAwayFromBackground (base, 0.02f);

    // The last argument makes this gradient radial. It is centred on the top-left corner and its
    // radius reaches the bottom-right one, so light appears to come from the upper left.
    juce::ColourGradient gradient (base.brighter (0.0275f), x, y, base.darker (0.175f), x + w, y + h, true);
    gradient.addColour (0.55, base.darker (0.07f));
    g.setGradientFill (gradient);
    g.fillPath (shape);
    drawTextureIn (g, shape, r, PluginLookAndFeelManager::backgroundTexture, over ? 0.24f : 0.192f);

    auto rim = highlightFlag ? accentColour.interpolatedWith (textColour, 0.5f) : base;
    if (! enabled)
        rim = rim.withMultipliedAlpha (0.55f);
    const auto c1 = rim.brighter (0.22f).withAlpha (0.3f);
    const auto c2 = highlightFlag ? rim.brighter (0.055f).withAlpha (0.4f) : shadeTowardBackground (rim, 0.6f).withAlpha (0.4f);
    g.setColour (c1);
    g.strokePath (shape, juce::PathStrokeType (1.0f));
    // The second stroke begins at the top left with the same colour as the first and fades to c2
    // at the bottom right. Highlighted buttons widen it to 2 so that their rim stands out.
    g.setGradientFill (juce::ColourGradient (c1, x, y, c2, x + w, y + h, true));
    g.strokePath (shape, juce::PathStrokeType (highlightFlag ? 2.0f : 1.0f));

    if (on && enabled)
    {
        const auto onColour = highlightFlag ? accentColour : variantColour;
        g.setColour (onColour.withAlpha (0.3f));
        g.fillRoundedRectangle (x + 6.0f, y + h - 3.0f, w - 12.0f, 4.0f, 1.0f);
        g.setColour (onColour.withAlpha (0.65f));
        g.fillRoundedRectangle (x + 6.0f, y + h - 2.0f, w - 12.0f, 2.0f, 1.0f);
    }

    if (subpage)
    {
        const auto inset = juce::jlimit (4.0f, 7.0f, 0.18f * h);
        // The bar is 2.5 wide, so an offset of 3.5 from the right edge leaves the same one pixel
        // gap that the left-hand marker has.
        const auto markerX = flag (button, Style::subpageBack) ? x + w - 3.5f : x + 1.0f;
        const bool lit = enabled && (down || over || focused (button));
        const auto glowAlpha = enabled ? (lit ? 0.1656f : 0.1152f) : 0.0432f;
        const auto barAlpha = enabled ? (lit ? 0.92f : 0.64f) : 0.24f;
        g.setColour (accentColour.withAlpha (glowAlpha));
        // The glow is a pixel wider than the bar on each side and 1.5 longer at each end. At a
        // height of 23 the bar is about 14.7 long and the glow about 17.7.
        g.fillRoundedRectangle (markerX - 1.0f, y + inset - 1.5f, 4.5f, h - 2.0f * inset + 3.0f, 2.0f);
        g.setColour (accentColour.withAlpha (barAlpha));
        g.fillRoundedRectangle (markerX, y + inset, 2.5f, h - 2.0f * inset, 1.25f);
    }

    if (enabled && (over || focused (button)))
    {
        g.setColour (textColour.withAlpha (0.12f));
        g.strokePath (shape, juce::PathStrokeType (highlightFlag ? 1.5f : 1.0f));
    }
}

void PluginLookAndFeel::drawDarkModeButton (juce::Graphics& g, juce::Button& button, bool over, bool down)
{
    const auto r = buttonBounds (button);
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const bool active = Style::isModeButtonActive (button);
    const bool enabled = button.isEnabled();
    const bool hot = hotButton (button, over, down);
    const auto k = enabled ? 1.0f : 0.55f;
    // The disabled values are the enabled ones times 0.55, for example 0.60 to 0.33. Keep each
    // pair in step when tuning.
    const auto hotAlpha = enabled ? 0.60f : 0.33f, idleAlpha = enabled ? 0.52f : 0.286f, activeAlpha = enabled ? 0.68f : 0.374f;

    auto base = active ? backgroundColour.interpolatedWith (accentColour, 0.07f) : backgroundColour;
    // Active is tested before hover, so pointing at an active button does not lower its opacity
    // from 0.68 to the hover level of 0.60.
    const auto l = active ? activeAlpha : (hot ? hotAlpha : idleAlpha);
    if (hot)
        base = base.brighter (0.02f);
    if (down)
        base = base.darker (0.08f);
    if (! enabled)
        base = base.withMultipliedAlpha (0.55f);

    // modeWell repeats this formula to fit its own corner inside this one, so the two must agree.
    const auto corner = juce::jmin (0.35f * juce::jmin (w, h), 6.0f);
    const auto shape = buttonShape (button, r, corner);
    // A joined button gets no shadow. For a free-standing one the shadow must go down before the
    // body, which is painted on top of it.
    if (! isConnected (button))
        drawWidgetShadow (g, button, r);

    const auto m = active ? 0.1f : (hot ? 0.05f : 0.02f);
    juce::ColourGradient gradient (base.brighter (0.022f).withAlpha (l), x + 0.2f * w, y, base.darker (0.084f).withAlpha (l), x + w,
                                   y + h, true);
    gradient.addColour (0.55, base.interpolatedWith (accentColour, m).darker (0.1f).withAlpha (0.92f * l));
    g.setGradientFill (gradient);
    g.fillPath (shape);
    drawTextureIn (g, shape, r, PluginLookAndFeelManager::backgroundTexture, hot ? 0.01848f : 0.0168f);
    g.setColour (Colours::black.withAlpha (0.24f * k));
    g.strokePath (shape, juce::PathStrokeType (1.0f));

    // The inner lines also go through buttonShape, so corners at a joint stay square here too. The
    // white copy is moved down a pixel by the transform, which gives the dark line a lit lower
    // edge.
    const auto innerShape = buttonShape (button, r.reduced (1.0f), juce::jmax (1.0f, corner - 1.0f));
    g.setColour (Colours::black.withAlpha (0.15f * k));
    g.strokePath (innerShape, juce::PathStrokeType (1.0f));
    g.setColour (Colours::white.withAlpha (0.05f * k));
    g.strokePath (innerShape, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, 1.0f));

    float wellCorner = 1.0f;
    // modeWell returns the rectangle and writes the radius into wellCorner. drawModeButtonText
    // calls it with the same bounds and press state, which is what keeps the label centred in the
    // drawn well.
    const auto well = modeWell (r, down, wellCorner);
    auto wellColour = backgroundColour.interpolatedWith (Colours::black, 0.55f);
    wellColour = active ? wellColour.interpolatedWith (accentColour, 0.1f) : wellColour.interpolatedWith (textColour, 0.04f);
    if (hot)
        wellColour = wellColour.brighter (0.01f);
    if (! enabled)
        wellColour = wellColour.withMultipliedAlpha (0.6f);

    juce::ColourGradient wellFill (wellColour.darker (0.048f), x, well.getY(), wellColour.darker (0.385f), x, well.getBottom(), false);
    wellFill.addColour (0.55, wellColour.interpolatedWith (Colours::black, 0.18f));
    g.setGradientFill (wellFill);
    g.fillRoundedRectangle (well, wellCorner);
    g.setColour (Colours::black.withAlpha (0.85f * k));
    g.drawRoundedRectangle (well, wellCorner, 1.0f);
    const auto insetWell = well.reduced (1.0f);
    g.setColour (Colours::black.withAlpha (0.55f * k));
    g.drawRoundedRectangle (insetWell, wellCorner, 1.0f);
    g.setColour (Colours::white.withAlpha (0.04f * k));
    g.drawRoundedRectangle (insetWell.translated (0.0f, 1.0f), wellCorner, 1.0f);
    // The gloss covers the upper 55% of the inner well and fades to nothing at its lower edge, so
    // no boundary shows. A well too small to have an inside is skipped.
    const auto glossArea = insetWell.withHeight (insetWell.getHeight() * 0.55f);
    if (! glossArea.isEmpty())
    {
        g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (0.05f * k), x, glossArea.getY(), Colours::white.withAlpha (0.0f),
                                                 x, glossArea.getBottom(), false));
        g.fillRoundedRectangle (glossArea, wellCorner);
    }

    if (enabled && (active || hot))
    {
        const bool focus = focused (button);
        // The hover strengths are the active ones times 0.65, such as 0.12 to 0.078, so a hovered
        // button never glows as strongly as an active one in the same focus state.
        float a1, a2;
        if (active)
            a1 = focus ? 0.12f : 0.08f, a2 = focus ? 0.22f : 0.15f;
        else
            a1 = focus ? 0.078f : 0.052f, a2 = focus ? 0.143f : 0.0975f;
        strokeGlow (g, shape, accentColour, a1 * k, 1.5f, a2 * k, 1.0f);
    }
}

//==============================================================================
void PluginLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool over, bool down)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    const bool enabled = button.isEnabled();

    // Unthemed labels take their colours from the button's own TextButton colour ids. This applies
    // in the light theme too, although the background there is drawn by the plugin.
    if (! flag (button, Style::themed))
    {
        g.setFont (font);
        const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
        g.setColour (button.findColour (colourId).withMultipliedAlpha (enabled ? 1.0f : 0.5f));
        const auto smaller = juce::jmin (button.getWidth(), button.getHeight());
        const auto yIndent = juce::jmin (4, static_cast<int> (0.3f * static_cast<float> (button.getHeight())));
        const auto cap = static_cast<int> (font.getHeight() * 0.6f);
        // A joined side gets a smaller indent, since there is no round corner to clear, and both
        // are capped at 60% of the font height. With a height of 12 and a font of 10 the cap is 6:
        // a free side has 8 cut to 6, a joined side has 5.
        const auto leftIndent = juce::jmin (cap, 2 + smaller / (button.isConnectedOnLeft() ? 4 : 2));
        const auto rightIndent = juce::jmin (cap, 2 + smaller / (button.isConnectedOnRight() ? 4 : 2));
        const auto textWidth = button.getWidth() - leftIndent - rightIndent;
        if (textWidth > 0)
            g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                              juce::Justification::centred, 2);
        return;
    }

    if (flag (button, Style::comboBoxLike))
    {
        g.setFont (font);
        g.setColour (findColour (juce::ComboBox::textColourId).withMultipliedAlpha (enabled ? 1.0f : 0.5f));
        const auto w = button.getWidth(), h = button.getHeight();
        // The label starts 7 pixels in and is 30 narrower than the button, which leaves 23 free on
        // the right. A 100 by 24 button gives a 70 by 20 text area. The clamps keep tiny buttons
        // from producing negative sizes.
        g.drawText (button.getButtonText(), juce::Rectangle<int> (7, 1, juce::jmax (0, juce::jmax (0, w - 25) - 5), juce::jmax (0, h - 4)),
                    juce::Justification::centredLeft, true);
        return;
    }

    // Mode lettering belongs to the dark well. The light theme draws no well, so mode buttons
    // there use the plain label.
    if (! lightTheme && Style::isModeButton (button))
        drawModeButtonText (g, button, over, down);
    else
        drawPlainButtonText (g, button, over, down);
}

void PluginLookAndFeel::drawPlainButtonText (juce::Graphics& g, juce::TextButton& button, bool over, bool down)
{
    const bool enabled = button.isEnabled();
    const bool hot = hotButton (button, over, down);
    const bool on = isOn (button);
    const bool highlightFlag = flag (button, Style::highlight);
    const bool subpage = flag (button, Style::subpage);
    const bool back = flag (button, Style::subpageBack);
    const auto w = static_cast<float> (button.getWidth()), h = static_cast<float> (button.getHeight());

    Colour colour;
    if (isSegment (button))
    {
        auto lift = highlightFlag ? accentColour : variantColour;
        if (lightTheme)
            lift = lift.darker (0.2f);
        if (enabled && on)
        {
            colour = textColour.interpolatedWith (lift, 0.28f);
            if (lightTheme)
                colour = colour.darker (0.05f);
            // An on segment's label is forced fully opaque, unlike the off labels below, whose
            // strength comes from their alpha.
            colour = colour.withAlpha (1.0f);
        }
        else
        {
            auto base = textColour;
            if (lightTheme && on && ! enabled)
                base = base.darker (0.05f);
            // Disabled is tested first and gives 0.45 in both themes. Otherwise hover raises the
            // label from 0.78 to 0.92 in the light theme and from 0.7 to 0.88 in the dark one.
            const auto a = ! enabled ? 0.45f : (lightTheme ? (hot ? 0.92f : 0.78f) : (hot ? 0.88f : 0.7f));
            colour = base.withAlpha (a);
        }
    }
    else if (Style::isToggleable (button) && ! isConnected (button))
    {
        // drawDarkPlainButton fills an on toggle with the text colour, so the label swaps to the
        // background colour to stay visible. The light theme keeps a pale fill and needs no swap.
        colour = (on && ! lightTheme) ? backgroundColour : textColour;
        colour = colour.withAlpha (! enabled ? 0.5f : (on ? 1.0f : 0.85f));
    }
    else
    {
        colour = enabled ? textColour : textColour.withAlpha (0.5f);
    }

    const auto chevronColour = lightTheme ? accentColour.darker (0.12f) : accentColour;
    if (subpage && enabled)
        colour = colour.interpolatedWith (chevronColour, hot ? 0.34f : 0.18f);

    const auto font = getTextButtonFont (button, button.getHeight());
    const auto cap = 0.6f * font.getHeight();
    // Margins are 3 on a joined side and 5 on a free one, but never more than 60% of the font
    // height, so small fonts in small buttons keep some room.
    auto leftMargin = juce::jmin (cap, button.isConnectedOnLeft() ? 3.0f : 5.0f);
    auto rightMargin = juce::jmin (cap, button.isConnectedOnRight() ? 3.0f : 5.0f);
    // This is the space kept for the chevron: 13 on low buttons, half the height from 26 up, and a
    // fixed 18 from 38. A height of 30 gives 15.
    const auto indent = h >= 38.0f ? 18.0f : (h >= 26.0f ? h * 0.5f : 13.0f);
    if (subpage)
        (back ? leftMargin : rightMargin) += indent;

    const auto yMargin = juce::jmin (4.0f, 0.3f * h);
    const auto symbolicShift = flag (button, Style::symbolic) ? 1.0f : 0.0f;
    const auto textWidth = w - leftMargin - rightMargin;
    if (textWidth > 0.0f)
    {
        g.setFont (font);
        g.setColour (colour);
        g.drawFittedText (button.getButtonText(),
                          juce::Rectangle<float> (leftMargin - 1.0f, yMargin + symbolicShift, textWidth, h - 2.0f * yMargin).toNearestInt(),
                          juce::Justification::centred, 1);
    }

    if (subpage)
    {
        // s is half the chevron's height, 14% of the button height held between 3.5 and 5. A
        // height of 24 would give 3.36 and is raised to 3.5.
        const auto s = juce::jlimit (3.5f, 5.0f, 0.14f * h);
        const auto depth = 0.55f * s;
        // The chevron is centred at 0.65 of the reserved indent from its edge. With a width of 100
        // and an indent of 13 that is 91.55 for a forward button and 8.45 for a back one.
        const auto cx = back ? 0.65f * indent : w - 0.65f * indent;
        const auto cy = h * 0.5f + (down ? 1.0f : 0.0f);
        juce::Path chevron;
        // dir mirrors the shape: the middle point lies to the right of the ends for a forward
        // button and to the left for a back one. Only the chevron, not the label, moves down on a
        // press.
        const auto dir = back ? -1.0f : 1.0f;
        chevron.startNewSubPath (cx - dir * depth * 0.5f, cy - s);
        chevron.lineTo (cx + dir * depth * 0.5f, cy);
        chevron.lineTo (cx - dir * depth * 0.5f, cy + s);
        g.setColour (chevronColour.withAlpha (enabled ? (hot ? 0.95f : 0.72f) : 0.3f));
        g.strokePath (chevron, roundStroke (1.6f));
    }
}

void PluginLookAndFeel::drawModeButtonText (juce::Graphics& g, juce::TextButton& button, bool over, bool down)
{
    // Hover has no effect on the lettering; drawDarkModeButton shows it in the button's body and
    // well.
    juce::ignoreUnused (over);
    const bool active = Style::isModeButtonActive (button);
    const bool enabled = button.isEnabled();
    const bool symbolicFlag = flag (button, Style::symbolic);
    const auto f = enabled ? 1.0f : 0.45f;

    float corner = 1.0f;
    const auto well = modeWell (buttonBounds (button), down, corner);
    // Padding is a share of the well with a floor of 4 at the sides and 2 above and below. A well
    // of 93.5 by 17.3 leaves about 82.3 by 11.8.
    const auto box = well.reduced (juce::jmax (0.06f * well.getWidth(), 4.0f), juce::jmax (0.16f * well.getHeight(), 2.0f));
    // The size follows the well, not the button, so getTextButtonFont is not used here: a well
    // 17.3 high gives about 10.7, within limits of 10 and 18. The symbolic flag affects just
    // colour and glow in this method.
    const auto font = getManager().getFancyFont (juce::jlimit (10.0f, 18.0f, 0.62f * well.getHeight())).withExtraKerningFactor (0.08f);
    g.setFont (font);

    auto colour = active ? accentColour : textColour.withAlpha (0.7f);
    if (symbolicFlag)
        colour = colour.brighter (0.07f);
    colour = colour.withMultipliedAlpha (f);

    const auto text = button.getButtonText();
    auto draw = [&] (Colour c, float dx, float dy)
    {
        g.setColour (c);
        g.drawText (text, box.translated (dx, dy), juce::Justification::centred, true);
    };
    // The glow is the text itself, painted once a pixel away in each of four directions and once
    // in place. The overlapping faint copies build up around the letters.
    auto glow = [&] (float strength)
    {
        const auto around = (symbolicFlag ? 0.32f : 0.26f) * strength;
        for (const auto& d : { juce::Point<float> (-1, 0), { 1, 0 }, { 0, -1 }, { 0, 1 } })
            draw (accentColour.withAlpha (around), d.x, d.y);
        draw (accentColour.withAlpha ((symbolicFlag ? 0.18f : 0.14f) * strength), 0.0f, 0.0f);
    };

    if (active && enabled)
    {
        glow (f);
    }
    else if (enabled)
    {
        draw (Colours::black.withAlpha (0.55f * f), 0.0f, 1.0f);
        draw (Colours::white.withAlpha (0.04f * f), 0.0f, -1.0f);
        if (symbolicFlag)
        {
            const auto strength = f * 0.3f;
            for (const auto& d : { juce::Point<float> (-1, 0), { 1, 0 }, { 0, -1 }, { 0, 1 } })
                draw (accentColour.withAlpha (0.32f * strength), d.x, d.y);
            draw (accentColour.withAlpha (0.18f * strength), 0.0f, 0.0f);
        }
    }
    // The real label comes last so that the glow and shadow copies lie beneath it.
    draw (colour, 0.0f, 0.0f);
}

//==============================================================================
void PluginLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool over, bool down)
{
    const bool enabled = button.isEnabled();
    const auto k = enabled ? 1.0f : 0.5f;
    const bool hot = hotButton (button, over, down);
    // Toggle buttons use their raw state instead of isOn, so they need no toggleable style flag to
    // appear ticked.
    const bool on = button.getToggleState();
    const bool highlightFlag = flag (button, Style::highlight);
    const auto mark = lightTheme ? accentColour.darker (0.08f) : (highlightFlag ? accentColour : variantColour);
    auto text = button.findColour (juce::ToggleButton::textColourId).withMultipliedAlpha (k);
    if (enabled && on)
        text = text.interpolatedWith (mark, hot ? 0.18f : 0.12f);

    const auto r = buttonBounds (button);
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    // The noshadow flag drops the whole plate behind the button, including hover wash, glow and on
    // bar. The tick box and label are still drawn.
    if (! flag (button, Style::noshadow))
    {
        if (lightTheme)
        {
            // In the light theme the plate is just a faint wash under the mouse; a resting button
            // shows no background.
            if (hot)
            {
                g.setColour (mark.withAlpha (down ? 0.075f : 0.045f));
                g.fillRoundedRectangle (r, 6.0f);
            }
        }
        else
        {
            auto base = backgroundColour.interpolatedWith (Colours::black, 0.18f);
            if (! enabled)
                base = base.withMultipliedAlpha (0.55f);
            if (down)
                base = base.darker (0.1f);
            else if (hot)
                base = base.brighter (0.02f);
            // The amount of mark colour mixed into the middle of the plate. Being on weighs more
            // than hover: 0.08 for on at rest against 0.04 for off and hot.
            const auto m = on ? (hot ? 0.1f : 0.08f) : (hot ? 0.04f : 0.02f);
            juce::ColourGradient gradient (base.brighter (0.055f), x + 0.18f * w, y, base.darker (0.294f), x + 0.82f * w, y + h, false);
            gradient.addColour (0.55, base.interpolatedWith (mark, m).darker (0.1f));
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (r, 6.0f);
            juce::Path box;
            box.addRoundedRectangle (r, 6.0f);
            drawTextureIn (g, box, r, PluginLookAndFeelManager::backgroundTexture, hot ? 0.0552f : 0.048f);

            g.setColour (Colours::black.withAlpha (0.32f));
            g.drawRoundedRectangle (r, 6.0f, 1.0f);
            g.setColour (Colours::black.withAlpha (0.2f));
            g.drawRoundedRectangle (r.reduced (1.0f), 5.0f, 1.0f);
            g.setColour (Colours::white.withAlpha (0.06f));
            g.drawRoundedRectangle (r.reduced (1.0f).translated (0.0f, 1.0f), 5.0f, 1.0f);

            const Rectangle<float> gloss (x + 2.0f, y + 2.0f, w - 4.0f, 0.55f * (h - 4.0f));
            if (! gloss.isEmpty())
            {
                g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (0.07f), x, gloss.getY(), Colours::white.withAlpha (0.0f),
                                                         x, gloss.getBottom(), false));
                g.fillRoundedRectangle (gloss, 4.0f);
            }

            // Highlighted toggles glow whenever enabled and grow stronger when hot. Others glow
            // just while hot, with a thinner inner line.
            if (enabled && (hot || highlightFlag))
            {
                const auto glowColour = highlightFlag ? accentColour : variantColour;
                const auto a1 = hot ? 0.12f : 0.09f, a2 = hot ? 0.26f : 0.2f;
                juce::Path shape;
                shape.addRoundedRectangle (r, 6.0f);
                strokeGlow (g, shape, glowColour, a1, 2.5f, a2, highlightFlag ? 1.5f : 1.0f);
            }

            if (on && enabled)
            {
                g.setColour (mark.withAlpha (0.26f));
                // Both bars start 10 pixels in from the left and end 10 from the right. The clamp
                // gives buttons narrower than 20 an empty bar instead of a negative width.
                g.fillRoundedRectangle (x + 10.0f, y + h - 5.0f, juce::jmax (0.0f, w - 20.0f), 7.0f, 1.0f);
                g.setColour (mark.withAlpha (0.85f));
                g.fillRoundedRectangle (x + 10.0f, y + h - 3.0f, juce::jmax (0.0f, w - 20.0f), 3.0f, 1.0f);
            }
        }
    }

    const auto tickSize = 15.4f;
    // The vertical offset is cut to a whole pixel: a button 24 high has h = 23, so 3.8 becomes 3.
    // Passing the button itself lets drawTickBox read its highlight flag and hover state.
    drawTickBox (g, button, 6.0f, static_cast<float> (static_cast<int> ((h - tickSize) * 0.5f)), tickSize, tickSize, on, enabled, over, down);

    g.setColour (text);
    g.setFont (getUiFont());
    // The label starts at 29.5, clear of the tick box that ends at 21.4, and stops 2 pixels before
    // the right edge of the bounds. A width of 99 leaves 68 for the text, and no ellipsis is added
    // when it is too long.
    g.drawText (button.getButtonText(), Rectangle<float> (x + 29.0f, y - 1.0f, juce::jmax (0.0f, w - 31.0f), h),
                juce::Justification::centredLeft, false);
}
