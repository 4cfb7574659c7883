#include "zyv_loudness/engine/Loudness.h"

#include "zyv_loudness/measurement/store/LoudnessDistribution.h"

// The engine's entries to its target and reference distributions.

float Loudness::mapToTargetLevel (float sourceLevel, float percentile) noexcept
{
    return distribution.mapToTargetLevel (sourceLevel, percentile);
}

void Loudness::clearReferenceDistribution()
{
    referenceDistribution.clear();
}

bool Loudness::loadReferenceDistribution (const char* fileName)
{
    if (fileName == nullptr || *fileName == 0)
        return false;

    // Analysed outside every lock of this engine; only the exchange takes the analysis lock.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (fileName));
    juce::AudioFormatManager formats;
    LoudnessReferenceDistribution loaded;

    if (! loaded.loadFromFile (file.getFullPathName(), *this, formats))
        return false;

    {
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
        referenceDistribution.moveFrom (loaded);
    }

    if (getInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE) == LOUDNESS_DISTRIBUTION_REFERENCE)
        applyReferenceRanges (13);

    return true;
}

bool Loudness::hasReferenceDistributionForAnalysis() const
{
    return referenceDistribution.hasDistribution (13, getMeasurementType());
}

void Loudness::rebuildReferenceDistribution()
{
    {
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);

        if (! referenceDistribution.hasDistributions (false, getMeasurementType()))
            return;

        referenceDistribution.rebuild (true, 13, getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE) / 100.0f,
                                       getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE) / 100.0f);
    }

    if (getInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE) == LOUDNESS_DISTRIBUTION_REFERENCE)
        applyReferenceRanges (13);
}
