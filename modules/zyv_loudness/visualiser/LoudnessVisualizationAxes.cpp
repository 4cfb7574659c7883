// Axis labels and grid lines of the visualiser's panels.
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include "zyv_common/dsp/PluginFFT.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/visualiser/LoudnessAxisLabels.h"
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"

#include <cmath>

// Reserves room for a panel's axes. It appends axis records in component pixels for drawAxisLabels
// and matching label records for computeAxisLabelStep, then shrinks rect, which is in
// render-target pixels, to what remains for the plot. Panels other than 1 can get a horizontal
// strip. The vertical column goes to panel 1 while the panels share a range, and to the other
// panels when each has its own. Without an engine, or with the milk mode parameter on, rect is
// left alone and nothing is recorded.
void LoudnessVisualizationComponent::addPanelLabels (juce::Rectangle<float>& rect, int panel)
{
    auto* e = set.engine;

    if (e == nullptr || e->getBool (PLUGIN_PARAM_BOOL_MILK_MODE))
        return;

    const auto tw = static_cast<float> (loop.getTargetWidth()), th = static_cast<float> (loop.getTargetHeight());
    const auto cw = static_cast<float> (juce::jmax (1, componentWidth.load())), ch = static_cast<float> (juce::jmax (1, componentHeight.load()));
    // Two stacked boxes of one font height plus 6 px each: drawAxisTick puts the tick mark in the
    // upper one and the text in the lower one. A 14 px font gives 40 px.
    const auto rowH = 2.0f * labelFont.getHeight() + 12.0f;
    const auto colW = labelTextWidth;
    const auto stripLabels = e->isAxisLabelShown (true), stripShown = e->isAxisShown (true);
    const auto columnLabels = e->isAxisLabelShown (false), columnShown = e->isAxisShown (false);
    const auto perPanel = e->getBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL);
    bool strip = false;

    if (panel != 1 && stripShown)
    {
        strip = true;
        LoudnessAxisLabelRecord r;
        // Taken before rect is cut below, because drawAxisTick measures the label rows up from the
        // bottom of this uncut rectangle.
        r.panelRect = toComponentRect (rect);
        r.textRect = { r.panelRect.getX(), r.panelRect.getBottom() - rowH, r.panelRect.getWidth(), rowH };
        r.backgroundRect = r.textRect;
        if (perPanel && columnLabels)
            r.backgroundRect.setWidth (std::max (0.0f, r.backgroundRect.getWidth() - colW));
        r.panel = panel;
        r.axis = true;
        axisRecords.push_back (r);
        // Recorded even when the labels are hidden, since the axis may still draw lines;
        // computeAxisLabelStep skips records that are not visible.
        labelRecords.push_back ({ stripLabels, true, r.panelRect.getWidth() });

        if (stripLabels)
        {
            // rowH is in component pixels and rect in target pixels, so the height is scaled: 40
            // px in a 400 px component with an 800 px target cuts 80. The minimum keeps a very low
            // panel from getting a negative height.
            const auto cut = std::min (rect.getHeight(), rowH * th / ch);
            rect = rect.withTrimmedBottom (cut);
        }
    }

    const auto wanted = columnShown && ((panel == 1 && ! perPanel) || (panel != 1 && perPanel));

    if (wanted && (! strip || perPanel))
    {
        LoudnessAxisLabelRecord r;
        r.panelRect = toComponentRect (rect);
        r.textRect = { r.panelRect.getRight() - colW, r.panelRect.getY(), colW, r.panelRect.getHeight() };
        r.backgroundRect = r.textRect;
        if (stripLabels && panel != 1)
            r.backgroundRect.setHeight (std::max (0.0f, r.backgroundRect.getHeight() - rowH));
        r.panel = panel;
        r.axis = false;
        axisRecords.push_back (r);
        labelRecords.push_back ({ columnLabels, false, r.panelRect.getHeight() });

        // Cut after the record is made: the record needs the full width, because the column's text
        // lies inside its right edge.
        if (columnLabels)
            rect.setWidth (std::max (0.0f, rect.getWidth() - colW * tw / cw));
    }
}

// Paints the backgrounds, ticks and lines of the recorded axes in component coordinates.
// paintLabelLayer calls this to fill its cached image, so whatever it reads must either be part of
// computeLayoutHash or mark the image as stale when it changes.
void LoudnessVisualizationComponent::drawAxisLabels (juce::Graphics& g)
{
    auto* e = set.engine;
    auto* manager = set.lookAndFeelManager;

    if (e == nullptr || manager == nullptr)
        return;

    textColour = manager->getColour (3);
    const auto hasArea = [] (juce::Rectangle<float> r) { return r.getWidth() > 0.0f && r.getHeight() > 0.0f; };

    for (const auto& record : axisRecords)
    {
        if (! hasArea (record.panelRect) || ! hasArea (record.textRect))
            continue;

        if (e->isAxisLabelShown (record.axis))
        {
            g.setColour (manager->getColour (1));
            g.fillRect (record.backgroundRect);
        }

        const auto anchorX = record.textRect.getRight() - 3.0f;

        if (record.values)
        {
            // The ticks are generated from one range of the panel and placed against another, so a
            // tick can fall outside the position range; drawAxisTick drops those.
            const auto position = getPanelRange (true, record.panel);
            const auto step = computeAxisLabelStep (position);
            for (const auto& tick : LoudnessAxisLabels::computeValueTicks (getPanelRange (false, record.panel), step))
                drawAxisTick (g, record, position, tick.major, anchorX, tick.value);
        }
        else
        {
            auto bounds = getDisplayFrequencyRange (e->getSampleRate());
            // Keeps the lower bound at 10 or above and the upper bound no lower than that: 0 to
            // 24000 becomes 10 to 24000, and 0 to 5 collapses to 10 to 10.
            bounds.first = std::max (bounds.first, 10.0f);
            bounds.second = std::max (bounds.second, bounds.first);
            for (const auto& tick : LoudnessAxisLabels::computeFrequencyTicks (bounds.first, bounds.second,
                                                                              e->getInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2)))
                drawAxisTick (g, record, { bounds.first, bounds.second }, tick.major, anchorX, tick.value);
        }
    }

    // Covers the ticks just drawn, so that the message from drawOverlayTexts stands on a plain
    // background when OpenGL cannot be used.
    if (loop.wasContextChecked() && ! loop.isGlUsable())
        g.fillAll (manager->getBackgroundColour());
}

// Draws one tick: its position t runs from 0 to 1 along the axis, its label appears for major
// ticks, and its line for major and minor ones alike.
void LoudnessVisualizationComponent::drawAxisTick (juce::Graphics& g, const LoudnessAxisLabelRecord& record, LoudnessValueRange range,
                                                   bool major, float anchorX, float value)
{
    auto* e = set.engine;
    auto* manager = set.lookAndFeelManager;
    float t;

    if (record.values)
    {
        const auto span = range.high - range.low;
        // The negated comparison also rejects NaN; an empty or reversed range would otherwise
        // divide by zero or flip the axis.
        if (! std::isfinite (span) || ! (span > 0.0f))
            return;
        t = (value - range.low) / span;
        // The small tolerance keeps end ticks that rounding pushed just outside, and the clamp
        // then puts them on the edge. In a range of -60 to 0, the value -30 gives 0.5 and 3 gives
        // 1.05, which is dropped.
        if (! (t >= -0.0001f && t <= 1.0001f))
            return;
        t = juce::jlimit (0.0f, 1.0f, t);
    }
    else
        t = normalizeOnScale ({ range.low, range.high }, e->getInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2), value);

    const auto labels = e->isAxisLabelShown (record.axis) && major;
    const auto lines = e->isAxisLineShown (record.axis);
    const auto a = e->getBool (PLUGIN_PARAM_BOOL_PREFER_DARK) ? 0.06f : 0.09f;
    const auto scale = e->getInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2);
    const auto& p = record.panelRect;
    const auto rowH = 2.0f * labelFont.getHeight() + 12.0f;
    const auto normal = manager->getColour (1), output = manager->getColour (3), target = manager->getColour (2);

    if (record.axis)
    {
        const auto x = p.getX() + t * p.getWidth();

        if (labels)
        {
            const auto text = LoudnessAxisLabels::formatTick (value, record.values, scale, false);
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (labelFont, text, 0.0f, 0.0f);
            // Half the width drawLabelBox will use for this text, including its 6 px of padding.
            const auto half = glyphs.getBoundingBox (0, -1, true).getWidth() * 0.5f + 3.0f;
            drawLabelBox (x, p.getBottom() - rowH, record.textRect, g, "'", 2, false, false, false, {});
            // A text that would cross the strip's ends is left out while its tick mark stays. The
            // tick at the far right is the exception: it is drawn and clamped inwards, so the axis
            // keeps its last label.
            if ((x - half >= record.textRect.getX() && x + half <= record.textRect.getRight()) || t >= 1.0f)
                drawLabelBox (x, p.getBottom() - rowH + labelFont.getHeight() + 6.0f, record.textRect, g, text, 2, false, true, false, {});
        }

        if (lines)
        {
            const auto h = p.getHeight() - rowH;
            g.setColour (normal.withAlpha (2.0f * a));
            // Three neighbouring one-pixel lines in three theme colours make up one grid line, the
            // first at twice the opacity. They end rowH above the panel's bottom, where the label
            // rows begin.
            g.fillRect (x - 1.0f, p.getY(), 1.0f, h);
            g.setColour (output.withAlpha (a));
            g.fillRect (x, p.getY(), 1.0f, h);
            g.setColour (target.withAlpha (a));
            g.fillRect (x + 1.0f, p.getY(), 1.0f, h);
        }
        return;
    }

    // Component pixels grow downwards, so t is turned over: the highest value lies at the panel's
    // top edge.
    const auto y = p.getY() + (1.0f - t) * p.getHeight();

    if (labels)
    {
        // A label sits centred on its tick, half a line above and below it: the ticks at the ends of the
        // column move inwards so that their labels stay whole inside the column and the visible area.
        const auto fontH = labelFont.getHeight();
        const auto top = std::max (record.textRect.getY(), visibleY.load());
        const auto bottom = std::min (record.textRect.getBottom(), visibleY.load() + visibleH.load());
        // With a 14 px font and a column from 0 to 400, labels stay between 10 and 387. The
        // maximum is applied last, so in a column too low for both limits the top one wins.
        const auto labelY = std::max (std::min (y, bottom - fontH / 2.0f - 6.0f), top + fontH / 2.0f + 3.0f);
        drawLabelBox (anchorX, labelY, record.textRect, g, LoudnessAxisLabels::formatTick (value, record.values, scale, true), 6, false,
                      false, false, {});
    }

    if (lines)
    {
        g.setColour (normal.withAlpha (2.0f * a));
        g.fillRect (p.getX(), y - 1.0f, p.getWidth(), 1.0f);
        g.setColour (output.withAlpha (a));
        g.fillRect (p.getX(), y, p.getWidth(), 1.0f);
        g.setColour (target.withAlpha (a));
        g.fillRect (p.getX(), y + 1.0f, p.getWidth(), 1.0f);
    }
}

// Measures, places and draws a text in the current textColour, optionally in a rounded frame, and
// returns the width used so that drawOverlayTexts can set the next box beside it. A position that
// is not finite draws nothing and returns 0.
float LoudnessVisualizationComponent::drawLabelBox (float x, float y, juce::Rectangle<float> area, juce::Graphics& g,
                                                   const juce::String& text, int mode, bool boxed, bool clamp, bool multiLine,
                                                   juce::Rectangle<float> mouseArea)
{
    if (! std::isfinite (x) || ! std::isfinite (y))
        return 0.0f;

    auto lines = multiLine ? juce::StringArray::fromLines (text) : juce::StringArray (text);
    // Trailing empty lines would only make the box higher; one line is kept even when it is empty,
    // so the height below stays positive.
    while (lines.size() > 1 && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);

    auto textW = 0.0f;
    for (const auto& line : lines)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (labelFont, line, 0.0f, 0.0f);
        textW = std::max (textW, glyphs.getBoundingBox (0, -1, true).getWidth());
    }

    const auto fontH = labelFont.getHeight();
    const auto count = static_cast<float> (lines.size());
    const auto gap = lines.size() > 1 ? 2.0f : 0.0f;
    const auto textH = (count - 1.0f) * gap + count * fontH + 6.0f;
    auto W = textW + 6.0f + (boxed ? 4.0f : 0.0f);
    auto H = textH + (boxed ? 3.0f : 0.0f);
    const auto at = LoudnessAxisLabels::placeLabelBox (x, y, area, mode, W, H, textW, textH, fontH, clamp, mouseArea);

    if (clamp)
    {
        // Shrunk after the placement, which works from the natural size. The returned width is the
        // shrunk one, so neighbouring boxes follow what is really drawn.
        W = std::min (W, area.getWidth());
        H = std::min (H, area.getHeight());
    }

    if (boxed)
    {
        const auto normal = set.lookAndFeelManager != nullptr ? set.lookAndFeelManager->getColour (1) : juce::Colours::black;
        g.setColour (normal.withMultipliedAlpha (0.95f));
        g.fillRoundedRectangle (at.x, at.y, W, H, 8.0f);
        g.setColour (textColour);
        g.drawRoundedRectangle (at.x, at.y, W, H, 8.0f, 1.0f);
    }

    g.setColour (textColour);
    g.setFont (labelFont);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto top = at.y + 5.0f + static_cast<float> (i) * (gap + fontH);
        const auto lineH = lines.size() == 1 ? H : gap + fontH;
        // Rounded to whole pixels so the glyphs stay sharp; a line too long for the width ends in
        // an ellipsis.
        g.drawText (lines[i], juce::Rectangle<float> (std::nearbyint (at.x + 5.0f), std::nearbyint (top), std::nearbyint (W), std::nearbyint (lineH)),
                    juce::Justification::topLeft, true);
    }

    return W;
}
