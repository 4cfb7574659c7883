#pragma once

#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include <cmath>
#include <random>
#include <vector>

namespace meterbanktest
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

/** Amplitude of a sine whose RMS level is db. */
inline double sineAmplitudeForRms (double db) { return std::sqrt (2.0) * std::pow (10.0, db / 20.0); }

/** n samples of a sine. */
inline std::vector<float> sine (int n, double frequency, double amplitude)
{
    std::vector<float> out (static_cast<size_t> (n));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * static_cast<double> (i) / rate));
    return out;
}

/** n samples of Gaussian noise, repeatable by seed. */
inline std::vector<float> noise (int n, unsigned int seed, double deviation)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, deviation);
    std::vector<float> out (static_cast<size_t> (n));
    for (auto& v : out)
        v = static_cast<float> (dist (rng));
    return out;
}

/** Feeds per-channel signals (equal lengths) to a bank in blocks, channels in order; nullptr rows feed silence. */
inline void feed (LoudnessMeterBank& bank, const std::vector<const std::vector<float>*>& channels, int block)
{
    const auto length = static_cast<int> (channels.front()->size());

    for (int start = 0; start < length; start += block)
    {
        const int count = std::min (block, length - start);
        for (size_t c = 0; c < channels.size(); ++c)
            bank.process (static_cast<int> (c), channels[c] != nullptr ? channels[c]->data() + start : nullptr, count);
    }
}

/** Feeds one signal to every channel of a bank. */
inline void feedAll (LoudnessMeterBank& bank, const std::vector<float>& signal, int block)
{
    std::vector<const std::vector<float>*> rows (static_cast<size_t> (bank.getNumChannels()), &signal);
    feed (bank, rows, block);
}
} // namespace meterbanktest
