/*
 * Checks the monitor that puts a detector signal on the output, with a fade when it is switched on
 * or off and a crossfade between modes. The fixture keeps one monitor across its runs, so a second
 * run continues from the state the first one left. Constant inputs make each output sample a
 * direct reading of the ramps.
 */
#include "zyv_loudness/filters/LoudnessDetectorEQMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Programme rows of zeros and a detector of ones trimmed by +6.02 dB: Pre-EQ and Post-EQ hear 2,
// Delta hears 0, so the output shows the fade and crossfade ramps directly.
struct MonitorFixture
{
    explicit MonitorFixture (double rate = 48000.0)
    {
        monitor.prepare (1, 16, rate);
        settings.trim = 20.0f * std::log10 (2.0f);
    }

    /** Runs n samples in blocks of `block` with one requested mode; returns the output. */
    std::vector<float> run (int mode, int n, int block = 16)
    {
        std::vector<float> result;
        const std::vector<float> program (static_cast<std::size_t> (block), 0.0f), detector (static_cast<std::size_t> (block), 1.0f);
        const float* programRows[] { program.data() };
        const float* detectorRows[] { detector.data() };
        juce::AudioBuffer<float> out (1, block);

        // Whole blocks are processed, so the result is longer than n when n is not a multiple of
        // block.
        for (int done = 0; done < n; done += block)
        {
            monitor.processBlock (out, programRows, detectorRows, 1, block, mode, settings);
            result.insert (result.end(), out.getReadPointer (0), out.getReadPointer (0) + block);
        }

        return result;
    }

    LoudnessDetectorEQMonitor monitor;
    LoudnessDetectorEQ::Settings settings;
};

// The largest jump between neighbouring samples; a ramp that restarts or is skipped shows up as a
// jump above one ramp step.
float largestStep (const std::vector<float>& v)
{
    float step = 0.0f;

    for (std::size_t k = 1; k < v.size(); ++k)
        step = std::max (step, std::abs (v[k] - v[k - 1]));

    return step;
}
} // namespace

TEST (DetectorEQMonitor, RampsLastFiveMillisecondsWithinTheirBounds)
{
    // 5 ms is 220.5 samples at 44.1 kHz, cut to 220. At 1 kHz it would be 5 and is raised to 16;
    // at 768 kHz it would be 3840 and is held to 2048.
    for (const auto& [rate, length] : { std::pair { 44100.0, 220 }, { 1000.0, 16 }, { 768000.0, 2048 }, { 48000.0, 240 } })
    {
        LoudnessDetectorEQMonitor monitor;
        monitor.prepare (1, 64, rate);
        EXPECT_EQ (monitor.getRampLength(), length) << rate;
    }
}

TEST (DetectorEQMonitor, SelectsTheMonitoredValueByMode)
{
    // Mode 1 blends by the last argument: 1 + 0.25 * (3 - 1) = 1.5. Mode 4 is the difference, 3 -
    // 1.
    EXPECT_FLOAT_EQ (LoudnessDetectorEQMonitor::selectMonitorValue (1, 1.0f, 3.0f, 0.25f), 1.5f);
    EXPECT_FLOAT_EQ (LoudnessDetectorEQMonitor::selectMonitorValue (2, 1.0f, 3.0f, 0.25f), 1.0f);
    EXPECT_FLOAT_EQ (LoudnessDetectorEQMonitor::selectMonitorValue (3, 1.0f, 3.0f, 0.25f), 3.0f);
    EXPECT_FLOAT_EQ (LoudnessDetectorEQMonitor::selectMonitorValue (4, 1.0f, 3.0f, 0.25f), 2.0f);
    EXPECT_FLOAT_EQ (LoudnessDetectorEQMonitor::selectMonitorValue (9, 1.0f, 3.0f, 1.0f), 3.0f);
}

TEST (DetectorEQMonitor, FadesInAndOutOverOneRampAtShortBlocks)
{
    MonitorFixture f;
    const auto in = f.run (2, 320);
    // The ramp advances before it is applied, so the first sample is already one step up and
    // sample 239 reaches the full value. The 240 steps span 15 blocks of 16.
    EXPECT_NEAR (in[0], 2.0f / 240.0f, 1e-5f);
    EXPECT_FLOAT_EQ (in[239], 2.0f);
    EXPECT_LE (largestStep (in), 2.0f / 240.0f + 1e-5f);

    // The off request repeats every block; the fade-out must still end after one ramp.
    const auto out = f.run (0, 320);
    EXPECT_LE (largestStep (out), 2.0f / 240.0f + 1e-5f);
    EXPECT_EQ (out[239], 0.0f);
    EXPECT_EQ (f.monitor.getMode(), 0);
}

TEST (DetectorEQMonitor, RepeatingTheCrossfadeTargetDoesNotRestartIt)
{
    MonitorFixture f;
    f.run (2, 320);

    const auto crossfade = f.run (4, 320);
    // Sample 15 ends the first block and 127 the eighth. If the repeated request restarted the
    // crossfade, the later value would not have fallen to 0.93.
    EXPECT_NEAR (crossfade[15], 2.0f * (1.0f - 16.0f / 240.0f), 1e-4f);
    EXPECT_NEAR (crossfade[127], 2.0f * (1.0f - 128.0f / 240.0f), 1e-4f);
    EXPECT_LE (largestStep (crossfade), 2.0f / 240.0f + 1e-4f);
    EXPECT_EQ (crossfade[300], 0.0f);
    EXPECT_EQ (f.monitor.getMode(), 4);
    EXPECT_FALSE (f.monitor.isSwitching());
}

TEST (DetectorEQMonitor, ReturningToTheModeBeingHeardCancelsTheCrossfade)
{
    MonitorFixture f;
    f.run (3, 320);
    f.run (4, 32);
    EXPECT_TRUE (f.monitor.isSwitching());

    // After 32 of 240 samples the crossfade is dropped, and the first sample is the full value of
    // mode 3 again.
    const auto back = f.run (3, 16);
    EXPECT_FALSE (f.monitor.isSwitching());
    EXPECT_FLOAT_EQ (back[0], 2.0f);
}

TEST (DetectorEQMonitor, AnEmptyBlockClearsTheOutputAndKeepsTheFade)
{
    MonitorFixture f;
    f.run (2, 64);
    const auto gain = f.monitor.getFadeGain();

    juce::AudioBuffer<float> out (1, 8);
    out.getWritePointer (0)[3] = 1.0f;
    // With no samples the rows may be null. The whole output buffer is cleared, but the off
    // request must not advance the fade, which 64 of 240 samples left part way.
    f.monitor.processBlock (out, nullptr, nullptr, 1, 0, 0, f.settings);

    EXPECT_EQ (out.getMagnitude (0, 0, 8), 0.0f);
    EXPECT_EQ (f.monitor.getFadeGain(), gain);
}
