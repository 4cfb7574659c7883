#pragma once

// Synthetic programmes of known character for the end-to-end checks of the main job, and
// libebur128's reading of a buffer (an independent meter: never the product's own).

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stddef.h>
#include <vector>

// The product's headers name the dual-mono channel code too: keep the library's names apart.
namespace mainjobmeter
{
extern "C"
{
#include <ebur128.h>
}
} // namespace mainjobmeter

namespace mainjob
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

inline float dbToGain (double db) { return static_cast<float> (std::pow (10.0, db / 20.0)); }

/** Scales a buffer so that its largest sample is at peakDb dBFS. */
inline void normalisePeak (juce::AudioBuffer<float>& buffer, double peakDb)
{
    const auto peak = buffer.getMagnitude (0, buffer.getNumSamples());
    if (peak > 0.0f)
        buffer.applyGain (dbToGain (peakDb) / peak);
}

/** Chords of harmonic voices over a kick and hats, in sections 8 dB apart: a mix with dynamics. */
inline juce::AudioBuffer<float> makeMusic (double rate, double seconds, int channels = 2, unsigned seed = 1)
{
    const auto length = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> out (channels, length);
    out.clear();
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double roots[] = { 110.0, 146.83, 98.0, 130.81 };
    const double sectionDb[] = { -8.0, 0.0, -14.0, -3.0, -10.0, 0.0 };

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        const auto bar = static_cast<int> (t / 2.0);
        const auto root = roots[bar % 4];
        const auto section = sectionDb[static_cast<int> (t / 5.0) % 6];
        // Sections fade into each other over 0.5 s rather than jumping.
        const auto nextSection = sectionDb[(static_cast<int> (t / 5.0) + 1) % 6];
        const auto intoNext = std::clamp ((std::fmod (t, 5.0) - 4.5) / 0.5, 0.0, 1.0);
        const auto gain = dbToGain (section + (nextSection - section) * intoNext);

        double pad[2] = { 0.0, 0.0 };
        const double chord[] = { 1.0, 1.2599, 1.4983, 2.0 };
        for (int v = 0; v < 4; ++v)
            for (int h = 1; h <= 6; ++h)
            {
                const auto s = std::sin (twoPi * root * chord[v] * h * t + v) / (h * 5.0);
                pad[0] += s * (v % 2 == 0 ? 1.0 : 0.6);
                pad[1] += s * (v % 2 == 0 ? 0.6 : 1.0);
            }

        const auto beat = std::fmod (t, 0.5);
        const auto kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat) * 1.2;
        const auto hatTime = std::fmod (t + 0.25, 0.5);
        const auto hat = std::exp (-hatTime * 60.0) * 0.3;
        const auto n = noise (random);

        for (int c = 0; c < channels; ++c)
            out.setSample (c, i, gain * static_cast<float> (0.5 * pad[c % 2] + kick + hat * n));
    }

    normalisePeak (out, -1.0);
    return out;
}

/** Syllables of a glided harmonic voice with fricatives, words and sentence pauses, sentences 4 dB apart. */
inline juce::AudioBuffer<float> makeSpeech (double rate, double seconds, int channels = 2, unsigned seed = 2)
{
    const auto length = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> out (channels, length);
    out.clear();
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    int i = 0;
    int sentence = 0;
    while (i < length)
    {
        const auto sentenceGain = dbToGain ((sentence % 3 == 0 ? 0.0 : (sentence % 3 == 1 ? -4.0 : -7.0)));
        const auto words = 4 + static_cast<int> (uniform (random) * 6);

        for (int w = 0; w < words && i < length; ++w)
        {
            const auto syllables = 1 + static_cast<int> (uniform (random) * 3);
            for (int s = 0; s < syllables && i < length; ++s)
            {
                const auto syllable = static_cast<int> (rate * (0.12 + 0.13 * uniform (random)));
                const auto f0 = 100.0 + 90.0 * uniform (random);
                const auto glide = (uniform (random) - 0.5) * 40.0;
                const auto fricative = uniform (random) < 0.3;
                double phase = 0.0;

                for (int k = 0; k < syllable && i < length; ++k, ++i)
                {
                    const auto x = static_cast<double> (k) / syllable;
                    const auto envelope = std::sin (juce::MathConstants<double>::pi * x);
                    phase += twoPi * (f0 + glide * x) / rate;
                    double voice = 0.0;
                    for (int h = 1; h <= 12; ++h)
                        voice += std::sin (phase * h) / h * (h >= 3 && h <= 5 ? 1.6 : 1.0);
                    const auto value = fricative && x < 0.3 ? 0.25 * noise (random) : 0.35 * voice * envelope;
                    for (int c = 0; c < channels; ++c)
                        out.setSample (c, i, sentenceGain * static_cast<float> (value));
                }
            }
            i += static_cast<int> (rate * (0.04 + 0.08 * uniform (random)));
        }
        i += static_cast<int> (rate * (0.35 + 0.45 * uniform (random)));
        ++sentence;
    }

    normalisePeak (out, -3.0);
    return out;
}

/** What libebur128 reads of a buffer: integrated loudness, loudness range, true peak (dBTP) and sample peak. */
struct Reading
{
    double integrated = -HUGE_VAL, range = 0.0, truePeak = -HUGE_VAL, samplePeak = -HUGE_VAL;
};

/** Reads a buffer with libebur128; a six-channel buffer is taken as 5.1 in WAV order (L R C LFE Ls Rs). */
inline Reading measure (const juce::AudioBuffer<float>& buffer, double rate)
{
    using namespace mainjobmeter;
    Reading r;
    const auto channels = static_cast<unsigned> (buffer.getNumChannels());
    auto* st = ebur128_init (channels, static_cast<unsigned long> (rate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
    if (st == nullptr)
        return r;

    if (channels == 6)
    {
        const int map[] = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
        for (unsigned c = 0; c < 6; ++c)
            ebur128_set_channel (st, c, map[c]);
    }

    std::vector<float> frames;
    constexpr int chunk = 4096;
    for (int start = 0; start < buffer.getNumSamples(); start += chunk)
    {
        const auto n = std::min (chunk, buffer.getNumSamples() - start);
        frames.resize (static_cast<size_t> (n) * channels);
        for (int i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                frames[static_cast<size_t> (i) * channels + c] = buffer.getSample (static_cast<int> (c), start + i);
        ebur128_add_frames_float (st, frames.data(), static_cast<size_t> (n));
    }

    ebur128_loudness_global (st, &r.integrated);
    ebur128_loudness_range (st, &r.range);
    double tp = 0.0, sp = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        double v = 0.0;
        if (ebur128_true_peak (st, c, &v) == EBUR128_SUCCESS)
            tp = std::max (tp, v);
        if (ebur128_sample_peak (st, c, &v) == EBUR128_SUCCESS)
            sp = std::max (sp, v);
    }
    r.truePeak = tp > 0.0 ? 20.0 * std::log10 (tp) : -HUGE_VAL;
    r.samplePeak = sp > 0.0 ? 20.0 * std::log10 (sp) : -HUGE_VAL;
    ebur128_destroy (&st);
    return r;
}
} // namespace mainjob
