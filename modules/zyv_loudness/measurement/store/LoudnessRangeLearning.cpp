/*
 * Turns a stream of block levels into range parameters. updateSourceHistograms decides whether a
 * block counts and clears the histogram when learning begins; learnRanges then adds the level on
 * channel 0 and, once enough are counted, moves the chosen bounds through moveToward. The caller
 * owns learningStarted, which carries the state from block to block: zero makes the next learning
 * block start afresh.
 */
#include "zyv_loudness/measurement/store/LoudnessRangeLearning.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <cmath>

int LoudnessRangeLearning::getRangeParamIndex (int type, bool target, bool maximum) noexcept
{
    // Relies on the four parameters of a unit being consecutive: source minimum, source maximum,
    // target minimum, target maximum.
    const auto offset = (target ? 2 : 0) + (maximum ? 1 : 0);
    const auto first = LoudnessParams::isPeakLoudnessType (type) ? PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS
                                                               : PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS;
    return first + offset;
}

float LoudnessRangeLearning::moveToward (float value, float goal, int blockSize, int attackSamples, int releaseSamples) noexcept
{
    // The small dead band ends the glide, so learnRanges stops writing the parameter near the
    // goal.
    if (goal == value || std::abs (goal - value) < 0.001f)
        return value;

    const auto block = static_cast<float> (blockSize);

    // The step is a share of the remaining distance: a block of 512 with 5120 release samples
    // takes -30 toward -20 by 0.1 x 10, to -29. The min keeps a block longer than the release time
    // from overshooting.
    if (goal > value)
        return value + std::min (goal - value, block / static_cast<float> (releaseSamples) * (goal - value));

    return value - std::min (value - goal, block / static_cast<float> (attackSamples) * (value - goal));
}

void LoudnessRangeLearning::updateSourceHistograms (LoudnessParams& params, LoudnessHistograms& levelSet, std::uint8_t& learningStarted,
                                                    int suspensionCount, bool learnSource, bool learnTarget, float level,
                                                    const Timing& timing)
{
    // Suspension leaves learningStarted alone, so learning resumes on the same histogram.
    if (suspensionCount > 0)
        return;

    if (! learnSource && ! learnTarget)
    {
        learningStarted = 0;
        return;
    }

    if (learningStarted == 0)
        levelSet.clearSelf (0, params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 1);

    learnRanges (params, levelSet, learningStarted, learnSource, learnTarget, level, timing);
}

void LoudnessRangeLearning::learnRanges (LoudnessParams& params, LoudnessHistograms& levelSet, std::uint8_t& learningStarted,
                                         bool learnSource, bool learnTarget, float level, const Timing& timing)
{
    const auto type = params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

    // Silence at minus infinity is not counted, so it neither drags the mean down nor brings the
    // threshold closer.
    if (std::isfinite (level))
        levelSet.add (0, type, MEASUREMENT_TYPE_NORMAL, level);

    learningStarted = 1;

    if (! learnSource && ! learnTarget)
        return;

    const auto counted = levelSet.getTotal (0, type, MEASUREMENT_TYPE_NORMAL);
    // At 48000 Hz and 512 samples this is 93.75 x 0.4 = 37.5, cut to 37 entries.
    const auto needed = static_cast<std::int64_t> (static_cast<double> (timing.sampleRate)
                                                   / static_cast<double> (std::max (timing.blockSize, 1)) * 0.4);

    if (counted < needed)
        return;

    const auto centre = levelSet.getGatedMean (0, type, MEASUREMENT_TYPE_NORMAL);
    const auto spread = levelSet.getSpread (0, type, MEASUREMENT_TYPE_NORMAL);

    if (! std::isfinite (centre) || ! std::isfinite (spread) || spread < 0.0f)
        return;

    // A centre of -20 with a spread of 10 gives the bounds -25 and -15.
    const auto low = centre - spread * 0.5f;
    const auto high = centre + spread * 0.5f;

    const auto move = [&] (bool target, bool maximum, float goal)
    {
        const auto index = getRangeParamIndex (type, target, maximum);
        const auto value = params.getFloat (index);
        const auto moved = moveToward (value, goal, timing.blockSize, timing.attackSamples, timing.releaseSamples);

        if (moved != value)
            params.setFloat (index, false, nullptr, moved); // routed: the display and the host follow
    };

    if (learnSource)
    {
        move (false, false, low);
        move (false, true, high);
    }

    if (learnTarget)
    {
        move (true, false, low);
        move (true, true, high);
    }
}
