/*
 * Reduces a window of timeline blocks, reaching forward or backward from a position, to a pair of
 * levels by the chosen mode. Both entry points build a reader, let aggregate pick the reduction
 * and pass its pair through combine. evaluate returns the pair and limits look-back after a reset,
 * while evaluateClamped reduces source and target values separately and maps them to one target
 * level. Both write their arguments and the sort buffer to members, so one object must not run two
 * evaluations at the same time.
 */
#include "zyv_loudness/measurement/store/LoudnessLookaheadWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Both ends are included, so from must not exceed to; otherwise the divisor could become zero.
float meanOf (const std::vector<float>& sorted, int from, int to) noexcept
{
    double sum = 0.0;

    for (int i = from; i <= to; ++i)
        sum += sorted[static_cast<std::size_t> (i)];

    return static_cast<float> (sum / (to - from + 1));
}

// Mean of the sorted values between two fractions of their index range.
float percentileMean (const std::vector<float>& sorted, float lowFraction, float highFraction) noexcept
{
    const auto n = static_cast<int> (sorted.size());
    const auto m = static_cast<float> (n - 1);
    auto lo = std::clamp (static_cast<int> (std::round (lowFraction * m)), 0, n - 1);
    auto hi = std::clamp (static_cast<int> (std::round (highFraction * m)), 0, n - 1);

    if (lo > hi)
        std::swap (lo, hi);

    return meanOf (sorted, lo, hi);
}

// Skips non-finite blocks, since a single silent one at minus infinity would pull the whole mean
// down to it. A window without finite values gives minus infinity.
float average (int count, int step, const LoudnessTimelineWindowReader& reader, bool clamped) noexcept
{
    double sum = 0.0;
    int n = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto v = reader.read (step * i, clamped);

        if (std::isfinite (v))
        {
            sum += v;
            ++n;
        }
    }

    return n > 0 ? static_cast<float> (sum / n) : minusInfinity;
}

float peak (int count, int step, const LoudnessTimelineWindowReader& reader, bool clamped) noexcept
{
    auto highest = minusInfinity;

    for (int i = 0; i < count; ++i)
        highest = std::max (highest, reader.read (step * i, clamped)); // a NaN never wins

    return highest;
}

float floorOf (int count, int step, const LoudnessTimelineWindowReader& reader, bool clamped) noexcept
{
    auto floor = std::numeric_limits<float>::infinity();

    // A NaN never wins here either, but a silent block does: one value of minus infinity makes the
    // whole floor minus infinity.
    for (int i = 0; i < count; ++i)
        floor = std::min (floor, reader.read (step * i, clamped));

    // Plus infinity means that no block supplied a lower value, which is reported as silence like
    // in the other reductions.
    return std::isinf (floor) && floor > 0.0f ? minusInfinity : floor;
}

float weightedAverage (int length, int count, int step, const LoudnessTimelineWindowReader& reader, bool clamped) noexcept
{
    double sum = 0.0, weights = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const auto v = reader.read (step * i, clamped);

        if (! std::isfinite (v))
            continue;

        // The newest block weighs count, the oldest 1.
        const auto weight = static_cast<double> (length >= 0 ? i + 1 : count - i);
        sum += weight * v;
        weights += weight;
    }

    return weights > 0.0 ? static_cast<float> (sum / weights) : minusInfinity;
}

// Fits a least-squares line through the finite blocks, with the signed block offset as x, and
// evaluates it at x = length, the far end of the window. Skipped blocks leave gaps in x, so the
// remaining points keep their true spacing.
float trend (int length, int count, int step, const LoudnessTimelineWindowReader& reader, bool clamped) noexcept
{
    double n = 0.0, sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
    auto lowest = std::numeric_limits<double>::infinity();
    auto highest = -lowest;

    for (int i = 0; i < count; ++i)
    {
        const auto v = reader.read (step * i, clamped);

        if (! std::isfinite (v))
            continue;

        const auto x = static_cast<double> (step * i);
        const auto y = static_cast<double> (v);
        n += 1.0;
        sx += x;
        sxx += x * x;
        sy += y;
        sxy += x * y;
        lowest = std::min (lowest, y);
        highest = std::max (highest, y);
    }

    if (n == 0.0)
        return minusInfinity;

    // One point has no slope, so its own value is the result.
    if (n == 1.0)
        return static_cast<float> (sy);

    const auto d = n * sxx - sx * sx;

    // Guards the division below: a spread of practically zero in x leaves the slope undefined, and
    // the mean is used instead.
    if (std::abs (d) < 1e-12)
        return static_cast<float> (sy / n);

    const auto slope = (n * sxy - sx * sy) / d;
    const auto intercept = (sy - sx * slope) / n;
    // For length 2 with -20, -18 and a silent block, the slope is 2 and the intercept -20, so the
    // line predicts -16; the clamp then brings it back to -18, the highest measured value.
    auto prediction = intercept + length * slope;

    // A line through a short window can shoot far past what was measured.
    if (std::isfinite (lowest) && std::isfinite (highest))
        prediction = std::clamp (prediction, lowest, highest);

    return static_cast<float> (prediction);
}
} // namespace

void LoudnessLookaheadWindow::aggregate (int mode, int length, const LoudnessTimelineWindowReader& reader, bool clamped,
                                         std::vector<float>& scratch, float& first, float& second)
{
    // The block at offset 0 always belongs to the window: length -3 reads the four offsets 0, -1,
    // -2 and -3, and length 0 reads just one block.
    const auto count = std::abs (length) + 1;
    const auto step = length >= 0 ? 1 : -1;

    switch (mode)
    {
        case LOUDNESS_LOOKAHEAD_OFFSET:
            first = second = reader.read (length, clamped);
            return;

        case LOUDNESS_LOOKAHEAD_AVERAGE:
            first = second = average (count, step, reader, clamped);
            return;

        case LOUDNESS_LOOKAHEAD_PEAK:
            // Peak and floor modes deliver the window's extreme and the current block separately;
            // combine merges them later.
            first = peak (count, step, reader, clamped);
            second = reader.read (0, clamped);
            return;

        case LOUDNESS_LOOKAHEAD_FLOOR:
            first = reader.read (0, clamped);
            second = floorOf (count, step, reader, clamped);
            return;

        case LOUDNESS_LOOKAHEAD_PERCENTILE:
            // Both percentile calls share this one collected window and depend on its ascending
            // order.
            if (! reader.collectTimelineWindow (scratch, count, step, clamped))
            {
                first = second = minusInfinity;
                return;
            }

            first = percentileMean (scratch, 0.8f, 0.95f);
            second = percentileMean (scratch, 0.05f, 0.2f);
            return;

        case LOUDNESS_LOOKAHEAD_TRIMMED_MEAN:
        {
            if (! reader.collectTimelineWindow (scratch, count, step, clamped))
            {
                first = second = minusInfinity;
                return;
            }

            const auto n = static_cast<int> (scratch.size());
            // Drops a tenth of the values at each end: 25 values give k = 2 and average indices 2
            // to 22. Fewer than ten values are averaged untrimmed.
            const auto k = std::min (n / 10, (n - 1) / 2);
            first = second = meanOf (scratch, k, n - 1 - k);
            return;
        }

        case LOUDNESS_LOOKAHEAD_WEIGHTED_AVERAGE:
            first = second = weightedAverage (length, count, step, reader, clamped);
            return;

        case LOUDNESS_LOOKAHEAD_TREND:
            first = second = trend (length, count, step, reader, clamped);
            return;

        case LOUDNESS_LOOKAHEAD_OFF:
        default:
            first = second = reader.read (0, clamped);
            return;
    }
}

// Only peak and floor modes are merged to one value given twice. The others pass through
// unchanged, so percentile mode keeps its upper mean first and its lower mean second.
std::pair<float, float> LoudnessLookaheadWindow::combine (int mode, float first, float second) noexcept
{
    if (mode == LOUDNESS_LOOKAHEAD_PEAK)
    {
        const auto v = std::max (first, second);
        return { v, v };
    }

    if (mode == LOUDNESS_LOOKAHEAD_FLOOR)
    {
        const auto v = std::min (first, second);
        return { v, v };
    }

    return { first, second };
}

std::pair<float, float> LoudnessLookaheadWindow::evaluate (LoudnessTimeline& ring, int ringPosition, std::int64_t blocksWritten,
                                                           int blocksInRing, int typeToRead, int channelToRead,
                                                           int windowLength, int mode, bool normalSeries)
{
    auto first = minusInfinity;
    auto second = minusInfinity;

    type = typeToRead;
    channel = channelToRead;
    position = ringPosition;
    blocksSeen = blocksWritten;
    ringLength = blocksInRing;
    length = windowLength;
    results[0] = &first;
    results[1] = &second;
    targetResults[0] = targetResults[1] = nullptr;

    // Right after a reset a look-back window repeats the oldest written block
    // rather than reading blocks from before the reset.
    const auto boundOn = length < 0 && blocksSeen < -std::int64_t (length);
    const auto bound = static_cast<int> (position - (boundOn ? blocksSeen : 0));

    const LoudnessTimelineWindowReader reader (ring, type, channel, position, ringLength,
                                               normalSeries ? MEASUREMENT_TYPE_NORMAL : MEASUREMENT_TYPE_SOURCE, boundOn, bound);
    aggregate (mode, length, reader, false, scratch, *results[0], *results[1]);

    return combine (mode, first, second);
}

float LoudnessLookaheadWindow::evaluateClamped (LoudnessTimeline& timeline, int channelToRead, int typeToRead, int block,
                                                int windowLength, int mode, const RangeMapping& mapping, float holdGain, float* level)
{
    type = typeToRead;
    channel = channelToRead;
    position = block;
    blocksSeen = block;
    ringLength = timeline.getBlockCount();
    length = windowLength;

    const LoudnessTimelineWindowReader reader (timeline, type, channel, position, ringLength, MEASUREMENT_TYPE_SOURCE, false, 0);

    // Left uninitialised because every branch of aggregate sets both outputs; a new mode has to do
    // the same.
    float levelFirst, levelSecond, targetFirst, targetSecond;
    aggregate (mode, length, reader, true, scratch, levelFirst, levelSecond);
    // Reuses scratch, which is fine because the first pass has already been reduced to two
    // numbers.
    aggregate (mode, length, reader.withComponent (MEASUREMENT_TYPE_TARGET), true, scratch, targetFirst, targetSecond);

    // Only the first of the pair counts here, so percentile mode works with the mean of its upper
    // band.
    const auto measured = combine (mode, levelFirst, levelSecond).first;
    const auto target = combine (mode, targetFirst, targetSecond).first;

    if (level != nullptr)
        *level = measured;

    // Above the source range the excess is kept one to one: with sourceMax -10 and targetMax -14,
    // a level of -7 gives -11.
    if (measured > mapping.sourceMax)
        return mapping.targetMax + (measured - mapping.sourceMax);

    if (measured >= mapping.sourceMin)
        return target;

    // Below the source range, type 1 applies the held gain, type 2 leaves the level unchanged and
    // type 3 caps it at -70, so -60 becomes -70 while -80 stays. The default keeps the distance to
    // the lower edge: sourceMin -50, targetMin -40 and a level of -55 give -45.
    switch (mapping.lowLevelType)
    {
        case 1:  return measured + holdGain;
        case 2:  return measured;
        case 3:  return measured < -70.0f ? measured : -70.0f;
        default: return mapping.targetMin - (mapping.sourceMin - measured);
    }
}
