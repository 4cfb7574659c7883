/*
 * Turns a low and a high fraction of the stored level histograms into a pair of levels, and keeps
 * such pairs per channel and type for later reads. The setter resolves the type, writes the two
 * percentile parameters, then fills measuredRanges from the histogram query. The getter reads that
 * table back under the same mutex.
 */
#include "zyv_loudness/engine/Loudness.h"

#include <algorithm>

void Loudness::getPercentileRange (float& low, float& high, int type, int channelIndex, float lowFraction, float highFraction)
{
    if (type == LOUDNESS_TYPE_AUTO)
        type = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

    // Starts inverted: if the histogram calls leave both values alone, the caller gets low 0 above
    // high -70.
    low = 0.0f;
    high = -70.0f;

    // The level histograms live in the history; the analysis lock comes first in the lock order.
    PluginLocked<LoudnessAnalysisState>::Access analysis (analysisState);
    PluginLocked<LoudnessHistory>::Access store (history);
    const auto& levels = store->levelSet;

    int first = channelIndex, last = channelIndex;
    // A negative index spans the channels: with 6 inputs an unlinked type reads 0 to 5, a linked
    // one reads 0 alone.
    if (channelIndex < 0)
    {
        first = 0;
        last = LoudnessParams::isUnlinkedLoudnessType (type) ? std::max (getNumInputs(), 1) - 1 : 0;
    }

    for (int c = first; c <= last; ++c)
        levels.getPercentileRange (c, type, MEASUREMENT_TYPE_SOURCE, low, high, lowFraction, highFraction);

    low = std::min (low, 0.0f);
    high = std::max (high, -70.0f);
}

void Loudness::setSourceRangeFromPercentiles (int type, float lowFraction, float highFraction)
{
    if (type == LOUDNESS_TYPE_AUTO)
        type = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    if (type < 0 || type >= LOUDNESS_TYPE_ALL)
        return;

    setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, false, nullptr, 100.0f * highFraction);
    setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, false, nullptr, 100.0f * lowFraction);

    const bool perChannel = LoudnessParams::isUnlinkedLoudnessType (type);
    const int channels = perChannel ? getNumInputs() : 1;
    if (channels < 1)
        return;

    // Stays held while getPercentileRange takes the analysis and history locks, so this mutex
    // comes before both in the lock order.
    const std::lock_guard<std::mutex> guard (measuredRangesMutex);
    for (int c = 0; c < channels; ++c)
    {
        std::pair<float, float> range;
        getPercentileRange (range.first, range.second, type, c, lowFraction, highFraction);

        const auto slot = static_cast<std::size_t> (type);
        if (perChannel)
        {
            if (c < static_cast<int> (measuredRanges.size()))
                measuredRanges[static_cast<std::size_t> (c)].pairs[slot] = range;
        }
        else
        {
            // A linked type has one range, copied into every record so that a lookup by channel
            // finds it.
            for (auto& record : measuredRanges)
                record.pairs[slot] = range;
        }
    }
}

std::pair<float, float> Loudness::getMeasuredRange (int channelIndex, int type) const
{
    const std::lock_guard<std::mutex> guard (measuredRangesMutex);
    // An index outside the table or the 12 types gets the whole scale, -70 to 0.
    if (! juce::isPositiveAndBelow (channelIndex, static_cast<int> (measuredRanges.size())) || ! juce::isPositiveAndBelow (type, 12))
        return { -70.0f, 0.0f };
    return measuredRanges[static_cast<std::size_t> (channelIndex)].pairs[static_cast<std::size_t> (type)];
}
