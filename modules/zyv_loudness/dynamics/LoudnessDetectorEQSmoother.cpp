/*
 * Moves the detector equaliser's settings one step per call toward the values read from the
 * parameter table. updateFilterSmoothing gathers the inputs and calls step, which takes the first
 * target whole. After that, step either returns the held settings, when inputs and holder match a
 * recorded step that changed nothing, or takes a snapshot, runs moveToward and compares the
 * outcome with the snapshot. All state sits in plain fields of the holder, so calls on one holder
 * must not overlap.
 */
#include "zyv_loudness/dynamics/LoudnessDetectorEQSmoother.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>
#include <cstring>

namespace
{
// Compares representations, not values: a NaN equals itself, so a holder with a NaN can still
// settle, while 0.0 and -0.0 count as different.
bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

// A setting added to LoudnessDetectorEQ::Settings must be added here too; otherwise a change in it
// alone would pass as a repeat and step would return the old settings.
bool sameSettings (const LoudnessDetectorEQ::Settings& a, const LoudnessDetectorEQ::Settings& b) noexcept
{
    return a.lowPassEnabled == b.lowPassEnabled && a.midBandEnabled == b.midBandEnabled && a.highPassEnabled == b.highPassEnabled
        && sameBits (a.lowPassFreq, b.lowPassFreq) && sameBits (a.midBandFreq, b.midBandFreq) && sameBits (a.highPassFreq, b.highPassFreq)
        && a.lowPassSlope == b.lowPassSlope && a.highPassSlope == b.highPassSlope && a.midBandShape == b.midBandShape
        && sameBits (a.midBandGain, b.midBandGain) && sameBits (a.midBandQ, b.midBandQ) && sameBits (a.trim, b.trim)
        && sameBits (a.mix, b.mix);
}

bool sameTimes (const LoudnessSmoothingTimes& a, const LoudnessSmoothingTimes& b) noexcept
{
    return a.blockSize == b.blockSize && a.attack == b.attack && a.release == b.release && a.ballisticsType == b.ballisticsType;
}

// From 500 Hz to 2000 Hz the way is 2 octaves, so its midpoint is 1000 Hz and not 1250 Hz. The
// rate kept between steps is in octaves too. The round trip through log2 and exp2 can move the
// last bits, so the holder settles only once it reproduces its own input.
float smoothInOctaves (float& rate, const LoudnessSmoothingTimes& times, float current, float target) noexcept
{
    // In octaves, so that a frequency glides exponentially and the times are per octave.
    return std::exp2 (smoothTowards (rate, times, log2Floor (current), log2Floor (target)));
}
} // namespace

LoudnessDetectorEQ::Settings LoudnessDetectorEQSmoother::step (const LoudnessDetectorEQ::Settings& newTarget,
                                                               const LoudnessSmoothingTimes& times,
                                                               std::int64_t token, float ditherStrength) noexcept
{
    // Taking the target whole avoids a glide from the default settings. No noise is drawn and the
    // rates stay as they are.
    if (! initialised)
    {
        smoothed = newTarget;
        target = newTarget;
        initialised = true;
        settled = false;
        return smoothed;
    }

    // The step is a pure function of its inputs and the holder: once a step changed nothing,
    // the same inputs on the same holder change nothing again. Host blocks far shorter than
    // the engine block step many times per token, so this spares nearly every call the
    // octave conversions.
    if (repeatsSettledStep (newTarget, times, token, ditherStrength))
    {
        // The comparison leaves out the target field, so it is written here to match this step's
        // input.
        target = newTarget;
        return smoothed;
    }

    // The snapshot covers what moveToward both reads and writes. The target field is left out
    // because moveToward only writes it.
    const auto before = smoothed;
    float ratesBefore[numRates];
    std::copy (std::begin (rates), std::end (rates), ratesBefore);
    const auto lastBlockBefore = lastBlock;
    const auto noiseStateBefore = noiseState;
    const auto noiseValueBefore = noiseValue;

    moveToward (newTarget, times, token, ditherStrength);

    // A step that moves lastBlock by drawing noise does not count as settled, even if the settings
    // stayed put; a later call with the same token can.
    settled = sameSettings (smoothed, before) && lastBlock == lastBlockBefore && noiseState == noiseStateBefore
           && sameBits (noiseValue, noiseValueBefore)
           && std::equal (std::begin (rates), std::end (rates), std::begin (ratesBefore), sameBits);

    if (settled)
        rememberSettledStep (newTarget, times, token, ditherStrength);

    return smoothed;
}

// The flag and the token come first, so a new token is rejected before the longer comparisons. The
// holder itself is compared as well because its fields are public and may have been changed since
// the last step.
bool LoudnessDetectorEQSmoother::repeatsSettledStep (const LoudnessDetectorEQ::Settings& newTarget, const LoudnessSmoothingTimes& times,
                                                     std::int64_t token, float ditherStrength) const noexcept
{
    return settled && token == settledStep.token && sameBits (ditherStrength, settledStep.ditherStrength)
        && sameTimes (times, settledStep.times) && sameSettings (newTarget, settledStep.target)
        && sameSettings (smoothed, settledStep.smoothed) && lastBlock == settledStep.lastBlock
        && noiseState == settledStep.noiseState && sameBits (noiseValue, settledStep.noiseValue)
        && std::equal (std::begin (rates), std::end (rates), std::begin (settledStep.rates), sameBits);
}

void LoudnessDetectorEQSmoother::moveToward (const LoudnessDetectorEQ::Settings& newTarget, const LoudnessSmoothingTimes& times,
                                             std::int64_t token, float ditherStrength) noexcept
{
    auto midBandGain = newTarget.midBandGain;
    auto trim = newTarget.trim;
    // A dither strength of 2 gives a grid of 0.5 dB.
    const auto gridStep = 0.25f * ditherStrength;

    // Snapping the dB values to a dithered grid spares a redesign for every tiny move.
    if (isDitheredSmoothing (times.ballisticsType, gridStep))
    {
        // The draw works on a local copy, so the three fields must be written back, or the next
        // step would start from the old noise state.
        LoudnessSmoothingNoise noise { lastBlock, noiseState, noiseValue };
        const auto offset = drawSmoothingNoise (noise, token, noiseSeed, gridStep);
        lastBlock = noise.lastBlock;
        noiseState = noise.noiseState;
        noiseValue = noise.noiseValue;

        // Gain and trim share the one offset of this draw, and each grid is taken relative to the
        // value's current smoothed position.
        midBandGain = quantizeTarget (smoothed.midBandGain, midBandGain, gridStep, offset);
        trim = quantizeTarget (smoothed.trim, trim, gridStep, offset);
    }

    smoothed.lowPassFreq = smoothInOctaves (rates[lowPassFreqRate], times, smoothed.lowPassFreq, newTarget.lowPassFreq);
    smoothed.midBandFreq = smoothInOctaves (rates[midBandFreqRate], times, smoothed.midBandFreq, newTarget.midBandFreq);
    smoothed.highPassFreq = smoothInOctaves (rates[highPassFreqRate], times, smoothed.highPassFreq, newTarget.highPassFreq);

    smoothed.midBandGain = smoothTowards (rates[midBandGainRate], times, smoothed.midBandGain, midBandGain);
    smoothed.midBandQ = smoothTowards (rates[midBandQRate], times, smoothed.midBandQ, newTarget.midBandQ);
    smoothed.trim = smoothTowards (rates[trimRate], times, smoothed.trim, trim);
    smoothed.mix = smoothTowards (rates[mixRate], times, smoothed.mix, newTarget.mix);

    // Switches, slopes and shape have no values in between, so they jump to the target within this
    // step.
    smoothed.lowPassEnabled = newTarget.lowPassEnabled;
    smoothed.midBandEnabled = newTarget.midBandEnabled;
    smoothed.highPassEnabled = newTarget.highPassEnabled;
    smoothed.lowPassSlope = newTarget.lowPassSlope;
    smoothed.highPassSlope = newTarget.highPassSlope;
    smoothed.midBandShape = newTarget.midBandShape;
    // Keeps the parameter values as read, not the gain and trim snapped to the grid.
    target = newTarget;
}

// Must run after moveToward, since it records the holder as that step left it.
void LoudnessDetectorEQSmoother::rememberSettledStep (const LoudnessDetectorEQ::Settings& newTarget, const LoudnessSmoothingTimes& times,
                                                      std::int64_t token, float ditherStrength) noexcept
{
    settledStep.target = newTarget;
    settledStep.times = times;
    settledStep.token = token;
    settledStep.ditherStrength = ditherStrength;
    settledStep.smoothed = smoothed;
    std::copy (std::begin (rates), std::end (rates), std::begin (settledStep.rates));
    settledStep.lastBlock = lastBlock;
    settledStep.noiseState = noiseState;
    settledStep.noiseValue = noiseValue;
}

// The table is read anew on each call, so a changed parameter differs from the recorded inputs and
// ends the shortcut at the next step.
LoudnessDetectorEQ::Settings updateFilterSmoothing (LoudnessDetectorEQSmoother& smoother, const LoudnessParams& params,
                                                    int attackSamples, int releaseSamples, std::int64_t token) noexcept
{
    LoudnessSmoothingTimes times;
    times.blockSize = params.getBlockSizeSamples();
    times.attack = attackSamples;
    times.release = releaseSamples;
    times.ballisticsType = params.getInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE);

    return smoother.step (readDetectorEQTargets (params), times, token, params.getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH));
}
