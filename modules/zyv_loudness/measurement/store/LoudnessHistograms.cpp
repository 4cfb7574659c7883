/*
 * Counts loudness levels in fixed-width bins and answers means, spreads and percentiles from those
 * counts. prepare has to run first: it fixes the level range, the bin count and the tree step on
 * which the later conversions and searches rest. Writers turn a level into a bin with levelToBin
 * and reach their histogram through find, while readers go through findForQuery, which sends
 * linked types to channel 0. The enable flags decide which histograms hold bins at all;
 * seriesActive only pauses counting and clearing. Percentile searches descend a histogram's count
 * tree instead of walking its bins.
 */
#include "zyv_loudness/measurement/store/LoudnessHistograms.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float plusInfinity = std::numeric_limits<float>::infinity();
constexpr float minusInfinity = -plusInfinity;

// Types in the order in which whole-set operations walk them.
constexpr int typeOrder[] = { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

// Returned by getHistogram for a disabled or out-of-range request, so that it can hand out a
// reference and its callers need no null check.
const LoudnessPercentileHistogram emptyHistogram;

// NaN fails both comparisons and ends as the lowest int, so a later check for a bin of at least 0
// turns it away. Converting a float outside the int range would be undefined behaviour, hence the
// test before the cast.
int toBinIndex (float position) noexcept
{
    // Truncation toward zero; positions beyond int range cannot be valid bins.
    if (! (position > -2.0e9f && position < 2.0e9f))
        return position > 0.0f ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();

    // A position between -1 and 0 also becomes bin 0, so a caller that must reject levels below
    // the minimum has to test the level, not the bin.
    return static_cast<int> (position);
}
} // namespace

LoudnessHistograms::Flags LoudnessHistograms::allEnabled() noexcept
{
    Flags flags;
    flags.fill (1);
    return flags;
}

LoudnessHistograms::LoudnessHistograms()
{
    seriesActive.fill (1);
    typeEnabled.fill (1);
    seriesEnabled.fill (1);
}

LoudnessHistograms::~LoudnessHistograms() = default;

// The bin layout has to move together with the histograms: counts read with another set's minimum,
// width or tree step would stand for other levels. A data member added to the class needs its line
// here too.
void LoudnessHistograms::swapWith (LoudnessHistograms& other) noexcept
{
    std::swap (owner, other.owner);
    histograms.swap (other.histograms);
    std::swap (binWidth, other.binWidth);
    std::swap (scale, other.scale);
    std::swap (minimum, other.minimum);
    std::swap (upperLimit, other.upperLimit);
    std::swap (firstBin, other.firstBin);
    std::swap (lastBin, other.lastBin);
    std::swap (binCount, other.binCount);
    std::swap (treeStep, other.treeStep);
    std::swap (seriesActive, other.seriesActive);
    std::swap (typeEnabled, other.typeEnabled);
    std::swap (seriesEnabled, other.seriesEnabled);
}

void LoudnessHistograms::prepare (int numChannels, const LoudnessParams* newOwner, const Flags& flags,
                                  float minimumLevel, float maximumLevel, float width)
{
    owner = newOwner;
    seriesActive.fill (1);
    std::copy (flags.begin(), flags.begin() + numTypes, typeEnabled.begin());
    std::copy (flags.begin() + numTypes, flags.end(), seriesEnabled.begin());

    binWidth = width;
    scale = 1.0f / width;
    minimum = minimumLevel;
    // One width is added so that a level equal to the maximum is still counted. With -70, 20 and a
    // width of 1 the limit is 21, lastBin is 91 and there are 92 bins: level 20 goes to bin 90,
    // and a level clamped to the limit goes to bin 91.
    upperLimit = maximumLevel + width;
    firstBin = 0;
    lastBin = std::max (0, toBinIndex ((upperLimit - minimum) * scale));
    binCount = lastBin + 1;

    // Finds the largest power of two not above binCount, for example 64 for 92 bins. The tree
    // searches start with this step and halve it, so a smaller start could not reach the upper
    // bins.
    treeStep = 1;
    while (treeStep <= binCount / 2)
        treeStep *= 2;

    const auto channelCount = static_cast<std::size_t> (std::max (numChannels, 0));

    if (channelCount != histograms.size())
    {
        // Swapping with an empty vector frees the old blocks before the new ones are made, so the
        // two never take memory at the same time. With an unchanged channel count the blocks stay
        // and are only reset below.
        std::vector<ChannelBlock>().swap (histograms);
        histograms.resize (channelCount);
    }

    for (auto& block : histograms)
        for (int t = 0; t < numTypes; ++t)
            for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
            {
                auto& h = block[static_cast<std::size_t> (t * MEASUREMENT_TYPE_COUNT + s)];

                if (isEnabled (t, s))
                    h.reset (binCount);
                else
                    h.release();
            }
}

bool LoudnessHistograms::isEnabled (int type, int series) const noexcept
{
    return type >= 0 && type < numTypes && series >= 0 && series < MEASUREMENT_TYPE_COUNT
        && typeEnabled[static_cast<std::size_t> (type)] != 0 && seriesEnabled[static_cast<std::size_t> (series)] != 0;
}

// The writers' lookup takes the channel as given. A linked type counted under another channel than
// 0 would land where findForQuery does not look.
LoudnessPercentileHistogram* LoudnessHistograms::find (int channel, int type, int series) noexcept
{
    if (! isEnabled (type, series) || channel < 0 || channel >= getNumChannels())
        return nullptr;

    return &histograms[static_cast<std::size_t> (channel)][static_cast<std::size_t> (type * MEASUREMENT_TYPE_COUNT + series)];
}

const LoudnessPercentileHistogram* LoudnessHistograms::findForQuery (int channel, int type, int series) const noexcept
{
    // The mapping comes before the range check, so for a linked type even a channel that does not
    // exist reads channel 0.
    if (LoudnessParams::isChannelLinked (type))
        channel = 0;

    if (! isEnabled (type, series) || channel < 0 || channel >= getNumChannels())
        return nullptr;

    return &histograms[static_cast<std::size_t> (channel)][static_cast<std::size_t> (type * MEASUREMENT_TYPE_COUNT + series)];
}

int LoudnessHistograms::levelToBin (float value) const noexcept
{
    // Written as a negated range test so that NaN is rejected as well. Before the first prepare
    // both limits are 0 and no level passes.
    if (! (value >= minimum && value < upperLimit))
        return -1;

    const auto bin = valueToBin (true, value);
    return bin >= 0 && bin < binCount ? bin : -1;
}

// With clamp, a level at or above the upper limit gives lastBin, because prepare derived lastBin
// with the same formula. Without it the result can be negative or past the last bin, and the
// caller has to check.
int LoudnessHistograms::valueToBin (bool clamp, float value, float* position) const noexcept
{
    const auto v = clamp ? std::clamp (value, minimum, upperLimit) : value;
    const auto p = (v - minimum) * scale;

    if (position != nullptr)
        *position = p;

    return toBinIndex (p);
}

void LoudnessHistograms::add (int channel, int type, int series, float value) noexcept
{
    // Only the value 1 lets a series count. clearType tests for 0 instead, so a series set to
    // another value is no longer counted but can still be cleared.
    if (series < 0 || series >= MEASUREMENT_TYPE_COUNT || seriesActive[static_cast<std::size_t> (series)] != 1)
        return;

    const auto bin = levelToBin (value);
    auto* h = find (channel, type, series);

    // The histogram's own bin count is checked too, since clear can size it from another set and
    // then it may differ from this set's layout.
    if (bin >= 0 && h != nullptr && bin < h->getNumBins())
        h->addCount (bin, 1);
}

void LoudnessHistograms::remove (int channel, int type, int series, float value) noexcept
{
    if (series < 0 || series >= MEASUREMENT_TYPE_COUNT || seriesActive[static_cast<std::size_t> (series)] != 1)
        return;

    const auto bin = levelToBin (value);
    auto* h = find (channel, type, series);

    // A level whose bin is already empty is ignored, so no bin falls below zero when a ring gives
    // back a value that a clear has already uncounted.
    if (bin >= 0 && h != nullptr && bin < h->getNumBins() && h->getBin (bin) > 0)
        h->addCount (bin, -1);
}

bool LoudnessHistograms::isRecountNeutral (int channel, int type, int series, float value) const noexcept
{
    // Requests that add and remove both ignore count as neutral, because nothing would change.
    if (series < 0 || series >= MEASUREMENT_TYPE_COUNT || seriesActive[static_cast<std::size_t> (series)] != 1)
        return true;

    if (! isEnabled (type, series) || channel < 0 || channel >= getNumChannels())
        return true;

    const auto bin = levelToBin (value);
    const auto& h = histograms[static_cast<std::size_t> (channel)][static_cast<std::size_t> (type * MEASUREMENT_TYPE_COUNT + series)];

    // An empty bin makes remove do nothing while add still counts.
    return bin < 0 || bin >= h.getNumBins() || h.getBin (bin) > 0;
}

void LoudnessHistograms::clearType (int channel, int type, int selector, int sizeFromBins) noexcept
{
    const auto allSeries = selector == 1;

    if (! (allSeries || selector == 0 || selector == 2 || selector == 3))
        return;

    // Channel -1 and linked types walk the whole set. A channel past the end gives an empty loop:
    // with 2 channels, channel 5 runs from 5 to 2.
    const auto firstChannel = channel < 0 || LoudnessParams::isChannelLinked (type) ? 0 : channel;
    const auto endChannel = channel < 0 || LoudnessParams::isChannelLinked (type) ? getNumChannels()
                                                                                 : std::min (channel + 1, getNumChannels());

    for (int c = firstChannel; c < endChannel; ++c)
        for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        {
            if (! allSeries && s != selector)
                continue;

            // A paused series keeps its counts, even when the selector asks for all series.
            if (seriesActive[static_cast<std::size_t> (s)] == 0)
                continue;

            if (auto* h = find (c, type, s))
                h->reset (sizeFromBins);
        }
}

void LoudnessHistograms::clear (int channel, int type, int selector, const LoudnessHistograms& sizeFrom) noexcept
{
    // Histograms are reset to a bin count they already hold, which keeps
    // their storage: clearing never allocates on the audio thread.
    if (type == allTypes)
    {
        for (auto t : typeOrder)
            clearType (channel, t, selector, sizeFrom.binCount);
    }
    else
    {
        clearType (channel, type, selector, sizeFrom.binCount);
    }
}

void LoudnessHistograms::setBinCount (int channel, int type, int series, int bin, int count) noexcept
{
    if (series < 0 || series >= MEASUREMENT_TYPE_COUNT || seriesEnabled[static_cast<std::size_t> (series)] != 1)
        return;

    auto* h = find (channel, type, series);

    if (h == nullptr || bin < 0 || bin >= binCount || bin >= h->getNumBins())
        return;

    const auto newCount = std::max (count, 0);
    const auto oldCount = h->getBin (bin);

    // Passing only the difference through addCount lets the tree and totals follow: a bin at 5
    // that is set to 3 adds -2. A paused series can be written too, since only the enable flags
    // are tested.
    if (newCount != oldCount)
        h->addCount (bin, newCount - oldCount);
}

void LoudnessHistograms::setTotal (int channel, int type, int series, std::int64_t total) noexcept
{
    // The means, ranks and percentile targets use this total, so one that differs from the sum of
    // the bins shifts their results.
    if (auto* h = find (channel, type, series))
        h->setTotal (total);
}

void LoudnessHistograms::setSeriesActive (std::uint8_t value, int series) noexcept
{
    if (series == MEASUREMENT_TYPE_NORMAL)
        seriesActive.fill (value);
    else if (series >= 0 && series < MEASUREMENT_TYPE_COUNT)
        seriesActive[static_cast<std::size_t> (series)] = value;
}

//==============================================================================
const LoudnessPercentileHistogram& LoudnessHistograms::getHistogram (int channel, int type, int series) const noexcept
{
    const auto* h = findForQuery (channel, type, series);
    return h != nullptr ? *h : emptyHistogram;
}

std::int64_t LoudnessHistograms::getTotal (int channel, int type, int series) const noexcept
{
    return getHistogram (channel, type, series).getTotal();
}

std::int32_t LoudnessHistograms::getBinCount (int channel, int type, int series, int bin) const noexcept
{
    if (series < 0 || series >= MEASUREMENT_TYPE_COUNT || seriesEnabled[static_cast<std::size_t> (series)] != 1)
        return 0;

    const auto& h = getHistogram (channel, type, series);
    return bin >= 0 && bin < h.getNumBins() ? h.getBin (bin) : 0;
}

// An entry in bin b counts as minimum + b * binWidth, so the sum needs only two totals. For
// entries in bins 10, 10 and 40 with minimum -70 and width 1 it is 3 * -70 + 60 = -150, a mean of
// -50.
double LoudnessHistograms::sumOfLevels (std::int64_t count, std::int64_t weightedCount) const noexcept
{
    return static_cast<double> (count) * minimum + static_cast<double> (weightedCount) * binWidth;
}

// Descends the Fenwick tree, taking a step only while the running sum stays below target. position
// is then the number of bins passed, which is also the 0-based index of the bin wanted. Counts 2,
// 0, 3 and target 3: step 2 brings the sum to 2, step 1 would reach 5, so the answer is bin 2. The
// start step is this set's, so the histogram must share its bin count.
int LoudnessHistograms::findPercentileBin (const LoudnessPercentileHistogram& histogram, std::int64_t target) const noexcept
{
    if (target <= 0)
        return 0;

    const auto n = histogram.getNumBins();

    if (histogram.getTotal() < target || n == 0)
        return std::max (n - 1, 0);

    const auto& tree = histogram.getCountTree();
    int position = 0;
    std::int64_t accumulated = 0;

    for (auto step = treeStep; step > 0; step >>= 1)
    {
        const auto next = position + step;

        if (next <= n && accumulated + tree[static_cast<std::size_t> (next)] < target)
        {
            position = next;
            accumulated += tree[static_cast<std::size_t> (next)];
        }
    }

    return std::min (position, n - 1);
}

int LoudnessHistograms::findBinWhere (const LoudnessPercentileHistogram& histogram, float threshold, bool strictlyAbove) const noexcept
{
    // First bin whose running sum is non-zero and reaches (or exceeds) the
    // threshold. The condition only grows with the running sum, so the tree
    // descent finds it in O(log bins); binCount when no bin qualifies.
    const auto holds = [threshold, strictlyAbove] (std::int64_t sum)
    {
        const auto s = static_cast<float> (sum);
        // Without the zero test a threshold of 0 would already hold at an empty bin 0. With it,
        // fraction 0 finds the first bin that has entries.
        return sum != 0 && (strictlyAbove ? s > threshold : s >= threshold);
    };

    const auto n = histogram.getNumBins();
    const auto& tree = histogram.getCountTree();
    int position = 0;
    std::int64_t accumulated = 0;

    for (auto step = treeStep; step > 0; step >>= 1)
    {
        const auto next = position + step;

        if (next <= n && ! holds (accumulated + tree[static_cast<std::size_t> (next)]))
        {
            position = next;
            accumulated += tree[static_cast<std::size_t> (next)];
        }
    }

    return position;
}

float LoudnessHistograms::countBetween (int channel, int type, int series, int from, int to) const noexcept
{
    from = std::max (from, firstBin);
    to = std::min (to, lastBin);

    if (from >= to)
        return 0.0f;

    const auto& h = getHistogram (channel, type, series);
    // Prefix sums include their own bin, so bins 10 to 19 are the prefix at 19 minus the prefix at
    // 9.
    return static_cast<float> (h.getCountPrefix (to - 1) - h.getCountPrefix (from - 1));
}

float LoudnessHistograms::getGatedMean (int channel, int type, int series) const noexcept
{
    const auto* h = owner != nullptr ? findForQuery (channel, type, series) : nullptr;

    if (h == nullptr || h->getTotal() == 0)
        return minusInfinity;

    const auto n = h->getTotal();
    // The levels are averaged as they are, not as energies. With 90 entries at -20 and 10 at -60
    // the plain mean is -24 and the gate -34; the 10 low entries drop out and the result is -20.
    const auto mean = sumOfLevels (n, h->getWeightedTotal()) / static_cast<double> (n);
    const auto gateBin = toBinIndex ((static_cast<float> (mean - 10.0) - minimum) * scale);

    // A gate in or below bin 0 excludes nothing, so the plain mean is already the result.
    if (gateBin <= 0)
        return binCount > 0 ? static_cast<float> (mean) : minusInfinity;

    if (gateBin >= binCount)
        return minusInfinity;

    // The last bin dropped is the one before the gate's bin; the gate's own bin is kept whole.
    const auto below = std::min (gateBin, binCount) - 1;
    const auto gatedCount = n - h->getCountPrefix (below);
    const auto gatedWeighted = h->getWeightedTotal() - h->getWeightedPrefix (below);

    if (gatedCount == 0)
        return minusInfinity;

    return static_cast<float> (sumOfLevels (gatedCount, gatedWeighted) / static_cast<double> (gatedCount));
}

float LoudnessHistograms::getSpread (int channel, int type, int series) const noexcept
{
    const auto* h = owner != nullptr ? findForQuery (channel, type, series) : nullptr;

    if (h == nullptr || h->getTotal() == 0)
        return 0.0f;

    const auto n = static_cast<double> (h->getTotal());
    // Targets are 1-based ranks, rounded to the nearest entry: 101 entries give ranks 11 and 96. A
    // single entry gives rank 1 twice and so a spread of 0.
    const auto loTarget = static_cast<std::int64_t> ((n - 1.0) * 0.1 + 0.5) + 1;
    const auto hiTarget = static_cast<std::int64_t> ((n - 1.0) * 0.95 + 0.5) + 1;

    return binToValue (findPercentileBin (*h, hiTarget)) - binToValue (findPercentileBin (*h, loTarget));
}

void LoudnessHistograms::getPercentileRange (int channel, int type, int series, float& low, float& high,
                                             float lowFraction, float highFraction) const noexcept
{
    const auto* h = owner != nullptr ? findForQuery (channel, type, series) : nullptr;

    if (h == nullptr || h->getTotal() == 0 || h->getNumBins() == 0)
        return;

    const auto n = static_cast<float> (h->getTotal());
    const auto t1 = lowFraction * n;
    const auto t2 = highFraction * n;

    // The low side needs a sum that reaches its threshold, the high side one that exceeds it, and
    // high lies at least one bin above low. Ten entries in bin 5 with both fractions 0.5 therefore
    // give bins 5 and 6, the two edges of the occupied bin.
    auto lowBin = std::min (findBinWhere (*h, t1, false), lastBin);
    auto highBin = std::max (findBinWhere (*h, t2, true), lowBin + 1);

    if (highBin >= lastBin)
        highBin = std::max (lastBin, lowBin + 1);

    lowBin = std::clamp (lowBin, firstBin, lastBin);
    highBin = std::clamp (highBin, firstBin, lastBin);

    // Only widening the caller's values lets one pair gather the range of several channels; it has
    // to be seeded, for example with plus and minus infinity.
    low = std::min (low, binToValue (lowBin));
    high = std::max (high, binToValue (highBin));
}

float LoudnessHistograms::getPercentile (int channel, int type, float fraction) const noexcept
{
    auto low = plusInfinity;
    auto high = minusInfinity;
    const auto f = std::clamp (fraction, 0.0f, 1.0f);

    getPercentileRange (channel, type, MEASUREMENT_TYPE_NORMAL, low, high, f, f);

    const auto lowFinite = std::isfinite (low);
    const auto highFinite = std::isfinite (high);

    // The midpoint is the centre of the bin when one bin holds the fraction: edges -60 and -59
    // give -59.5. When the fraction falls exactly between two groups, it is the middle of the gap,
    // as for a median.
    if (lowFinite && highFinite)
        return (low + high) / 2.0f;

    if (lowFinite)
        return low;

    return highFinite ? high : minusInfinity;
}

std::pair<bool, float> LoudnessHistograms::getPercentileOfLevel (int channel, int type, float level) const noexcept
{
    constexpr std::pair<bool, float> notFound { false, 0.0f };

    // The comparison with the largest float turns away NaN and both infinities.
    if (! (std::abs (level) <= std::numeric_limits<float>::max()) || type < 0 || type >= numTypes)
        return notFound;

    const auto* h = findForQuery (channel, type, MEASUREMENT_TYPE_NORMAL);

    if (h == nullptr || h->getTotal() <= 0)
        return notFound;

    const auto bin = valueToBin (true, level);

    if (bin < 0 || bin >= h->getNumBins())
        return notFound;

    const auto below = static_cast<double> (h->getCountPrefix (bin - 1));
    // Entries in the level's own bin count half, as their order inside it is unknown. With 4
    // entries below, 2 in the bin and 10 in total the rank is (4 + 1) / 10, or 50.
    const auto percentile = (below + 0.5 * h->getBin (bin)) / static_cast<double> (h->getTotal()) * 100.0;
    return { true, static_cast<float> (std::clamp (percentile, 0.0, 100.0)) };
}
