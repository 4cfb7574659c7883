/*
 * Checks four steps of the gain stage one at a time, mostly through tables of cases with
 * hand-worked results or bounds. In the stage, gains are in dB and slopes in dB per sample, and an
 * infinite slope means that the limiter asks for nothing. The curve, ramp and mix steps are called
 * without a stage object and depend on the settings and arguments passed in. The limiter plan
 * needs a prepared stage and a ring of peak levels, which the fixture supplies.
 */
#include "zyv_loudness/dynamics/LoudnessGainStage.h"

#include "zyv_common/dsp/PluginRunningMax.h"
#include "zyv_loudness/dynamics/LoudnessLimiterMeterFeature.h"
#include "zyv_loudness/measurement/meters/LoudnessWindowType.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// The gain stage's steps called alone: the target from level and curve, the limiter's plan
// over the look-ahead, the ballistics ramp and the output mix.

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
// Stands for a curve that gives no output at a level; the expected curve gain is then 0 dB, not
// NaN.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

/** The block-wide things a step may touch, with a block ring of peak levels for channel 0. */
struct StageFixture
{
    // Sets up a single channel, in the ring as well as in the meter.
    explicit StageFixture (const std::vector<float>& peaksDb = {})
    {
        ring.prepare (1);
        meter.reductionDb.assign (1, 0.0f);

        // Entry b of peaksDb becomes ring block b. Only the source series carries the peak and the
        // others get -inf, so a plan reading another series would see silence.
        for (int b = 0; b < static_cast<int> (peaksDb.size()); ++b)
            if (const auto cell = ring.getSlot (b, LOUDNESS_TYPE_TRUE_PEAK, 0))
                for (int series = 0; series < MEASUREMENT_TYPE_COUNT; ++series)
                    cell.set (series, series == MEASUREMENT_TYPE_SOURCE ? peaksDb[static_cast<std::size_t> (b)] : -inf);
    }

    LoudnessTimeline stage, ring;
    std::vector<LoudnessChannelGainState> states { 1 };
    LoudnessLimiterMeterFeature meter;
    PluginRunningMax peaks;
    // Declared after the members it is built from, since C++ initialises members in declaration
    // order.
    LoudnessGainStage::Block block { stage, ring, 0, 0, states, meter, peaks, nullptr };
};
} // namespace

//==============================================================================
TEST (LoudnessGainStage, TargetGainFollowsTheCurveWithinItsRangeAndAddsCompensation)
{
    struct Case
    {
        const char* name;
        float level, curveOutput, lowest, highest, compensation;
        bool bypassed, vibe, vibeDown;
        float curveDb, targetDb, swingDb;
    };

    // The curve gain is output minus level, held in the range: -20 + 30 = 10, while -20 + 40 = 20
    // is cut to 6. Compensation is then added, 5 + 2.5 = 7.5. In the vibe rows the curve alone
    // would give 10, but a swing of 6 up or down takes its place, and compensation still adds to
    // it: 6 + 1 = 7.
    const Case cases[] {
        { "curve raises", -30.0f, -20.0f, -inf, 76.0f, 0.0f, false, false, false, 10.0f, 10.0f, 0.0f },
        { "raise bounded by the range", -40.0f, -20.0f, -9.0f, 6.0f, 0.0f, false, false, false, 6.0f, 6.0f, 0.0f },
        { "cut bounded by the range", -10.0f, -30.0f, -9.0f, 6.0f, 0.0f, false, false, false, -9.0f, -9.0f, 0.0f },
        { "compensation on top", -30.0f, -25.0f, -inf, 76.0f, 2.5f, false, false, false, 5.0f, 7.5f, 0.0f },
        { "silent level: compensation alone", -inf, -20.0f, -inf, 76.0f, 2.5f, false, false, false, 0.0f, 2.5f, 0.0f },
        { "curve without output", -30.0f, notANumber, -inf, 76.0f, 1.0f, false, false, false, 0.0f, 1.0f, 0.0f },
        { "bypassed: no gain at all", -30.0f, -20.0f, -inf, 76.0f, 2.5f, true, false, false, 0.0f, 0.0f, 0.0f },
        { "compensation not finite is left out", -30.0f, -20.0f, -inf, 76.0f, -inf, false, false, false, 10.0f, 10.0f, 0.0f },
        { "vibe swings up", -30.0f, -20.0f, -inf, 76.0f, 1.0f, false, true, false, 6.0f, 7.0f, 6.0f },
        { "vibe swings down", -30.0f, -20.0f, -inf, 76.0f, 0.0f, false, true, true, -6.0f, -6.0f, -6.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessGainStage::Settings settings;
        settings.gainRange = { c.lowest, c.highest };
        settings.compensationDb = c.compensation;
        settings.bypassed = c.bypassed;
        settings.vibe = c.vibe;

        const auto result = LoudnessGainStage::targetGainFromCurve (settings, c.level, c.curveOutput, c.vibeDown);
        EXPECT_FLOAT_EQ (result.curveDb, c.curveDb);
        EXPECT_FLOAT_EQ (result.targetDb, c.targetDb);
        EXPECT_FLOAT_EQ (result.swingReferenceDb, c.swingDb);
    }
}

// Tests the plan by its effect, not by exact slopes: the gain it reaches at a block, added to that
// block's peak, must not exceed the ceiling.
TEST (LoudnessGainStage, TheLimiterPlanKeepsEveryPeakAheadUnderTheCeiling)
{
    constexpr int block = 512;
    constexpr float ceiling = -6.0f;

    struct Case
    {
        const char* name;
        std::vector<float> peaks; ///< block 0 is the past window, then the look-ahead
        float startGain;
    };

    const Case cases[] {
        { "all under", { -30.0f, -20.0f, -25.0f, -22.0f, -18.0f }, 0.0f },
        { "next block over: offset at once", { -30.0f, -1.0f, -25.0f, -22.0f, -18.0f }, 0.0f },
        { "late peak: a slope", { -30.0f, -20.0f, -25.0f, -22.0f, 0.0f }, 0.0f },
        { "gain pushes a quiet peak over", { -30.0f, -20.0f, -12.0f, -22.0f, -18.0f }, 9.0f },
        { "two peaks, the nearer steeper", { -30.0f, -20.0f, -4.5f, -22.0f, 3.0f }, 0.0f },
        { "silence ahead", { -inf, -inf, -inf, -inf, -inf }, 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StageFixture f (c.peaks);
        LoudnessGainStage stage;
        stage.prepare();

        LoudnessGainStage::Settings settings;
        settings.limiterMode = LIMITER_MODE_TRUE_PEAK;
        // Threshold -8 under ceiling -6 leaves 2 dB between them, so the target passed in as 1
        // comes back as 3.
        settings.limiterThresholdDb = ceiling - 2.0f;
        settings.limiterCeilingDb = ceiling;
        // Five peaks give 4 * 512 = 2048 samples of look-ahead, as block 0 lies in the past.
        settings.limiterLookaheadSamples = static_cast<float> (block * (static_cast<int> (c.peaks.size()) - 1));
        settings.scanBlockSize = block;

        auto target = 1.0f;
        const auto plan = stage.planLimiter (settings, f.block, 0, c.startGain, target);

        EXPECT_FLOAT_EQ (target, 3.0f) << "the target rises by ceiling - threshold";
        EXPECT_LE (plan.offsetDb, 0.0f);

        // The gain the plan reaches by each block ahead keeps that block's peak under the ceiling;
        // an immediate offset plans the next block alone, the later ones wait for their turn.
        const auto blocksChecked = plan.offsetDb < 0.0f ? 2 : static_cast<int> (c.peaks.size());

        // With an offset only k = 1 is checked. For the -1 dB peak, offset and slope together must
        // then reach -5 dB.
        for (int k = 1; k < blocksChecked; ++k)
        {
            // The slope has until the start of block k to act, and at least one block: 512 samples
            // for k = 1 and 2, 1536 for k = 4. The late 0 dB peak thus needs -6 / 1536, about
            // -0.0039 dB per sample.
            const auto distance = static_cast<float> (std::max (k - 1, 1) * block);
            // A rising slope counts as none, so it cannot be blamed or credited for the gain. The
            // infinite case is handled apart, as it is a marker and not a speed.
            const auto slope = std::isinf (plan.rateDbPerSample) ? 0.0f : std::min (plan.rateDbPerSample, 0.0f) * distance;
            const auto gain = c.startGain + plan.offsetDb + slope;
            EXPECT_LE (gain + c.peaks[static_cast<std::size_t> (k)], ceiling + 1.0e-4f) << "block ahead " << k;
        }

        if (std::isinf (c.peaks.back()))
        {
            EXPECT_EQ (plan.rateDbPerSample, inf) << "nothing ahead: no slope";
        }
    }
}

TEST (LoudnessGainStage, BallisticsRampsTowardTheTargetWithoutPassingIt)
{
    struct Case
    {
        BallisticsType type;
        RateMode rateMode;
        float start, target, limiterRate;
    };

    const Case cases[] {
        { BALLISTICS_NATURAL_DIRECT, RATE_MODE_OFF, 0.0f, -12.0f, inf },
        { BALLISTICS_NATURAL_DIRECT, RATE_MODE_OFF, -12.0f, 3.0f, inf },
        { BALLISTICS_INERTIAL_DIRECT, RATE_MODE_OFF, 0.0f, -12.0f, inf },
        { BALLISTICS_NATURAL_DIRECT, RATE_MODE_PEAK, 0.0f, -12.0f, inf },
        { BALLISTICS_NATURAL_DIRECT, RATE_MODE_PEAK, -12.0f, 0.0f, inf },
        { BALLISTICS_NATURAL_DIRECT, RATE_MODE_OFF, 0.0f, 6.0f, -0.01f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("type " + std::to_string (c.type) + " rate mode " + std::to_string (c.rateMode) + " from "
                      + std::to_string (c.start) + " to " + std::to_string (c.target));
        LoudnessGainStage::Settings settings;
        settings.ballisticsType = c.type;
        settings.rateMode = c.rateMode;
        settings.attackSamples = 4800.0f;
        settings.releaseSamples = 9600.0f;
        settings.attackRateDbPerSecond = 20.0f;
        settings.releaseRateDbPerSecond = 5.0f;
        settings.nowSamples = 1.0e6;

        // Fresh for each case, because the ramp stores its rate here and an earlier speed could
        // affect the inertial type.
        LoudnessChannelGainState state;
        const auto ramp = LoudnessGainStage::ballisticsRamp (settings, state, c.start, c.target,
                                                             { settings.attackSamples, settings.releaseSamples }, c.limiterRate, 512);

        EXPECT_FALSE (ramp.steady);
        EXPECT_EQ (state.rateDbPerSample, ramp.rateDbPerSample);

        if (c.limiterRate < 0.0f)
        {
            // The limiter's slope overrides a rise: the ramp heads down at its rate.
            EXPECT_EQ (ramp.rateDbPerSample, c.limiterRate);
            // 512 * -0.01 = -5.12 dB, even though the case asks for a rise to 6.
            EXPECT_FLOAT_EQ (ramp.targetDb, c.start + 512.0f * c.limiterRate);
            continue;
        }

        EXPECT_EQ (ramp.targetDb, c.target);
        EXPECT_EQ (ramp.rateDbPerSample < 0.0f, c.target < c.start) << "the slope heads for the target";

        // One block at this rate never passes the target.
        const auto reached = c.start + 512.0f * ramp.rateDbPerSample;
        // The small margin absorbs float rounding when the ramp lands on the target.
        EXPECT_TRUE (c.target < c.start ? reached >= c.target - 1.0e-4f : reached <= c.target + 1.0e-4f);

        if (c.rateMode == RATE_MODE_PEAK)
        {
            // Converts to dB per second at 48000 samples per second. The limit really binds: 12 dB
            // over 4800 samples would be 120 dB per second against the 20 allowed, and over 9600
            // samples 60 against 5.
            EXPECT_LE (std::abs (ramp.rateDbPerSample) * 48000.0f, (c.target < c.start ? 20.0f : 5.0f) + 1.0e-3f);
        }
    }

    // At the target with no limiter slope, the stage holds still and the holds start over.
    LoudnessGainStage::Settings settings;
    LoudnessChannelGainState state;
    state.lastAttackTime = 10.0;
    // A distance of 0.0005 dB already counts as being at the target.
    const auto still = LoudnessGainStage::ballisticsRamp (settings, state, -3.0f, -3.0005f, { 100.0f, 100.0f }, inf, 512);
    EXPECT_TRUE (still.steady);
    // Infinity marks that no attack or release is being held; the 10.0 set above must not survive.
    EXPECT_TRUE (std::isinf (state.lastAttackTime) && std::isinf (state.lastReleaseTime));
}

TEST (LoudnessGainStage, TheOutputMixNullsInDeltaAndBlendsDryAndWet)
{
    const std::vector<float> in { 0.5f, -0.25f, 0.125f, 1.0f };

    struct Case
    {
        OutputType type;
        bool bypassed;
        float wet, outputGainDb;
        std::vector<float> expected; ///< for an output of twice the input
    };

    // With an output of twice the input, delta gives 2x - x = x, which equals the dry signal in
    // the wet 0 row. At wet 0.5 the first sample is (0.5 + 1.0) / 2 = 0.75, halved by -6.0206 dB
    // to 0.375. Either form of bypass leaves the output as it came, ignoring both wet and output
    // gain.
    const Case cases[] {
        { OUTPUT_TYPE_DELTA, false, 1.0f, 0.0f, { 0.5f, -0.25f, 0.125f, 1.0f } },
        { OUTPUT_TYPE_NORMAL, false, 1.0f, 0.0f, { 1.0f, -0.5f, 0.25f, 2.0f } },
        { OUTPUT_TYPE_NORMAL, false, 0.0f, 0.0f, { 0.5f, -0.25f, 0.125f, 1.0f } },
        { OUTPUT_TYPE_NORMAL, false, 0.5f, -6.0206f, { 0.375f, -0.1875f, 0.09375f, 0.75f } },
        { OUTPUT_TYPE_NORMAL, true, 0.5f, -6.0206f, { 1.0f, -0.5f, 0.25f, 2.0f } },
        { OUTPUT_TYPE_BYPASS, false, 0.5f, -6.0206f, { 1.0f, -0.5f, 0.25f, 2.0f } },
    };

    for (const auto& c : cases)
    {
        LoudnessGainStage::Settings settings;
        settings.outputType = c.type;
        settings.bypassed = c.bypassed;
        settings.wet = c.wet;
        settings.outputGainDb = c.outputGainDb;

        // Rebuilt for each case, since mixOutput reads the processed signal from this buffer and
        // writes the mix over it.
        std::vector<float> out { 1.0f, -0.5f, 0.25f, 2.0f };
        LoudnessGainStage::mixOutput (settings, in.data(), out.data(), static_cast<int> (out.size()));

        for (std::size_t k = 0; k < out.size(); ++k)
            EXPECT_NEAR (out[k], c.expected[k], 1.0e-5f) << "type " << c.type << " wet " << c.wet << " sample " << k;
    }
}
