/*
 * Keeps one weighting filter at a time in a variant and forwards audio, reset and magnitude calls
 * to it through std::visit. The variant's index doubles as the weighting number, so there is no
 * separate type field to keep in step. A prepare call stores channels, normalisation and rate
 * before it builds, and a later change of type reuses those stored values. The eight processing
 * overloads end in two templates, one planar and one interleaved.
 */
#include "zyv_loudness/measurement/r128/LoudnessWeightingFilter.h"

#include "zyv_loudness/measurement/r128/LoudnessWeightingDesigns.h"

bool LoudnessWeightingFilter::prepare (int numChannels, int weighting, bool shouldNormalize, double newSampleRate)
{
    // Released before the arguments are tested, so a failed call also drops an earlier design.
    release();

    // The negated comparison refuses a NaN rate too, which a test for <= 0.0 would let through.
    if (numChannels < 1 || ! (newSampleRate > 0.0))
        return false;

    channels = numChannels;
    normalize = shouldNormalize;
    sampleRate = newSampleRate;

    if (weighting < 0 || weighting >= numWeightings)
    {
        // Zeroes the fields just stored, so a later setType refuses as well.
        release();
        return false;
    }

    build (weighting);
    return true;
}

// Unlike prepare, a refusal leaves the current filter untouched. Success, even for the weighting
// already held, gives a newly constructed filter without the old one's memory.
bool LoudnessWeightingFilter::setType (int weighting)
{
    if (weighting < 0 || weighting >= numWeightings || channels < 1 || ! (sampleRate > 0.0))
        return false;

    build (weighting);
    return true;
}

// Each emplace destroys the held filter and constructs the next, so its index must equal the enum
// value: itu468 is 2 and fills alternative 2. Four alternatives share one class, so they can only
// be addressed by index.
void LoudnessWeightingFilter::build (int weighting)
{
    switch (weighting)
    {
        case kWeighting:
            filter.emplace<0>().prepare (channels, normalize, sampleRate);
            break;
        case ecma418:
            designEcma418 (filter.emplace<1>(), channels, sampleRate);
            break;
        case itu468:
            designItu468 (filter.emplace<2>(), channels, sampleRate);
            break;
        case aWeighting:
            designAWeighting (filter.emplace<3>(), channels, sampleRate);
            break;
        case cWeighting:
            designCWeighting (filter.emplace<4>(), channels, sampleRate);
            break;
        default:
            break;
    }
}

void LoudnessWeightingFilter::release()
{
    // The alternative itself stays selected, so getType still reports the last weighting after a
    // release.
    std::visit ([] (auto& f) { f.release(); }, filter);
    channels = 0;
    sampleRate = 0.0;
}

void LoudnessWeightingFilter::reset() noexcept
{
    std::visit ([] (auto& f) { f.reset(); }, filter);
}

template <typename InType, typename OutType>
void LoudnessWeightingFilter::runPlanar (int channel, const InType* in, OutType* out, int frameCount, double divisor) noexcept
{
    std::visit ([&] (auto& f) { f.process (channel, in, out, frameCount, divisor); }, filter);
}

template <typename InType, typename OutType>
void LoudnessWeightingFilter::runInterleaved (const InType* in, OutType* out, int frameCount, double divisor) noexcept
{
    std::visit ([&] (auto& f) { f.processInterleaved (in, out, frameCount, divisor); }, filter);
}

void LoudnessWeightingFilter::process (int channel, const float* in, float* out, int frameCount, double divisor) noexcept    { runPlanar (channel, in, out, frameCount, divisor); }
void LoudnessWeightingFilter::process (int channel, const float* in, double* out, int frameCount, double divisor) noexcept   { runPlanar (channel, in, out, frameCount, divisor); }
void LoudnessWeightingFilter::process (int channel, const double* in, float* out, int frameCount, double divisor) noexcept   { runPlanar (channel, in, out, frameCount, divisor); }
void LoudnessWeightingFilter::process (int channel, const double* in, double* out, int frameCount, double divisor) noexcept  { runPlanar (channel, in, out, frameCount, divisor); }

void LoudnessWeightingFilter::processInterleaved (const float* in, float* out, int frameCount, double divisor) noexcept    { runInterleaved (in, out, frameCount, divisor); }
void LoudnessWeightingFilter::processInterleaved (const float* in, double* out, int frameCount, double divisor) noexcept   { runInterleaved (in, out, frameCount, divisor); }
void LoudnessWeightingFilter::processInterleaved (const double* in, float* out, int frameCount, double divisor) noexcept   { runInterleaved (in, out, frameCount, divisor); }
void LoudnessWeightingFilter::processInterleaved (const double* in, double* out, int frameCount, double divisor) noexcept  { runInterleaved (in, out, frameCount, divisor); }

double LoudnessWeightingFilter::getMagnitude (double frequency) const noexcept
{
    return std::visit ([frequency] (const auto& f) { return f.getMagnitude (frequency); }, filter);
}
