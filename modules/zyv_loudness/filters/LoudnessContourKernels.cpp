/*
 * Stateless steps that turn stored half kernels into full ones for a given sample rate: choosing
 * two levels and their weight, choosing the stored rate, finding a record, unfolding it and
 * converting its rate. The result of mirrorStoredKernel has the form resampleContourKernel takes.
 * The level gain comes back separately and is not applied to the taps.
 */
#include "zyv_loudness/filters/LoudnessContourKernels.h"

#include "zyv_loudness/filters/LoudnessContourType.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

const StoredKernel* findShippedContourKernel (int contourType, int level, double kernelRate)
{
    return findStoredKernel (contourType, level, level, 1, false, kernelRate);
}

int getContourLevelCount (int contourType) noexcept
{
    if (contourType < 0 || contourType >= LoudnessContourType::LOUDNESS_CONTOUR_COUNT)
        return 0;

    // The 11 has to agree with LoudnessContourTables::numLevels, since both count the levels from
    // 20 to 120 in tens.
    return LoudnessContourType::isEqualLoudness (contourType) ? 11 : 1;
}

LoudnessContourLevelMix getContourLevelMix (int levels, float referenceSpl) noexcept
{
    LoudnessContourLevelMix mix;

    if (levels <= 1)
        return mix;

    const auto r = referenceSpl;

    if (r >= 120.0f)
    {
        mix.lower = mix.upper = levels - 1;
    }
    else if (r >= 20.0f)
    {
        // 83 gives n = 8, so lower is 6 (80), upper is 7 (90) and fraction is 0.3. The std::min
        // calls keep both indices in range for fewer than 11 levels.
        const auto n = static_cast<int> (std::floor (r / 10.0f));
        mix.upper = std::min (n - 1, levels - 1);
        mix.lower = std::min (n - 2, levels - 1);
        mix.fraction = static_cast<double> ((r - 10.0f * static_cast<float> (n)) / 10.0f);
    }

    return mix;
}

double getContourKernelRate (double sampleRate) noexcept
{
    constexpr double tolerance = static_cast<double> (0.001f);

    for (auto rate : { 22050.0, 32000.0, 44100.0, 48000.0 })
        if (sampleRate == rate || std::abs (sampleRate - rate) <= tolerance)
            return rate;

    return 192000.0;
}

std::vector<double> mirrorStoredKernel (const StoredKernel& record, float& gainDb)
{
    // A gain and one tap are the least that works: m is then 1, and 2 * m - 1 below cannot wrap.
    if (record.sizeInBytes < 8)
        throw std::length_error ("stored contour kernel holds no tap");

    const auto m = static_cast<size_t> (record.sizeInBytes / 4 - 1);
    const float* taps = record.data + 1;
    gainDb = record.data[0];

    std::vector<double> kernel (2 * m - 1);

    for (size_t i = 0; i < m; ++i)
        kernel[i] = static_cast<double> (taps[i]);

    // Three stored taps a, b, c give five places: index 3 copies 1 and index 4 copies 0, for a, b,
    // c, b, a.
    for (size_t i = m; i < kernel.size(); ++i)
        kernel[i] = kernel[2 * m - 2 - i];

    return kernel;
}

std::vector<double> resampleContourKernel (const std::vector<double>& kernel, double kernelRate, double sampleRate)
{
    const auto inputLength = kernel.size();
    // 1001 taps going from 192000 to 96000 Hz give 500.5, rounded up to 501. Places the resampler
    // does not fill stay zero.
    const auto outputLength = static_cast<size_t> (std::ceil (static_cast<double> (inputLength) * sampleRate / kernelRate));
    std::vector<double> output (outputLength, 0.0);

    if (inputLength == 0 || outputLength == 0)
        return output;

    // Very high quality, linear phase, passband to 98 % of the lower Nyquist: the
    // one-shot conversion removes the filter's delay, so the kernel keeps its centre.
    auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    quality.passband_end = 0.98;
    const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const auto runtime = soxr_runtime_spec (1);

    size_t produced = 0;
    const auto error = soxr_oneshot (kernelRate, sampleRate, 1,
                                     kernel.data(), inputLength, nullptr,
                                     output.data(), outputLength, &produced,
                                     &io, &quality, &runtime);

    if (error != nullptr)
        throw std::runtime_error (std::string ("contour kernel resampling failed: ") + error);

    // Resampling keeps the height of the curve but changes the number of taps, and with it their
    // sum; from 192000 to 96000 Hz each tap is doubled to make up for that.
    const auto scale = kernelRate / sampleRate;
    for (auto& value : output)
        value *= scale;

    return output;
}
