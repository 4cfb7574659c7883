// Linear and rotary sliders: sculpted on dark palettes, flat on light ones.
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"

namespace
{
using juce::Colour;
using juce::Rectangle;

// Decides the highlighted look shared by the linear and rotary painters. A disabled slider is
// never hot, which is tested first so that leftover focus or a held button cannot light it up.
bool isHot (const juce::Slider& slider)
{
    if (! slider.isEnabled())
        return false;
    // Passing true counts child components too, so editing the slider's text box, or pressing it,
    // keeps the whole slider highlighted.
    if (slider.hasKeyboardFocus (true) || slider.isMouseButtonDown (true))
        return true;
    // Hovering counts only when the main pointer is a real mouse. A touch source can leave its
    // last position over the slider after the finger lifts, which would otherwise keep the slider
    // lit.
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    return slider.isMouseOverOrDragging (true) && source.isMouse();
}

bool isTwoValue (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical;
}

bool isThreeValue (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;
}

// Gives the coordinate from which a single-value bar grows towards the thumb. With the minRelative
// flag it is recomputed from the slider's minimum; otherwise the position handed in by the caller
// is used unchanged.
float startPosition (const juce::Slider& slider, float minSliderPos)
{
    if (PluginComponentStyle::getFlag (slider, PluginComponentStyle::minRelative))
        return static_cast<float> (slider.getPositionOfValue (slider.getMinimum()));
    return minSliderPos;
}

// Turns a rounded rectangle into a path, because clipping, texturing and inner shadows here take a
// path and not a rectangle with a corner size.
juce::Path rounded (Rectangle<float> r, float corner)
{
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    return p;
}

// Scales the alpha the colour already has, unlike withAlpha, which replaces it. A colour at alpha
// 0.5 multiplied by 0.42 ends at 0.21, so translucent theme colours stay translucent when faded.
Colour alphaTimes (Colour c, float m)
{
    return c.withMultipliedAlpha (m);
}

juce::PathStrokeType roundStroke (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Uses the same angle convention as JUCE arcs: zero points straight up and angles grow clockwise.
// An angle of half pi gives (cx + radius, cy), the three o'clock point, so ticks and pointers line
// up with arcs drawn from the same angles.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}
} // namespace

//==============================================================================
void PluginLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    if (width <= 0 || height <= 0)
        return;

    const bool enabled = slider.isEnabled();
    // The light theme leaves here before any sculpted geometry is worked out. It gets its disabled
    // fade as a single alpha of 0.42, which the flat painters multiply into their colours.
    if (lightTheme)
    {
        drawLightLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider, enabled ? 1.0f : 0.42f);
        return;
    }

    // The sculpted layout below has thumbs for one or two values only, so three-value styles go to
    // the stock JUCE drawing. The light painter handles them itself.
    if (isThreeValue (style))
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const float alpha = enabled ? 1.0f : 0.55f;
    const bool hot = isHot (slider);
    auto base = backgroundColour;
    auto bar = textColour.interpolatedWith (variantColour, 0.5f);
    auto accent = variantColour;
    // The disabled fade travels in two ways: in the colours, for gradients that keep the alpha of
    // their source colour, and in the separate alpha value, for strokes that set theirs with
    // withAlpha. Changing one without the other makes the layers fade unevenly.
    if (! enabled)
    {
        base = alphaTimes (base, 0.55f);
        bar = alphaTimes (bar, 0.35f);
        accent = alphaTimes (accent, 0.45f);
    }

    const bool twoValue = isTwoValue (style);
    const float start = startPosition (slider, minSliderPos);
    const bool horizontal = slider.isHorizontal();
    const auto fx = static_cast<float> (x), fy = static_cast<float> (y);
    const auto fw = static_cast<float> (width), fh = static_cast<float> (height);

    Rectangle<float> bed, groove, barArea;
    std::vector<Rectangle<float>> thumbs;

    // Works out the filled bar for both orientations: the groove limits and the result's position
    // run along the slider, while the cross values give its thickness. The gap n keeps the bar
    // from running its full length.
    auto barAlong = [&] (float grooveStart, float grooveEnd, float crossStart, float crossSize, float n, bool isHorizontal)
    {
        float from, length;
        if (twoValue)
        {
            // The two positions are sorted first, as either may be the larger coordinate. With a
            // groove from 10 to 110, thumbs at 30 and 80 and n at 5, s is 30 and u is 50, so the
            // bar starts at 35 and is 40 long. When the thumbs are too close for both gaps, the
            // whole stretch is kept.
            const auto p0 = juce::jmin (minSliderPos, maxSliderPos), p1 = juce::jmax (minSliderPos, maxSliderPos);
            const auto s = juce::jmax (grooveStart, p0);
            const auto u = juce::jmin (grooveEnd, p1) - s;
            if (u > 2.0f * n) { from = s + n; length = u - 2.0f * n; }
            else              { from = s; length = u; }
        }
        else
        {
            // Taking the smaller coordinate lets the value lie on either side of the start. With
            // start 20, position 80 and n at 5, the bar begins at 20 and is 55 long; a distance of
            // n or less is left untrimmed so that the length cannot turn negative.
            from = juce::jmin (start, sliderPos);
            const auto d = std::abs (sliderPos - start);
            length = d > n ? d - n : d;
        }
        return isHorizontal ? Rectangle<float> (from, crossStart, length, crossSize)
                            : Rectangle<float> (crossStart, from, crossSize, length);
    };

    if (horizontal)
    {
        if (width < 21)
            return;
        // The sculpted parts use at most 28 pixels of height, and any surplus is split evenly
        // above and below. At height 40 the band is 28 and top becomes fy + 4.
        const auto band = juce::jmin (fh, 28.0f);
        const auto top = fy - 2.0f + (fh > 28.0f ? (fh - 28.0f) * 0.5f : 0.0f);
        // The bed reaches 8 pixels past both ends because a thumb is 12 wide and centred on its
        // position, so at an extreme value it still stands on the bed. For a band of 28 the bed is
        // 16 high and the thumb 24, both centred on top + 15; their offsets must change together.
        bed = { fx - 8.0f, top + 7.0f, juce::jmax (0.0f, fw + 16.0f), juce::jmax (0.0f, juce::jmax (band - 10.0f, 0.0f) - 2.0f) };
        groove = bed.reduced (2.5f);
        // The gap follows the groove's thinner side, within 1 to 6 pixels. A bed 16 high leaves a
        // groove of 11, which gives a gap of about 3.1.
        const auto n = juce::jlimit (1.0f, 6.0f, 0.28f * juce::jmin (groove.getWidth(), groove.getHeight()));
        barArea = barAlong (groove.getX(), groove.getRight(), groove.getY(), groove.getHeight(), n, true);
        auto thumbAt = [&] (float p) { return Rectangle<float> (p - 6.0f, top + 3.0f, 12.0f, band - 4.0f); };
        if (twoValue) { thumbs.push_back (thumbAt (minSliderPos)); thumbs.push_back (thumbAt (maxSliderPos)); }
        else          thumbs.push_back (thumbAt (sliderPos));
    }
    else
    {
        const auto band = juce::jmin (fw, 28.0f);
        const auto left = fx - 1.0f + (fw > 28.0f ? (fw - 28.0f) * 0.5f : 0.0f);
        // The same scheme turned on its side, with slightly different margins: a band of 28 gives
        // a bed 14 wide and a thumb 24 wide, both centred on left + 15.
        bed = { left + 8.0f, fy - 8.0f, juce::jmax (0.0f, juce::jmax (band - 12.0f, 0.0f) - 2.0f), fh + 16.0f };
        groove = bed.reduced (2.5f);
        const auto n = juce::jlimit (1.0f, 6.0f, 0.28f * juce::jmin (groove.getWidth(), groove.getHeight()));
        barArea = barAlong (groove.getY(), groove.getBottom(), groove.getX(), groove.getWidth(), n, false);
        auto thumbAt = [&] (float p) { return Rectangle<float> (left + 3.0f, p - 6.0f, band - 4.0f, 12.0f); };
        if (twoValue)
        {
            // The thumb with the larger y, the lower one on screen, goes in first. Thumbs are
            // painted in list order, so the upper one lies on top when the two overlap.
            thumbs.push_back (thumbAt (juce::jmax (minSliderPos, maxSliderPos)));
            thumbs.push_back (thumbAt (juce::jmin (minSliderPos, maxSliderPos)));
        }
        else
        {
            thumbs.push_back (thumbAt (sliderPos));
        }
    }

    // The layers are painted from back to front, each covering part of the one before: bed,
    // groove, bar, then thumbs. The thumbs come last because they are taller than the groove and
    // must hide the end of the bar.
    drawSliderBed (g, bed, base, alpha, slider);
    drawSliderGroove (g, groove, base, hot, enabled, alpha);
    drawSliderBar (g, groove, barArea, bar, accent, base, hot, alpha);
    for (const auto& thumb : thumbs)
        drawSliderThumb (g, thumb, base, bar, accent, hot, enabled, alpha, slider);
}

void PluginLookAndFeel::drawSliderBed (juce::Graphics& g, Rectangle<float> r, Colour c, float alpha, const juce::Component& component)
{
    const bool light = lightTheme;
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    drawWidgetShadow (g, component, r);

    // The shades are mirrored by theme: where a dark palette brightens the near corner and darkens
    // the far one, a light palette does the reverse. The extra stop at 0.55 uses half the far
    // amount, which controls how quickly the shade falls off.
    juce::ColourGradient fill (light ? c.darker (0.072f) : c.brighter (0.0825f), x + 0.18f * w, y + 0.1f * h,
                               light ? c.brighter (0.814f) : c.darker (0.77f), x + w, y + h, true);
    fill.addColour (0.55, light ? c.brighter (0.407f) : c.darker (0.385f));
    g.setGradientFill (fill);
    g.fillRoundedRectangle (r, 6.0f);

    const auto k = 0.12f * juce::jmin (w, h);
    // The rim is 12 percent of the shorter side. A bed 16 high gives k = 1.92, an inset of 2.42
    // and an inner corner of 4.08, so the inner curve tightens as the rim thickens. Sides of about
    // 8 pixels or less fall back to a fixed inset of 1.5 and a corner of 5.
    const auto inset = k > 1.0f ? k + 0.5f : 1.5f;
    const auto innerCorner = k > 1.0f ? juce::jmax (1.0f, 6.0f - k) : 5.0f;
    const auto outer = r.reduced (0.5f);
    const auto inner = r.reduced (inset);

    juce::Path ring;
    ring.addRoundedRectangle (outer, 6.0f);
    ring.addRoundedRectangle (inner, innerCorner);
    // Even-odd filling makes the inner rectangle a hole in the outer one. With the default
    // non-zero winding both would fill, and the rim gradient would cover the bed painted just
    // before.
    ring.setUsingNonZeroWinding (false);
    g.setGradientFill (juce::ColourGradient ((light ? c.darker (0.264f) : c.brighter (0.3025f)).withAlpha (0.95f), x + 0.2f * w,
                                             y + 0.1f * h, (light ? c.brighter (0.925f) : c.darker (0.875f)).withAlpha (0.95f),
                                             x + w, y + h, false));
    g.fillPath (ring);

    g.setColour ((light ? c.darker (0.288f) : c.brighter (0.33f)).withAlpha (0.45f * alpha));
    g.drawRoundedRectangle (outer, 6.0f, 1.0f);
    g.setColour ((light ? c.brighter (0.777f) : c.darker (0.735f)).withAlpha (0.75f * alpha));
    g.drawRoundedRectangle (inner, innerCorner, 1.0f);
}

void PluginLookAndFeel::drawSliderGroove (juce::Graphics& g, Rectangle<float> r, Colour c, bool hot, bool enabled, float alpha)
{
    const bool light = lightTheme;
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // Half the shorter side is the largest corner a rectangle can take, so a groove thinner than
    // 10 pixels becomes a full pill shape.
    const auto corner = juce::jmin (5.0f, juce::jmin (w, h) * 0.5f);
    // The hot values soften the shading: the far edge is darkened or brightened by a factor of
    // 1.18 instead of 1.43, and the middle stop is weaker too. On a dark palette the groove
    // therefore looks lighter under the pointer.
    const auto f = hot ? 0.055f : 0.033f, gDark = hot ? 0.048f : 0.0288f, m = hot ? 1.18f : 1.43f;
    const auto b1 = hot ? 0.406f : 0.504f, b2 = hot ? 0.4292f : 0.5328f;

    juce::ColourGradient fill (light ? c.darker (gDark) : c.brighter (f), x + 0.15f * w, y + 0.1f * h,
                               light ? c.brighter (0.74f * m) : c.darker (0.7f * m), x + 0.5f * w, y + 1.15f * h, true);
    fill.addColour (0.4, light ? c.brighter (b2) : c.darker (b1));
    g.setGradientFill (fill);
    g.fillRoundedRectangle (r, corner);

    // Two one-pixel lines model the edge: a strong one half a pixel outside the groove, then a
    // faint one of the opposite shade half a pixel inside.
    g.setColour ((light ? c.brighter (0.999f) : c.darker (0.945f)).withAlpha (alpha * (hot ? 0.5f : 0.62f)));
    g.drawRoundedRectangle (r.expanded (0.5f), corner, 1.0f);
    g.setColour ((light ? c.darker (0.144f) : c.brighter (0.165f)).withAlpha (alpha * (hot ? 0.2f : 0.12f)));
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);

    if (hot && enabled)
    {
        // The saved state confines the reduced opacity to the shadow, so it does not carry over
        // into the texture drawn afterwards.
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (0.55f * alpha);
        drawInnerShadow (g, rounded (r.reduced (0.5f), corner), textColour.interpolatedWith (backgroundColour, 0.6f));
    }

    drawTextureIn (g, rounded (r, corner), r, PluginLookAndFeelManager::sliderTexture, hot ? 0.4416f : 0.3936f);
}

void PluginLookAndFeel::drawSliderBar (juce::Graphics& g, Rectangle<float> groove, Rectangle<float> a, Colour k, Colour accent,
                                       Colour base, bool hot, float alpha)
{
    // Bars one pixel or less in either direction are dropped. This also catches the negative
    // lengths that the caller's two-value calculation gives when both thumbs lie beyond the same
    // end of the groove.
    if (a.getWidth() <= 1.0f || a.getHeight() <= 1.0f)
        return;

    const bool light = lightTheme;
    const auto corner = juce::jmin (4.0f, juce::jmin (groove.getWidth(), groove.getHeight()) * 0.5f);
    const auto o = k.interpolatedWith (accent, hot ? 0.28f : 0.18f);

    // The clip keeps the glow and the bar's square-ended stretches inside the groove's rounded
    // ends. It lasts until this method returns, and must not outlive it, since the thumbs painted
    // next are taller than the groove.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (rounded (groove, corner));

    g.setColour (o.withAlpha ((hot ? 0.2f : 0.14f) * alpha));
    // A faint glow two pixels larger than the bar goes underneath it. The clip to the groove set
    // above trims whatever spills over the edge.
    g.fillRoundedRectangle (a.expanded (2.0f).getIntersection (groove.expanded (2.0f)), corner);

    juce::ColourGradient fill ((light ? o.darker (0.0864f) : o.brighter (0.099f)).withAlpha (0.95f * alpha), a.getX(), a.getY(),
                               (light ? o.brighter (0.814f) : o.darker (0.77f)).withAlpha (0.95f * alpha), a.getRight(),
                               a.getBottom(), true);
    // The middle stop leans 35 percent towards a shade of the base colour, which ties the bar to
    // the bed it lies in.
    fill.addColour (0.55, o.interpolatedWith (light ? base.darker (0.288f) : base.brighter (0.33f), 0.35f).withAlpha (0.95f * alpha));
    g.setGradientFill (fill);
    g.fillRoundedRectangle (a, corner);

    g.setColour ((light ? o.darker (0.216f) : o.brighter (0.2475f)).withAlpha ((hot ? 0.2f : 0.14f) * alpha));
    g.drawRoundedRectangle (a, corner, 1.0f);

    drawTextureIn (g, rounded (a, corner), a, PluginLookAndFeelManager::sliderTexture, 0.36f);
    drawInnerShadow (g, rounded (a, corner), textColour.interpolatedWith (backgroundColour, 0.6f));
}

void PluginLookAndFeel::drawSliderThumb (juce::Graphics& g, Rectangle<float> t, Colour c, Colour k, Colour accent, bool hot,
                                         bool enabled, float alpha, const juce::Component& component)
{
    const bool light = lightTheme;
    const auto x = t.getX(), y = t.getY(), w = t.getWidth(), h = t.getHeight();
    const auto s = juce::jmin (w, h);
    const auto corner = juce::jmin (5.0f, s * 0.5f);

    drawWidgetShadow (g, component, t);

    g.setGradientFill (juce::ColourGradient (light ? c.darker (0.048f) : c.brighter (0.055f), x + 0.25f * w, y + 0.1f * h,
                                             light ? c.brighter (0.851f) : c.darker (0.805f), x + 0.5f * w, y + h, true));
    g.fillRoundedRectangle (t, corner);

    g.setColour ((light ? c.darker (0.192f) : c.brighter (0.22f)).withAlpha (0.16f * alpha));
    g.drawRoundedRectangle (t, corner, 1.0f);

    g.setColour (juce::Colours::white.withAlpha ((enabled ? 0.1f : 0.06f) * alpha));
    // The sheen is placed by the thumb's shorter side, so its margins stay alike in both
    // orientations. A 12 by 24 thumb has s = 12, so the sheen starts 1.2 in and 0.96 down, and
    // measures 7.68 by 19.68.
    g.fillRoundedRectangle (x + 0.1f * s, y + 0.08f * s, w - 0.36f * s, h - 0.36f * s, juce::jmin (0.35f * s, corner));

    g.setColour (k.interpolatedWith (accent, 0.35f).withAlpha ((hot ? 0.55f : 0.4f) * alpha));
    g.drawRoundedRectangle (x + 2.0f, y + 2.0f, w - 4.0f, h - 4.0f, corner, 1.0f);

    if (enabled)
    {
        g.setColour (k.withAlpha ((hot ? 0.55f : 0.4f) * alpha));
        // The grip line follows the longer side. On a 12 by 24 thumb it is vertical, at x + 6,
        // from 3.6 to 20.4 pixels below the top. Disabled thumbs go without it.
        if (w >= h)
            g.drawLine (x + 0.3f * s, y + h * 0.5f, x + w - 0.3f * s, y + h * 0.5f, 1.0f);
        else
            g.drawLine (x + w * 0.5f, y + 0.3f * s, x + w * 0.5f, y + h - 0.3f * s, 1.0f);
    }

    drawTextureIn (g, rounded (t, corner), t, PluginLookAndFeelManager::sliderTexture, 0.408f);

    if (hot)
        drawInnerShadow (g, rounded (t, corner), textColour.interpolatedWith (backgroundColour, 0.6f));
}

//==============================================================================
void PluginLookAndFeel::drawLightLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                               juce::Slider& slider, float alpha)
{
    const bool horizontal = slider.isHorizontal();
    const bool hot = isHot (slider);
    const auto fx = static_cast<float> (x), fy = static_cast<float> (y);
    const auto fw = static_cast<float> (width), fh = static_cast<float> (height);
    const auto band = horizontal ? fh : fw;

    const auto raw = 0.18f * band;
    const auto k = juce::jlimit (4.0f, 6.0f, raw);
    // The corner is half of the limited thickness in all three cases, giving the track round ends.
    // A band of 30 gives raw = 5.4, so the corner is 2.7 and the drawn thickness rounds to 5.
    const auto corner = raw < 4.0f ? 2.0f : (raw > 6.0f ? 3.0f : k * 0.5f);

    // Position and size are rounded to whole pixels so that the thin track keeps crisp edges. It
    // extends 4 pixels past both ends, leaving some track visible beyond a thumb at its extreme.
    const auto track = horizontal ? Rectangle<float> (std::round (fx - 4.0f), std::round (fy + fh * 0.5f - corner),
                                                      std::round (fw + 8.0f), std::round (k))
                                  : Rectangle<float> (std::round (fx + fw * 0.5f - corner), std::round (fy - 4.0f),
                                                      std::round (k), std::round (fh + 8.0f));
    g.setColour (alphaTimes (trackColour, alpha));
    g.fillRoundedRectangle (track, corner);
    g.setColour (textColour.withAlpha (0.12f * alpha));
    g.drawRoundedRectangle (track.reduced (0.5f), corner, 1.0f);

    // The fade is already multiplied in here. The thumb painter later sets its outline's alpha
    // with withAlpha, which replaces this one, so the fade is not applied twice.
    const auto barColour = alphaTimes (variant == 1 ? selectionColour : variantColour, alpha);
    float from, to;
    if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical || isThreeValue (style))
    {
        // For two-value and three-value sliders the bar spans the range between the minimum and
        // maximum thumbs. The current value of a three-value slider appears only as a thumb and
        // does not affect the bar.
        from = juce::jmin (minSliderPos, maxSliderPos);
        to = juce::jmax (minSliderPos, maxSliderPos);
    }
    else
    {
        const auto start = startPosition (slider, minSliderPos);
        from = juce::jmin (start, sliderPos);
        to = juce::jmax (start, sliderPos);
    }

    auto barArea = horizontal ? Rectangle<float> (from, track.getY(), to - from, track.getHeight())
                              : Rectangle<float> (track.getX(), from, track.getWidth(), to - from);
    // Positions outside the track are cut off here. When nothing overlaps the rectangle comes back
    // empty and no bar is painted.
    barArea = barArea.getIntersection (track);
    if (! barArea.isEmpty())
    {
        g.setColour (barColour);
        g.fillRoundedRectangle (barArea, corner);
    }

    auto centreAt = [&] (float p)
    {
        return horizontal ? juce::Point<float> (p, track.getCentreY()) : juce::Point<float> (track.getCentreX(), p);
    };

    if (isTwoValue (style) || isThreeValue (style))
    {
        // The range thumbs pass false for main, so they keep the neutral fill even when hot. A
        // three-value slider's current value is drawn last and stays on top when the thumbs meet.
        drawLightSliderThumb (g, centreAt (minSliderPos), horizontal, band, false, hot, barColour, alpha);
        drawLightSliderThumb (g, centreAt (maxSliderPos), horizontal, band, false, hot, barColour, alpha);
        if (isThreeValue (style))
            drawLightSliderThumb (g, centreAt (sliderPos), horizontal, band, true, hot, barColour, alpha);
    }
    else
    {
        drawLightSliderThumb (g, centreAt (sliderPos), horizontal, band, true, hot, barColour, alpha);
    }
}

void PluginLookAndFeel::drawLightSliderThumb (juce::Graphics& g, juce::Point<float> centre, bool horizontal, float band,
                                              bool main, bool hot, Colour barColour, float alpha)
{
    auto across = 0.64f * band;
    // Sizes are rounded between their limits to keep the thumb on whole pixels. A band of 28 gives
    // 17.92, so 18 across, and 9.52, so 10 along; the corner is then 4, as 0.45 times 10 exceeds
    // the cap.
    across = across < 14.0f ? 14.0f : (across > 20.0f ? 20.0f : std::round (across));
    auto along = 0.34f * band;
    along = along < 8.0f ? 8.0f : (along > 11.0f ? 11.0f : std::round (along));

    const auto size = horizontal ? juce::Point<float> (along, across) : juce::Point<float> (across, along);
    const auto r = Rectangle<float> (size.x, size.y).withCentre (centre);
    const auto corner = juce::jmin (4.0f, 0.45f * juce::jmin (across, along));

    // The soft shadow is the same shape moved 1.5 pixels down. It has to be painted before the
    // body, which then covers all but its lower edge.
    g.setColour (juce::Colours::black.withAlpha (0.1f * alpha));
    g.fillRoundedRectangle (r.translated (0.0f, 1.5f), corner);
    g.setColour (alphaTimes (main && hot ? buttonOnColour : headerBackgroundColour, alpha));
    g.fillRoundedRectangle (r, corner);
    if (hot)
    {
        g.setColour (barColour.withAlpha (0.52f * alpha));
        g.drawRoundedRectangle (r.reduced (0.75f), corner, 1.5f);
    }
    else
    {
        g.setColour (textColour.withAlpha (0.22f * alpha));
        g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
    }
}

//==============================================================================
void PluginLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    // The dial is the largest square that fits with a 6 pixel margin, centred in the area. For 80
    // by 60 d is 48, left is x + 16 and top is y + 6. Areas of 12 pixels or less on either side
    // draw nothing.
    const auto d = static_cast<float> (juce::jmin (width - 12, height - 12));
    if (d <= 0.0f)
        return;

    const bool enabled = slider.isEnabled();
    const float alpha = enabled ? 1.0f : 0.42f;
    const bool hot = isHot (slider);
    const auto left = static_cast<float> (x) + 6.0f + (static_cast<float> (width) - 12.0f - d) * 0.5f;
    const auto top = static_cast<float> (y) + 6.0f + (static_cast<float> (height) - 12.0f - d) * 0.5f;
    const auto radius = d * 0.5f;
    const auto cx = left + radius, cy = top + radius;

    const auto angle = startAngle + proportion * (endAngle - startAngle);
    const auto arcColour = alphaTimes (variant == 1 ? (lightTheme ? selectionColour : accentColour) : variantColour, alpha);

    auto origin = startAngle;
    bool zeroMark = false;
    // When the range crosses zero, the value arc grows from zero instead of from the start, unless
    // the minRelative flag asks otherwise. Going through valueToProportionOfLength honours the
    // slider's skew; an unskewed range of -12 to 12 puts the origin midway.
    if (! PluginComponentStyle::getFlag (slider, PluginComponentStyle::minRelative) && slider.getMinimum() < 0.0
        && slider.getMaximum() > 0.0)
    {
        origin = startAngle + static_cast<float> (slider.valueToProportionOfLength (0.0)) * (endAngle - startAngle);
        zeroMark = true;
    }

    const auto w = juce::jlimit (3.0f, 7.0f, 0.11f * radius);
    const auto h = w * 0.5f;
    // The stroke is centred on its path, so the path is pulled in by half the stroke and another
    // half pixel. With radius 24 the stroke is 3 wide and rho is 22, which leaves the outer edge
    // at 23.5, inside the dial.
    const auto rho = radius - h - 0.5f;

    juce::Path background;
    background.addCentredArc (cx, cy, rho, rho, 0.0f, startAngle, endAngle, true);
    g.setColour (textColour.withAlpha ((lightTheme ? 0.13f : 0.11f) * alpha));
    g.strokePath (background, roundStroke (w));

    if (zeroMark)
    {
        g.setColour (textColour.withAlpha (0.45f * alpha));
        g.drawLine ({ onCircle (cx, cy, rho - h, origin), onCircle (cx, cy, rho + h, origin) }, 1.5f);
    }

    // Nothing is drawn while the value sits at the origin. Sorting the two angles lets the arc run
    // either way, so values below zero fill anticlockwise from the zero mark.
    if (std::abs (angle - origin) > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, rho, rho, 0.0f, juce::jmin (origin, angle), juce::jmax (origin, angle), true);
        g.setColour (hot ? arcColour.interpolatedWith (textColour, 0.2f) : arcColour);
        g.strokePath (value, roundStroke (w));
    }

    // Leaves room for the arc and a gap of at least 2 pixels around the knob. With d = 48 and w =
    // 3 the inset is 5.75 and the knob is 36.5 across, so 2.25 pixels separate it from the arc.
    const auto inset = juce::jmax (0.75f * w, 2.0f) + w + 0.5f;
    const auto knobSize = juce::jmax (0.0f, d - 2.0f * inset);
    const Rectangle<float> knob (left + inset, top + inset, knobSize, knobSize);
    const auto q = knobSize * 0.5f;

    g.setColour (alphaTimes (lightTheme ? headerBackgroundColour : backgroundColour.interpolatedWith (textColour, 0.08f), alpha));
    g.fillEllipse (knob);
    if (! lightTheme)
        getManager().drawTexture (g, knob, false, PluginLookAndFeelManager::sliderTexture, PluginLookAndFeelManager::ellipseShape,
                                  0.24f * alpha, true);

    if (hot)
    {
        g.setColour (arcColour.withAlpha (0.55f * alpha));
        g.drawEllipse (knob.reduced (0.5f), 1.5f);
    }
    else
    {
        g.setColour (textColour.withAlpha ((lightTheme ? 0.16f : 0.1f) * alpha));
        g.drawEllipse (knob.reduced (0.5f), 1.0f);
    }

    g.setColour (textColour.withAlpha (0.88f * alpha));
    // The pointer runs from 40 to 84 percent of the knob's radius, at the same angle that ends the
    // value arc. A knob radius of 18.25 places it between 7.3 and 15.33 pixels from the centre.
    g.drawLine ({ onCircle (cx, cy, 0.4f * q, angle), onCircle (cx, cy, 0.84f * q, angle) }, juce::jlimit (2.0f, 3.5f, 0.07f * radius));
}

//==============================================================================
juce::Label* PluginLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The stock label is created first and then restyled, so the settings below override what the
    // base class chose. The caller receives the label the base class allocated.
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (getUiFont());
    getManager().applyLookAndFeel (label, PluginLookAndFeelManager::getLookAndFeelKey (&slider, variant));
    // A JUCE label copies its explicitly set colours to the text editor it opens. Setting the
    // highlight colours on the label is what brings them into the edit field.
    label->setColour (juce::TextEditor::highlightColourId, findColour (juce::TextEditor::highlightColourId));
    label->setColour (juce::TextEditor::highlightedTextColourId, findColour (juce::TextEditor::highlightedTextColourId));
    label->getProperties().set (PluginComponentStyle::themed, true);
    return label;
}

juce::Slider::SliderLayout PluginLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    // The stock layout decides which side the text box is on; the rest only resizes and shifts
    // those rectangles. Rotary sliders keep it unchanged unless they are text box only.
    auto layout = LookAndFeel_V2::getSliderLayout (slider);

    if (PluginComponentStyle::getFlag (slider, PluginComponentStyle::textboxOnly))
    {
        layout.sliderBounds = {};
        layout.textBoxBounds = slider.getLocalBounds();
        return layout;
    }

    if (slider.isRotary())
        return layout;

    const auto style = slider.getSliderStyle();
    const auto twoValue = isTwoValue (style);
    const auto textBoxShown = slider.getTextBoxPosition() != juce::Slider::NoTextBox;

    if (slider.isHorizontal())
    {
        const bool condensed = PluginComponentStyle::getFlag (slider, PluginComponentStyle::condensed);
        if (slider.getWidth() <= 80)
            layout.sliderBounds.setSize (0, 0);
        if (textBoxShown)
            layout.textBoxBounds.setSize (condensed ? 40 : 90, 22);
        // The condensed box is 50 pixels narrower than the normal 90, and the track takes that
        // space on its left. A track at x 94 with width 200 becomes x 44 with width 250, so its
        // right edge stays put.
        if (condensed)
            layout.sliderBounds = layout.sliderBounds.withX (layout.sliderBounds.getX() - 50).withWidth (layout.sliderBounds.getWidth() + 50);
        if (twoValue)
            layout.sliderBounds.translate (-4, 0);
        else
            layout.sliderBounds = layout.sliderBounds.withWidth (layout.sliderBounds.getWidth() - 16).translated (8, 0);
    }
    else
    {
        if (slider.getHeight() <= 24)
            layout.sliderBounds.setSize (0, 0);
        if (textBoxShown)
            layout.textBoxBounds.setSize (90, 22);
        if (! twoValue)
            layout.sliderBounds.translate (0, -2);
    }
    return layout;
}
