#pragma once

// The roads by which a bus reaches the output, for the processor alone and for the built bundle in
// a host. The sidechain is a -20 dBFS tone at the detector equaliser's mid band (a +6 dB bell,
// mix 50 %), the main input a tone of its own, at a level far below anything the meters hear or
// silent. Each road names what the output is: the main input and the sidechain, one latency
// earlier, each scaled by the road's gain. What the user listens to never depends on how quiet
// another input is.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace outputroads
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int seconds = 3;
constexpr double mainHz = 440.0;
constexpr double sidechainHz = 1000.0;
constexpr double sidechainAmplitude = 0.1; // -20 dBFS
constexpr float bandFreqHz = 1000.0f;
constexpr float bandGainDb = 6.0f;
constexpr float mixPercent = 50.0f;

/** The bell's gain at its own frequency, where its phase is 0: the tone leaves it only scaled. */
inline double bandGain() { return std::pow (10.0, static_cast<double> (bandGainDb) / 20.0); }

struct Road
{
    const char* name;
    bool sidechain;
    int monitorMode; // "detectorEQMonitorMode": 0 off, 1 post mix, 2 pre-EQ, 3 post-EQ, 4 delta
    bool bypassed;
    double mainGain;
    double sidechainGain;
};

/** The main input through the gain law (a curve whose source and target ranges are equal), through
    bypass, and the sidechain through each of the monitor's listening modes. */
inline std::vector<Road> roads()
{
    const auto g = bandGain();
    return {
        { "main input through the gain law", false, 0, false, 1.0, 0.0 },
        { "main input through the gain law, the sidechain detecting", true, 0, false, 1.0, 0.0 },
        { "monitor Detector (Post Mix)", true, 1, false, 0.0, 0.5 * (1.0 + g) },
        { "monitor Pre-EQ", true, 2, false, 0.0, 1.0 },
        { "monitor Post-EQ", true, 3, false, 0.0, g },
        { "monitor Delta (Wet - Dry)", true, 4, false, 0.0, g - 1.0 },
        { "bypass", false, 0, true, 1.0, 0.0 },
        { "bypass, monitor Post-EQ", true, 3, true, 0.0, g },
    };
}

inline const char* monitorModeText (int mode)
{
    const char* texts[] = { "Monitor Off", "Detector (Post Mix)", "Pre-EQ", "Post-EQ", "Delta (Wet - Dry)" };
    return texts[std::clamp (mode, 0, 4)];
}

inline double mainAt (double amplitude, std::int64_t n)
{
    return amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * mainHz * static_cast<double> (n) / rate);
}

inline double sidechainAt (std::int64_t n)
{
    return sidechainAmplitude * std::sin (2.0 * juce::MathConstants<double>::pi * sidechainHz * static_cast<double> (n) / rate);
}

/** Fills a block: the main input on channels 0 and 1, the sidechain on 2 and 3. */
template <typename Sample>
void fillBlock (juce::AudioBuffer<Sample>& buffer, std::int64_t start, double mainAmplitude)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto n = start + i;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, static_cast<Sample> (c < 2 ? mainAt (mainAmplitude, n) : sidechainAt (n)));
    }
}

/** How far the output strays from the road's signal over a window of its last second. */
struct Mismatch
{
    double expectedPeak = 0.0;
    double outputPeak = 0.0;
    double worstError = 0.0;
    int zeroed = 0; // output samples at 0 where the road plays more than a tenth of its peak
};

/** Compares channels 0 and 1 of the output (sample n at index n) with what the road plays. */
inline Mismatch compare (const Road& road, double mainAmplitude, const std::vector<std::vector<double>>& output, int latency)
{
    Mismatch m;
    const auto length = static_cast<std::int64_t> (output.front().size());
    const auto begin = length - static_cast<std::int64_t> (rate);

    for (const auto& channel : output)
        for (auto n = begin; n < length; ++n)
        {
            const auto k = n - latency;
            const auto expected = road.mainGain * mainAt (mainAmplitude, k) + road.sidechainGain * sidechainAt (k);
            const auto y = channel[static_cast<std::size_t> (n)];
            m.expectedPeak = std::max (m.expectedPeak, std::abs (expected));
            m.outputPeak = std::max (m.outputPeak, std::abs (y));
            m.worstError = std::max (m.worstError, std::abs (y - expected));
        }

    for (const auto& channel : output)
        for (auto n = begin; n < length; ++n)
        {
            const auto k = n - latency;
            const auto expected = road.mainGain * mainAt (mainAmplitude, k) + road.sidechainGain * sidechainAt (k);
            m.zeroed += channel[static_cast<std::size_t> (n)] == 0.0 && std::abs (expected) > 0.1 * m.expectedPeak ? 1 : 0;
        }

    return m;
}

/** The output is the road's signal within 1 % of its peak (silence exactly where it plays none). */
inline bool matches (const Mismatch& m)
{
    return m.zeroed == 0 && m.worstError <= 0.01 * m.expectedPeak && std::isfinite (m.worstError);
}
} // namespace outputroads
