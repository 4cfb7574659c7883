/*
 * Lays out, hit-tests and draws a row of equally wide chips. chipBounds() and toggleBounds() hold
 * the geometry, and both hitTest() and paint() go through them, so a click lands on what was drawn
 * as long as the caller gives both the same row, chip count and toggle choice. Nothing is
 * remembered between calls. The fills, borders and text are mixed from the two colours given to
 * paint() and their black or white contrast, so one set of amounts serves dark and light bases.
 */
#include "zyv_loudness/editor/LoudnessChipRow.h"

#include <cmath>

namespace LoudnessChipRow
{
juce::Rectangle<float> chipBounds (juce::Rectangle<float> row, int n, int i) noexcept
{
    if (n <= 0)
        return {};

    // Each chip gives up 1 px on every side, so neighbours stand 2 px apart: a 100 px row of 5 has
    // steps of 20 and chips 18 wide. The jmax calls keep tiny rows from yielding negative sizes.
    // The index i is not range-checked.
    const auto step = row.getWidth() / static_cast<float> (n);
    return { row.getX() + static_cast<float> (i) * step + 1.0f, row.getY() + 1.0f, juce::jmax (step - 2.0f, 0.0f),
             juce::jmax (row.getHeight() - 2.0f, 0.0f) };
}

juce::Rectangle<float> toggleBounds (juce::Rectangle<float> chip, bool hasToggle) noexcept
{
    const auto cw = chip.getWidth(), ch = chip.getHeight();
    if (! hasToggle || cw < 40.0f)
        return {};

    // Takes 38% of the chip width, capped at 30 px and 92% of the height, yet held at 18 px when
    // only the height would push it lower. A 60 x 20 chip gets 18.4 (from 22.8, 30 and 18.4); a 60
    // x 16 chip gets 18, not 14.7.
    float width = 0.0f;
    if (0.38f * cw < 18.0f)
        width = 0.38f * cw;
    else if (0.92f * ch < 18.0f)
        width = 18.0f;
    else
        width = juce::jmin (0.38f * cw, 30.0f, 0.92f * ch);

    return chip.withWidth (width);
}

juce::Rectangle<float> labelBounds (juce::Rectangle<float> chip, bool hasToggle) noexcept
{
    const auto toggle = toggleBounds (chip, hasToggle);
    if (toggle.isEmpty())
        return chip;

    return chip.withLeft (toggle.getRight() + 1.0f).withRight (juce::jmax (toggle.getRight() + 1.0f, chip.getRight() - 1.0f));
}

Hit hitTest (juce::Rectangle<float> row, int n, bool withToggles, juce::Point<float> point) noexcept
{
    if (n <= 0 || row.isEmpty() || ! row.contains (point))
        return {};

    const auto step = row.getWidth() / static_cast<float> (n);
    // Rounding in the division can give n for a point just inside the right edge, so the index is
    // clamped before use.
    const auto index = juce::jlimit (0, n - 1, static_cast<int> (std::floor ((point.x - row.getX()) / step)));
    const auto chip = chipBounds (row, n, index);
    // Points in the gap between chips count as a miss: with steps of 20 from x = 0, x = 39.5 gives
    // index 1, whose chip spans 21 to 39.
    if (! chip.contains (point))
        return {};

    const auto toggle = toggleBounds (chip, withToggles);
    return { index, ! toggle.isEmpty() && toggle.contains (point) };
}

juce::Colour contrastColour (juce::Colour colour) noexcept
{
    const auto r = colour.getFloatRed(), g = colour.getFloatGreen(), b = colour.getFloatBlue();
    // The weights add up to 1 and favour green: pure green gives 0.83 and so black, pure red 0.49
    // and so white. Alpha plays no part.
    const auto brightness = std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
    return brightness >= 0.5f ? juce::Colours::black : juce::Colours::white;
}

juce::Colour contrasting (juce::Colour colour, float amount) noexcept
{
    return colour.overlaidWith (contrastColour (colour).withAlpha (juce::jlimit (0.0f, 1.0f, amount)));
}

void paint (juce::Graphics& g, juce::Rectangle<float> row, const std::vector<Chip>& chips, juce::Colour B, juce::Colour A)
{
    const auto n = static_cast<int> (chips.size());
    const auto K = contrastColour (B);

    for (int i = 0; i < n; ++i)
    {
        const auto& chip = chips[static_cast<size_t> (i)];
        const auto r = chipBounds (row, n, i);
        if (r.isEmpty())
            continue;

        // a fades the whole of an inactive chip, while k further fades only the body and label of
        // a chip whose toggle is off.
        const auto a = chip.active ? 1.0f : 0.38f;
        const auto k = chip.hasToggle && ! chip.enabled ? 0.68f : 1.0f;

        auto F = B.interpolatedWith (K, chip.enabled ? 0.15f : 0.10f);
        if (chip.selected)
            F = F.interpolatedWith (A, 0.18f);
        else if (chip.enabled)
            F = F.interpolatedWith (A, 0.08f);
        else if (chip.hasToggle)
            F = F.interpolatedWith (juce::Colours::black, 0.08f);

        g.setColour (juce::Colours::black.withAlpha (0.18f * a));
        g.fillRoundedRectangle (r.translated (0.0f, 1.0f), 6.0f);

        g.setGradientFill (juce::ColourGradient (F.interpolatedWith (K, 0.05f).withAlpha (0.98f * a * k), r.getX(), r.getY(),
                                                 F.interpolatedWith (juce::Colours::black, 0.07f).withAlpha (0.98f * a * k), r.getX(),
                                                 r.getBottom(), false));
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (K.withAlpha ((chip.enabled ? 0.12f : 0.06f) * a));
        g.fillRoundedRectangle (r, 6.0f);

        g.setColour (contrasting (B, (chip.enabled || chip.selected ? 0.34f : 0.22f) * a));
        g.drawRoundedRectangle (r, 6.0f, 1.0f);

        if (chip.selected)
        {
            g.setColour (A.withAlpha (0.62f * a));
            // Inset by half the 1.2 px stroke, with the corner radius cut to match, so the ring's
            // outer edge meets the chip's edge.
            g.drawRoundedRectangle (r.reduced (0.6f), 5.4f, 1.2f);
        }

        const auto toggle = toggleBounds (r, chip.hasToggle);
        if (! toggle.isEmpty())
        {
            g.setColour (chip.enabled ? A.interpolatedWith (F, 0.22f).withAlpha (0.3f * a) : B.interpolatedWith (K, 0.10f).withAlpha (0.12f * a));
            g.fillRoundedRectangle (toggle.reduced (2.0f), 4.0f);

            g.setColour (contrasting (B, (chip.enabled ? 0.34f : 0.18f) * a));
            g.drawVerticalLine (juce::roundToInt (toggle.getRight()), toggle.getY() + 4.0f, toggle.getBottom() - 4.0f);

            const auto d = juce::jlimit (6.0f, 9.0f, 0.42f * toggle.getHeight());
            const auto knob = juce::Rectangle<float> (d, d).withCentre (toggle.getCentre());
            if (chip.enabled)
            {
                g.setColour (A.interpolatedWith (juce::Colours::white, chip.selected ? 0.32f : 0.18f).withAlpha (0.88f * a));
                g.fillEllipse (knob);
                g.setColour (contrasting (B, 0.7f * a));
                g.drawLine (knob.getCentreX(), knob.getY() - 2.0f, knob.getCentreX(), knob.getCentreY(), 1.1f);
            }
            else
            {
                g.setColour (contrasting (F, 0.34f).withAlpha (0.42f * a));
                g.drawEllipse (knob, 1.2f);
            }
        }

        g.setColour (contrasting (F, (chip.selected || chip.enabled ? 0.9f : 0.66f) * a * k));
        g.setFont (juce::Font (12.0f));
        g.drawText (chip.label, labelBounds (r, chip.hasToggle), juce::Justification::centred, false);
    }
}
} // namespace LoudnessChipRow
