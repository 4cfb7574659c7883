#pragma once

#include "zyv_loudness/filters/LoudnessContourSmoothing.h"
#include "zyv_loudness/filters/LoudnessDetectorEQ.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

class LoudnessParams;

/** log2 of x, with x kept at 0.000001 or above; the way back is exp2f. */
inline float log2Floor (float x) noexcept
{
    return std::log2 (std::max (x, 0.000001f));
}

/**
    The engine's detector-equaliser holder: moves the settings toward the parameters once
    per block at the leveler's attack and release speeds, frequencies in octaves, with the
    dB values snapped to the dithered grid. LoudnessDetectorEQ::resetSettings puts it into
    its initial state; the first step takes the target as it stands.
*/
struct LoudnessDetectorEQSmoother
{
    /** Noise seed of the holder (seed index 0). */
    static constexpr std::uint32_t noiseSeed = 0x3B92DC1Cu;

    /** Indices into rates. */
    enum Rate : int
    {
        lowPassFreqRate = 0,
        midBandFreqRate,
        highPassFreqRate,
        midBandGainRate,
        midBandQRate,
        trimRate,
        mixRate,
        numRates
    };

    /** One smoothing step toward newTarget; token is the gain-block counter. Returns the smoothed settings. */
    LoudnessDetectorEQ::Settings step (const LoudnessDetectorEQ::Settings& newTarget, const LoudnessSmoothingTimes& times,
                                       std::int64_t token, float ditherStrength) noexcept;

    LoudnessDetectorEQ::Settings smoothed;   ///< handed to the detector equaliser for this block
    LoudnessDetectorEQ::Settings target;     ///< read from the parameters at the last step
    std::int64_t lastBlock = -1;             ///< block token of the last noise draw
    std::uint32_t noiseState = 0;            ///< 0 until seeded
    float noiseValue = 0.0f;                 ///< the offset drawn for lastBlock
    float rates[numRates] {};                ///< per smoothed value, the rate of the last step
    bool initialised = false;                ///< false until the first step

    /** A step that left the holder exactly as it was: its inputs and the holder it left. */
    struct SettledStep
    {
        LoudnessDetectorEQ::Settings target;
        LoudnessSmoothingTimes times;
        std::int64_t token = 0;
        float ditherStrength = 0.0f;
        LoudnessDetectorEQ::Settings smoothed;
        float rates[numRates] {};
        std::int64_t lastBlock = -1;
        std::uint32_t noiseState = 0;
        float noiseValue = 0.0f;
    };

    SettledStep settledStep;                 ///< valid while settled
    bool settled = false;                    ///< the last step changed nothing

private:
    /** True when these inputs meet the holder exactly as the last settled step left it. */
    bool repeatsSettledStep (const LoudnessDetectorEQ::Settings& newTarget, const LoudnessSmoothingTimes& times,
                             std::int64_t token, float ditherStrength) const noexcept;
    /** The smoothing itself: dithered dB targets, frequencies in octaves, switches taken as they are. */
    void moveToward (const LoudnessDetectorEQ::Settings& newTarget, const LoudnessSmoothingTimes& times,
                     std::int64_t token, float ditherStrength) noexcept;
    void rememberSettledStep (const LoudnessDetectorEQ::Settings& newTarget, const LoudnessSmoothingTimes& times,
                              std::int64_t token, float ditherStrength) noexcept;
};

/**
    One step of the detector-equaliser holder from the parameter table: the times are the
    engine block length, attack and release (samples) and "ballisticsType"; the grid
    follows "ditherStrength". Returns the settings for this block.
*/
LoudnessDetectorEQ::Settings updateFilterSmoothing (LoudnessDetectorEQSmoother& smoother, const LoudnessParams& params,
                                                    int attackSamples, int releaseSamples, std::int64_t token) noexcept;
