#include "zyv_loudness/dynamics/LoudnessDetectorEQSmoother.h"

#include "zyv_common/params/PluginParams.h"

#include <cmath>

namespace
{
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
    if (! initialised)
    {
        smoothed = newTarget;
        target = newTarget;
        initialised = true;
        return smoothed;
    }

    auto midBandGain = newTarget.midBandGain;
    auto trim = newTarget.trim;
    const auto gridStep = 0.25f * ditherStrength;

    // Snapping the dB values to a dithered grid spares a redesign for every tiny move.
    if (isDitheredSmoothing (times.ballisticsType, gridStep))
    {
        LoudnessSmoothingNoise noise { lastBlock, noiseState, noiseValue };
        const auto offset = drawSmoothingNoise (noise, token, noiseSeed, gridStep);
        lastBlock = noise.lastBlock;
        noiseState = noise.noiseState;
        noiseValue = noise.noiseValue;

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

    smoothed.lowPassEnabled = newTarget.lowPassEnabled;
    smoothed.midBandEnabled = newTarget.midBandEnabled;
    smoothed.highPassEnabled = newTarget.highPassEnabled;
    smoothed.lowPassSlope = newTarget.lowPassSlope;
    smoothed.highPassSlope = newTarget.highPassSlope;
    smoothed.midBandShape = newTarget.midBandShape;
    target = newTarget;

    return smoothed;
}

LoudnessDetectorEQ::Settings updateFilterSmoothing (LoudnessDetectorEQSmoother& smoother, const PluginParams& params,
                                                    int attackSamples, int releaseSamples, std::int64_t token) noexcept
{
    LoudnessSmoothingTimes times;
    times.blockSize = params.getBlockSizeSamples();
    times.attack = attackSamples;
    times.release = releaseSamples;
    times.ballisticsType = params.getInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE);

    return smoother.step (readDetectorEQTargets (params), times, token, params.getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH));
}
