// The two framework types the tests' programme generators use, so that the figures script can
// make the same programmes without the framework: float storage and per-sample float arithmetic.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace juce
{
template <typename T>
struct MathConstants
{
    static constexpr T pi = static_cast<T> (3.141592653589793238L);
};

template <typename T>
class AudioBuffer
{
public:
    AudioBuffer() = default;
    AudioBuffer (int channels, int samples)
        : numChannels (channels), numSamples (samples), data (static_cast<std::size_t> (channels) * static_cast<std::size_t> (samples)) {}

    int getNumChannels() const { return numChannels; }
    int getNumSamples() const { return numSamples; }
    void clear() { std::fill (data.begin(), data.end(), T()); }
    T getSample (int c, int i) const { return data[index (c, i)]; }
    void setSample (int c, int i, T v) { data[index (c, i)] = v; }

    T getMagnitude (int start, int n) const
    {
        T m = 0;
        for (int c = 0; c < numChannels; ++c)
            for (int i = start; i < start + n; ++i)
                m = std::max (m, std::abs (getSample (c, i)));
        return m;
    }

    void applyGain (T gain)
    {
        if (gain == T (0))
            clear();
        else if (gain != T (1))
            for (auto& v : data)
                v *= gain;
    }

private:
    std::size_t index (int c, int i) const { return static_cast<std::size_t> (c) * static_cast<std::size_t> (numSamples) + static_cast<std::size_t> (i); }

    int numChannels = 0, numSamples = 0;
    std::vector<T> data;
};
} // namespace juce
