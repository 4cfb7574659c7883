/*
 * Measures how the loudness of a sliding window is distributed over a piece of audio. After a
 * successful prepare, processBlock weights each channel, sums the channel energies per sample into
 * one window and stores a level at every hop that reaches the gate. The same unfiltered samples
 * also go to a meter bank, which supplies the integrated loudness. computeWeightedLevelAnalysis
 * then turns the stored levels and the bank's reading into a record, without changing the
 * analyzer.
 */
#include "zyv_loudness/measurement/meters/LoudnessWeightedLevelAnalyzer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace
{
bool isFinitePositive (double x) noexcept
{
    return std::isfinite (x) && x > 0.0;
}
} // namespace

bool LoudnessWeightedLevelAnalyzer::prepare (int numChannels, const LoudnessWeightedLevelAnalysis& newSettings, double newSampleRate)
{
    filter.release();
    bank.releaseStates();

    // Only the six settings are copied; the result fields keep their defaults, so results in the
    // passed record do not show up in getSettings().
    settings = LoudnessWeightedLevelAnalysis {};
    settings.contour = newSettings.contour;
    settings.windowSeconds = newSettings.windowSeconds;
    settings.hopSeconds = newSettings.hopSeconds;
    settings.lowerPercentile = newSettings.lowerPercentile;
    settings.upperPercentile = newSettings.upperPercentile;
    settings.absoluteGateDb = newSettings.absoluteGateDb;

    // With these at 0, settings turned away by the next check leave processBlock returning false.
    sampleRate = 0.0;
    channels = windowSamples = hopSamples = 0;
    sampleCounter = 0;
    levels.clear();
    filteredBlock.clear();

    const auto& s = settings;
    constexpr double maxSamples = static_cast<double> (INT_MAX);

    // The products are compared with INT_MAX before the casts below, because converting a larger
    // double to int is undefined. The negated range test also turns away NaN.
    if (numChannels <= 0 || ! isFinitePositive (newSampleRate)
        || ! isFinitePositive (s.windowSeconds) || ! isFinitePositive (s.hopSeconds)
        || ! std::isfinite (s.lowerPercentile) || ! std::isfinite (s.upperPercentile)
        || ! (0.0 <= s.lowerPercentile && s.lowerPercentile <= s.upperPercentile && s.upperPercentile <= 1.0)
        || ! std::isfinite (s.absoluteGateDb)
        || s.windowSeconds * newSampleRate > maxSamples || s.hopSeconds * newSampleRate > maxSamples)
        return false;

    channels = numChannels;
    sampleRate = newSampleRate;
    windowSamples = static_cast<int> (std::round (s.windowSeconds * sampleRate));
    hopSamples = static_cast<int> (std::round (s.hopSeconds * sampleRate));

    // A positive time can still round to 0 samples, as 0.00001 s at 48000 Hz is 0.48 samples. A
    // hop of 0 would make the remainder in processBlock a division by zero.
    if (windowSamples <= 0 || hopSamples <= 0)
        return false;

    // A window of billions of samples is allowed by the checks above but may not fit in memory.
    try
    {
        windowSum.setChannels (static_cast<std::uint64_t> (windowSamples), 1);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    if (! filter.prepare (channels, settings.contour, false, sampleRate))
        return false;

    prepareBank();
    return true;
}

// Keeps the settings, sample rate and window length but drops all signal history, so the next
// level again needs a full window of new samples.
void LoudnessWeightedLevelAnalyzer::reset()
{
    filter.reset();
    prepareBank();
    windowSum.setChannels (static_cast<std::uint64_t> (std::max (0, windowSamples)), 1);
    levels.clear();
    sampleCounter = 0;
}

// Blocks may have any length from 1 sample up, as the window and the sample counter carry over
// between calls. A refused call returns before the filter, bank or window is touched.
bool LoudnessWeightedLevelAnalyzer::processBlock (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    if (filter.getNumChannels() <= 0 || filter.getSampleRate() <= 0.0
        || channels <= 0 || sampleRate <= 0.0 || windowSamples <= 0 || hopSamples <= 0
        || count < 1 || start < 0 || buffer.getNumChannels() < channels
        || static_cast<std::int64_t> (buffer.getNumSamples()) < static_cast<std::int64_t> (start) + count)
        return false;

    const auto n = static_cast<std::size_t> (count);
    // Channels lie one after another, so sample s of channel c is at c * n + s.
    filteredBlock.resize (static_cast<std::size_t> (channels) * n);

    for (int c = 0; c < channels; ++c)
    {
        const float* samples = buffer.getReadPointer (c, start);
        filter.process (c, samples, filteredBlock.data() + static_cast<std::size_t> (c) * n, count, 1.0);
        // The bank gets the original samples, not the filtered ones.
        bank.process (c, samples, count);
    }

    for (std::size_t s = 0; s < n; ++s)
    {
        double energy = 0.0;

        for (int c = 0; c < channels; ++c)
        {
            const double x = filteredBlock[static_cast<std::size_t> (c) * n + s];
            energy += getChannelWeight (c, channels) * x * x;
        }

        // The window holds energy already summed over the channels, so it needs just one channel
        // of its own.
        windowSum.push (0, energy);
        ++sampleCounter;

        // The first level waits for a full window. With a window of 19200 and a hop of 4800
        // samples, levels are due at samples 19200, 24000, 28800 and so on, wherever the block
        // borders fall.
        if (sampleCounter >= windowSamples && (sampleCounter - windowSamples) % hopSamples == 0)
        {
            const double mean = windowSum.getMean (0);

            // Digital silence gives no level, which also keeps log10 away from 0.
            if (mean > 0.0)
            {
                // Same formula as loudnessFromEnergy: a mean of 0.5 gives -3.01 - 0.691, about
                // -3.70.
                const double level = 10.0 * std::log10 (mean) - 0.691;

                if (level >= settings.absoluteGateDb)
                    levels.push_back (level);
            }
        }
    }

    return true;
}

double LoudnessWeightedLevelAnalyzer::getChannelWeight (int index, int numChannels) noexcept
{
    if (numChannels == 4)
        return index == 2 || index == 3 ? 1.41 : 1.0;

    if (numChannels == 5)
        return index == 3 || index == 4 ? 1.41 : 1.0;

    // Positional 5.1: L, R, C, LFE, Ls, Rs; anything beyond is left out.
    static constexpr double byPosition[] = { 1.0, 1.0, 1.0, 0.0, 1.41, 1.41 };
    return index >= 0 && index < 6 ? byPosition[index] : 0.0;
}

// The measurement type prepared here is the one computeWeightedLevelAnalysis reads back, so the
// two have to change together.
void LoudnessWeightedLevelAnalyzer::prepareBank()
{
    bank.setRangeEnabled (false);
    bank.prepare (channels, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, true, std::nullopt, sampleRate, nullptr);
}

//==============================================================================
LoudnessWeightedLevelAnalysis computeWeightedLevelAnalysis (const LoudnessWeightedLevelAnalyzer& analyzer)
{
    const auto& settings = analyzer.getSettings();
    LoudnessWeightedLevelAnalysis record;
    record.contour = settings.contour;
    record.windowSeconds = settings.windowSeconds;
    record.hopSeconds = settings.hopSeconds;
    record.lowerPercentile = settings.lowerPercentile;
    record.upperPercentile = settings.upperPercentile;
    record.absoluteGateDb = settings.absoluteGateDb;
    record.momentaryMeasurementCount = 0;
    record.integratedLufs = static_cast<double> (analyzer.getMeterBank().getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED));

    const auto& levels = analyzer.getLevels();

    // Without stored levels the three level fields stay at minus infinity and the count at 0, so
    // isValid() is false for the record.
    if (! levels.empty())
    {
        // The analyzer's list is in time order and read-only here, while interpolatePercentile
        // needs ascending values, so a copy is sorted.
        auto sorted = levels;
        std::sort (sorted.begin(), sorted.end());
        record.lowerPercentileLevelDb = interpolatePercentile (sorted, record.lowerPercentile);
        record.upperPercentileLevelDb = interpolatePercentile (sorted, record.upperPercentile);
        // The midpoint of the two levels, not the median: -28 and -18 give -23, however the levels
        // between them are spread.
        record.distributionLevelDb = (record.lowerPercentileLevelDb + record.upperPercentileLevelDb) / 2.0;
        record.momentaryMeasurementCount = static_cast<std::int32_t> (levels.size());
    }

    return record;
}
