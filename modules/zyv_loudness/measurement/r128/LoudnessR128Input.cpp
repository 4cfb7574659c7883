/*
 * Takes in audio frames for a loudness state, measuring peaks on the incoming samples and writing
 * the weighted samples into a ring that the window measurements draw on. r128AddFrames() cuts a
 * block into chunks that end where neededFrames runs out, has r128FilterBlock() handle each chunk,
 * and then measures the gating and range blocks that have become due. True peaks need
 * r128InitTruePeak() first, since it builds the interpolator and its buffers. The last peaks cover
 * one r128AddFrames() call, while the overall peaks gather them at its end; the getters read both
 * and change nothing.
 */
#include "zyv_loudness/measurement/r128/LoudnessR128State.h"

#include "zyv_common/dsp/PluginResidentPages.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
    // All the bits asked for have to be set, so a request of several bits is not met by one of
    // them.
    bool hasMode (int mode, int bits) noexcept { return (mode & bits) == bits; }

    //==============================================================================
    // The interpolator runs one channel at a time over a straight copy of its history
    // and the chunk, so that the taps read contiguous memory. The sums keep the
    // per-output order of the taps, so every output equals the tap-by-tap definition.
    struct PhaseOutput
    {
        float* out;       // first output of this phase for the channel
        size_t stride;    // distance between outputs of consecutive input frames
    };

    inline void storeScalarOutputs (double acc, const PhaseOutput& po, size_t i, float& peak) noexcept
    {
        const float y = (float) acc;
        po.out[i * po.stride] = y;
        peak = std::max (std::abs (y), peak);
    }

    // Phases that share one index list, run together so that each load feeds all of them.
    template <size_t P>
    void runPhaseGroup (const double* x, size_t n, const int* index, const double* const* coefficient,
                        size_t count, const PhaseOutput* outputs, float& peak) noexcept
    {
        // Shared by both loops: the vector loop stops at the last full step and the scalar loop
        // goes on from there. With n = 19 and P = 1 the steps are 8 frames, so 16 go through
        // vectors and 3 one by one.
        size_t i = 0;

#if defined(__SSE2__)
        constexpr size_t V = P == 1 ? 4 : 2; // vectors of two frames per phase and iteration
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 vpeak = _mm_setzero_ps();

        for (; i + 2 * V <= n; i += 2 * V)
        {
            __m128d acc[P][V];
            // index[e] says how many frames back a tap reads, so x needs that much history in
            // front of it. The signed cast keeps i - index[0] from wrapping around when it is
            // negative.
            const double* p = x + ((std::ptrdiff_t) i - index[0]);

            for (size_t f = 0; f < P; ++f)
            {
                // The first tap starts the sums, so this loop needs a count of at least 1; the
                // caller deals with a phase without taps.
                const __m128d c = _mm_set1_pd (coefficient[f][0]);
                for (size_t v = 0; v < V; ++v)
                    acc[f][v] = _mm_mul_pd (c, _mm_loadu_pd (p + 2 * v));
            }

            for (size_t e = 1; e < count; ++e)
            {
                p = x + ((std::ptrdiff_t) i - index[e]);
                __m128d in[V];
                for (size_t v = 0; v < V; ++v)
                    in[v] = _mm_loadu_pd (p + 2 * v);

                for (size_t f = 0; f < P; ++f)
                {
                    const __m128d c = _mm_set1_pd (coefficient[f][e]);
                    for (size_t v = 0; v < V; ++v)
                        acc[f][v] = _mm_add_pd (acc[f][v], _mm_mul_pd (c, in[v]));
                }
            }

            for (size_t f = 0; f < P; ++f)
            {
                for (size_t v = 0; v < V; v += 2)
                {
                    const __m128 y = _mm_movelh_ps (_mm_cvtpd_ps (acc[f][v]), _mm_cvtpd_ps (acc[f][v + 1]));
                    alignas (16) float values[4];
                    _mm_store_ps (values, y);
                    vpeak = _mm_max_ps (_mm_and_ps (y, absMask), vpeak);

                    // Outputs of one phase lie a stride apart, so they are written one at a time:
                    // with 2 channels and a factor of 4 the stride is 8.
                    float* o = outputs[f].out + (i + 2 * v) * outputs[f].stride;
                    for (size_t k = 0; k < 4; ++k)
                        o[k * outputs[f].stride] = values[k];
                }
            }
        }

        alignas (16) float lanes[4];
        _mm_store_ps (lanes, vpeak);
        for (float lane : lanes)
            peak = std::max (lane, peak);
#endif

        for (; i < n; ++i)
        {
            for (size_t f = 0; f < P; ++f)
            {
                double acc = 0.0;
                for (size_t e = 0; e < count; ++e)
                    acc += x[(std::ptrdiff_t) i - index[e]] * coefficient[f][e];
                storeScalarOutputs (acc, outputs[f], i, peak);
            }
        }
    }

    void interpolate (LoudnessR128Internal& in, unsigned int channels, size_t n) noexcept
    {
        auto& ip = *in.interpolator;
        const size_t d = ip.delay;
        const size_t factor = ip.factor;
        const size_t outStride = factor * channels;
        double* work = ip.work.data();
        // x[0] is the first new frame and x[-1] down to x[1 - d] are the history that the taps
        // reach back to.
        const double* x = work + (d - 1);

        for (size_t c = 0; c < channels; ++c)
        {
            auto& line = ip.lines[c];

            // writeIndex marks the oldest entry of the ring. It is skipped, because taps look back
            // at most d - 1 frames, and the rest is laid out oldest first.
            for (size_t j = 0; j + 1 < d; ++j)
                work[j] = (double) line[(ip.writeIndex + j + 1) % d];

            for (size_t i = 0; i < n; ++i)
                work[d - 1 + i] = (double) in.truePeakInput[i * channels + c];

            float peak = 0.0f;

            for (size_t f = 0; f < factor;)
            {
                // Neighbouring phases with the same taps positions go together (1..3 of them).
                size_t group = 1;
                // At a factor of 4, phase 0 keeps a single tap and stands alone, while phases 1 to
                // 3 share the positions 0 to 11 and run as one group of three.
                while (f + group < factor && group < 3 && ip.phases[f + group].index == ip.phases[f].index)
                    ++group;

                const auto& phase = ip.phases[f];
                const double* coefficient[3] {};
                PhaseOutput outputs[3] {};

                for (size_t g = 0; g < group; ++g)
                {
                    coefficient[g] = ip.phases[f + g].coefficient.data();
                    outputs[g] = { in.truePeakOutput.data() + (f + g) * channels + c, outStride };
                }

                if (phase.count > 0)
                {
                    if (group == 3)
                        runPhaseGroup<3> (x, n, phase.index.data(), coefficient, phase.count, outputs, peak);
                    else if (group == 2)
                        runPhaseGroup<2> (x, n, phase.index.data(), coefficient, phase.count, outputs, peak);
                    else
                        runPhaseGroup<1> (x, n, phase.index.data(), coefficient, phase.count, outputs, peak);
                }
                else
                {
                    for (size_t g = 0; g < group; ++g)
                        for (size_t i = 0; i < n; ++i)
                            storeScalarOutputs (0.0, outputs[g], i, peak);
                }

                f += group;
            }

            in.lastTruePeak[c] = std::max (in.lastTruePeak[c], (double) peak);

            // The delay line ends as if the chunk had been written sample by sample.
            for (size_t i = n > d ? n - d : 0; i < n; ++i)
                line[(ip.writeIndex + i) % d] = in.truePeakInput[i * channels + c];
        }

        // Moved once after the channel loop, since all channels write their lines from the same
        // index: from 5, 100 frames at d = 13 lead to 105 % 13 = 1.
        ip.writeIndex = (unsigned int) ((ip.writeIndex + n) % d);
    }

    //==============================================================================
    void trackSamplePeaks (LoudnessR128Internal& in, const float* frames, size_t frameCount,
                           unsigned int channels, double divisor) noexcept
    {
        const size_t total = frameCount * channels;

        // The local array below has room for 64 channels; beyond that the peaks go straight to the
        // state, with a division per sample.
        if (channels > 64)
        {
            for (size_t i = 0; i < total; ++i)
            {
                auto& peak = in.lastSamplePeak[i % channels];
                peak = std::max (peak, (double) std::abs (frames[i]) / std::abs (divisor));
            }

            return;
        }

        float peaks[64] {};
        size_t i = 0;

#if defined(__SSE2__)
        // With 1, 2 or 4 channels every lane of four samples belongs to one channel.
        if (channels == 1 || channels == 2 || channels == 4)
        {
            const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            __m128 m0 = _mm_setzero_ps(), m1 = _mm_setzero_ps();

            for (; i + 8 <= total; i += 8)
            {
                m0 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (frames + i), absMask), m0);
                m1 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (frames + i + 4), absMask), m1);
            }

            alignas (16) float lanes[4];
            _mm_store_ps (lanes, _mm_max_ps (m0, m1));
            // With 2 channels lanes 0 and 2 are channel 0 and lanes 1 and 3 channel 1; with 1
            // channel all four fall together.
            for (size_t l = 0; l < 4; ++l)
                peaks[l % channels] = std::max (lanes[l], peaks[l % channels]);
        }
#endif

        for (; i < total; ++i)
        {
            const size_t c = i % channels;
            peaks[c] = std::max (std::abs (frames[i]), peaks[c]);
        }

        for (size_t c = 0; c < channels; ++c)
        {
            // The absolute value keeps a negative divisor from turning the peak negative, which
            // max would then discard.
            const double peak = divisor == 1.0 ? (double) peaks[c] : (double) peaks[c] / std::abs (divisor);
            in.lastSamplePeak[c] = std::max (in.lastSamplePeak[c], peak);
        }
    }

    // Stores a short-term block of the newest 3 s; false when a queue link cannot be allocated.
    bool storeShortTermBlock (LoudnessR128State* st)
    {
        auto& in = *st->internal;
        const size_t frames = 30 * in.samplesIn100ms;
        double energy = 0.0;

        r128EnergyInInterval (st, frames, &energy, in.rangeSums.get());

        // A block below the first boundary is left out of the range data; that is no failure, so
        // the answer is true.
        if (energy < r128GetTables().boundary[0])
            return true;

        if (in.useHistogram != 0)
        {
            ++in.shortTermHistogram[r128HistogramBin (energy)];
            return true;
        }

        if (in.shortTermBlockListMax == 0)
            return true;

        LoudnessR128BlockLink* link = nullptr;

        // A full list gives up its oldest link and reuses it for the new block, so memory stops
        // growing and nothing is allocated.
        if (in.shortTermBlockListSize == in.shortTermBlockListMax)
        {
            link = in.shortTermBlockList.head;
            in.shortTermBlockList.head = link->next;
            // With a maximum of 1 the list is now empty. A tail left pointing at the removed link
            // would make the append below link it to itself.
            if (in.shortTermBlockList.head == nullptr)
                in.shortTermBlockList.tail = nullptr;
        }
        else
        {
            link = new (std::nothrow) LoudnessR128BlockLink();
            if (link == nullptr)
                return false;
            ++in.shortTermBlockListSize;
        }

        link->energy = energy;
        link->next = nullptr;

        if (in.shortTermBlockList.tail != nullptr)
            in.shortTermBlockList.tail->next = link;
        else
            in.shortTermBlockList.head = link;

        in.shortTermBlockList.tail = link;
        return true;
    }
}

//==============================================================================
int r128InitTruePeak (LoudnessR128State* state)
{
    auto& in = *state->internal;
    in.interpolator.reset();
    in.truePeakInput = {};
    in.truePeakOutput = {};
    in.truePeakInputFrames = 0;
    in.truePeakOutputFrames = 0;

    // Nothing reads the oversampler of a mode without true peaks: its buffers (a third of a megabyte
    // per channel at 48 kHz) are left out.
    if (state->sampleRate >= 192000 || ! hasMode (state->mode, R128_MODE_TRUE_PEAK))
        return R128_SUCCESS;

    try
    {
        auto ip = std::make_unique<LoudnessR128Interpolator>();
        // 48 kHz times 4 and 96 kHz times 2 both give 192 kHz.
        ip->factor = state->sampleRate < 96000 ? 4u : 2u;
        ip->taps = 49;
        ip->channels = state->channels;
        // Rounds up to the taps of the longest phase: 13 for a factor of 4, 25 for a factor of 2.
        ip->delay = (ip->taps + ip->factor - 1) / ip->factor;
        ip->phases.resize (ip->factor);

        const double pi = 3.14159265358979323846;

        for (unsigned int j = 0; j < ip->taps; ++j)
        {
            // Counted from the centre tap 24, where the sinc is 0 / 0 and is set to 1 instead.
            const double m = (double) j - 24.0;
            const double arg = m * pi / (double) ip->factor;
            double c = std::abs (m) <= 1.0e-6 ? 1.0 : std::sin (arg) / arg;
            c *= 0.5 * (1.0 - std::cos (2.0 * pi * (double) j / 48.0));

            // Taps of practically zero cost time and add nothing. At a factor of 4, phase 0 meets
            // the sinc's zeros everywhere but at j = 24, so it passes the input on 6 frames late.
            if (std::abs (c) > 1.0e-6)
            {
                // Tap j belongs to phase j % factor and reads j / factor frames back: j = 23 at a
                // factor of 4 is phase 3, 5 frames back.
                auto& phase = ip->phases[j % ip->factor];
                phase.index.push_back ((int) (j / ip->factor));
                phase.coefficient.push_back (c);
                ++phase.count;
            }
        }

        ip->lines.assign (state->channels, std::vector<float> (ip->delay, 0.0f));
        ip->writeIndex = 0;

        // Room for 400 ms, so a chunk handed to the interpolator must not be longer than that.
        in.truePeakInputFrames = 4 * in.samplesIn100ms;
        in.truePeakOutputFrames = in.truePeakInputFrames * ip->factor;
        pluginAssignZeros (in.truePeakInput, in.truePeakInputFrames * state->channels);
        pluginAssignZeros (in.truePeakOutput, in.truePeakOutputFrames * state->channels);
        pluginAssignZeros (ip->work, ip->delay - 1 + in.truePeakInputFrames);
        // Each chunk is written from the front of these: only what one chunk of the caller's blocks
        // uses is faulted in, where the whole 400 ms would be pages the blocks never touch.
        const size_t used = in.sumBlockFrames != 0 ? std::min<size_t> (in.sumBlockFrames, in.truePeakInputFrames)
                                                   : in.truePeakInputFrames;
        pluginMakeResident (in.truePeakInput.data(), used * state->channels);
        pluginMakeResident (in.truePeakOutput.data(), used * ip->factor * state->channels);
        pluginMakeResident (ip->work.data(), ip->delay - 1 + used);
        // Handed over last, so a set interpolator means that its buffers exist.
        in.interpolator = std::move (ip);
    }
    catch (const std::bad_alloc&)
    {
        in.interpolator.reset();
        in.truePeakInput = {};
        in.truePeakOutput = {};
        return R128_ERROR_NOMEM;
    }

    return R128_SUCCESS;
}

// Handles one chunk that has to fit between audioDataIndex and the end of the ring: nothing wraps
// in here, and moving the index on is left to the caller.
void r128FilterBlock (LoudnessR128State* state, const float* frames, size_t frameCount, double divisor) noexcept
{
    auto& in = *state->internal;
    const unsigned int channels = state->channels;
    const size_t total = frameCount * channels;

    if (hasMode (state->mode, R128_MODE_SAMPLE_PEAK))
        trackSamplePeaks (in, frames, frameCount, channels, divisor);

    // Without an interpolator, as at 192 kHz and above, the last true peaks stay at 0 and the
    // getters fall back on the sample peaks.
    if (hasMode (state->mode, R128_MODE_TRUE_PEAK) && in.interpolator != nullptr && frameCount > 0)
    {
        for (size_t i = 0; i < total; ++i)
            in.truePeakInput[i] = divisor == 1.0 ? frames[i] : (float) ((double) frames[i] / divisor);

        interpolate (in, channels, frameCount);
    }

    double* dest = in.audioData.data() + in.audioDataIndex;

    if (state->unweighted != 0)
    {
        for (size_t i = 0; i < total; ++i)
            dest[i] = divisor == 1.0 ? (double) frames[i] : (double) frames[i] / divisor;
    }
    else
    {
        // An index outside 0..4 falls back to filter 0.
        const size_t slot = state->weighting >= 0 && state->weighting < 5 ? (size_t) state->weighting : 0;
        in.filters[slot].processInterleaved (frames, dest, (int) frameCount, divisor);
    }

    // The slot sums of the ring no longer describe the samples just written.
    if (frameCount > 0 && in.samplesIn100ms > 0)
    {
        // Slots are 100 ms long and a chunk can straddle them: 200 frames from frame 4700 with
        // slots of 4800 clear slots 0 and 1.
        const size_t firstFrame = in.audioDataIndex / channels;
        for (size_t s = firstFrame / in.samplesIn100ms; s <= (firstFrame + frameCount - 1) / in.samplesIn100ms; ++s)
            in.slotValid[s] = 0;
    }

    if (in.sumBlockFrames != 0 && (state->mode & 0x0F) != 0)
    {
        // One running sum per window; the entry is null for a mode that is off, and the loop
        // passes over it.
        LoudnessR128WindowSum* sums[4] = {
            hasMode (state->mode, R128_MODE_MOMENTARY) ? in.momentarySums.get() : nullptr,
            hasMode (state->mode, R128_MODE_SHORT_TERM) ? in.shortTermSums.get() : nullptr,
            hasMode (state->mode, R128_MODE_INTEGRATED) ? in.gatingSums.get() : nullptr,
            hasMode (state->mode, R128_MODE_RANGE) ? in.rangeSums.get() : nullptr,
        };

        for (auto* sum : sums)
        {
            if (sum == nullptr)
                continue;

            // Used channels go in pairs: one pass over the frames feeds both rings.
            size_t pending = channels;

            for (size_t c = 0; c < channels; ++c)
            {
                if (in.channelMap[c] == R128_CHANNEL_UNUSED)
                    continue;

                // pending == channels means that no channel is waiting, as no index has that
                // value. With channel 3 of 5 unused the pairs are 0-1 and 2-4.
                if (pending == channels)
                {
                    pending = c;
                    continue;
                }

                sum->pushSquaresPair (pending, dest + pending, c, dest + c, channels, frameCount);
                pending = channels;
            }

            if (pending != channels)
                sum->pushSquares (pending, dest + pending, channels, frameCount);
        }
    }
}

int r128AddFrames (LoudnessR128State* state, const float* frames, size_t frameCount, double divisor)
{
    auto& in = *state->internal;
    const unsigned int channels = state->channels;

    // Cleared on each call, so a call with 0 frames reports last peaks of 0.
    std::fill (in.lastSamplePeak.begin(), in.lastSamplePeak.end(), 0.0);
    std::fill (in.lastTruePeak.begin(), in.lastTruePeak.end(), 0.0);

    const float* src = frames;
    size_t remaining = frameCount;

    while (remaining > 0)
    {
        // Too little for the next block: the rest is stored, neededFrames shrinks, and a later
        // call completes the chunk.
        if (remaining < in.neededFrames)
        {
            r128FilterBlock (state, src, remaining, divisor);
            in.audioDataIndex += remaining * channels;

            if (hasMode (state->mode, R128_MODE_RANGE))
                in.shortTermFrameCounter += remaining;

            in.neededFrames -= remaining;
            break;
        }

        const size_t used = in.neededFrames;
        r128FilterBlock (state, src, used, divisor);
        in.audioDataIndex += used * channels;

        // The gating window is 400 ms. As neededFrames is set to 100 ms below, windows follow one
        // another every 100 ms and overlap by three quarters.
        if (hasMode (state->mode, R128_MODE_INTEGRATED))
            if (r128EnergyInInterval (state, 4 * in.samplesIn100ms, nullptr, in.gatingSums.get()) != R128_SUCCESS)
                return R128_ERROR_NOMEM;

        if (hasMode (state->mode, R128_MODE_RANGE))
        {
            in.shortTermFrameCounter += used;

            if (in.shortTermFrameCounter == 30 * in.samplesIn100ms)
            {
                if (in.audioDataFrames >= 30 * in.samplesIn100ms && ! storeShortTermBlock (state))
                    return R128_ERROR_NOMEM;

                // Setting back to 29 rather than 0 makes the next 3 s block due after another 100
                // ms: with 4800 frames per 100 ms the counter goes from 144000 to 139200.
                in.shortTermFrameCounter = 29 * in.samplesIn100ms;
            }
        }

        in.neededFrames = in.samplesIn100ms;

        // The wrap is tested after full chunks alone, so the ring's end has to fall on a chunk's
        // end.
        if (in.audioDataIndex >= in.audioDataFrames * channels)
            in.audioDataIndex = 0;

        src += used * channels;
        remaining -= used;
    }

    for (size_t c = 0; c < channels; ++c)
    {
        in.samplePeak[c] = std::max (in.samplePeak[c], in.lastSamplePeak[c]);
        in.truePeak[c] = std::max (in.truePeak[c], in.lastTruePeak[c]);
    }

    return R128_SUCCESS;
}

int r128AddFramesUnscaled (LoudnessR128State* state, const float* frames, size_t frameCount)
{
    return r128AddFrames (state, frames, frameCount, 1.0);
}

//==============================================================================
int r128SamplePeak (LoudnessR128State* state, unsigned int channel, double* out)
{
    // Checked before the channel; on either error out keeps its old value.
    if (! hasMode (state->mode, R128_MODE_SAMPLE_PEAK))
        return R128_ERROR_INVALID_MODE;
    if (channel >= state->channels)
        return R128_ERROR_INVALID_CHANNEL_INDEX;

    *out = state->internal->samplePeak[channel];
    return R128_SUCCESS;
}

int r128LastSamplePeak (LoudnessR128State* state, unsigned int channel, double* out)
{
    if (! hasMode (state->mode, R128_MODE_SAMPLE_PEAK))
        return R128_ERROR_INVALID_MODE;
    if (channel >= state->channels)
        return R128_ERROR_INVALID_CHANNEL_INDEX;

    *out = state->internal->lastSamplePeak[channel];
    return R128_SUCCESS;
}

int r128LastSamplePeakMax (LoudnessR128State* state, double* out)
{
    if (! hasMode (state->mode, R128_MODE_SAMPLE_PEAK))
        return R128_ERROR_INVALID_MODE;

    double peak = 0.0;
    for (double p : state->internal->lastSamplePeak)
        peak = std::max (peak, p);

    *out = peak;
    return R128_SUCCESS;
}

int r128TruePeak (LoudnessR128State* state, unsigned int channel, double* out)
{
    if (! hasMode (state->mode, R128_MODE_TRUE_PEAK))
        return R128_ERROR_INVALID_MODE;
    if (channel >= state->channels)
        return R128_ERROR_INVALID_CHANNEL_INDEX;

    // The interpolator's centre tap lags the input, by 6 frames at a factor of 4, so a peak in the
    // newest samples shows in the sample peak first; the larger value is reported.
    const auto& in = *state->internal;
    *out = std::max (in.truePeak[channel], in.samplePeak[channel]);
    return R128_SUCCESS;
}

int r128LastTruePeak (LoudnessR128State* state, unsigned int channel, double* out)
{
    if (! hasMode (state->mode, R128_MODE_TRUE_PEAK))
        return R128_ERROR_INVALID_MODE;
    if (channel >= state->channels)
        return R128_ERROR_INVALID_CHANNEL_INDEX;

    const auto& in = *state->internal;
    *out = std::max (in.lastTruePeak[channel], in.lastSamplePeak[channel]);
    return R128_SUCCESS;
}

int r128LastTruePeakMax (LoudnessR128State* state, double* out)
{
    if (! hasMode (state->mode, R128_MODE_TRUE_PEAK))
        return R128_ERROR_INVALID_MODE;

    const auto& in = *state->internal;
    double peak = 0.0;

    // The same pairing as in r128LastTruePeak(), taken over all channels.
    for (size_t c = 0; c < in.lastTruePeak.size(); ++c)
        peak = std::max (peak, std::max (in.lastTruePeak[c], in.lastSamplePeak[c]));

    *out = peak;
    return R128_SUCCESS;
}
