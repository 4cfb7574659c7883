/*
 * Turns a panel's value or frequency range into axis ticks, words each tick, and finds a place for
 * a label box. The tick functions return positions with a major flag, and formatTick takes such a
 * value together with the same scale number; on the note scale it prints only an octave, so it
 * relies on ticks that sit on C notes. placeLabelBox works apart from the ticks: it shifts the
 * anchor by mode and, in one mode, compares alternative places through scoreLabelCandidate and
 * isBetterCandidate. Nothing here keeps state between calls.
 */
#include "zyv_loudness/visualiser/LoudnessAxisLabels.h"

#include <cmath>

namespace LoudnessAxisLabels
{
namespace
{
constexpr int maxTicks = 2000; // a step far below the range's span would otherwise loop for ever

float mel (float f) noexcept { return 2595.0f * std::log10 (1.0f + f / 700.0f); }
// Inverse of mel, so both must keep the same constants; 1000 mel comes back as about 1000 Hz.
float inverseMel (float m) noexcept { return 700.0f * (std::pow (10.0f, m / 2595.0f) - 1.0f); }
} // namespace

// Works in whole step numbers rounded outward, so ticks can lie just outside the range: -31.5 to 0
// with step 6 gives step numbers -6 to 0, hence ticks from -36 to 0.
std::vector<Tick> computeValueTicks (LoudnessValueRange range, float step)
{
    std::vector<Tick> ticks;

    if (! (step > 0.0f) || ! std::isfinite (step) || ! std::isfinite (range.low) || ! std::isfinite (range.high))
        return ticks;

    // In hundredths, in double precision: -30 must stay -30.
    const auto lo = std::floor (static_cast<double> (range.low) * 100.0) / 100.0;
    const auto hi = std::ceil (std::max (lo, static_cast<double> (range.high)) * 100.0) / 100.0;
    const auto first = std::floor (std::min (lo, hi) / step), last = std::ceil (hi / step);

    // Each tick is multiplied out from its index instead of summed, so rounding errors do not
    // build up along the axis.
    for (int i = 0; first + i <= last && i < maxTicks; ++i)
        ticks.push_back ({ static_cast<float> ((first + i) * step), true });

    return ticks;
}

// A at 440 Hz is note 69, and 261.63 Hz comes out as 60. The frequency must be positive and finite
// for the result to fit an int.
int noteNumber (float frequency) noexcept
{
    return static_cast<int> (std::round (12.0f * std::log2 (frequency / 440.0f) + 69.0f));
}

std::vector<Tick> computeFrequencyTicks (float low, float high, int scale)
{
    std::vector<Tick> ticks;

    // The logarithms below need low above 0; a NaN end is turned away here too.
    if (! std::isfinite (low) || ! std::isfinite (high) || ! (high >= low) || ! (low > 0.0f))
        return ticks;

    const auto add = [&ticks] (float f, bool major)
    {
        if (static_cast<int> (ticks.size()) < maxTicks)
            ticks.push_back ({ f, major });
    };

    switch (scale)
    {
        case 1:
        {
            // For 20 to 20000 Hz the decades run from 1 to 4. The range test drops 10 Hz and
            // everything above 20000, and 100, 1000 and 10000 become major; the first decade's own
            // power of ten stays minor.
            const auto d0 = static_cast<int> (std::floor (std::log10 (low))), d1 = static_cast<int> (std::floor (std::log10 (high)));
            for (int d = d0; d <= d1; ++d)
                for (int j = 1; j <= 9; ++j)
                {
                    const auto f = static_cast<float> (j) * std::pow (10.0f, static_cast<float> (d));
                    if (f >= low && f <= high)
                        add (f, j == 1 && d != d0);
                }
            break;
        }
        case 2:
        {
            const auto n0 = static_cast<int> (std::ceil (12.0f * std::log2 (low / 440.0f) + 69.0f));
            const auto n1 = static_cast<int> (std::floor (12.0f * std::log2 (high / 440.0f) + 69.0f));
            for (int n = n0; n <= n1; ++n)
            {
                // Only multiples of 12, the C notes, get a tick. For 20 to 20000 Hz the notes run
                // from 16 to 135, which leaves 24 (32.7 Hz) to 132 (16744 Hz).
                if (n % 12 != 0)
                    continue;
                const auto f = 440.0f * std::pow (2.0f, static_cast<float> (n - 69) / 12.0f);
                if (f >= low && f <= high)
                    add (f, true);
            }
            break;
        }
        case 3:
        {
            // Ticks stand every 250 mel and every second one is major. For 20 to 20000 Hz the
            // index runs from 1 to 15, and index 4, about 1000 Hz, is major.
            const auto i0 = static_cast<int> (std::ceil (mel (low) / 250.0f)), i1 = static_cast<int> (std::floor (mel (high) / 250.0f));
            for (int i = i0; i <= i1; ++i)
            {
                const auto f = inverseMel (250.0f * static_cast<float> (i));
                if (f >= low && f <= high)
                    add (f, i % 2 == 0);
            }
            break;
        }
        default:
            for (float f = 0.0f; f <= high; f += 1000.0f)
                add (f, f > 0.0f && std::fmod (f, 5000.0f) == 0.0f);
            break;
    }

    return ticks;
}

// Column texts are padded toward a common 11 characters: a value of up to seven characters, C4, 12
// kHz and 100 Hz all reach it. Frequencies from 1000 up are rounded to whole kilohertz.
juce::String formatTick (float value, bool values, int scale, bool column)
{
    char text[32] {};

    if (values)
        std::snprintf (text, sizeof (text), column ? " - %7.02f " : " %1.02f ", static_cast<double> (value));
    else if (scale == 2)
    {
        // Note 60 gives 60 / 12 - 1 = 4, so 261.63 Hz reads C4.
        const auto octave = noteNumber (value) / 12 - 1;
        std::snprintf (text, sizeof (text), column ? " - C%-2d     " : " C%d ", octave);
    }
    else if (value >= 1000.0f)
        std::snprintf (text, sizeof (text), column ? " - %2.0f kHz  " : " %2.0f kHz ", static_cast<double> (value / 1000.0f));
    else
        std::snprintf (text, sizeof (text), column ? " - %2.0f Hz  " : " %2.0f Hz ", static_cast<double> (value));

    return text;
}

void scoreLabelCandidate (Candidate& result, const CandidateContext& c, float x, float y)
{
    auto w = c.width, h = c.height;

    if (c.clamp)
    {
        // The position is limited before the size is cut. With bounds from 0 to 100, a box 30 wide
        // at 90 moves to 70, while one 120 wide is pinned to 0 and then cut to 100.
        x = x < c.bounds.getX() ? c.bounds.getX() : std::min (x, c.bounds.getX() + std::max (c.bounds.getWidth() - w, 0.0f));
        y = y < c.bounds.getY() ? c.bounds.getY() : std::min (y, c.bounds.getY() + std::max (c.bounds.getHeight() - h, 0.0f));
        w = std::min (w, c.bounds.getWidth());
        h = std::min (h, c.bounds.getHeight());
    }

    result.rect = { x, y, w, h };
    result.overlaps = false;
    result.overlapArea = 0.0f;

    const auto& o = c.obstacle;
    // Strict comparisons: boxes that merely share an edge do not overlap, and an empty obstacle
    // never does.
    if (w > 0.0f && h > 0.0f && o.getWidth() > 0.0f && o.getHeight() > 0.0f && x < o.getRight() && o.getX() < x + w && y < o.getBottom()
        && o.getY() < y + h)
    {
        result.overlaps = true;
        const auto ox = std::min (x + w, o.getRight()) - std::max (x, o.getX());
        const auto oy = std::min (y + h, o.getBottom()) - std::max (y, o.getY());
        result.overlapArea = ox < 0.0f || oy < 0.0f ? 0.0f : ox * oy;
    }

    // Measured from the clamped rectangle, so a candidate pushed back into the bounds is judged by
    // where it really ends up.
    const auto dx = result.rect.getCentreX() - c.target.getCentreX(), dy = result.rect.getCentreY() - c.target.getCentreY();
    result.distanceSquared = dx * dx + dy * dy;
}

// Equal candidates return false, so the one tried first stays. Between two overlapping ones,
// distance decides only when the areas are equal.
bool isBetterCandidate (const Candidate& c, const Candidate& best) noexcept
{
    if (c.overlaps != best.overlaps)
        return ! c.overlaps;

    if (c.overlaps)
        return c.overlapArea < best.overlapArea || (c.overlapArea == best.overlapArea && c.distanceSquared < best.distanceSquared);

    return c.distanceSquared < best.distanceSquared;
}

juce::Point<float> placeLabelBox (float x, float y, juce::Rectangle<float> area, int mode, float W, float H, float textW, float textH,
                                  float fontH, bool clamp, juce::Rectangle<float> mouseArea)
{
    switch (mode)
    {
        case 0: y += H; break;
        case 1: x -= W / 2 + area.getWidth() / 2; y += H; break;
        case 2: x -= W / 2; y += H; break;
        case 3: x -= W; y -= H; break;
        case 4: y -= H / 2; break;
        case 5: x -= area.getWidth() / 2 + W / 2; y += area.getHeight() / 2 - H / 2; break;
        case 6: x -= W; y += fontH / 2 + 6; break;
        case 8: x -= W / 2 + area.getWidth() / 2; y += 2.5f * H; break;
        case 9: x -= W; break;
        case 10: x -= W / 2; y -= 10; break;
        default: break;
    }

    auto left = std::nearbyint (x);
    // The anchor counts as the bottom of a box textH + 3 high, which is why the modes that place
    // the label below the anchor add H first.
    auto top = std::nearbyint (y - (textH + 3));

    const auto clampInto = [&area, textW, textH] (float& l, float& t)
    {
        // The inner max keeps the upper limit from falling below the lower one when the text is
        // larger than the area; the box then sits at the area's left or top edge.
        l = juce::jlimit (area.getX(), area.getX() + std::max (0.0f, area.getWidth() - (textW + 10)), l);
        t = juce::jlimit (area.getY(), area.getY() + std::max (0.0f, area.getHeight() - (textH + 3)), t);
    };

    if (clamp)
        clampInto (left, top);

    if (mode == 10 && mouseArea.getWidth() > 0.0f && mouseArea.getHeight() > 0.0f)
    {
        const auto grown = mouseArea.expanded (12.0f);
        const auto inside = grown.getIntersection (area);

        if (! inside.isEmpty() && inside.intersects (juce::Rectangle<float> (left, top, W, H)))
        {
            CandidateContext context { W, H, clamp, area, grown, mouseArea };
            // The current place, then right, left, below and above, each 12 px clear of the grown
            // area. A mouse area from x 100 to 120 grows to 88 to 132, so the right-hand place
            // starts at 144.
            const juce::Point<float> places[] { { left, top },
                                                { grown.getRight() + 12.0f, top },
                                                { grown.getX() - 12.0f - W, top },
                                                { left, grown.getBottom() + 12.0f },
                                                { left, grown.getY() - 12.0f - H } };
            Candidate best;

            for (size_t i = 0; i < std::size (places); ++i)
            {
                Candidate c;
                scoreLabelCandidate (c, context, places[i].x, places[i].y);
                // The first candidate is taken unconditionally: a default Candidate has no overlap
                // and zero distance, so nothing could beat it.
                if (i == 0 || isBetterCandidate (c, best))
                    best = c;
            }

            left = best.rect.getX();
            top = best.rect.getY();
        }
    }

    return { left, top };
}
} // namespace LoudnessAxisLabels
