#include "zyv_loudness/engine/Loudness.h"

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int numChannels = 2;

template <typename Sample>
using Signal = std::vector<std::vector<Sample>>;

/** Stereo noise whose level follows a list of (seconds, dBFS) passages. */
Signal<float> makeProgramme (const std::vector<std::pair<double, float>>& passages, unsigned seed = 7)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    Signal<float> signal (numChannels);

    for (const auto& [seconds, db] : passages)
    {
        const auto gain = std::pow (10.0f, db / 20.0f);

        for (int i = 0; i < static_cast<int> (seconds * rate); ++i)
            for (auto& channel : signal)
                channel.push_back (gain * noise (random));
    }

    return signal;
}

template <typename To, typename From>
Signal<To> convert (const Signal<From>& in)
{
    Signal<To> out;

    for (const auto& channel : in)
        out.emplace_back (channel.begin(), channel.end());

    return out;
}

/** One engine at 48 kHz with engine blocks and budgets in samples, levelling off unless asked. */
struct RoutineEngine
{
    explicit RoutineEngine (int blockSize = 512, int lookaheadBudget = 0, int attackBudget = 0, int maxHostBlock = 4096)
    {
        engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, static_cast<float> (blockSize));
        engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, true, nullptr, static_cast<float> (lookaheadBudget));
        engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, static_cast<float> (attackBudget));
        engine.setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true, true);
        setRanges (-40.0f, -20.0f, -40.0f, -20.0f);
        engine.prepare (maxHostBlock, numChannels, numChannels, rate);
    }

    void setRanges (float sourceMin, float sourceMax, float targetMin, float targetMax)
    {
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, true, nullptr, sourceMin);
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, true, nullptr, sourceMax);
        engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, true, nullptr, targetMin);
        engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, true, nullptr, targetMax);
    }

    void setLimiter (int mode, float ceiling)
    {
        engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, mode, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, true, nullptr, ceiling);
        engine.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, true, nullptr, ceiling);
    }

    /** Runs a signal through in host blocks; in place or with separate buffers. */
    template <typename Sample>
    Signal<Sample> run (const Signal<Sample>& in, int hostBlock, bool inPlace = false, bool bypassed = false)
    {
        const auto total = static_cast<int> (in[0].size());
        Signal<Sample> out (numChannels, std::vector<Sample> (static_cast<std::size_t> (total)));
        juce::AudioBuffer<Sample> input (numChannels, hostBlock), output (numChannels, hostBlock);

        for (int start = 0; start < total; start += hostBlock)
        {
            const auto n = std::min (hostBlock, total - start);
            input.setSize (numChannels, n, false, false, true);
            output.setSize (numChannels, n, false, false, true);

            for (int c = 0; c < numChannels; ++c)
                input.copyFrom (c, 0, in[static_cast<std::size_t> (c)].data() + start, n);

            if (inPlace)
                processInPlace (input, bypassed);
            else
                process (input, output, bypassed);

            const auto& result = inPlace ? input : output;

            for (int c = 0; c < numChannels; ++c)
                std::copy (result.getReadPointer (c), result.getReadPointer (c) + n, out[static_cast<std::size_t> (c)].begin() + start);
        }

        return out;
    }

    void process (juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, bool bypassed)
    {
        engine.process (numChannels, numChannels, in, in, out, -1, bypassed);
    }

    void process (juce::AudioBuffer<double>& in, juce::AudioBuffer<double>& out, bool bypassed)
    {
        engine.processDouble (numChannels, numChannels, in, in, out, -1, bypassed);
    }

    void processInPlace (juce::AudioBuffer<float>& buffer, bool bypassed) { engine.processInPlace (numChannels, numChannels, buffer, -1, bypassed); }
    void processInPlace (juce::AudioBuffer<double>& buffer, bool bypassed) { engine.processInPlaceDouble (numChannels, numChannels, buffer, -1, bypassed); }

    Loudness engine;
};

/** The levelling settings of the done-when cases: source -40..-20 into target -30..-10. */
void level (RoutineEngine& e)
{
    e.setRanges (-40.0f, -20.0f, -30.0f, -10.0f);
    e.engine.setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, true);
    e.engine.setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0, true);
    e.engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, true, nullptr, 2400.0f);
    e.engine.setFloat (PLUGIN_PARAM_FLOAT_RELEASE, true, nullptr, 4800.0f);
}

template <typename Sample>
void expectDelayed (const Signal<Sample>& in, const Signal<Sample>& out, int latency, double tolerance)
{
    for (std::size_t c = 0; c < in.size(); ++c)
        for (std::size_t k = 0; k < in[c].size(); ++k)
        {
            const auto expected = static_cast<int> (k) >= latency ? in[c][k - static_cast<std::size_t> (latency)] : Sample (0);

            if (std::abs (static_cast<double> (out[c][k] - expected)) > tolerance)
            {
                ADD_FAILURE() << "channel " << c << " sample " << k << ": " << out[c][k] << " != " << expected;
                return;
            }
        }
}

float peakDb (const Signal<float>& s, std::size_t from)
{
    float peak = 0.0f;

    for (const auto& channel : s)
        for (auto k = from; k < channel.size(); ++k)
            peak = std::max (peak, std::abs (channel[k]));

    return 20.0f * std::log10 (peak);
}
} // namespace

//==============================================================================
TEST (BlockRoutine, AnImpulseComesOutExactlyAtTheLatency)
{
    for (const auto blockSize : { 65, 66, 71 })
        for (const auto budget : { 0, 300 })
            for (const auto hostBlock : { 1, 2, 7 })
            {
                SCOPED_TRACE ("block " + std::to_string (blockSize) + " budget " + std::to_string (budget) + " host " + std::to_string (hostBlock));
                RoutineEngine e (blockSize, budget, budget / 3);
                const auto latency = e.engine.getLatencySamples();
                EXPECT_EQ (latency, budget == 0 ? blockSize : blockSize * ((budget + budget / 3 + blockSize - 1) / blockSize + 1));

                Signal<float> in (numChannels, std::vector<float> (static_cast<std::size_t> (latency + 400), 0.0f));
                in[0][37] = 1.0f;
                in[1][38] = -0.5f;
                expectDelayed (in, e.run (in, hostBlock), latency, 0.0);
            }
}

TEST (BlockRoutine, TransparentRangesGiveTheDelayedInputExactly)
{
    const auto in = makeProgramme ({ { 0.5, -30.0f }, { 0.5, -12.0f }, { 0.5, -50.0f } });

    RoutineEngine e (512, 1024, 0);
    expectDelayed (in, e.run (in, 480), e.engine.getLatencySamples(), 0.0);
}

TEST (BlockRoutine, BypassNullsAgainstTheDelayedInputFromTheFirstSample)
{
    const auto in = makeProgramme ({ { 0.5, -50.0f }, { 0.5, -12.0f } });

    for (const auto viaParameter : { false, true })
    {
        RoutineEngine e (512, 1024, 0);
        level (e);
        e.engine.setBool (PLUGIN_PARAM_BOOL_BYPASS, viaParameter, true);
        expectDelayed (in, e.run (in, 333, false, ! viaParameter), e.engine.getLatencySamples(), 1e-6);
    }
}

TEST (BlockRoutine, HostBlockLengthAndInPlaceProcessingDoNotChangeTheOutput)
{
    const auto in = makeProgramme ({ { 0.6, -35.0f }, { 0.6, -15.0f }, { 0.6, -45.0f } });

    RoutineEngine reference (512, 2048, 0);
    level (reference);
    reference.setLimiter (1, -3.0f);
    const auto expected = reference.run (in, 4096);

    for (const auto hostBlock : { 1, 100, 511 })
    {
        RoutineEngine e (512, 2048, 0);
        level (e);
        e.setLimiter (1, -3.0f);
        EXPECT_EQ (e.run (in, hostBlock), expected) << "host block " << hostBlock;
    }

    RoutineEngine inPlace (512, 2048, 0);
    level (inPlace);
    inPlace.setLimiter (1, -3.0f);
    EXPECT_EQ (inPlace.run (in, 4096, true), expected);
}

TEST (BlockRoutine, FloatAndDoublePathsAgree)
{
    const auto in = makeProgramme ({ { 0.6, -35.0f }, { 0.6, -10.0f } });

    RoutineEngine single (512, 1024, 0), twice (512, 1024, 0);

    for (auto* e : { &single, &twice })
    {
        level (*e);
        e->setLimiter (2, -6.0f);
    }

    const auto a = single.run (in, 700);
    const auto b = twice.run (convert<double> (in), 700);

    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t k = 0; k < a[c].size(); ++k)
            ASSERT_NEAR (a[c][k], b[c][k], 1e-6) << "channel " << c << " sample " << k;
}

TEST (BlockRoutine, ASteadyToneSettlesAtTheCurvesTargetLevel)
{
    RoutineEngine e (512, 0, 0);
    level (e);

    // A 1 kHz tone at about -30 LUFS on both channels.
    Signal<float> in (numChannels);
    const auto amplitude = std::pow (10.0f, -30.0f / 20.0f);

    for (int k = 0; k < static_cast<int> (6 * rate); ++k)
        for (auto& channel : in)
            channel.push_back (amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * k / rate)));

    const auto out = e.run (in, 512);
    const auto level = e.engine.getSidechainBank()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED);
    const auto expectedGain = e.engine.compressLoudness (level, level, nullptr, 0.0f) - level;

    EXPECT_NEAR (expectedGain, 10.0f, 0.5f);
    EXPECT_NEAR (e.engine.getLastGainDb(), expectedGain, 0.05f);
    EXPECT_NEAR (peakDb (out, out[0].size() - 4800) - peakDb (in, in[0].size() - 4800), expectedGain, 0.05f);
}

TEST (BlockRoutine, AProgrammeEndsWithItsShortTermLoudnessInsideTheTargetRange)
{
    RoutineEngine e (512, 4096, 0);
    level (e);
    e.engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM_LINKED, true);

    const auto in = makeProgramme ({ { 4.0, -28.0f }, { 4.0, -50.0f }, { 4.0, -40.0f }, { 5.0, -30.0f } });
    e.run (in, 1024);

    const auto output = e.engine.getOutputBank()->getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM_LINKED);
    EXPECT_GE (output, -30.0f);
    EXPECT_LE (output, -10.0f);
}

//==============================================================================
TEST (BlockRoutine, TheTruePeakLimiterHoldsTheCeilingForCrestsBetweenSamples)
{
    for (const auto blockSize : { 48, 240 })
    {
        RoutineEngine e (blockSize, 512, 0);
        e.setLimiter (1, -1.0f);

        // Bursts at a quarter of the rate with crests halfway between samples, +6 dBTP,
        // starting at every offset within an engine block.
        Signal<float> in (numChannels, std::vector<float> (static_cast<std::size_t> (blockSize * 4 * (blockSize + 2)), 0.0f));
        const auto amplitude = std::pow (10.0f, 6.0f / 20.0f);

        for (int offset = 0; offset < blockSize; ++offset)
        {
            const auto start = static_cast<std::size_t> (4 * blockSize * (offset + 1) + offset);

            for (std::size_t k = 0; k < 96 && start + k < in[0].size(); ++k)
                for (auto& channel : in)
                    channel[start + k] = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::halfPi * static_cast<double> (k) + 0.25 * juce::MathConstants<double>::pi));
        }

        const auto out = e.run (in, 256);

        LoudnessMeterBank meter;
        meter.prepare (numChannels, LOUDNESS_TYPE_TRUE_PEAK, 64, true, {}, rate, nullptr);
        auto truePeak = -std::numeric_limits<float>::infinity();

        for (std::size_t start = 0; start < out[0].size(); start += 64)
        {
            for (int c = 0; c < numChannels; ++c)
                meter.process (c, out[static_cast<std::size_t> (c)].data() + start, 64);

            for (int c = 0; c < numChannels; ++c)
                truePeak = std::max (truePeak, meter.getMeasurement (c, LOUDNESS_TYPE_TRUE_PEAK));
        }

        EXPECT_LE (truePeak, -1.0f) << "engine block " << blockSize;
        EXPECT_GT (truePeak, -3.0f) << "engine block " << blockSize;
    }
}

TEST (BlockRoutine, TheSamplePeakLimiterNeverExceedsItsCeiling)
{
    RoutineEngine e (256, 1024, 0);
    level (e);
    e.setLimiter (2, -6.0f);

    const auto in = makeProgramme ({ { 1.0, -30.0f }, { 1.0, 0.0f }, { 0.5, -20.0f }, { 0.5, 3.0f } });
    const auto out = e.run (in, 512);

    EXPECT_LE (peakDb (out, 0), -6.0f);
    EXPECT_GT (peakDb (out, 0), -9.0f);
}

TEST (BlockRoutine, WithTheLimiterOffItsSettingsChangeNothing)
{
    const auto in = makeProgramme ({ { 0.5, -30.0f }, { 0.5, 0.0f } });

    RoutineEngine a (256, 1024, 0), b (256, 1024, 0);
    level (a);
    level (b);
    a.setLimiter (0, -1.0f);
    b.setLimiter (0, -20.0f);

    EXPECT_EQ (a.run (in, 512), b.run (in, 512));
}

//==============================================================================
TEST (BlockRoutine, SteadyStateProcessingAllocatesNothing)
{
    for (const auto limiter : { 0, 1, 2 })
    {
        RoutineEngine e (512, 1024, 0);
        level (e);
        e.setLimiter (limiter, -3.0f);

        const auto warmUp = makeProgramme ({ { 1.0, -20.0f } });
        const auto steady = convert<double> (makeProgramme ({ { 0.5, -10.0f } }, 3));
        e.run (warmUp, 512);
        e.run (convert<double> (warmUp), 512);

        juce::AudioBuffer<float> buffer (numChannels, 512);
        juce::AudioBuffer<double> doubleBuffer (numChannels, 512);

        const ScopedAllocationCounter counter;

        for (int i = 0; i < 40; ++i)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                doubleBuffer.copyFrom (c, 0, steady[static_cast<std::size_t> (c)].data() + 512 * (i % 40), 512);
                buffer.copyFrom (c, 0, warmUp[static_cast<std::size_t> (c)].data() + 512 * i, 512);
            }

            e.engine.processInPlace (numChannels, numChannels, buffer, -1, false);
            e.engine.processInPlaceDouble (numChannels, numChannels, doubleBuffer, -1, false);
        }

        EXPECT_EQ (counter.getCount(), 0u) << "limiter mode " << limiter;
    }
}

TEST (BlockRoutine, AZeroLengthCallKeepsTheOutputAligned)
{
    RoutineEngine e (64, 0, 0);
    Signal<float> in (numChannels, std::vector<float> (256, 0.0f));
    in[0][5] = 1.0f;

    juce::AudioBuffer<float> empty (numChannels, 0);
    e.engine.process (numChannels, numChannels, empty, empty, empty, -1, false);

    expectDelayed (in, e.run (in, 16), 64, 0.0);
}

TEST (BlockRoutine, OutputChannelsBeyondTheProcessedOnesAreCleared)
{
    RoutineEngine e (64, 0, 0);
    juce::AudioBuffer<float> input (numChannels, 32), output (4, 32);
    input.clear();

    for (const auto reconfiguring : { false, true })
    {
        for (int c = 0; c < 4; ++c)
            juce::FloatVectorOperations::fill (output.getWritePointer (c), 0.5f, 32);

        if (reconfiguring)
        {
            // A block that meets a rebuild only copies; the surplus channels still must not keep stale samples.
            std::atomic<bool> stop { false };
            std::thread rebuild ([&] { while (! stop) e.engine.reconfigureCurrent (true); });

            for (int i = 0; i < 200; ++i)
                e.engine.process (numChannels, 4, input, input, output, -1, false);

            stop = true;
            rebuild.join();
        }
        else
        {
            e.engine.process (numChannels, 4, input, input, output, -1, false);
        }

        for (int c = 2; c < 4; ++c)
            EXPECT_EQ (output.getMagnitude (c, 0, 32), 0.0f) << "channel " << c;
    }
}

TEST (BlockRoutine, ABlockWithoutAPositionLeavesTheFileTimelineAlone)
{
    RoutineEngine e (64, 0, 0);
    e.engine.setOptimizationState (LOUDNESS_OPTIMIZATION_ANALYZING);
    e.engine.setPlaybackState (PluginPlaybackState::Playing);

    const auto blockCount = [&e]
    {
        const PluginLocked<LoudnessAnalysisState>::Access access (e.engine.getAnalysisState());
        return access->analysisTimeline.getBlockCount();
    };

    const auto in = makeProgramme ({ { 0.05, -20.0f } });
    juce::AudioBuffer<float> buffer (numChannels, 64);

    for (int i = 0; i < 20; ++i)
    {
        buffer.copyFrom (0, 0, in[0].data() + 64 * i, 64);
        buffer.copyFrom (1, 0, in[1].data() + 64 * i, 64);
        e.engine.processInPlace (numChannels, numChannels, buffer, -1, false);
    }

    EXPECT_EQ (blockCount(), 0);

    for (int i = 0; i < 20; ++i)
        e.engine.processInPlace (numChannels, numChannels, buffer, 6400 + 64 * i, false);

    EXPECT_GT (blockCount(), 100);
}

TEST (BlockRoutine, GainReductionWritesDoNotDeadlockWithListenerChanges)
{
    RoutineEngine e (64, 256, 0);
    level (e);
    e.setLimiter (2, -20.0f);

    struct Listener : PluginParamsListener
    {
        void floatParamChanged (int, bool, float, float) override {}
        void intParamChanged (int, int, int, bool) override {}
        void boolParamChanged (int, bool, bool, bool) override {}
    } listener;

    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        while (! stop)
        {
            e.engine.LoudnessParams::addListener (&listener);
            e.engine.LoudnessParams::removeListener (&listener);
        }
    });

    const auto in = makeProgramme ({ { 0.5, -10.0f } });
    e.run (in, 64);
    stop = true;
    writer.join();

    EXPECT_LT (e.engine.getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), 0.0f);
}

