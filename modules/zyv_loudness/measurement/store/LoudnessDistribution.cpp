/*
 * Turns a block's percentile or source level into a target level, and predicts target histograms
 * from source histograms with the same distribution settings. Both paths read the parameter table
 * on each call, and the skew-normal curve is rebuilt lazily when density or quantile finds a
 * changed skew. Positions on the curves run from -1 to 1, while the curves themselves live on 0 to
 * 1. The histogram path writes the bins below, inside and above the target range in turn, then
 * stores the sum of what it wrote as the total.
 */
#include "zyv_loudness/measurement/store/LoudnessDistribution.h"

#include "zyv_loudness/measurement/meters/LoudnessWindowType.h"
#include "zyv_loudness/measurement/store/LoudnessHistograms.h"
#include "zyv_loudness/measurement/store/LoudnessRangeLearning.h"
#include "zyv_loudness/measurement/store/LoudnessReferenceDistribution.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <boost/math/distributions/skew_normal.hpp>
#include <boost/math/distributions/uniform.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The curves are evaluated on worker and audio threads: report bad input as a value, never throw.
using Quiet = boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::pole_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::denorm_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::rounding_error<boost::math::policies::ignore_error>,
                                            boost::math::policies::indeterminate_result_error<boost::math::policies::ignore_error>>;

using SkewNormal = boost::math::skew_normal_distribution<float, Quiet>;
using Uniform = boost::math::uniform_distribution<float, Quiet>;

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

float clampUnit (float x) noexcept
{
    return std::clamp (x, 0.0f, 1.0f);
}

// The automatic kind stands for whichever kind the parameter table currently selects; other kinds
// pass through.
int resolveKind (const LoudnessParams& params, int kind) noexcept
{
    return kind == LOUDNESS_TYPE_AUTO ? params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) : kind;
}

float rangeBound (const LoudnessParams& params, int kind, bool target, bool maximum) noexcept
{
    return params.getFloat (LoudnessRangeLearning::getRangeParamIndex (resolveKind (params, kind), target, maximum));
}
} // namespace

// Neither pointer is owned, and no curve is built here: the first density or quantile call does
// that.
LoudnessDistribution::LoudnessDistribution (const LoudnessParams* table, LoudnessReferenceDistribution* referenceDistribution)
    : params (table), reference (referenceDistribution)
{
}

LoudnessDistribution::~LoudnessDistribution() = default;

//==============================================================================
float LoudnessDistribution::sanitizeShape (float x) const noexcept
{
    // NaN has to go first, because std::clamp would pass it through unchanged. Infinities need no
    // such test, as the clamps bring them to a limit.
    if (std::isnan (x))
        return 0.0f;

    if (const auto* engine = params)
    {
        float minimum = 0.0f, maximum = 0.0f, interval = 0.0f;

        if (engine->getFloatRange (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, minimum, maximum, interval))
            x = std::clamp (x, minimum, maximum);
    }

    return std::clamp (x, -maximumShape, maximumShape);
}

void LoudnessDistribution::setShape (float x) noexcept
{
    // A preset may carry any float here; the curve is built for the value brought into range.
    const auto safe = sanitizeShape (x);
    const SkewNormal curve (location, scale, safe);

    // The masses below 0 and 1 are kept because the curve has tails outside the unit interval. At
    // shape 0, with location and scale 0.5, they are about 0.159 and 0.841, so the normaliser is
    // about 0.683.
    shape = safe;
    massBelow0 = boost::math::cdf (curve, 0.0f);
    massBelow1 = boost::math::cdf (curve, 1.0f);
    normaliser = massBelow1 - massBelow0;
    // Remembers the raw skew, not the clamped one; otherwise an out-of-range skew would never
    // match in updateShape and the curve would be rebuilt on each evaluation.
    appliedSkew = x;
}

void LoudnessDistribution::updateShape (float x) noexcept
{
    if (! (x == appliedSkew))
        setShape (x);
}

// Runs at the start of density and quantile, so a shape set directly through setShape lasts only
// until the next evaluation if it differs from the parameter's skew.
void LoudnessDistribution::updateFromEngine() noexcept
{
    const auto* engine = params;
    updateShape (engine != nullptr ? engine->getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW) : 0.0f);
}

float LoudnessDistribution::density (int type, float v) noexcept
{
    updateFromEngine();
    const auto c = (v + 1.0f) * 0.5f;

    if (type == LOUDNESS_DISTRIBUTION_NORMAL)
    {
        // Written as negations so that a NaN position or normaliser gives 0 as well, and a zero
        // mass is never divided by.
        if (! (c >= 0.0f && c <= 1.0f) || ! (normaliser > 0.0f))
            return 0.0f;

        // Dividing by the mass inside the interval makes the cut-off curve integrate to 1. At
        // shape 0 the middle, v = 0, gives about 0.798 / 0.683 = 1.17.
        return boost::math::pdf (SkewNormal (location, scale, shape), c) / normaliser;
    }

    if (type == LOUDNESS_DISTRIBUTION_REFERENCE)
        return 1.0f;

    return c >= lower && c <= upper ? boost::math::pdf (Uniform (lower, upper), c) : 0.0f;
}

float LoudnessDistribution::quantile (int type, float p) noexcept
{
    updateFromEngine();

    switch (type)
    {
        case LOUDNESS_DISTRIBUTION_UNIFORM:
        case LOUDNESS_DISTRIBUTION_SOURCE:
        {
            // A source distribution shares this straight line here; its real mapping from levels
            // is in mapToTargetLevelInRanges. A percentile of 0.25 gives -0.5.
            const auto q = boost::math::quantile (Uniform (lower, upper), std::clamp (p, 1.0e-6f, 0.999999f));
            return 2.0f * q - 1.0f;
        }

        case LOUDNESS_DISTRIBUTION_NORMAL:
        {
            // Stretches p over the mass inside the interval, so p = 0 lands on position -1 and p =
            // 1 on +1. The clamp keeps the solver away from 0 and 1, where the skew-normal
            // quantile is unbounded.
            const auto e = std::clamp (massBelow0 + (massBelow1 - massBelow0) * p, 1.0e-6f, 0.999999f);
            const auto q = boost::math::quantile (SkewNormal (location, scale, shape), e);

            // A root the solver could not bracket comes back as NaN: the middle is the safe answer.
            return std::isfinite (q) ? 2.0f * q - 1.0f : 0.0f;
        }

        case LOUDNESS_DISTRIBUTION_REFERENCE:
            return p < 0.0f ? -1.0f : (p > 1.0f ? 1.0f : 2.0f * p - 1.0f);

        default:
            return 2.0f * p - 1.0f;
    }
}

// Scales the position around the centre of the range: with lo -30, hi -20 and a uniform p of 0.25,
// the result is -25 + 5 * -0.5 = -27.5.
float LoudnessDistribution::mapToRange (int type, float p, float lo, float hi) noexcept
{
    return (lo + hi) * 0.5f + (hi - lo) * 0.5f * quantile (type, p);
}

float LoudnessDistribution::mapToTargetLevel (float sourceLevel, float percentile) noexcept
{
    const auto* engine = params;

    if (! std::isfinite (percentile) || engine == nullptr)
        return minusInfinity;

    const auto kind = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    return mapToTargetLevelInRanges (*this, kind, sourceLevel, percentile, rangeBound (*engine, kind, true, false),
                                     rangeBound (*engine, kind, true, true), rangeBound (*engine, kind, false, false),
                                     rangeBound (*engine, kind, false, true));
}

float mapToTargetLevelInRanges (LoudnessDistribution& distribution, int kind, float sourceLevel, float percentile,
                                float lo, float hi, float sourceMin, float sourceMax) noexcept
{
    const auto* engine = distribution.getParams();
    auto* reference = distribution.getReference();

    // The percentile must be finite even for a source distribution, which replaces it with a value
    // derived from the level further down.
    if (! std::isfinite (percentile) || engine == nullptr)
        return minusInfinity;

    const auto type = engine->getInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE);
    const auto l = hi - lo;
    auto b = percentile;

    if (type == LOUDNESS_DISTRIBUTION_REFERENCE)
        return reference != nullptr ? reference->mapToRange (kind, kind, b, lo, hi) : minusInfinity;

    if (type == LOUDNESS_DISTRIBUTION_SOURCE)
    {
        const auto sourceWidth = sourceMax - sourceMin;

        if (! std::isfinite (sourceLevel) || ! std::isfinite (sourceWidth) || ! std::isfinite (l))
            return minusInfinity;

        // An empty or inverted target range collapses to its lower bound.
        if (l <= 1.0e-6f)
            return lo;

        // A source range without width gives no position to scale, so the middle of the target
        // range is used and the division below is avoided.
        if (sourceWidth <= 1.0e-6f)
            return lo + l * 0.5f;

        // Position of the level within the source range. Level -25 in -40..-20 gives 0.75, which
        // in a target range of -24..-16 becomes -18.
        b = (sourceLevel - sourceMin) / sourceWidth;
    }
    else
    {
        return distribution.mapToRange (type, b, lo, hi);
    }

    // Levels outside the source range stick to the nearest target bound.
    return b < 0.0f ? lo : (b > 1.0f ? hi : lo + b * l);
}

//==============================================================================
void LoudnessDistribution::fillDistributionFromHistograms (LoudnessHistograms& histograms, int channel, int kind)
{
    const auto* engine = params;

    if (engine == nullptr || kind < 0 || kind > 11 || histograms.getBinCount() <= 0)
        return;

    // Linked kinds keep their counts in channel 0, whatever channel was asked for.
    if (LoudnessParams::isChannelLinked (kind))
        channel = 0;

    const auto type = engine->getInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE);
    const auto lowLevelType = engine->getInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3);
    const auto sMin = rangeBound (*engine, kind, false, false);
    const auto sMax = rangeBound (*engine, kind, false, true);
    const auto tMin = rangeBound (*engine, kind, true, false);
    const auto tMax = rangeBound (*engine, kind, true, true);

    const auto bw = histograms.getBinWidth();
    const auto m0 = histograms.getMinimum();
    const auto n = histograms.getBinCount();
    const auto top = histograms.getUpperLimit() - bw;
    // Clamping before the division bounds the index even for an infinite level; truncation then
    // picks the bin that contains the level.
    const auto bin = [&] (float x) { return static_cast<int> ((std::clamp (x, m0, top) - m0) / bw); };
    // Reads outside the histogram count as 0, which lets the shifted copies below and above the
    // target range run past its ends.
    const auto source = [&] (int i) { return i >= 0 && i < n ? histograms.getBinCount (channel, kind, MEASUREMENT_TYPE_SOURCE, i) : 0; };

    const auto m = bin (sMin), M = bin (sMax), o = bin (tMin), u = bin (tMax);
    const auto t = histograms.countBetween (channel, kind, MEASUREMENT_TYPE_SOURCE, m, M);
    const auto T = static_cast<std::int64_t> (std::round (t));
    // Average count for each target bin, later scaled by the density: 600 counts over 60 bins give
    // 10.
    const auto perBin = u > o ? t / static_cast<float> (u - o) : 0.0f;

    std::vector<std::int64_t> cumulative;

    if (histograms.isEnabled (kind, MEASUREMENT_TYPE_SOURCE))
    {
        // Entry i holds the sum of the bins before i, hence one entry more than there are bins:
        // counts 2, 3, 5 become 0, 2, 5, 10.
        cumulative.assign (static_cast<std::size_t> (n) + 1, 0);

        for (int i = 0; i < n; ++i)
            cumulative[static_cast<std::size_t> (i) + 1] = cumulative[static_cast<std::size_t> (i)] + source (i);
    }

    const auto cumulativeAt = [&] (int i) -> std::int64_t
    {
        return cumulative.empty() ? 0 : cumulative[static_cast<std::size_t> (std::clamp (i, 0, n))];
    };

    std::int64_t stored = 0;
    const auto store = [&] (int b, std::int64_t count)
    {
        if (b < 0 || b >= n)
            return;

        const auto c = static_cast<int> (std::clamp<std::int64_t> (count, 0, std::numeric_limits<std::int32_t>::max()));
        histograms.setBinCount (channel, kind, MEASUREMENT_TYPE_TARGET, b, c);
        // Adds the clamped count, so the total matches the bins even where a value was cut to fit.
        stored += c;
    };

    // Below the target range.
    if (lowLevelType == 0)
    {
        // Shifts the source so that its range minimum lands on the target minimum: with m = 30 and
        // o = 40, bin 39 takes source bin 29.
        for (int j = 0; j < std::min (o, n); ++j)
            store (j, source (j - (o - m)));
    }
    else if (lowLevelType >= 1 && lowLevelType <= 3)
    {
        // These types keep nothing below the target range, so no stale counts stay there either.
        for (int j = 0; j < std::min (o, n); ++j)
            store (j, 0);
    }

    // Inside the target range.
    const auto targetWidth = tMax - tMin;
    // Counts already handed out, up to the top edge of the previous bin, for the cumulative
    // branch.
    std::int64_t previous = 0;

    for (int b = std::max (o, 0); b < std::min (u, n); ++b)
    {
        const auto binLow = m0 + static_cast<float> (b) * bw;
        const auto binHigh = m0 + static_cast<float> (b + 1) * bw;

        if (type != LOUDNESS_DISTRIBUTION_REFERENCE && type != LOUDNESS_DISTRIBUTION_SOURCE)
        {
            // Converts the bin's lower edge to a position from -1 to 1. The cast drops fractions,
            // so these bins need not add up to the source count.
            const auto d = density (type, 2.0f * (binLow - tMin) / targetWidth - 1.0f);
            store (b, static_cast<std::int64_t> (d * perBin));
            continue;
        }

        if (T == 0 || targetWidth <= 1.0e-6f || binHigh < tMin || binLow > tMax)
        {
            store (b, 0);
            continue;
        }

        // Position of the bin's upper edge in the target range, capped at 1, since the fraction
        // below is the share of counts up to that edge.
        const auto x = (std::min (binHigh, tMax) - tMin) / targetWidth;
        float fraction = 0.0f;

        if (type == LOUDNESS_DISTRIBUTION_REFERENCE)
        {
            fraction = clampUnit (reference != nullptr ? reference->cumulativeFraction (kind, kind, x) : 0.0f);
        }
        else if (t <= 1.0e-6f)
        {
            fraction = clampUnit (x);
        }
        else if (sMax - sMin <= 1.0e-6f)
        {
            // With all source levels at one point, the whole count goes to the bin whose upper
            // edge first reaches the middle, matching the midpoint that mapToTargetLevelInRanges
            // returns.
            fraction = x < 0.5f ? 0.0f : 1.0f;
        }
        else
        {
            const auto level = sMin + x * (sMax - sMin);

            if (level <= sMin)
                fraction = 0.0f;
            else if (level >= sMax)
                fraction = 1.0f;
            else
            {
                const auto lb = bin (level);
                const auto share = (level - (m0 + static_cast<float> (lb) * bw)) / bw;
                // Whole source bins from m up to lb, plus a linear share of bin lb. With 40 counts
                // before it, 8 in it, a share of 0.5 and t = 100, the fraction is 0.44.
                const auto below = static_cast<float> (cumulativeAt (lb) - cumulativeAt (m)) + share * static_cast<float> (source (lb));
                fraction = clampUnit (below / t);
            }
        }

        // Rounding the running total rather than each bin stops errors from adding up: T = 10 over
        // four equal bins gives running totals 3, 5, 8, 10 and counts 3, 2, 3, 2. The last bin
        // takes T itself, so rounding loses no remainder.
        const auto target = b == u - 1 ? T : static_cast<std::int64_t> (std::round (fraction * static_cast<float> (T)));
        // Keeps a bin from going negative if the cumulative fraction ever falls.
        store (b, std::max<std::int64_t> (target - previous, 0));
        previous = target;
    }

    // Above the target range.
    for (int j = std::max (u, 0); j < n; ++j)
        store (j, source (j - (u - M)));

    histograms.setTotal (channel, kind, MEASUREMENT_TYPE_TARGET, stored);
}

void LoudnessDistribution::fillDistributionsFromHistograms (LoudnessHistograms& histograms, int channel, int kind)
{
    for (const auto k : loudnessAnalysisOrder)
    {
        if ((kind != LoudnessHistograms::allTypes && kind != k) || ! histograms.isEnabled (k, MEASUREMENT_TYPE_SOURCE))
            continue;

        // Linked kinds are filled once, not once for each channel; max turns the "all channels"
        // value -1 into channel 0 for them.
        if (channel >= 0 || LoudnessParams::isChannelLinked (k))
        {
            fillDistributionFromHistograms (histograms, std::max (channel, 0), k);
            continue;
        }

        for (int c = 0; c < histograms.getNumChannels(); ++c)
            fillDistributionFromHistograms (histograms, c, k);
    }
}
