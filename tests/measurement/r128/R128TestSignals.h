/*
 * Builds repeatable test signals and wraps the loudness state for the tests. The generators return
 * interleaved floats, feed hands them to a state in calls of limited size, and integrated and
 * range read the results back. StatePtr owns the state through all of this; the other helpers only
 * borrow the pointer, so it must outlive their calls.
 */
#pragma once

#include "zyv_loudness/measurement/r128/LoudnessR128State.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace r128test
{
    /** One stretch of a test sine: duration in seconds and level in dBFS (peak). */
    struct Segment
    {
        double seconds;
        /* Peak level in sineSegments, but RMS level in steppedNoise. */
        double dbfs;
    };

    constexpr double pi = 3.14159265358979323846;

    inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

    /** Interleaved sine segments with continuous phase, the same in every channel. */
    inline std::vector<float> sineSegments (unsigned int channels, double rate, double frequency,
                                            const std::vector<Segment>& segments, double phase = 0.0)
    {
        size_t total = 0;
        /* Rounds each segment by the same rule as the writing loop, so the total equals the frames
           written; rounding only the sum could leave the buffer too short. */
        for (const auto& s : segments)
            total += (size_t) std::llround (s.seconds * rate);

        std::vector<float> out (total * channels);
        size_t i = 0;

        for (const auto& s : segments)
        {
            const double gain = dbToGain (s.dbfs);

            for (const size_t end = i + (size_t) std::llround (s.seconds * rate); i < end; ++i)
            {
                /* The phase follows from the running frame index, not from the segment, so a level
                   change makes no phase jump. */
                const auto v = (float) (gain * std::sin (2.0 * pi * frequency * (double) i / rate + phase));
                for (unsigned int c = 0; c < channels; ++c)
                    out[i * channels + c] = v;
            }
        }

        return out;
    }

    /** Seeded Gaussian noise with a quickly moving level, like programme material. */
    inline std::vector<float> programme (unsigned int channels, double rate, double seconds, std::uint32_t seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<double> noise (0.0, 1.0);
        const auto frames = (size_t) (seconds * rate);
        std::vector<float> out (frames * channels);
        double level = -20.0, target = -20.0;

        for (size_t i = 0; i < frames; ++i)
        {
            /* A new target between -45 and -10 dB is drawn each quarter second. The rate must be
               at least 4, or the divisor becomes 0. */
            if (i % (size_t) (rate / 4) == 0)
                target = -45.0 + 35.0 * std::uniform_real_distribution<double> (0.0, 1.0) (rng);

            /* Each frame closes 0.05 % of the gap, a time constant of about 2000 frames or 42 ms
               at 48 kHz. */
            level += (target - level) * 0.0005;
            const double gain = dbToGain (level) * 0.3;

            for (unsigned int c = 0; c < channels; ++c)
                out[i * channels + c] = (float) (gain * noise (rng));
        }

        return out;
    }

    /** Seeded Gaussian noise that holds each level (dB RMS) for a stretch of seconds. */
    inline std::vector<float> steppedNoise (unsigned int channels, double rate, const std::vector<Segment>& steps, std::uint32_t seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<double> noise (0.0, 1.0);
        std::vector<float> out;

        for (const auto& step : steps)
        {
            const double gain = dbToGain (step.dbfs);
            for (size_t i = 0; i < (size_t) (step.seconds * rate) * channels; ++i)
                out.push_back ((float) (gain * noise (rng)));
        }

        return out;
    }

    /** Feeds interleaved frames in calls of at most blockFrames. */
    inline int feed (LoudnessR128State* st, const std::vector<float>& frames, size_t blockFrames)
    {
        const size_t total = frames.size() / st->channels;

        for (size_t pos = 0; pos < total; pos += blockFrames)
        {
            /* The last call takes what is left: 10000 frames in blocks of 4096 go in as 4096, 4096
               and 1808. blockFrames must not be 0, or pos would never advance. */
            const size_t n = std::min (blockFrames, total - pos);
            if (const int r = r128AddFramesUnscaled (st, frames.data() + pos * st->channels, n); r != R128_SUCCESS)
                return r;
        }

        return R128_SUCCESS;
    }

    /** Owns a state for the length of a test. */
    struct StatePtr
    {
        LoudnessR128State* st = nullptr;

        explicit StatePtr (LoudnessR128State* s) : st (s) {}
        ~StatePtr() { r128Free (st); }
        /* A copy would free the same state twice. */
        StatePtr (const StatePtr&) = delete;
        StatePtr& operator= (const StatePtr&) = delete;

        LoudnessR128State* operator->() const { return st; }
        LoudnessR128State* get() const { return st; }
        explicit operator bool() const { return st != nullptr; }
    };

    inline double integrated (LoudnessR128State* st)
    {
        double v = 0.0;
        r128LoudnessGlobal (st, &v);
        return v;
    }

    inline double range (LoudnessR128State* st)
    {
        /* Stays -1 if the call writes nothing, which no real range can equal. */
        double v = -1.0;
        r128LoudnessRange (st, &v);
        return v;
    }

    inline double toDb (double linear) { return 20.0 * std::log10 (linear); }
}
