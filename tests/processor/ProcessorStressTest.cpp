#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

// A randomised host: random block sizes, random parameter moves through the host
// interface on the audio thread (as JUCE's VST3 wrapper delivers them), and bad samples
// (NaN, infinities, 1e30, denormals) in some blocks. No non-finite sample may leave the
// plug-in later than the latency and one block after an injection, and the meters read
// no NaN again once a window of clean signal has passed.

namespace
{
constexpr double rate = 48000.0;
constexpr int maxBlock = 4096;

float badSample (std::mt19937& rng)
{
    switch (rng() % 5)
    {
        case 0:  return std::numeric_limits<float>::quiet_NaN();
        case 1:  return std::numeric_limits<float>::infinity();
        case 2:  return -std::numeric_limits<float>::infinity();
        case 3:  return 1.0e30f;
        default: return 1.0e-40f;
    }
}

// One run of a seed; the processor carries its state from one seed to the next, as a
// host's instance does from one play to the next.
template <typename Sample>
void runSeed (LoudnessAudioProcessor& processor, unsigned seed)
{
    auto& parameters = processor.getParameters();
    const auto channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());

    std::vector<std::int64_t> injections;
    std::vector<std::int64_t> nonFinite;
    int maxLatency = processor.getLatencySamples();

    std::thread audio ([&]
    {
        std::mt19937 rng (seed);
        juce::AudioBuffer<Sample> buffer (channels, maxBlock);
        juce::MidiBuffer midi;
        std::int64_t position = 0;

        auto sine = [] (std::int64_t i, int ch) { return 0.2f * std::sin (0.013f * static_cast<float> (i % 100000) + static_cast<float> (ch)); };

        while (position < static_cast<std::int64_t> (2.0 * rate))
        {
            const int n = 1 + static_cast<int> (rng() % maxBlock);
            buffer.setSize (channels, n, false, false, true);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, static_cast<Sample> (sine (position + i, ch)));

            if (rng() % 100 < 3)
            {
                const int at = static_cast<int> (rng() % static_cast<unsigned> (n));
                buffer.setSample (static_cast<int> (rng() % static_cast<unsigned> (channels)), at, static_cast<Sample> (badSample (rng)));
                injections.push_back (position + at);
            }

            if (rng() % 100 < 8)
            {
                auto* parameter = parameters[static_cast<int> (rng() % static_cast<unsigned> (parameters.size()))];
                const auto value = std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
                parameter->setValue (value);
                parameter->sendValueChangedMessageToListeners (value);
            }

            processor.processBlock (buffer, midi);
            maxLatency = std::max (maxLatency, processor.getLatencySamples());

            for (int ch = 0; ch < processor.getMainBusNumOutputChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFinite.push_back (position + i);

            position += n;
        }

        // A clean stretch longer than the longest meter window.
        buffer.setSize (channels, 512, false, false, true);
        for (int b = 0; b < static_cast<int> (3.5 * rate) / 512; ++b, position += 512)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, static_cast<Sample> (sine (position + i, ch)));

            processor.processBlock (buffer, midi);
        }
    });

    audio.join();

    // Deferred structural work ends before the processor goes.
    auto& engine = processor.getLoudness();
    for (int wait = 0; wait < 5000 && engine.getStructuralWork().isPending(); ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const auto window = static_cast<std::int64_t> (maxLatency) + maxBlock;

    for (const auto at : nonFinite)
    {
        const bool explained = std::any_of (injections.begin(), injections.end(),
                                            [&] (std::int64_t s) { return at >= s && at - s <= window; });
        ASSERT_TRUE (explained) << "seed " << seed << ": non-finite output at " << at << " with no injection within " << window;
    }

    for (auto* bank : { engine.getSidechainBankLocked(), engine.getOutputBankLocked() })
    {
        if (bank == nullptr)
            continue;

        for (int ch = 0; ch < bank->getNumChannels(); ++ch)
            for (const auto type : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_INTEGRATED,
                                     LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_TRUE_PEAK, LOUDNESS_TYPE_SAMPLE_PEAK })
            {
                const auto reading = bank->getMeasurement (ch, type);
                EXPECT_FALSE (std::isnan (reading) || reading == std::numeric_limits<float>::infinity())
                    << "seed " << seed << " channel " << ch << " type " << type;
            }
    }

    EXPECT_FALSE (std::isnan (engine.getOutputPeakDb()));
}
} // namespace

TEST (ProcessorStress, RandomHostRunsKeepOutputAndMetersFinite)
{
    for (const bool useDouble : { false, true })
    {
        // Preparing a processor costs far more than a seed's run: one per precision.
        LoudnessAudioProcessor processor ("ZYVKavrel");
        processor.setProcessingPrecision (useDouble ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        processor.prepareToPlay (rate, maxBlock);

        for (unsigned seed = 1; seed <= 6; ++seed)
        {
            if (useDouble)
                runSeed<double> (processor, 100 + seed);
            else
                runSeed<float> (processor, seed);
        }
    }
}

// Program changes from threads that are neither the host's nor the audio thread, during an
// offline render: the render waits for every rebuild, so no stretch of output is the unprocessed
// input at a delay other than the latency the host was told (a reset to the defaults on the way
// to a program once rebuilt and played at the defaults' latency in between).
TEST (ProcessorStress, ForeignThreadProgramChangesKeepAnOfflineRenderAtTheReportedLatency)
{
    constexpr int block = 256;
    constexpr int length = static_cast<int> (20 * rate);
    constexpr int changeEvery = 12000;

    // The main thread is the message thread: the foreign threads' work is not the message thread's.
    juce::MessageManager::getInstance();
    LoudnessAudioProcessor processor ("ZYVKavrel");
    const auto ebu = 34, other = 35;
    ASSERT_GT (processor.getNumPrograms(), other);
    // The program first: the host reads its latency as it prepares, and compensates it throughout.
    processor.setCurrentProgram (ebu);
    processor.prepareToPlay (rate, block);
    processor.setNonRealtime (true);
    const auto reported = processor.getLatencySamples();
    ASSERT_EQ (reported, processor.getLoudness().getReportedLatency());

    // Pink noise, a different one per channel.
    const auto channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    std::vector<std::vector<float>> in (2, std::vector<float> (static_cast<std::size_t> (length)));
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    for (auto& channel : in)
    {
        float b0 = 0, b1 = 0, b2 = 0;
        for (auto& x : channel)
        {
            const auto w = white (rng);
            b0 = 0.99765f * b0 + w * 0.0990460f;
            b1 = 0.96300f * b1 + w * 0.2965164f;
            b2 = 0.57000f * b2 + w * 1.0526913f;
            x = 0.05f * (b0 + b1 + b2 + w * 0.1848f);
        }
    }

    std::vector<float> out (static_cast<std::size_t> (length));
    std::thread changer;
    int changes = 0;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;

        for (int at = 0; at + block <= length; at += block)
        {
            if (at / changeEvery != (at + block) / changeEvery)
            {
                if (changer.joinable())
                    changer.join();
                const auto program = changes++ % 2 == 0 ? other : ebu;
                changer = std::thread ([&processor, program] { processor.setCurrentProgram (program); });
            }

            buffer.clear();
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, in[static_cast<std::size_t> (c)].data() + at, block);
            processor.processBlock (buffer, midi);
            std::copy_n (buffer.getReadPointer (0), block, out.begin() + at);
        }

        if (changer.joinable())
            changer.join();
    });
    audio.join();

    // A window is dry when it is the input exactly, at one delay: found through one sample's value.
    const auto bits = [] (float x)
    {
        std::uint32_t b = 0;
        std::memcpy (&b, &x, sizeof b);
        return b;
    };
    std::unordered_map<std::uint32_t, int> indexOf;
    for (int i = 0; i < length; ++i)
        indexOf.emplace (bits (in[0][static_cast<std::size_t> (i)]), i);

    std::map<int, int> dryAt;
    int windows = 0;
    for (int w = 0; (w + 1) * block <= length; ++w, ++windows)
    {
        const auto probe = w * block + block / 2;
        const auto found = indexOf.find (bits (out[static_cast<std::size_t> (probe)]));
        if (out[static_cast<std::size_t> (probe)] == 0.0f || found == indexOf.end())
            continue;

        const auto delay = probe - found->second;
        bool dry = delay >= 0 && w * block - delay >= 0;
        for (int i = w * block; dry && i < (w + 1) * block; ++i)
            dry = out[static_cast<std::size_t> (i)] == in[0][static_cast<std::size_t> (i - delay)];
        if (dry)
            ++dryAt[delay];
    }

    int wrong = 0;
    for (const auto& [delay, count] : dryAt)
    {
        std::cout << "dry windows at a delay of " << delay << ": " << count << " (reported " << reported << ")\n";
        wrong += delay != reported ? count : 0;
    }

    RecordProperty ("windows", windows);
    RecordProperty ("changes", changes);
    EXPECT_EQ (processor.getLatencySamples(), reported);
    EXPECT_EQ (wrong, 0) << "of " << windows << " windows, " << changes << " program changes";
}
