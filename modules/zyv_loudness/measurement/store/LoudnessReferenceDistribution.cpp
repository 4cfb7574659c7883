/*
 * Turns the source levels of an analysed timeline into a sorted 0..1 curve per loudness kind, then
 * uses that curve to map a position into a range or a value back to a fraction. Collecting starts
 * by wiping everything, the source names included, so the file has to be named afterwards. The
 * sorted raw levels stay beside the normalised ones, which lets new percentiles be applied later
 * without the timeline. Queries share one test of kind, flag and non-empty curve, and the two
 * mapping calls fall back to a plain linear answer when it fails.
 */
#include "zyv_loudness/measurement/store/LoudnessReferenceDistribution.h"

#include "zyv_loudness/measurement/meters/LoudnessWindowType.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
// Lives as long as the program, because getValues and getDistribution return it by reference for a
// kind out of range.
const std::vector<float> noValues;
} // namespace

LoudnessReferenceDistribution::LoudnessReferenceDistribution()
{
    clear();
    scratch.clear();
}

LoudnessReferenceDistribution::~LoudnessReferenceDistribution() = default;

void LoudnessReferenceDistribution::clear()
{
    for (auto& v : values)
        v.clear();

    for (auto& d : distributions)
        d.clear();

    // With the flags at 0, getLevels refuses before it could hand out the placeholder levels set
    // below.
    valid.fill (0);
    lowLevels.fill (-70.0f);
    highLevels.fill (0.0f);
    path.clear();
    name.clear();
}

void LoudnessReferenceDistribution::copyFrom (const LoudnessReferenceDistribution& other)
{
    if (&other == this)
        return;

    values = other.values;
    distributions = other.distributions;
    valid = other.valid;
    lowLevels = other.lowLevels;
    highLevels = other.highLevels;
    path = other.path;
    name = other.name;
    scratch.clear();
}

// Expects a different object, since the vectors of other are cleared after each move. Path and
// name are swapped, so other ends up with the former ones of this object. It also keeps its flags,
// but hasDistribution still answers false for it because the curves are empty.
void LoudnessReferenceDistribution::moveFrom (LoudnessReferenceDistribution& other)
{
    for (int k = 0; k < numKinds; ++k)
    {
        values[static_cast<std::size_t> (k)] = std::move (other.values[static_cast<std::size_t> (k)]);
        distributions[static_cast<std::size_t> (k)] = std::move (other.distributions[static_cast<std::size_t> (k)]);
        other.values[static_cast<std::size_t> (k)].clear();
        other.distributions[static_cast<std::size_t> (k)].clear();
    }

    valid = other.valid;
    lowLevels = other.lowLevels;
    highLevels = other.highLevels;
    path.swapWith (other.path);
    name.swapWith (other.name);
    scratch.clear();
}

//==============================================================================
float LoudnessReferenceDistribution::percentile (const std::vector<float>& sortedValues, float x) noexcept
{
    const auto n = sortedValues.size();

    if (n == 0)
        return 0.5f;

    if (n == 1)
        return sortedValues.front();

    // NaN reads as 0, so the index below is always valid.
    const auto r = static_cast<float> (n - 1) * (x > 0.0f ? std::min (x, 1.0f) : 0.0f);
    // Five values and x = 0.3 give r = 1.2, so i = 1, next = 2 and the result lies a fifth of the
    // way from the second value to the third. At x = 1 both indices are the last one and nothing
    // is added.
    const auto i = std::min (static_cast<std::size_t> (r), n - 1);
    const auto next = std::min (i + 1, n - 1);
    return sortedValues[i] + (sortedValues[next] - sortedValues[i]) * (r - static_cast<float> (i));
}

// out is emptied before the values are read, so it must not be the same vector as sortedValues.
bool LoudnessReferenceDistribution::buildRangeDistribution (const std::vector<float>& sortedValues, float& low, float& high,
                                                            std::vector<float>& out, float lowerPercentile, float upperPercentile)
{
    out.clear();

    if (sortedValues.empty())
        return false;

    // Percentiles given in descending order are exchanged rather than refused.
    const auto a = std::clamp (lowerPercentile, 0.0f, 1.0f);
    const auto b = std::clamp (upperPercentile, 0.0f, 1.0f);
    const auto lower = std::min (a, b);
    const auto upper = std::max (a, b);

    low = percentile (sortedValues, lower);
    high = percentile (sortedValues, upper);

    if (! std::isfinite (low) || ! std::isfinite (high) || high < low)
        return false;

    const auto last = static_cast<float> (sortedValues.size() - 1);
    // Levels -40, -30, -20, -10, 0 with percentiles 0.1 and 0.95 give low -36 and high -2, and the
    // positions 0.4 and 3.8 become the indices 0 and 3. The -40 lies below low and is clamped to
    // 0; the -30 becomes 6 / 34, about 0.18.
    const auto first = static_cast<std::size_t> (std::clamp (std::floor (last * lower), 0.0f, last));
    const auto end = static_cast<std::size_t> (std::clamp (std::trunc (last * upper), 0.0f, last));
    const auto width = high - low;

    // A range no wider than 1e-6 would divide by almost nothing, so its levels all become the
    // middle, 0.5.
    for (auto i = first; i <= end; ++i)
        out.push_back (width <= 1.0e-6f ? 0.5f : std::clamp ((sortedValues[i] - low) / width, 0.0f, 1.0f));

    std::sort (out.begin(), out.end());
    return ! out.empty();
}

bool LoudnessReferenceDistribution::rebuild (bool all, int kind, float lowerPercentile, float upperPercentile)
{
    auto result = true;

    const auto rebuildKind = [&] (int k)
    {
        const auto i = static_cast<std::size_t> (k);

        // Missing levels count as a failure only when all kinds were asked for. A single kind
        // without levels leaves the result true, as does a kind out of range.
        if (values[i].empty())
        {
            if (all)
                result = false;

            return;
        }

        float low = 0.0f, high = 0.0f;

        // Building into scratch and local levels leaves the kind's former distribution in place
        // when this fails.
        if (! buildRangeDistribution (values[i], low, high, scratch, lowerPercentile, upperPercentile))
        {
            result = false;
            return;
        }

        lowLevels[i] = low;
        highLevels[i] = high;
        std::swap (scratch, distributions[i]);
        scratch.clear();
        valid[i] = 1;
    };

    if (all)
    {
        for (const auto k : loudnessAnalysisOrder)
            rebuildKind (k);
    }
    else if (isKind (kind))
    {
        rebuildKind (kind);
    }

    return result;
}

//==============================================================================
bool LoudnessReferenceDistribution::collectFromTimeline (const LoudnessParams& parameters, const LoudnessTimeline& timeline)
{
    clear();

    // The parameters are percentages: 10 becomes 0.1.
    const auto lower = parameters.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE) / 100.0f;
    const auto upper = parameters.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE) / 100.0f;

    const auto collectKind = [&] (int kind)
    {
        const auto channels = timeline.getChannelCount (kind);

        if (timeline.getBlockCount() <= 0 || channels <= 0)
            return false;

        auto& kindValues = values[static_cast<std::size_t> (kind)];

        for (int b = 0; b < timeline.getBlockCount(); ++b)
            for (int c = 0; c < channels; ++c)
            {
                const auto v = timeline.getSlotChecked (b, kind, c)[MEASUREMENT_TYPE_SOURCE];

                // Cells never written read minus infinity and are dropped here. A NaN has to go as
                // well, since it has no place in the order that the sort needs.
                if (std::isfinite (v))
                    kindValues.push_back (v);
            }

        std::sort (kindValues.begin(), kindValues.end());

        if (kindValues.empty())
            return false;

        const auto i = static_cast<std::size_t> (kind);

        if (! buildRangeDistribution (kindValues, lowLevels[i], highLevels[i], distributions[i], lower, upper))
            return false;

        valid[i] = 1;
        return true;
    };

    if (! parameters.getAnalyzeAll())
        return collectKind (parameters.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));

    // The first kind that fails ends the walk: those collected before it stay usable, those after
    // it stay empty.
    for (const auto k : loudnessAnalysisOrder)
        if (! collectKind (k))
            return false;

    return true;
}

void LoudnessReferenceDistribution::setSource (const juce::File& file)
{
    path = file.getFullPathName();
    name = file.getFileName();
}

//==============================================================================
bool LoudnessReferenceDistribution::hasDistribution (int kind, int current) const noexcept
{
    const auto k = resolveKind (kind, current);
    return isKind (k) && valid[static_cast<std::size_t> (k)] != 0 && ! distributions[static_cast<std::size_t> (k)].empty();
}

bool LoudnessReferenceDistribution::hasDistributions (bool all, int kind) const noexcept
{
    // The kind is passed as its own current, so 13 resolves to 13 and answers false.
    if (! all)
        return hasDistribution (kind, kind);

    for (int k = 0; k < numKinds; ++k)
        if (! hasDistribution (k, k))
            return false;

    return true;
}

bool LoudnessReferenceDistribution::getLevels (int kind, int current, float& low, float& high) const noexcept
{
    if (! hasDistribution (kind, current))
        return false;

    const auto k = static_cast<std::size_t> (resolveKind (kind, current));
    low = lowLevels[k];
    high = highLevels[k];
    // low and high are already written at this point, even if this last test answers false.
    return std::isfinite (low) && std::isfinite (high) && high >= low;
}

// With the distribution 0, 0.25, 1 and the range -30 to -10, p = 0.5 gives 0.25 and so -25;
// without a distribution it gives -20.
float LoudnessReferenceDistribution::mapToRange (int kind, int current, float p, float lo, float hi) const noexcept
{
    if (hasDistribution (kind, current))
        return lo + (hi - lo) * percentile (distributions[static_cast<std::size_t> (resolveKind (kind, current))], p);

    return lo + (hi - lo) * std::clamp (p, 0.0f, 1.0f);
}

float LoudnessReferenceDistribution::cumulativeFraction (int kind, int current, float x) const noexcept
{
    x = x > 0.0f ? std::min (x, 1.0f) : 0.0f;

    if (! hasDistribution (kind, current))
        return x;

    const auto& d = distributions[static_cast<std::size_t> (resolveKind (kind, current))];
    // Counts the values strictly below x: for 0, 0.25, 1 and x = 0.25 that is one of three. The
    // size is not zero here, because hasDistribution refuses an empty curve.
    const auto below = std::lower_bound (d.begin(), d.end(), x) - d.begin();
    return static_cast<float> (below) / static_cast<float> (d.size());
}

const std::vector<float>& LoudnessReferenceDistribution::getValues (int kind) const noexcept
{
    // Kind 13 is not resolved here and gets the empty vector.
    return isKind (kind) ? values[static_cast<std::size_t> (kind)] : noValues;
}

const std::vector<float>& LoudnessReferenceDistribution::getDistribution (int kind) const noexcept
{
    return isKind (kind) ? distributions[static_cast<std::size_t> (kind)] : noValues;
}
