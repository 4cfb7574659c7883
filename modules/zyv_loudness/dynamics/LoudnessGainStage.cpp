/*
 * Turns a channel's measured level and its curve output into a gain, applies that gain to the
 * samples and keeps the state from which the next block starts. A block runs as beginBlock,
 * process for its channels, then endBlock. Within process the curve's target passes through the
 * limiter plan, the dither grid and the ballistics to become a ramp; metering, the output mix and
 * the final clean-up follow in that order. Per-channel state lives in the caller's Block, while
 * the limiter scan and the display values are shared by the channels. passEndOfInput and
 * playStandIn write output without the curve or the ballistics.
 */
#include "zyv_loudness/dynamics/LoudnessGainStage.h"

#include "zyv_common/dsp/PluginRunningMax.h"
#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/dynamics/LoudnessLimiterMeterFeature.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/measurement/meters/LoudnessWindowType.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <algorithm>
#include <cmath>

namespace
{
// Its meaning depends on the place: minus infinity as a level or ceiling stands for none, an
// infinite time turns delta / time into a zero slope, and an infinite time stamp means not set.
constexpr float infinity = std::numeric_limits<float>::infinity();

/** A channel's entry in the limiter meter's reductions, sized at preparation; null outside them. */
float* reductionOf (LoudnessLimiterMeterFeature& meter, int channel) noexcept
{
    return channel >= 0 && static_cast<std::size_t> (channel) < meter.reductionDb.size()
               ? &meter.reductionDb[static_cast<std::size_t> (channel)]
               : nullptr;
}

// The overloads let the templates pick by sample type, so the double path computes its factor in
// double precision.
inline float gainOf (float db) noexcept { return decibelsToGain (false, db); }
inline double gainOf (double db) noexcept { return decibelsToGainDouble (false, db); }

/** Multiplies a block by a constant gain; a gain that is not finite writes zeros. */
template <typename Sample>
void applyConstantGain (const Sample* in, Sample* out, int n, float db) noexcept
{
    const auto g = gainOf (static_cast<Sample> (db));
    // One comparison rejects both infinity and NaN. Without it, an infinite gain times a zero
    // sample would give NaN.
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
    // The gain reached at the end is narrowed to float, the type in which gains are carried from
    // block to block.
    return static_cast<float> (applyGainRampDouble (in, out, n, false, start, limit, step));
}

inline void measure (LoudnessMeterBank& bank, int channel, const float* block, int n) { bank.process (channel, block, n); }
inline void measure (LoudnessMeterBank& bank, int channel, const double* block, int n) { bank.processDouble (channel, block, n); }

/** The next value of the 32-bit xorshift. */
std::uint32_t xorshift (std::uint32_t x) noexcept
{
    // Zero maps to zero, so the state must never be 0; from any other value the sequence never
    // reaches 0. For example, 1 becomes 270369.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

/** "attackRate" or "releaseRate" as a bound on a slope, by the rate mode. */
float boundRate (RateMode mode, float rate, float bound, bool down) noexcept
{
    // Slopes down are negative, so the gentler one is the larger: in peak mode -0.5 with a bound
    // of -0.1 gives -0.1, and upward 0.5 with 0.1 gives 0.1. Fixed mode returns the bound whatever
    // the ballistics asked for, and an unknown mode gives slope 0.
    switch (mode)
    {
        case RATE_MODE_OFF: return rate;
        case RATE_MODE_PEAK: return down ? std::max (bound, rate) : std::min (rate, bound);
        case RATE_MODE_FIXED: return bound;
        default: return 0.0f;
    }
}

// Natural types work out the slope anew from the distance left, so the gain slows down as it nears
// the target.
bool isNatural (BallisticsType type) noexcept
{
    return type == BALLISTICS_NATURAL_DITHERED || type == BALLISTICS_NATURAL_DIRECT;
}

// Inertial types keep the previous slope while it is steeper than the new one, so a move does not
// slow down near its target.
bool isInertial (BallisticsType type) noexcept
{
    return type == BALLISTICS_INERTIAL_DITHERED || type == BALLISTICS_INERTIAL_DIRECT;
}
} // namespace

//==============================================================================
void LoudnessGainStage::prepare()
{
    // The scan's running maximum spans its one-block past window and the block ahead; made
    // here, the audio thread never makes it.
    if (limiterScan.runningMax.getNumChannels() < 1)
        limiterScan.runningMax.setChannels (2, 1);
}

// Clears the reported gain only; the gains of the channels live in the block's states and are not
// touched here.
void LoudnessGainStage::reset() noexcept
{
    lastGainDb.store (0.0f, std::memory_order_relaxed);
}

// Must run before the block's first process call, which raises the meter's maximum and sets
// anyProcessed.
void LoudnessGainStage::beginBlock (Block& block) noexcept
{
    block.meter.clearMax();
    lastGain = 0.0f;
    anyProcessed = false;
}

// Must run after the block's last process call. The result is the end gain of the channel
// processed last, not a maximum over the channels, and 0 when no channel was processed.
float LoudnessGainStage::endBlock (Block& block) noexcept
{
    block.meter.publish (anyProcessed);

    if (! anyProcessed)
        lastGain = 0.0f;

    lastGainDb.store (lastGain, std::memory_order_relaxed);
    return lastGain;
}

//==============================================================================
LoudnessGainStage::TargetGain LoudnessGainStage::targetGainFromCurve (const Settings& settings, float levelDb, float curveOutputDb,
                                                                      bool vibeDown) noexcept
{
    TargetGain result;

    // The swing replaces the curve altogether: the target is one of two fixed ends, and swingVibe
    // picks which one comes next.
    if (settings.vibe)
    {
        result.curveDb = vibeDown ? -6.0f : 6.0f;
        result.swingReferenceDb = result.curveDb;
    }
    else if (isFiniteLevel (levelDb) && isFiniteLevel (curveOutputDb) && ! settings.bypassed)
    {
        // A level of -20 dB with a curve output of -26 dB gives -6 dB before the gain range is
        // applied. Without finite values the default of TargetGain stays.
        result.curveDb = boundCurveGain (curveOutputDb - levelDb, settings.gainRange);
    }

    const auto g = result.curveDb;
    const auto compensation = settings.compensationDb;
    // Compensation is added after the range, so the range does not bound it: a curve gain of -6 dB
    // and 2 dB of compensation give a target of -4 dB. curveDb stays free of it because
    // finishChannel stores the curve part separately.
    result.targetDb = ! settings.bypassed && isFiniteLevel (g) && isFiniteLevel (compensation) ? g + compensation : g;
    return result;
}

LoudnessGainStage::LimiterPlan LoudnessGainStage::planLimiter (const Settings& settings, const Block& block, int channel,
                                                               float startGainDb, float& targetDb) noexcept
{
    const auto linked = settings.linked;
    // The scan object is shared by the channels, so the fields set here are written again on each
    // call, before startBlock and scan.
    auto& scan = limiterScan;
    scan.type = settings.limiterMode == LIMITER_MODE_PEAK ? (linked ? LOUDNESS_TYPE_SAMPLE_PEAK_LINKED : LOUDNESS_TYPE_SAMPLE_PEAK)
                                                          : (linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK);
    scan.channel = linked ? 0 : channel;
    scan.threshold = settings.limiterThresholdDb;
    scan.ceiling = settings.limiterCeilingDb;
    scan.ring = &block.ring;
    scan.position = block.ringIndex;
    // The gain the channel ended its last block with is the offset for this scan.
    scan.levelOffset = startGainDb;
    scan.lookaheadSamples = settings.limiterLookaheadSamples;
    scan.windowSamples = 0.0f;
    scan.startBlock();
    // The target is passed by address, so the scan can change it for the caller.
    scan.scan (&targetDb, settings.scanBlockSize, settings.sidechain);

    LimiterPlan plan;
    // The limiter's offset only pulls down: a smallest headroom of -3 dB gives -3, one of +5 dB
    // gives 0.
    plan.offsetDb = std::min (0.0f, scan.smallestHeadroom);
    plan.rateDbPerSample = scan.bestRate;
    return plan;
}

float LoudnessGainStage::ditherTarget (const Settings& settings, LoudnessChannelGainState& ditherState, int analysisIndex,
                                       std::uint64_t blockCount, float targetDb, float startDb) noexcept
{
    const auto step = settings.ditherStepDb;

    // The negated comparison turns away a NaN step as well as zero and negative ones, which would
    // spoil the division below.
    if (settings.bypassed || ! LoudnessParams::isDitheredBallistics (settings.ballisticsType) || ! isFiniteLevel (targetDb)
        || ! isFiniteLevel (startDb) || ! (step > 0.0f))
        return targetDb;

    if (ditherState.ditherState == 0)
    {
        // Each analysis channel gets its own seed: index 0 gives 0x3B92DC1C, the value
        // LoudnessDetectorEQSmoother uses as noiseSeed. State 0 means not seeded and would also
        // stop the xorshift, hence the replacement for a zero result.
        const auto seed = (static_cast<std::uint32_t> (analysisIndex) + 1u) * 0x9E3779B9u ^ 0xA5A5A5A5u;
        ditherState.ditherState = seed != 0 ? seed : 0xA5A5A5A5u;
    }

    // The grid shifts once per block, however many channels share the analysis channel.
    if (ditherState.ditherBlock != blockCount)
    {
        ditherState.ditherBlock = blockCount;
        const auto x1 = xorshift (ditherState.ditherState);
        const auto x2 = xorshift (x1);
        ditherState.ditherState = x2;
        constexpr auto scale = 1.0f / 4294967296.0f;
        // The difference of two uniform draws has a triangular spread around 0, here within half a
        // step to either side: at a step of 0.5 dB, within 0.25 dB.
        ditherState.ditherOffset = (static_cast<float> (x1) * scale - static_cast<float> (x2) * scale) * 0.5f * step;
    }

    // The grid is anchored at the start gain, so a target close to it leaves the gain where it is.
    // With start -4, target -4.2, step 0.5 and offset 0, the quotient -0.4 rounds to 0 and the
    // result is -4; an offset of -0.1 makes it -0.6, which gives -4.5.
    return step * std::round ((ditherState.ditherOffset + targetDb - startDb) / step) + startDb;
}

std::pair<float, float> LoudnessGainStage::ballisticsTimes (const Settings& settings, LoudnessChannelGainState& state,
                                                            float levelDb) noexcept
{
    auto attack = settings.attackSamples;
    auto release = settings.releaseSamples;

    // The swing runs on the plain times, so neither a low level nor the gate can stall it.
    if (settings.vibe)
        return { attack, release };

    // Only the attack becomes infinite: below the source minimum a new downward slope is zero,
    // while the release keeps its time.
    if (settings.lowLevelType == LOUDNESS_LOW_LEVEL_BYPASS && levelDb < settings.sourceMinDb)
    {
        attack = infinity;
    }
    else if (settings.lowLevelType == LOUDNESS_LOW_LEVEL_GATE)
    {
        // The gate's release set holds the attack and its attack set the release; only the second call advances it.
        applyGateBallistics (settings.gate, state, attack, false, false, levelDb, settings.sourceMinDb);
        applyGateBallistics (settings.gate, state, release, true, true, levelDb, settings.sourceMinDb);
    }

    return { attack, release };
}

LoudnessGainStage::Ramp LoudnessGainStage::ballisticsRamp (const Settings& settings, LoudnessChannelGainState& state, float startDb,
                                                           float targetDb, std::pair<float, float> times,
                                                           float limiterRateDbPerSample, int length) noexcept
{
    auto [attack, release] = times;
    Ramp ramp { targetDb, 0.0f, false };

    // An infinite positive limiter slope means the limiter asks for none. The negated comparison
    // also sends a NaN difference down this path.
    if (std::isinf (limiterRateDbPerSample) && limiterRateDbPerSample > 0.0f && ! (std::abs (startDb - targetDb) >= 0.001f))
    {
        // At the target with no limiter slope: the holds start over from the next move.
        ramp.steady = true;
        state.rateDbPerSample = 0.0f;
        // Infinity marks the times as not set; the next move then stamps the opposite time with
        // its own start and waits out the full hold.
        state.lastAttackTime = state.lastReleaseTime = std::numeric_limits<double>::infinity();
        return ramp;
    }

    const auto now = settings.nowSamples;
    const auto delta = targetDb - startDb;
    auto rate = 0.0f;

    if (targetDb < startDb)
    {
        if (std::isinf (state.lastReleaseTime))
            state.lastReleaseTime = now;

        // A fall waits until the hold has passed since the last rising block: with that block at
        // sample 48000 and a hold of 480, the attack is infinite until sample 48480.
        if (now - state.lastReleaseTime < settings.attackHoldSamples)
            attack = infinity;

        // Stamped even while the attack is held, so the release hold counts from the last block
        // that wanted to fall.
        state.lastAttackTime = now;
        // Falling 6 dB with an attack of 4800 samples gives -0.00125 dB per sample. For the
        // inertial types the minimum picks the steeper fall and drops a rising slope left from an
        // earlier block.
        rate = isNatural (settings.ballisticsType) ? delta / attack
                                                   : (isInertial (settings.ballisticsType) ? std::min (state.rateDbPerSample, delta / attack) : 0.0f);
        // The rate parameter is per second and the slope per sample: 48 dB/s at 48000 Hz is 0.001
        // dB per sample, negated for the fall.
        rate = boundRate (settings.rateMode, rate, -settings.attackRateDbPerSecond / settings.sampleRate, true);
    }
    else if (targetDb > startDb)
    {
        if (std::isinf (state.lastAttackTime))
            state.lastAttackTime = now;

        if (now - state.lastAttackTime < settings.releaseHoldSamples)
            release = infinity;

        state.lastReleaseTime = now;
        // Mirrors the fall: the slope is positive, so the maximum is the steeper one.
        rate = isNatural (settings.ballisticsType) ? delta / release
                                                   : (isInertial (settings.ballisticsType) ? std::max (state.rateDbPerSample, delta / release) : 0.0f);
        rate = boundRate (settings.rateMode, rate, settings.releaseRateDbPerSecond / settings.sampleRate, false);
    }

    // The limiter's slope wins where it is steeper than the ballistics.
    const auto span = static_cast<float> (length);

    // From 0 dB over 512 samples a limiter slope of -0.01 reaches -5.12 dB. If the ballistics head
    // for -4 dB at a gentler slope, target and slope are both replaced, so the ramp does not stop
    // at -4. An infinite positive limiter slope fails the first test.
    if (limiterRateDbPerSample < rate && startDb + span * limiterRateDbPerSample < ramp.targetDb)
    {
        ramp.targetDb = startDb + span * limiterRateDbPerSample;
        rate = limiterRateDbPerSample;
    }

    // Stored after the limiter has had its say, so an inertial move in the next block continues
    // from the slope really used.
    state.rateDbPerSample = rate;
    ramp.rateDbPerSample = rate;
    return ramp;
}

// Expects the processed samples in out and the dry ones still in in, so the two must not be the
// same buffer. Other output types, and the normal type under bypass, leave out as it stands.
template <typename Sample>
void LoudnessGainStage::mixOutput (const Settings& settings, const Sample* in, Sample* out, int length) noexcept
{
    // Leaves only what the gain changed; neither the wet share nor the output gain applies to it.
    if (settings.outputType == OUTPUT_TYPE_DELTA)
    {
        for (int k = 0; k < length; ++k)
            out[k] -= in[k];
    }
    else if (settings.outputType == OUTPUT_TYPE_NORMAL && ! settings.bypassed)
    {
        // A wet share of 0.75 mixes in 0.25 of the dry signal, and the output gain then scales
        // both together.
        const auto outGain = static_cast<Sample> (decibelsToGain (false, settings.outputGainDb));
        const auto wetGain = static_cast<Sample> (settings.wet);
        const auto dryGain = static_cast<Sample> (1.0f - settings.wet);

        for (int k = 0; k < length; ++k)
            out[k] = (out[k] * wetGain + in[k] * dryGain) * outGain;
    }
}

// Applies nothing but the output gain, and only to processed channels; it touches no channel state
// and no meter.
template <typename Sample>
void LoudnessGainStage::passEndOfInput (const Channel<Sample>& channel, float outputGainDb) noexcept
{
    auto* out = channel.out;
    const auto length = channel.length;
    // The single-precision factor in both forms, as the output mix of the gain stage takes it.
    const auto gain = static_cast<Sample> (decibelsToGain (false, outputGainDb));
    const auto usable = std::abs (gain) <= std::numeric_limits<Sample>::max();

    for (int k = 0; k < length; ++k)
        out[k] = ! channel.processed ? channel.in[k] : (usable ? channel.in[k] * gain : Sample (0));

    if (! channel.audible)
        std::fill (out, out + length, Sample (0));

    silenceNonFinite (out, length);
}

// Works in place: out must already hold the dry samples, and channel.in is not read. The gain is
// constant over the block, and the ceiling is a plain clamp on each sample.
template <typename Sample>
void LoudnessGainStage::playStandIn (const Settings& settings, float gainDb, float ceilingDb, const Channel<Sample>& channel) noexcept
{
    auto* out = channel.out;
    const auto length = channel.length;

    if (! channel.audible)
    {
        std::fill (out, out + length, Sample (0));
        return;
    }

    if (channel.processed && ! settings.bypassed && settings.outputType != OUTPUT_TYPE_BYPASS)
    {
        // A gain that is not finite silences the wet part only; the dry share of the mix still
        // passes.
        const auto gain = isFiniteLevel (gainDb) ? gainOf (static_cast<Sample> (gainDb)) : Sample (0);
        // A ceiling of minus infinity, which process stores when the limiter is off, becomes
        // infinite bounds, so the clamp changes nothing.
        const auto ceiling = ceilingDb > -infinity ? gainOf (static_cast<Sample> (ceilingDb)) : std::numeric_limits<Sample>::infinity();
        const auto outGain = static_cast<Sample> (decibelsToGain (false, settings.outputGainDb));
        const auto wetGain = static_cast<Sample> (settings.wet);
        const auto dryGain = static_cast<Sample> (1.0f - settings.wet);
        const bool delta = settings.outputType == OUTPUT_TYPE_DELTA;

        for (int k = 0; k < length; ++k)
        {
            // Read before out[k] is overwritten, since both the delta and the mix need it. With a
            // dry sample of 0.5, a gain factor of 2 and a ceiling of -1 dB, the wet sample is cut
            // from 1.0 to about 0.891.
            const auto dry = out[k];
            const auto wet = std::clamp (dry * gain, -ceiling, ceiling);
            out[k] = delta ? wet - dry : (wet * wetGain + dry * dryGain) * outGain;
        }
    }

    silenceNonFinite (out, length);
}

template <typename Sample>
void LoudnessGainStage::silenceNonFinite (Sample* out, int length) noexcept
{
    for (int k = 0; k < length; ++k)
        if (! std::isfinite (out[k]))
            out[k] = Sample (0);
}

//==============================================================================
template <typename Sample>
void LoudnessGainStage::process (const Settings& settings, Block& block, const Channel<Sample>& channel) noexcept
{
    const auto c = channel.index;
    auto& state = block.states[static_cast<std::size_t> (c)];
    const auto analysisChannels = std::max (1, block.stage.getChannelCount());
    // Output channels beyond the analysed ones wrap around: with two analysis channels, channel 3
    // reads index 1. The lower bound of 1 above keeps the modulo from dividing by zero.
    const auto analysisIndex = settings.linked ? 0 : c % analysisChannels;
    const auto cell = block.stage.getSlot (0, settings.loudnessType, analysisIndex);
    // Without a slot both values are minus infinity, so the curve contributes no gain.
    const auto level = cell != nullptr ? cell[MEASUREMENT_TYPE_SOURCE] : -infinity;
    const auto curveOutput = cell != nullptr ? cell[MEASUREMENT_TYPE_TARGET] : -infinity;

    if (channel.in == nullptr)
        return; // the rows fill alike, so this only guards against a broken row set

    // An unprocessed channel still goes through finishChannel, so its peaks and output meter stay
    // current and its stored gain returns to 0.
    if (! channel.processed)
    {
        state.targetLevelDb = level;

        if (auto* reductionDb = reductionOf (block.meter, c))
            *reductionDb = 0.0f;

        std::copy (channel.in, channel.in + channel.length, channel.out);
        finishChannel (settings, block, channel, 0.0f, {});
        return;
    }

    anyProcessed = true;
    auto target = targetGainFromCurve (settings, level, curveOutput, state.vibeDown);
    // The gain the last block ended with; starting there keeps the gain continuous across blocks.
    const auto startGain = state.gainDb;
    const auto curveGain = target.curveDb;

    block.meter.active = false;
    // Taken before planLimiter can change the target, because meterReduction measures the
    // limiter's work against this value.
    block.meter.gainDb = target.targetDb;
    block.meter.channel = c;
    LimiterPlan plan;

    if (settings.bypassed || settings.limiterMode == LIMITER_MODE_NONE)
    {
        limiterCeilingDb.store (-infinity, std::memory_order_relaxed);
    }
    else
    {
        block.meter.active = true;
        limiterCeilingDb.store (settings.limiterCeilingDb, std::memory_order_relaxed);
        plan = planLimiter (settings, block, c, startGain, target.targetDb);
    }

    // The limiter's offset takes effect at the first sample instead of being ramped in: a gain of
    // -2 dB with an offset of -3 dB starts the block at -5 dB.
    const auto start = startGain + plan.offsetDb;
    // Channels that share an analysis channel share its dither state and so get the same grid
    // offset. The index is kept within the states in case there are fewer of them.
    auto& ditherState = block.states[static_cast<std::size_t> (std::min (analysisIndex, static_cast<int> (block.states.size()) - 1))];
    target.targetDb = ditherTarget (settings, ditherState, analysisIndex, block.blockCount, target.targetDb, start);
    // The level after the curve alone, without compensation or limiter.
    state.targetLevelDb = curveGain + level;

    const auto times = ballisticsTimes (settings, state, level);
    const auto ramp = ballisticsRamp (settings, state, start, target.targetDb, times, plan.rateDbPerSample, channel.length);
    // The ramp may have taken the limiter's lower target; the meter and the swing below need the
    // one really used.
    target.targetDb = ramp.targetDb;
    const auto endGain = applyGain (channel, start, ramp);

    const auto reduction = meterReduction (block.meter, c, plan, target.targetDb, endGain);

    // A gain that is not finite would spoil the display, so the channel reports no reduction and
    // no gain.
    if (! isFiniteLevel (endGain))
    {
        if (auto* reductionDb = reductionOf (block.meter, c))
            *reductionDb = 0.0f;

        lastGain = 0.0f;
    }
    else
    {
        block.meter.raiseMax (reduction);
        lastGain = endGain;
    }

    // Must follow applyGain, whose result in out is the wet signal.
    mixOutput (settings, channel.in, channel.out, channel.length);
    finishChannel (settings, block, channel, endGain, target);
}

template <typename Sample>
float LoudnessGainStage::applyGain (const Channel<Sample>& channel, float startDb, const Ramp& ramp) noexcept
{
    auto endGain = ramp.targetDb;

    // An infinite slope means the target holds from the first sample, so one factor serves the
    // whole block and the end gain is the target itself.
    if (ramp.steady || std::isinf (ramp.rateDbPerSample))
        applyConstantGain (channel.in, channel.out, channel.length, ramp.targetDb);
    else
        endGain = applyRamp (channel.in, channel.out, channel.length, startDb, ramp.targetDb, ramp.rateDbPerSample);

    // Display values only: relaxed stores, no fence per channel.
    gainRateDbPerSample.store (ramp.rateDbPerSample, std::memory_order_relaxed);
    const auto pending = pendingGainDb.load (std::memory_order_relaxed);
    // A running average of half the gain still to go: a target of -6 dB with -4 dB reached feeds
    // in -1. The load and the store are separate steps, so only one thread may update it.
    pendingGainDb.store ((ramp.targetDb - endGain) * 0.5f * pendingGainSmoothing + (1.0f - pendingGainSmoothing) * pending,
                         std::memory_order_relaxed);
    return endGain;
}

template <typename Sample>
void LoudnessGainStage::finishChannel (const Settings& settings, Block& block, const Channel<Sample>& channel, float endGainDb,
                                       const TargetGain& target) noexcept
{
    const auto c = channel.index;
    auto* out = channel.out;
    const auto length = channel.length;

    if (! channel.audible)
        std::fill (out, out + length, Sample (0));

    // A finite input far beyond full scale can overflow under a large gain: the sample
    // leaves as silence, so the meters, the rows and the host never hold a non-finite value.
    silenceNonFinite (out, length);

    // Peaks and the output bank read the block after silencing and clean-up, so they show what
    // really leaves the stage.
    if (c < block.peaks.getNumChannels())
        block.peaks.push (c, blockPeakDb (out, length));

    if (block.outputBank != nullptr)
        measure (*block.outputBank, c, out, length);

    // A gain that is not a number would stay one and keep the channel silent: the next block
    // starts from no gain instead.
    auto& state = block.states[static_cast<std::size_t> (c)];
    // An unprocessed channel stores 0, so processing starts from no gain when it is switched back
    // on.
    state.gainDb = channel.processed && ! std::isnan (endGainDb) ? endGainDb : 0.0f;
    // "Low-Level Hold" holds this part; what comes on top of it is added anew each block.
    state.curveGainDb = channel.processed ? target.curveDb : 0.0f;

    // Runs last because it decides the direction of the next block from the gain this one reached.
    if (settings.vibe && channel.processed && isFiniteLevel (endGainDb))
        swingVibe (state, endGainDb, target.targetDb, target.swingReferenceDb);
}

float LoudnessGainStage::meterReduction (LoudnessLimiterMeterFeature& meter, int channel, const LimiterPlan& plan, float targetDb,
                                         float endGainDb) noexcept
{
    auto* slot = reductionOf (meter, channel);
    const auto previous = slot != nullptr ? *slot : 0.0f;
    const auto meterGain = meter.gainDb;
    // Despite its name, this is the reduction asked for: how far the target was pulled below the
    // gain noted before the limiter, or the offset at the block's start if that is larger.
    auto headroom = std::max (meterGain - targetDb, 0.0f);

    if (-plan.offsetDb > headroom)
        headroom = -plan.offsetDb;

    auto reduction = 0.0f;

    if (meter.active)
    {
        const auto difference = meterGain - endGainDb;
        const auto achieved = isFiniteLevel (endGainDb) && difference > 0.0f ? difference : 0.0f;

        // While the limiter asks for reduction, the larger of asked and achieved shows: from a
        // gain of -2 dB, a target of -5 and an end of -4 give 3. Once it asks for nothing, the
        // reading can only fall: an end of -3 in the next block gives the smaller of 1 and 3. A
        // previous reading under 0.001 dB stays at 0, so ordinary ballistics do not show as
        // limiting.
        if (headroom != 0.0f && std::abs (headroom) >= 0.001f)
            reduction = std::max (achieved, headroom);
        else if (previous == 0.0f || std::abs (previous) < 0.001f)
            reduction = 0.0f;
        else
            reduction = std::min (achieved, previous);
    }

    if (slot != nullptr)
        *slot = reduction;

    return reduction;
}

void LoudnessGainStage::swingVibe (LoudnessChannelGainState& state, float endGainDb, float targetDb, float swingReferenceDb) noexcept
{
    // The swing turns at the nearer of its own end and the target, so a target lowered by the
    // limiter cannot stall it: rising toward 6 dB with a target of 1, it turns at 0.99. Falling
    // toward -6 with a target of -4, it turns at -3.99. The margin of 0.01 dB allows for a ramp
    // that stops just short.
    if (! state.vibeDown && endGainDb >= std::min (swingReferenceDb, targetDb) - 0.01f)
        state.vibeDown = true;
    else if (state.vibeDown && endGainDb <= std::max (targetDb, swingReferenceDb) + 0.01f)
        state.vibeDown = false;

    vibePhaseDb.store (state.vibeDown ? -6.0f : 6.0f, std::memory_order_relaxed);
}

// The template bodies live in this source file, so other files can link only the forms listed
// here; a template member newly called from elsewhere needs its own lines.
template void LoudnessGainStage::process<float> (const Settings&, Block&, const Channel<float>&) noexcept;
template void LoudnessGainStage::process<double> (const Settings&, Block&, const Channel<double>&) noexcept;
template void LoudnessGainStage::mixOutput<float> (const Settings&, const float*, float*, int) noexcept;
template void LoudnessGainStage::mixOutput<double> (const Settings&, const double*, double*, int) noexcept;
template void LoudnessGainStage::passEndOfInput<float> (const Channel<float>&, float) noexcept;
template void LoudnessGainStage::passEndOfInput<double> (const Channel<double>&, float) noexcept;
template void LoudnessGainStage::playStandIn<float> (const Settings&, float, float, const Channel<float>&) noexcept;
template void LoudnessGainStage::playStandIn<double> (const Settings&, float, float, const Channel<double>&) noexcept;
template void LoudnessGainStage::silenceNonFinite<float> (float*, int) noexcept;
template void LoudnessGainStage::silenceNonFinite<double> (double*, int) noexcept;
