/*
 * Loads the engine's reference distribution from an audio file, clears it, rebuilds it and answers
 * whether there is one. A load measures the file with a temporary engine, then moves the finished
 * result in under the analysis lock, so a failed load leaves the old reference in place. A host's
 * real-time call that finds the lock busy records its clear in referenceClearOwed for the worker,
 * and a later load cancels it.
 */
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/engine/LoudnessReferenceFile.h"
#include "zyv_common/audiofile/PluginAudioFileLayout.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include "zyv_loudness/measurement/store/LoudnessDistribution.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

// The engine's entries to its target and reference distributions.

float Loudness::mapToTargetLevel (float sourceLevel, float percentile) noexcept
{
    return distribution.mapToTargetLevel (sourceLevel, percentile);
}

void Loudness::clearReferenceDistribution()
{
    // A block holds the analysis lock through its engine work and a rebuild through its own: a
    // preempted holder would keep a host's call in real time waiting, so that call leaves a busy
    // lock's clear to the worker.
    PluginLocked<LoudnessAnalysisState>::Access access (analysisState, std::try_to_lock);

    if (! access.ownsLock())
    {
        if (isHostCallInRealTime())
        {
            // The flag goes up before the work is posted, so that a worker that starts at once
            // finds it.
            referenceClearOwed.store (true);
            deferStructuralWork (LoudnessStructuralWork::referenceClear);
            return;
        }

        access.lock();
    }

    // This clear covers one still owed: the worker then finds nothing to do.
    referenceClearOwed.store (false);
    referenceDistribution.clear();
}

void Loudness::clearOwedReferenceDistribution()
{
    const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);

    // Reading and lowering the flag in one step spends the debt once. A load that took the lock
    // first has already lowered it, so its new reference survives.
    if (referenceClearOwed.exchange (false))
        referenceDistribution.clear();
}

bool Loudness::loadReferenceDistribution (const char* fileName)
{
    if (fileName == nullptr || *fileName == 0)
        return false;

    // Analysed outside every lock of this engine; only the exchange takes the analysis lock.
    const auto file = resolveUserPathOrNone (juce::String::fromUTF8 (fileName));
    juce::AudioFormatManager formats;
    LoudnessReferenceDistribution loaded;

    if (! loadReferenceFile (loaded, file.getFullPathName(), *this, formats))
        return false;

    {
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
        // A clear asked for before this load must not reach the worker later and wipe the new
        // reference.
        referenceClearOwed.store (false);
        referenceDistribution.moveFrom (loaded);
    }

    // The lock's scope has ended here. The ranges follow the new reference only while it is the
    // distribution in use.
    if (getInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE) == LOUDNESS_DISTRIBUTION_REFERENCE)
        applyReferenceRanges (13);

    return true;
}

bool Loudness::hasReferenceDistributionForAnalysis() const
{
    // The structural worker rebuilds the distribution under the analysis lock.
    const PluginLocked<LoudnessAnalysisState>::Access access (const_cast<Loudness*> (this)->analysisState);
    return referenceDistribution.hasDistribution (13, getMeasurementType());
}

void Loudness::rebuildReferenceDistribution()
{
    {
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);

        if (! referenceDistribution.hasDistributions (false, getMeasurementType()))
            return;

        // The parameters are in percent and the rebuild takes fractions: 95 becomes 0.95.
        referenceDistribution.rebuild (true, 13, getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE) / 100.0f,
                                       getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE) / 100.0f);
    }

    if (getInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE) == LOUDNESS_DISTRIBUTION_REFERENCE)
        applyReferenceRanges (13);
}

//==============================================================================
bool loadReferenceFile (LoudnessReferenceDistribution& out, const juce::String& filePath, const Loudness& engine,
                        juce::AudioFormatManager& formats, const LoudnessReferenceDistribution::ProgressCallback& progress)
{
    if (filePath.isEmpty() || ! juce::File::isAbsolutePath (filePath))
        return false;

    const juce::File file (filePath);

    if (! file.existsAsFile())
        return false;

    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return false;

    const auto report = [&progress] (double fraction) { return ! progress || progress (fraction); };

    const auto blockSize = engine.getBlockSizeSamples();
    const auto numChannels = static_cast<int> (reader->numChannels);
    const auto length = reader->lengthInSamples;
    // Rounded up to whole blocks: 1000 samples in blocks of 512 give 512 * (999 / 512 + 1) = 1024,
    // and 1024 stays 1024. The fast analysis feeds a block that reaches past the buffer as no
    // input, so without the padding the last 488 samples would go unmeasured.
    const auto padded = length <= 0 ? std::int64_t { 0 } : blockSize * ((length - 1) / blockSize + 1);

    // The analysis addresses samples with 32-bit positions.
    if (numChannels <= 0 || padded > std::numeric_limits<int>::max() - blockSize)
        return false;

    juce::AudioBuffer<float> buffer (numChannels, static_cast<int> (padded));
    // The samples past the file's end, 24 in that example, are not read into and have to be
    // silence.
    buffer.clear();

    for (std::int64_t s = 0; s < length; s += blockSize)
    {
        // Reading is the first half of the progress: sample 512 of 1000 reports 0.256.
        if (! report (static_cast<double> (s) / static_cast<double> (std::max<std::int64_t> (length, 1)) * 0.5))
            return false;

        const auto count = static_cast<int> (std::min<std::int64_t> (blockSize, length - s));
        reader->read (&buffer, static_cast<int> (s), count, s, true, true);
    }

    if (! report (0.5))
        return false;

    const auto rate = std::max (reader->sampleRate, 1.0);
    LoudnessReferenceDistribution collected;

    {
        // The caller's settings that shape a measurement are copied, but the rate is the file's
        // own. The block size has to be the one the buffer was padded to.
        Loudness analyser;
        analyser.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, engine.getAnalyzeAll(), false);
        analyser.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), false);
        analyser.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
        analyser.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (blockSize));
        analyser.setSampleRate (static_cast<float> (rate));
        analyser.setBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION, engine.getEnableGainCorrection(), false);
        analyser.setInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, engine.getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2), false);

        for (const auto index : { PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS,
                                  PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS })
            analyser.setFloat (index, false, nullptr, engine.getFloat (index));

        analyser.setHostChannelSet (fileChannelLayout (*reader));
        analyser.prepare (blockSize, numChannels, numChannels, rate);
        analyser.reconfigure (numChannels, numChannels, true, rate);

        // The analysis fills the second half: 0.5 done reports 0.75.
        if (! analyser.fastAnalyze (buffer, [&report] (double p) { return report (0.5 + 0.5 * p); }))
            return false;

        // Declared after the analyser, so the lock is let go before the engine that owns it is
        // destroyed.
        const PluginLocked<LoudnessAnalysisState>::Access access (analyser.getAnalysisState());

        if (! collected.collectFromTimeline (engine, access->analysisTimeline))
            return false;
    }

    collected.setSource (file);
    // The first write to out: each failure above leaves it as it was.
    out.moveFrom (collected);
    return true;
}
