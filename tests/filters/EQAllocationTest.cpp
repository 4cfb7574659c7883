/*
 * Runs the EQ through 60 blocks while its settings change and requires that neither processing nor
 * redesign allocates memory.
 */
#include "EQTestFixture.h"
#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

TEST (EQAllocation, ProcessingAndRedesignAllocateNothing)
{
    constexpr int n = 256;
    EQRig rig (2);
    rig.eq.setSmoothingTimes (1000, 2000);
    rig.params.setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, 0, false);
    rig.set (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, 1.0f);

    std::vector<float> inF (n, 0.25f), outF (n);
    std::vector<double> inD (n, 0.25), outD (n);
    std::vector<float> framesF (2 * n, 0.25f), framesOutF (2 * n);
    std::vector<double> framesOutD (2 * n);

    // Counting starts only here, after the rig and the buffers have made their own allocations;
    // anything allocated below fails the test.
    ScopedAllocationCounter counter;

    for (int b = 0; b < 60; ++b)
    {
        // Gains, layouts, utilities and the output gain change along the way.
        if (b % 10 == 0)
        {
            // The settings change at blocks 0, 10 and so on to 50, touching bands 0 to 5 in turn,
            // so redesigns fall between ordinary blocks.
            rig.setBand (b / 10, b % 20 == 0 ? LoudnessEQBandType::Tilt : LoudnessEQBandType::Bell,
                         500.0f + 100.0f * static_cast<float> (b), 6.0f - static_cast<float> (b) * 0.2f);
            rig.params.setBool (PLUGIN_PARAM_BOOL_EQ_UTIL_LP_ENABLED, b % 20 == 0, false);
            rig.set (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, static_cast<float> (b % 7));
        }

        // The four cases cover float and double on both sides of processChannel, and both output
        // types of processInterleaved for float input.
        switch (b % 4)
        {
            case 0:
                rig.eq.processChannel (0, inF.data(), outF.data(), n, 1.0);
                rig.eq.processChannel (1, inF.data(), outD.data(), n, 1.0);
                break;
            case 1:
                rig.eq.processChannel (0, inD.data(), outF.data(), n, 1.0);
                rig.eq.processChannel (1, inD.data(), outD.data(), n, 1.0);
                break;
            case 2:
                rig.eq.processInterleaved (framesF.data(), framesOutF.data(), n, 1.0);
                break;
            default:
                rig.eq.processInterleaved (framesF.data(), framesOutD.data(), n, 1.0);
                break;
        }

        rig.params.addProcessedSamples (n);
    }

    EXPECT_EQ (counter.getCount(), 0u);
    // Without this check a zero count could come from a run in which nothing was redesigned.
    EXPECT_TRUE (rig.eq.takeResponseChanged (0)); // the run did redesign
}
