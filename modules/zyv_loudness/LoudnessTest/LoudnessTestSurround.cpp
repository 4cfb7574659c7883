/*
 * Runs a 7.1 file through a loudness type with ranges that amount to a constant shift, then
 * compares the mean input, target and output loudness. Unlinked types are compared channel by
 * channel, the others through a single entry at index 0.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <cmath>

void LoudnessTest::runAtmosTest (int loudnessTypeActive)
{
    // The automatic type is first resolved to the measurement type in use, because peak and
    // loudness types get different upper bounds.
    const auto isPeak = isPeakLoudnessType (loudnessTypeActive == LOUDNESS_TYPE_AUTO ? getMeasurementType() : loudnessTypeActive);
    const auto targetDlt = 2.0f;

    setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP, false, false);
    setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES, false, false);
    // Without attack, release or adaptive steps, the output mean can be held to the target mean
    // itself.
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessTypeActive, false);

    // Equal widths, every source bound targetDlt above its target bound: a plain shift.
    setRanges (-68.0f, isPeak ? 4.0f : 18.0f, -70.0f, isPeak ? 2.0f : 16.0f);
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, false, nullptr, -70.0f);
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX, false, nullptr, isPeak ? 2.0f : 16.0f);

    const auto atmos71_wav = surround_7_1;
    PLUGIN_EXPECT_CONDITION (readFile(atmos71_wav));

    const PluginLocked<LoudnessAnalysisState>::Access access (getAnalysisState());
    const auto channelCount = isUnlinkedLoudnessType (loudnessTypeActive) ? access->analysisTimeline.getChannelCount() : 1;
    PLUGIN_EXPECT_CONDITION (channelCount == (LoudnessParams::isChannelLinked(loudnessTypeActive) ? 1 : 8));

    for (int i = 0; i < channelCount; ++i)
    {
        const auto avgSourceMeasurement = timelineInputMeans[loudnessTypeActive][i];
        const auto avgTargetMeasurement = timelineThirdMeans[loudnessTypeActive][i];
        const auto avgOutputMeasurement = timelineOutputMeans[loudnessTypeActive][i];

        // The LFE channel is never measured.
        if (i == 3)
        {
            PLUGIN_EXPECT_CONDITION (std::isinf(avgSourceMeasurement));
            PLUGIN_EXPECT_CONDITION (std::isinf(avgTargetMeasurement));
            PLUGIN_EXPECT_CONDITION (std::isinf(avgOutputMeasurement));
        }
        else
        {
            // A source mean of -20 must give a target of -22.
            PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(avgSourceMeasurement - targetDlt, avgTargetMeasurement));
            PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(avgOutputMeasurement, avgTargetMeasurement));
        }
    }
}
