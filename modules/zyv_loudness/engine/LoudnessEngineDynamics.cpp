/*
 * Hands this engine to the free functions for knee, compression, gate, ranges, compensation gain
 * and learning, and searches the analysis timeline for its maximum. The range writers pass on the
 * answer of keepsPresetRanges. The methods that read the engine's own timeline take the analysis
 * lock themselves, while compareTimelineBlocks and updateSourceHistograms work on data the caller
 * passes and take no lock here.
 */
#include "zyv_loudness/engine/Loudness.h"

#include "zyv_loudness/dynamics/LoudnessCompensation.h"
#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"
#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/measurement/store/LoudnessAnalysisReset.h"
#include "zyv_loudness/measurement/store/LoudnessMeasurementDump.h"
#include "zyv_loudness/measurement/store/LoudnessRangeLearning.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include <optional>

// Thin engine forms of the dynamics maths and the measurement store: the maths lives in
// free functions that tests call directly; these bind them to this engine's state.

float Loudness::getKneeWidth() const noexcept
{
    // The leading :: reaches the free function: the bare name would find this member, which takes
    // no engine, and not compile.
    return ::getKneeWidth (*this);
}

float Loudness::compressLoudness (float level, float sourceLevel, float* levelOut, float currentGain) const noexcept
{
    return ::compressLoudness (*this, level, sourceLevel, levelOut, currentGain);
}

// An index outside the states does nothing and leaves time as it was: with two states, -1 and 2
// are both ignored.
void Loudness::applyGateBallistics (std::vector<LoudnessChannelGainState>& states, int channelIndex, float& time,
                                    bool useAttackSet, bool advance, float level, float threshold) const noexcept
{
    if (channelIndex >= 0 && static_cast<std::size_t> (channelIndex) < states.size())
        ::applyGateBallistics (*this, states[static_cast<std::size_t> (channelIndex)], time, useAttackSet, advance, level, threshold);
}

bool Loudness::keepsPresetRanges() const
{
    // "loadPresetRanges" is read under the global settings lock, let go before any range is written.
    return LoudnessPresetLoadGates::current().loadPresetRanges
           || LoudnessPresets<PresetType::presets>::getLoadedPresetForcesLoadPresetRanges();
}

void Loudness::applyMeasuredRanges (int type, int channelIndex)
{
    ::applyMeasuredRanges (*this, type, channelIndex, getNumInputs(), keepsPresetRanges());
}

void Loudness::applyReferenceRanges (int type)
{
    ::applyReferenceRanges (*this, type, keepsPresetRanges(),
                            [this] (int t)
                            {
                                auto low = 0.0f, high = 0.0f;

                                // An empty optional tells the range code that the type has no
                                // levels, which a pair of zeros could not.
                                if (referenceDistribution.getLevels (t, t, low, high))
                                    return std::optional<std::pair<float, float>> (std::in_place, low, high);

                                return std::optional<std::pair<float, float>> {};
                            });
}

float Loudness::getGainDb() const noexcept
{
    return getCompensationGainDb (*this, *this);
}

bool Loudness::updateLearnedGain (const LoudnessMeterBank& outputMeters)
{
    return updateCompensationLearnedGain (*this, *this, getNumOutputs(), [&outputMeters] (int channelIndex, int type, bool average)
    {
        return outputMeters.getMeasurement (channelIndex, static_cast<LoudnessWindowType> (type), average);
    });
}

void Loudness::onLearnChanged (bool learn)
{
    onCompensationLearnChanged (*this, *this, learn);
}

void Loudness::onParameterChanged (int newMode) noexcept
{
    onCompensationModeChanged (*this, *this, newMode);
}

// The fast analysis calls this under the block state's lock, with that state's gain block count as
// the token, and gives the one result to all its workers.
LoudnessDetectorEQ::Settings Loudness::updateFilterSmoothing (std::int64_t token) noexcept
{
    return ::updateFilterSmoothing (detectorEQSmoother, *this, getAttack(), getRelease(), token);
}

//==============================================================================
float Loudness::getTimelineMax (int type, int series)
{
    // Held for the whole scan, as the fast analysis workers write cells and may grow the timeline
    // under the same lock.
    const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
    const auto& timeline = access->analysisTimeline;
    auto result = -std::numeric_limits<float>::infinity();

    if (series < 0 || series >= MEASUREMENT_TYPE_COUNT || timeline.getBlockCount() == 0)
        return result;

    const auto channels = timeline.getChannelCount (type);

    for (int block = 0; block < timeline.getBlockCount(); ++block)
        for (int c = 0; c < channels; ++c)
        {
            const auto value = timeline.getSlotChecked (block, type, c)[static_cast<std::size_t> (series)];

            // NaN fails this comparison and both infinities exceed the limit, so only finite
            // values count: NaN, minus infinity, -23 and -18 give -18. With no finite value the
            // result stays minus infinity.
            if (std::abs (value) <= std::numeric_limits<float>::max() && value > result)
                result = value;
        }

    return result;
}

float Loudness::getTimelinePeak()
{
    return getTimelineMax (LOUDNESS_TYPE_SAMPLE_PEAK, MEASUREMENT_TYPE_SOURCE);
}

// Orders blocks by source level, lowest first, and equal levels by block index: with blocks 3 and
// 7 both at -20, 3 comes before 7 and not the other way round.
bool Loudness::compareTimelineBlocks (LoudnessTimeline& timeline, int type, int channel, int a, int b)
{
    const auto cellA = timeline.getSlot (a, type, channel);
    const auto va = cellA != nullptr ? cellA[MEASUREMENT_TYPE_SOURCE] : std::numeric_limits<float>::quiet_NaN();
    const auto cellB = timeline.getSlot (b, type, channel);
    const auto vb = cellB != nullptr ? cellB[MEASUREMENT_TYPE_SOURCE] : std::numeric_limits<float>::quiet_NaN();

    if (va < vb)
        return true;

    return va == vb && a < b;
}

void Loudness::resetHistoryExtrema()
{
    // The history goes over unlocked, together with its mutex, which leaves the locking to the
    // callee.
    LoudnessHistory::resetHistoryExtrema (history.getUnlocked(), history.getMutex());
}

juce::String Loudness::dumpMeasurements (const juce::String& fileName, int type)
{
    // Held until the dump returns, since it reads the timeline throughout.
    const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
    return LoudnessMeasurementDump::dumpMeasurementsCsv (access->analysisTimeline,
                                                         LoudnessMeasurementDump::getDumpFile (fileName).getFullPathName(), type);
}

void Loudness::updateSourceHistograms (LoudnessHistograms& levelSet, float level)
{
    // The timing is gathered anew at each call, where the fast analysis makes it once per item.
    // That path also passes false for target learning, while this one follows both learn switches.
    // The caller needs the history lock if levelSet is the history's own.
    const LoudnessRangeLearning::Timing timing { getBlockSizeSamples(), getAttack(), getRelease(), getSampleRate() };
    LoudnessRangeLearning::updateSourceHistograms (*this, levelSet, learningStarted, suspensionCount.load(),
                                                   getLearnSource(), getLearnTarget(), level, timing);
}
