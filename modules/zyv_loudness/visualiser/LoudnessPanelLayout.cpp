/*
 * Decides which visualiser panels appear, in what order, and how their rectangles and value ranges
 * are computed. resolveModes comes first: it replaces the Auto settings by effective modes, and
 * the Modes queries then derive visibility, column and main panel from those alone. The rectangle
 * helpers split the plot and convert between the two pixel spaces, and the range helpers prepare
 * values for drawing. All of it depends only on the arguments and the modes held in the struct.
 */
#include "zyv_loudness/visualiser/LoudnessPanelLayout.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"

#include <cmath>

namespace LoudnessPanelLayout
{
// Has to be changed together with getOutputLayout. Where Auto hides the source by dynamics type,
// the output gets mode 3, which draws the source beneath it; where the source gets 4, the output
// is hidden and drawn beneath the source.
int getSourceLayout (int mode, int rasterType, int dynamicsType) noexcept
{
    if (mode != 1)
        return mode;

    if (rasterType == 1 || rasterType == 5)
        return 2;

    if (isDeltaRasterType (rasterType))
        return 0;

    // Indexed by the dynamics type itself, so the entries must stay in the order of those
    // constants. A type outside them leaves the mode at 1, which still shows the panel.
    static constexpr int byDynamics[] { 2, 0, 4, 0, 4, 0 };
    return dynamicsType >= LOUDNESS_DYNAMICS_SOURCE_TARGET && dynamicsType <= LOUDNESS_DYNAMICS_SOFT_LIMIT ? byDynamics[dynamicsType] : 1;
}

int getTargetLayout (int mode) noexcept
{
    return mode == 1 ? 0 : mode;
}

int getOutputLayout (int mode, int rasterType, int dynamicsType) noexcept
{
    if (mode != 1)
        return mode;

    if (rasterType == 1 || rasterType == 5)
        return 2;

    if (isDeltaRasterType (rasterType))
        return 4;

    static constexpr int byDynamics[] { 4, 3, 0, 3, 0, 3 };
    return dynamicsType >= LOUDNESS_DYNAMICS_SOURCE_TARGET && dynamicsType <= LOUDNESS_DYNAMICS_SOFT_LIMIT ? byDynamics[dynamicsType] : 1;
}

Modes resolveModes (int sourceMode, int targetMode, int outputMode, int rasterType, int dynamicsType) noexcept
{
    Modes m;
    m.mode[0] = getSourceLayout (sourceMode, rasterType, dynamicsType);
    m.mode[2] = getTargetLayout (targetMode);
    m.mode[3] = getOutputLayout (outputMode, rasterType, dynamicsType);
    return m;
}

bool Modes::exists (int panel) const noexcept
{
    switch (panel)
    {
        case 0: return mode[0] != 0;
        case 2: return mode[2] >= 2;
        case 3: return mode[3] != 0;
        default: return false;
    }
}

int Modes::countPanels (bool excludeSource) const noexcept
{
    const auto n = (exists (0) ? 1 : 0) + (exists (2) ? 1 : 0) + (exists (3) ? 1 : 0);
    return excludeSource && exists (0) ? juce::jmax (0, n - 1) : n;
}

// Hidden panels take no column: with the source hidden, target and output get slots 0 and 1.
int Modes::getPanelSlot (int panel) const noexcept
{
    if (! exists (panel))
        return -1;

    switch (panel)
    {
        case 0: return 0;
        case 2: return exists (0) ? 1 : 0;
        case 3: return (exists (0) ? 1 : 0) + (exists (2) ? 1 : 0);
        default: return -1;
    }
}

// An output in mode 3 wins over a source in mode 4, which wins over an output in another mode. The
// result is 3 even when no panel exists, so it does not prove that one is visible.
int Modes::getPrimaryPanel() const noexcept
{
    if (mode[3] == 3 && exists (3))
        return 3;
    if (mode[0] == 4)
        return 0;
    if (exists (3))
        return 3;
    if (exists (0))
        return 0;
    if (mode[2] >= 2)
        return 2;
    return 3;
}

// For the output panel, mode 3 gives the source (0) and mode 4 the target (2); other modes have no
// layer beneath and give -1.
int getUnderlayPanel (int panel, int mode) noexcept
{
    // Y is the first of the other two panels in the order source, target, output; Z the second.
    const int others[4][2] { { 2, 3 }, { 0, 2 }, { 0, 3 }, { 0, 2 } };
    if (panel < 0 || panel > 3 || (mode != 3 && mode != 4))
        return -1;
    return others[panel][mode == 3 ? 0 : 1];
}

Strips placeStrips (juce::Rectangle<float> plot, bool transferWanted, bool detectorEQWanted) noexcept
{
    Strips s;
    s.rest = plot;
    const auto wanted = (transferWanted ? 1 : 0) + (detectorEQWanted ? 1 : 0);
    const auto fit = plot.getWidth() > 0.0f ? static_cast<int> (std::floor (plot.getWidth() / stripWidth)) : 0;

    if (wanted == 0 || fit == 0)
        return s;

    const auto takeTransfer = transferWanted;
    // When only one strip fits, the transfer strip wins. A plot 200 px wide with both wanted keeps
    // 50 px for the panels and leaves the detector EQ rectangle empty.
    const auto takeEQ = detectorEQWanted && (wanted == 1 || fit >= 2);

    if (takeTransfer)
        s.transfer = s.rest.removeFromRight (stripWidth);

    if (takeEQ)
        s.detectorEQ = s.rest.removeFromLeft (stripWidth);

    return s;
}

juce::Rectangle<float> splitRectangle (juce::Rectangle<float> r, int index, int count, bool alongY) noexcept
{
    if (count < 1 || index < 0 || index >= count)
        return {};

    const auto n = static_cast<float> (count), i = static_cast<float> (index);

    if (alongY)
        return { r.getX(), r.getY() + i * r.getHeight() / n, r.getWidth(), r.getHeight() / n };

    return { r.getX() + i * r.getWidth() / n, r.getY(), r.getWidth() / n, r.getHeight() };
}

juce::Rectangle<float> toComponentRect (juce::Rectangle<float> r, float tw, float th, float cw, float ch, bool flip) noexcept
{
    if (! (tw > 0.0f && th > 0.0f))
        return {};

    const auto sx = cw / tw, sy = ch / th;
    // The flip happens in target pixels, before scaling, and subtracts the height because the
    // origin corner changes too: in a target 100 high, y 10 with height 20 becomes 70.
    const auto y = flip ? th - r.getY() - r.getHeight() : r.getY();
    return { r.getX() * sx, y * sy, r.getWidth() * sx, r.getHeight() * sy };
}

juce::Rectangle<float> toTargetRect (juce::Rectangle<float> r, float tw, float th, float cw, float ch) noexcept
{
    if (! (cw > 0.0f && ch > 0.0f))
        return {};

    const auto sx = tw / cw, sy = th / ch;
    // Undoes toComponentRect with flip set: at half scale, y 35 with height 10 returns to 100 - 70
    // - 20 = 10.
    return { r.getX() * sx, th - r.getY() * sy - r.getHeight() * sy, r.getWidth() * sx, r.getHeight() * sy };
}

LoudnessValueRange withMargin (LoudnessValueRange r) noexcept
{
    const auto m = (r.high - r.low) * 0.1f;
    return { r.low - m, juce::jmax (r.high + m, r.low - m) };
}

LoudnessValueRange widenMeasuredRange (LoudnessValueRange r) noexcept
{
    if (! std::isfinite (r.low) || ! std::isfinite (r.high))
        return r;

    const auto span = r.high - r.low;
    // {-20, -19} has a span of 1, so each side grows by 1 to {-21, -18}; a span of exactly 3
    // already takes the 10 % branch and becomes 3.6.
    const auto grow = span < 3.0f ? (3.0f - span) * 0.5f : span * 0.1f;
    return { r.low - grow, r.high + grow };
}

float normalise (float v, LoudnessValueRange r, float fallback) noexcept
{
    const auto span = r.high - r.low;

    if (! (span > 0.0f) || ! std::isfinite (span) || ! std::isfinite (v))
        return fallback;

    // Not limited to 0..1: in {-40, 0}, -20 gives 0.5 and 4 gives 1.1.
    return (v - r.low) / span;
}

juce::Rectangle<float> intersectRectangles (juce::Rectangle<float> a, juce::Rectangle<float> b) noexcept
{
    const auto left = juce::jmax (a.getX(), b.getX()), right = juce::jmin (a.getRight(), b.getRight());
    const auto top = juce::jmax (a.getY(), b.getY()), bottom = juce::jmin (a.getBottom(), b.getBottom());

    // Rectangles that only touch along an edge count as not overlapping.
    if (! (right > left && bottom > top))
        return {};

    return { left, top, right - left, bottom - top };
}
} // namespace LoudnessPanelLayout
