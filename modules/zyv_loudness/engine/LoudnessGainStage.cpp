#include "zyv_loudness/engine/Loudness.h"

#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"

#include <algorithm>
#include <cmath>

// The channel gain stage: one engine block of output per channel from the analysis cells,
// the look-ahead limiter, dither, ballistics and the output mix.

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();

/** Grows a vector with zeros so that index is valid; a negative index does nothing. */
void ensureIndex (std::vector<float>& values, int index)
{
    if (index >= 0 && static_cast<std::size_t> (index) >= values.size())
        values.resize (static_cast<std::size_t> (index) + 1, 0.0f);
}

inline float gainOf (float db) noexcept { return decibelsToGain (false, db); }
inline double gainOf (double db) noexcept { return decibelsToGainDouble (false, db); }

/** Multiplies a block by a constant gain; a gain that is not finite writes zeros. */
template <typename Sample>
void applyConstantGain (const Sample* in, Sample* out, int n, float db) noexcept
{
    const auto g = gainOf (static_cast<Sample> (db));
    const auto usable = std::abs (g) <= std::numeric_limits<Sample>::max();

    for (int k = 0; k < n; ++k)
        out[k] = usable ? in[k] * g : Sample (0);
}

inline float applyRamp (const float* in, float* out, int n, float start, float limit, float step) noexcept
{
    return applyGainRamp (in, out, n, false, start, limit, step);
}

inline float applyRamp (const double* in, double* out, int n, float start, float limit, float step) noexcept
{
    return static_cast<float> (applyGainRampDouble (in, out, n, false, start, limit, step));
}

template <typename Sample>
float blockPeakDb (const Sample* samples, int n) noexcept
{
    if (n <= 0)
        return -infinity;

    Sample peak = 0;

    for (int k = 0; k < n; ++k)
        peak = std::max (peak, std::abs (samples[k]));

    return gainToDecibels (false, static_cast<float> (peak));
}

inline void measure (LoudnessMeterBank& bank, int channel, const float* block, int n) { bank.process (channel, block, n); }
inline void measure (LoudnessMeterBank& bank, int channel, const double* block, int n) { bank.processDouble (channel, block, n); }

/** The next value of the 32-bit xorshift. */
std::uint32_t xorshift (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
} // namespace

//==============================================================================
void Loudness::rebuildWindowAggregator (LoudnessLimiterWindow& window, float& targetDb)
{
    auto& scan = limiterScan;
    scan.type = window.type;
    scan.channel = window.channel;
    scan.threshold = window.thresholdDb;
    scan.ceiling = window.ceilingDb;
    scan.ring = window.timeline;
    scan.position = window.ringIndex;
    scan.levelOffset = window.gainDb;
    scan.lookaheadSamples = window.lookaheadSamples;
    scan.windowSamples = window.pastWindowSamples;
    scan.startBlock();
    scan.scan (&targetDb, blockState.getUnlocked().outputRows.getBlockSize(), getSidechain());

    window.makeupDb += scan.accumulated;
    window.offsetDb = std::min (window.offsetDb, scan.smallestHeadroom);
    window.rateDbPerSample = scan.bestRate;
    window.rateLevelDb = scan.bestHeadroom;
    window.rateSamples = scan.bestDistance;
}

float Loudness::computeChannelGainReduction (int channelIndex, const LoudnessLimiterWindow& window, float targetDb, float endGainDb)
{
    ensureIndex (LoudnessLimiterMeterFeature::reductionDb, channelIndex);
    auto& reductions = LoudnessLimiterMeterFeature::reductionDb;
    const auto previous = reductions[static_cast<std::size_t> (channelIndex)];
    const auto meterGain = LoudnessLimiterMeterFeature::gainDb;
    auto headroom = std::max (meterGain - targetDb, 0.0f);

    if (-window.offsetDb > headroom)
        headroom = -window.offsetDb;

    auto reduction = 0.0f;

    if (LoudnessLimiterMeterFeature::active)
    {
        const auto difference = meterGain - endGainDb;
        const auto achieved = isFiniteLevel (endGainDb) && difference > 0.0f ? difference : 0.0f;

        if (headroom != 0.0f && std::abs (headroom) >= 0.001f)
            reduction = std::max (achieved, headroom);
        else if (previous == 0.0f || std::abs (previous) < 0.001f)
            reduction = 0.0f;
        else
            reduction = std::min (achieved, previous);
    }

    reductions[static_cast<std::size_t> (channelIndex)] = reduction;
    return reduction;
}

//==============================================================================
template <typename Sample>
void Loudness::runGainStage (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call)
{
    auto& stage = analysisState.getUnlocked().stageTimeline;
    auto& peaks = history.getUnlocked().outputPeakMax;
    auto& window = block.limiterWindow;

    const auto n = call.numProcessed();
    const auto length = call.blockLength;
    const auto analysisChannels = std::max (1, stage.getChannelCount());
    const auto linked = isChannelLinked (call.type);
    const auto wet = getFloat (PLUGIN_PARAM_FLOAT_DRY_WET) * 0.01f;
    const auto vibe = getVibeCheck() && ! call.bypassed;
    const auto outputGainDb = getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2);
    const auto gainRange = getCurveGainRange (getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), getFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_NEGATIVE),
                                              getFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_POSITIVE));
    const auto ballisticsType = getInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE);
    const auto rateMode = getInt (PLUGIN_PARAM_INT_RATE_MODE);
    const auto lowLevelType = getInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3);
    const auto sourceMin = getSourceMin (call.type);
    const auto rateHz = getSampleRate();
    const auto now = static_cast<double> (getProcessedSamples());
    const auto ditherStep = 0.25f * getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH);
    const auto limiterThreshold = getFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD);
    const auto limiterCeiling = getFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING);

    LoudnessLimiterMeterFeature::clearMax();
    auto lastGain = 0.0f;
    bool anyProcessed = false;

    for (int c = 0; c < n; ++c)
    {
        auto& state = block.channelStates[static_cast<std::size_t> (c)];
        const auto analysisIndex = linked ? 0 : c % analysisChannels;
        const auto* cell = stage.getSlot (0, call.type, analysisIndex);
        const auto level = cell != nullptr ? cell[MEASUREMENT_TYPE_SOURCE] : -infinity;
        const auto curveOutput = cell != nullptr ? cell[MEASUREMENT_TYPE_TARGET] : -infinity;
        const auto startGain = state.gainDb;

        const auto* in = rows.input.getReadPointer (c);
        auto* out = rows.output.appendRoom (c, -1, length);
        const auto [processed, audible] = getChannelFlags (c);

        if (in == nullptr)
            continue; // the rows fill alike, so this only guards against a broken row set

        auto target = 0.0f;
        auto endGain = 0.0f;
        auto swingReference = 0.0f;
        auto added = 0.0f;

        if (! processed)
        {
            state.targetLevelDb = level;
            ensureIndex (LoudnessLimiterMeterFeature::reductionDb, c);
            LoudnessLimiterMeterFeature::reductionDb[static_cast<std::size_t> (c)] = 0.0f;
            std::copy (in, in + length, out);
        }
        else
        {
            anyProcessed = true;

            // Target gain from the curve, within the range bounds of the dynamics type.
            auto g = 0.0f;

            if (vibe)
            {
                g = state.vibeDown ? -6.0f : 6.0f;
                swingReference = g;
            }
            else if (isFiniteLevel (level) && isFiniteLevel (curveOutput) && ! call.bypassed)
            {
                g = boundCurveGain (curveOutput - level, gainRange);
            }

            const auto compensation = getGainDb();
            target = ! call.bypassed && isFiniteLevel (g) && isFiniteLevel (compensation) ? g + compensation : g;

            // The limiter plans an immediate offset and a slope over the look-ahead.
            ensureIndex (LoudnessLimiterMeterFeature::reductionDb, c);
            LoudnessLimiterMeterFeature::active = false;
            LoudnessLimiterMeterFeature::gainDb = target;
            LoudnessLimiterMeterFeature::channel = c;
            window.gainDb = 0.0f;
            window.makeupDb = 0.0f;
            window.offsetDb = 0.0f;
            window.rateDbPerSample = infinity;
            window.rateLevelDb = infinity;
            window.rateSamples = 1.0f;

            if (call.bypassed || call.limiterMode == 0)
            {
                limiterCeilingDb = -infinity;
            }
            else
            {
                LoudnessLimiterMeterFeature::active = true;
                limiterCeilingDb = limiterCeiling;
                window.type = call.limiterMode == 2 ? (linked ? LOUDNESS_TYPE_SAMPLE_PEAK_LINKED : LOUDNESS_TYPE_SAMPLE_PEAK)
                                                    : (linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK);
                window.channel = linked ? 0 : c;
                window.thresholdDb = limiterThreshold;
                window.ceilingDb = limiterCeiling;
                window.timeline = &block.blockTimeline;
                window.ringIndex = block.readRingIndex;
                window.gainDb = startGain;
                window.lookaheadSamples = static_cast<float> (getLimiterLookaheadSamples());
                window.pastWindowSamples = 0.0f;
                rebuildWindowAggregator (window, target);
            }

            const auto start = startGain + window.offsetDb;
            // What the stage adds on top of the curve; "Low-Level Hold" leaves it out of what it holds.
            added = isFiniteLevel (target) ? target - g : 0.0f;

            // Gain dither: the target snaps to a grid around the start, shifted once per block.
            if (! call.bypassed && isDitheredBallistics (ballisticsType) && isFiniteLevel (target) && isFiniteLevel (start)
                && ditherStep > 0.0f)
            {
                auto& ditherState = block.channelStates[static_cast<std::size_t> (std::min (analysisIndex, static_cast<int> (block.channelStates.size()) - 1))];

                if (ditherState.ditherState == 0)
                {
                    const auto seed = (static_cast<std::uint32_t> (analysisIndex) + 1u) * 0x9E3779B9u ^ 0xA5A5A5A5u;
                    ditherState.ditherState = seed != 0 ? seed : 0xA5A5A5A5u;
                }

                const auto blockCount = static_cast<std::uint64_t> (block.gainBlockCount.load());

                if (ditherState.ditherBlock != blockCount)
                {
                    ditherState.ditherBlock = blockCount;
                    const auto x1 = xorshift (ditherState.ditherState);
                    const auto x2 = xorshift (x1);
                    ditherState.ditherState = x2;
                    constexpr auto scale = 1.0f / 4294967296.0f;
                    ditherState.ditherOffset = (static_cast<float> (x1) * scale - static_cast<float> (x2) * scale) * 0.5f * ditherStep;
                }

                target = ditherStep * std::round ((ditherState.ditherOffset + target - start) / ditherStep) + start;
            }

            state.targetLevelDb = g + level;

            auto attack = static_cast<float> (getAttack());
            auto release = static_cast<float> (getRelease());

            if (! vibe)
            {
                if (lowLevelType == 2 && level < sourceMin)
                {
                    attack = infinity;
                }
                else if (lowLevelType == 3)
                {
                    applyGateBallistics (block.channelStates, c, attack, false, false, level, sourceMin);
                    applyGateBallistics (block.channelStates, c, release, true, true, level, sourceMin);
                }
            }

            const auto limiterSlope = window.rateDbPerSample;
            const auto blockSpan = static_cast<float> (length);

            if (! (std::isinf (limiterSlope) && limiterSlope > 0.0f) || std::abs (start - target) >= 0.001f)
            {
                const auto delta = target - start;
                auto rate = 0.0f;

                if (target < start)
                {
                    if (std::isinf (state.lastReleaseTime))
                        state.lastReleaseTime = now;

                    if (now - state.lastReleaseTime < static_cast<double> (getAttackHoldSamples()))
                        attack = infinity;

                    state.lastAttackTime = now;

                    if (ballisticsType == 0 || ballisticsType == 1)
                        rate = delta / attack;
                    else if (ballisticsType == 2 || ballisticsType == 3)
                        rate = std::min (state.rateDbPerSample, delta / attack);

                    const auto bound = -getFloat (PLUGIN_PARAM_FLOAT_ATTACK_RATE) / rateHz;
                    rate = rateMode == 0 ? rate : (rateMode == 1 ? std::max (bound, rate) : (rateMode == 2 ? bound : 0.0f));
                }
                else if (target > start)
                {
                    if (std::isinf (state.lastAttackTime))
                        state.lastAttackTime = now;

                    if (now - state.lastAttackTime < static_cast<double> (getReleaseHoldSamples()))
                        release = infinity;

                    state.lastReleaseTime = now;

                    if (ballisticsType == 0 || ballisticsType == 1)
                        rate = delta / release;
                    else if (ballisticsType == 2 || ballisticsType == 3)
                        rate = std::max (state.rateDbPerSample, delta / release);

                    const auto bound = getFloat (PLUGIN_PARAM_FLOAT_RELEASE_RATE) / rateHz;
                    rate = rateMode == 0 ? rate : (rateMode == 1 ? std::min (rate, bound) : (rateMode == 2 ? bound : 0.0f));
                }

                // The limiter's slope wins where it is steeper than the ballistics.
                if (limiterSlope < rate && start + blockSpan * limiterSlope < target)
                {
                    target = start + blockSpan * limiterSlope;
                    rate = limiterSlope;
                }

                state.rateDbPerSample = rate;
                gainRateDbPerSample = rate;

                if (std::isinf (rate))
                {
                    applyConstantGain (in, out, length, target);
                    endGain = target;
                }
                else
                {
                    endGain = applyRamp (in, out, length, start, target, rate);
                }
            }
            else
            {
                applyConstantGain (in, out, length, target);
                state.rateDbPerSample = 0.0f;
                state.lastAttackTime = state.lastReleaseTime = std::numeric_limits<double>::infinity();
                gainRateDbPerSample = 0.0f;
                endGain = target;
            }

            pendingGainDb = (target - endGain) * 0.5f * pendingGainSmoothing + (1.0f - pendingGainSmoothing) * pendingGainDb;

            const auto reduction = computeChannelGainReduction (c, window, target, endGain);

            // "gainReduction" is written under the engine mutex; the table's listeners only
            // take its wait-free read side, so no lock order runs the other way.
            if (! isFiniteLevel (endGain))
            {
                LoudnessLimiterMeterFeature::reductionDb[static_cast<std::size_t> (c)] = 0.0f;
                setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, 0.0f);
                lastGain = 0.0f;
            }
            else
            {
                LoudnessLimiterMeterFeature::raiseMax (reduction);
                setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, endGain);
                lastGain = endGain;
            }

            // Output mix: delta, or dry/wet with the output gain unless bypassed.
            if (call.outputType == 2)
            {
                for (int k = 0; k < length; ++k)
                    out[k] -= in[k];
            }
            else if (call.outputType == 0 && ! call.bypassed)
            {
                const auto outGain = static_cast<Sample> (decibelsToGain (false, outputGainDb));
                const auto wetGain = static_cast<Sample> (wet);
                const auto dryGain = static_cast<Sample> (1.0f - wet);

                for (int k = 0; k < length; ++k)
                    out[k] = (out[k] * wetGain + in[k] * dryGain) * outGain;
            }
        }

        if (! audible)
            std::fill (out, out + length, Sample (0));

        // A finite input far beyond full scale can overflow under a large gain: the sample
        // leaves as silence, so the meters, the rows and the host never hold a non-finite value.
        for (int k = 0; k < length; ++k)
            if (! std::isfinite (out[k]))
                out[k] = Sample (0);

        if (c < peaks.getNumChannels())
            peaks.push (c, blockPeakDb (out, length));

        if (block.outputBank != nullptr)
            measure (*block.outputBank, c, out, length);

        // A gain that is not a number would stay one and keep the channel silent: the next block
        // starts from no gain instead.
        state.gainDb = processed && ! std::isnan (endGain) ? endGain : 0.0f;
        state.addedGainDb = processed ? added : 0.0f;

        if (vibe && processed && isFiniteLevel (endGain))
        {
            if (! state.vibeDown && endGain >= std::min (swingReference, target) - 0.01f)
                state.vibeDown = true;
            else if (state.vibeDown && endGain <= std::max (target, swingReference) + 0.01f)
                state.vibeDown = false;

            vibePhaseDb.store (state.vibeDown ? -6.0f : 6.0f, std::memory_order_relaxed);
        }
    }

    if (anyProcessed)
    {
        LoudnessLimiterMeterFeature::publish (true);
    }
    else
    {
        LoudnessLimiterMeterFeature::publish (false);
        setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, 0.0f);
        lastGain = 0.0f;
    }

    lastGainDb = lastGain;
}

template <typename Sample>
void Loudness::runEndOfInputPass (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call)
{
    juce::ignoreUnused (block);
    auto& peaks = history.getUnlocked().outputPeakMax;
    const auto outputGain = static_cast<Sample> (decibelsToGain (false, getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2)));
    const auto length = call.blockLength;

    for (int c = 0; c < call.numProcessed(); ++c)
    {
        const auto* in = rows.input.getReadPointer (c);
        auto* out = rows.output.appendRoom (c, -1, length);
        const auto [processed, audible] = getChannelFlags (c);

        for (int k = 0; k < length; ++k)
            out[k] = processed ? in[k] * outputGain : in[k];

        if (! audible)
            std::fill (out, out + length, Sample (0));

        if (c < peaks.getNumChannels())
            peaks.push (c, blockPeakDb (out, length));
    }
}

template void Loudness::runGainStage<float> (LoudnessBlockProcessor&, LoudnessBlockRows<float>, const LoudnessBlockCall&);
template void Loudness::runGainStage<double> (LoudnessBlockProcessor&, LoudnessBlockRows<double>, const LoudnessBlockCall&);
template void Loudness::runEndOfInputPass<float> (LoudnessBlockProcessor&, LoudnessBlockRows<float>, const LoudnessBlockCall&);
template void Loudness::runEndOfInputPass<double> (LoudnessBlockProcessor&, LoudnessBlockRows<double>, const LoudnessBlockCall&);
