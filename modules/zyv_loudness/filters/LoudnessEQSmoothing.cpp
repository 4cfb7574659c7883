/*
 * Moves one equaliser channel's settings toward a target a block at a time, so that parameter
 * changes reach the filter design gradually. The first step after a reset adopts the target; each
 * later one rounds the dB targets, copies the discrete fields, smooths the continuous ones and
 * limits the result. The smoothed settings stay in the caller's record and are the starting point
 * of the next step, so each channel needs a record of its own.
 */
#include "zyv_loudness/filters/LoudnessEQSmoothing.h"

#include "zyv_common/dsp/BiquadDesign.h"

void initFilterSmoothing (LoudnessEQ::Smoother& smoother) noexcept
{
    smoother.smoothed = LoudnessEQ::Settings {};
    smoother.headerRates.fill (0.0f);
    smoother.bandRates.fill (0.0f);
    smoother.noise = LoudnessSmoothingNoise {};
    // While this is false the next smoothing step jumps straight to its target, so the default
    // settings above are not faded from.
    smoother.initialised = false;
}

namespace
{
/** The target with its dB values on the dithered grid, so a small parameter change does not
    redesign the sections on every block. */
LoudnessEQ::Settings snapToGrid (LoudnessEQ::Smoother& smoother, const LoudnessEQ::Settings& target,
                                 const LoudnessSmoothingTimes& times, std::int64_t token, int seedIndex,
                                 float ditherStrength) noexcept
{
    constexpr auto numBands = LoudnessEQ::numBands;
    const auto& s = smoother.smoothed;
    auto snapped = target;
    // A strength of 1 gives a grid of 0.25 dB and a strength of 0.5 one of 0.125 dB.
    const auto step = 0.25f * ditherStrength;

    if (isDitheredSmoothing (times.ballisticsType, step))
    {
        // One noise value is drawn per step and shared by the output gain, the reference level and
        // the band gains. Each is rounded against its present smoothed value, so this has to run
        // before smoothValues moves those values.
        const auto noise = drawSmoothingNoise (smoother.noise, token, getSmoothingSeed (seedIndex), step);
        snapped.outputGain = quantizeTarget (s.outputGain, target.outputGain, step, noise);
        snapped.referenceSpl = quantizeTarget (s.referenceSpl, target.referenceSpl, step, noise);

        for (size_t b = 0; b < numBands; ++b)
            snapped.bands[b].gain = quantizeTarget (s.bands[b].gain, target.bands[b].gain, step, noise);
    }

    return snapped;
}

/** Switches, types and slopes follow the target at once. */
void takeSwitches (LoudnessEQ::Settings& s, const LoudnessEQ::Settings& target) noexcept
{
    // These fields have no meaningful value between two settings, so they are taken from the
    // unrounded target without a rate.
    s.contourType = target.contourType;
    s.utilLpEnabled = target.utilLpEnabled;
    s.utilHpEnabled = target.utilHpEnabled;
    s.adaptiveQ = target.adaptiveQ;
    s.utilLpSlope = target.utilLpSlope;
    s.utilHpSlope = target.utilHpSlope;

    for (size_t b = 0; b < LoudnessEQ::numBands; ++b)
    {
        s.bands[b].enabled = target.bands[b].enabled;
        s.bands[b].type = target.bands[b].type;
    }
}

void smoothValues (LoudnessEQ::Smoother& smoother, const LoudnessEQ::Settings& snapped, const LoudnessSmoothingTimes& times) noexcept
{
    using R = LoudnessEQ::Smoother;
    constexpr auto numBands = LoudnessEQ::numBands;
    auto& s = smoother.smoothed;

    auto& hr = smoother.headerRates;
    s.utilLpFreq = smoothTowards (hr[R::utilLpFreqRate], times, s.utilLpFreq, snapped.utilLpFreq);
    s.utilHpFreq = smoothTowards (hr[R::utilHpFreqRate], times, s.utilHpFreq, snapped.utilHpFreq);
    s.utilLpQ = smoothTowards (hr[R::utilLpQRate], times, s.utilLpQ, snapped.utilLpQ);
    s.utilHpQ = smoothTowards (hr[R::utilHpQRate], times, s.utilHpQ, snapped.utilHpQ);
    s.outputGain = smoothTowards (hr[R::outputGainRate], times, s.outputGain, snapped.outputGain);
    s.referenceSpl = smoothTowards (hr[R::referenceSplRate], times, s.referenceSpl, snapped.referenceSpl);
    s.eqWeight = smoothTowards (hr[R::eqWeightRate], times, s.eqWeight, snapped.eqWeight);
    s.contourWeight = smoothTowards (hr[R::contourWeightRate], times, s.contourWeight, snapped.contourWeight);

    // The rates lie in three runs of numBands: frequencies first, then gains, then Qs. Band b
    // keeps its gain rate at numBands + b and its Q rate at 2 * numBands + b, so a new smoothed
    // band value needs a run of its own.
    auto& br = smoother.bandRates;

    for (size_t b = 0; b < numBands; ++b)
    {
        auto& band = s.bands[b];
        band.freq = smoothTowards (br[b], times, band.freq, snapped.bands[b].freq);
        band.gain = smoothTowards (br[numBands + b], times, band.gain, snapped.bands[b].gain);
        band.q = smoothTowards (br[2 * numBands + b], times, band.q, snapped.bands[b].q);
    }
}

/** Keeps the smoothed values where the sections can be designed. */
void clampToDesignRanges (LoudnessEQ::Settings& s, double sampleRate) noexcept
{
    if (sampleRate > 0.0)
    {
        // The upper limit stays 2 % below half the sample rate: 23520 Hz at 48000. The lower limit
        // is 20 Hz unless the upper one is smaller, which keeps lo from exceeding hi at very low
        // rates.
        const auto hi = static_cast<float> (0.5 * sampleRate) * 0.98f;
        const auto lo = std::min (hi, 20.0f);
        s.utilLpFreq = clampToRange (s.utilLpFreq, lo, hi);
        s.utilHpFreq = clampToRange (s.utilHpFreq, lo, hi);

        for (auto& band : s.bands)
            band.freq = clampToRange (band.freq, lo, hi);
    }

    s.utilLpQ = clampToRange (s.utilLpQ, 0.2f, 20.0f);
    s.utilHpQ = clampToRange (s.utilHpQ, 0.2f, 20.0f);
    s.referenceSpl = clampToRange (s.referenceSpl, 20.0f, 120.0f);

    for (auto& band : s.bands)
    {
        band.q = clampToRange (band.q, 0.2f, 20.0f);
        band.gain = clampToRange (band.gain, -15.0f, 15.0f);
    }
}
} // namespace

LoudnessEQ::Settings smoothEQSettings (LoudnessEQ::Smoother& smoother, const LoudnessEQ::Settings& target,
                                       const LoudnessSmoothingTimes& times, std::int64_t token, int seedIndex,
                                       double sampleRate, float ditherStrength) noexcept
{
    auto& s = smoother.smoothed;

    if (! smoother.initialised)
    {
        // Neither the grid nor the limits touch this first step; the target is stored and returned
        // as given.
        s = target;
        smoother.initialised = true;
        return s;
    }

    const auto snapped = snapToGrid (smoother, target, times, token, seedIndex, ditherStrength);
    takeSwitches (s, target);
    smoothValues (smoother, snapped, times);
    // The limits are applied to the stored record itself, so the next step starts from the limited
    // values.
    clampToDesignRanges (s, sampleRate);
    return s;
}
