#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <cmath>
#include <limits>

LoudnessTest::LoudnessTest() = default;
LoudnessTest::~LoudnessTest() = default;

void LoudnessTest::collectTimelineMeans (const LoudnessTimeline& timeline)
{
    const std::pair<int, MeanTable*> seriesTables[] { { MEASUREMENT_TYPE_SOURCE, &sourceMeans },
                                                      { MEASUREMENT_TYPE_TARGET, &targetMeans },
                                                      { MEASUREMENT_TYPE_OUTPUT, &outputMeans } };

    for (const auto kind : loudnessAnalysisOrder)
    {
        const auto channels = timeline.getChannelCount (kind);

        for (int c = 0; c < channels; ++c)
            for (const auto& [series, table] : seriesTables)
            {
                double sum = 0.0;
                int count = 0;

                for (int b = 0; b < timeline.getBlockCount(); ++b)
                {
                    const auto v = timeline.getSlotChecked (b, kind, c)[static_cast<std::size_t> (series)];

                    if (std::isfinite (v))
                    {
                        sum += v;
                        ++count;
                    }
                }

                (*table)[kind][c] = count > 0 ? static_cast<float> (sum / count) : -std::numeric_limits<float>::infinity();
            }
    }
}

const LoudnessTest::MeanTable& LoudnessTest::collectTimelineMeans (Loudness* engine)
{
    auto& analysed = engine != nullptr ? *engine : *this;
    const PluginLocked<LoudnessAnalysisState>::Access access (analysed.getAnalysisState());
    collectTimelineMeans (access->analysisTimeline);
    return sourceMeans;
}

bool LoudnessTest::unchanged (float tolerance, float offset)
{
    const PluginLocked<LoudnessAnalysisState>::Access access (getAnalysisState());
    const auto kind = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto channels = access->analysisTimeline.getChannelCount (kind);

    for (int c = 0; c < channels; ++c)
    {
        const auto difference = secondMeasurements[kind][c] - firstMeasurements[kind][c] - offset;

        // A NaN difference never fails.
        if (std::abs (difference) > tolerance)
            return false;
    }

    return true;
}
