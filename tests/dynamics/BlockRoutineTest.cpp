#include "zyv_loudness/engine/Loudness.h"

#include "../support/AllocationCounter.h"
#include "../support/DryDelayHandOverHold.h"
#include "../support/HistoryBuildHold.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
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

// While a rebuild is owed to the worker, a real-time block plays the stand-in: the input one latency
// late. When the reconfigure then finds nothing to change, the engine takes over at that delay, with
// no silence and no lag: right after preparing, in the middle of a programme, and for stand-in blocks
// played after the reconfigure looked (here from its own notification, before the rebuild counts as done).
TEST (BlockRoutine, TheEngineTakesOverFromTheStandInAtTheSameDelay)
{
    struct Case
    {
        const char* what;
        int engineBlocks, standInBlocks, standInBlocksAfterCheck;
    };
    const Case cases[] = {
        { "right after preparing", 0, 3, 0 },
        { "in the middle of the programme", 40, 3, 0 },
        { "before and after the check", 40, 2, 3 },
        { "only after the check", 40, 0, 2 },
    };
    constexpr int hostBlock = 480;
    const auto in = makeProgramme ({ { 1.2, -30.0f }, { 0.6, -12.0f } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RoutineEngine e (512, 1024, 0, hostBlock);
        e.engine.setBlockMode (Loudness::BlockMode::realtime);
        auto& work = e.engine.getStructuralWork();
        work.detach(); // only this thread runs what is posted

        Signal<float> out (numChannels);
        for (auto& channel : out)
            channel.reserve (in[0].size());
        juce::AudioBuffer<float> input (numChannels, hostBlock), output (numChannels, hostBlock);
        const auto play = [&] (int blocks)
        {
            for (int b = 0; b < blocks; ++b)
            {
                const auto start = static_cast<std::size_t> (out[0].size());
                ASSERT_LE (start + hostBlock, in[0].size());

                for (int ch = 0; ch < numChannels; ++ch)
                    input.copyFrom (ch, 0, in[static_cast<std::size_t> (ch)].data() + start, hostBlock);

                e.process (input, output, false);

                for (int ch = 0; ch < numChannels; ++ch)
                    out[static_cast<std::size_t> (ch)].insert (out[static_cast<std::size_t> (ch)].end(),
                                                             output.getReadPointer (ch), output.getReadPointer (ch) + hostBlock);
            }
        };

        struct AfterCheck : LoudnessListener
        {
            AfterCheck (Loudness& l, std::function<void (int)> p, int n) : engine (l), playBlocks (std::move (p)), blocks (n) {}

            void configurationChanged (std::int32_t, std::int32_t, bool, double) override
            {
                EXPECT_TRUE (engine.isReconfiguring());
                playBlocks (blocks);
            }

            Loudness& engine;
            std::function<void (int)> playBlocks;
            int blocks;
        } afterCheck { e.engine, play, c.standInBlocksAfterCheck };

        play (c.engineBlocks);
        work.post (LoudnessStructuralWork::rebuild);
        ASSERT_TRUE (e.engine.isReconfiguring());
        play (c.standInBlocks);

        const auto rebuilds = work.getRunCount();
        e.engine.addListener (&afterCheck);
        work.runPending();
        e.engine.removeListener (&afterCheck);
        ASSERT_EQ (work.getRunCount(), rebuilds + 1);
        ASSERT_FALSE (e.engine.isReconfiguring());

        // The take-over runs on the audio thread: it allocates nothing (a first block after
        // preparing makes its meter states here, for want of a worker).
        {
            const ScopedAllocationCounter counter;
            play (1);
            if (c.engineBlocks > 0)
            {
                EXPECT_EQ (counter.getCount(), 0u);
            }
        }

        play (static_cast<int> (in[0].size() - out[0].size()) / hostBlock);
        expectDelayed (in, out, e.engine.getLatencySamples(), 0.0);
    }
}

// While the engine is busy (a rebuild owed to the worker), the stand-in never lets the input through
// as it is: it plays the kept input at the gain the engine left, the output gain in force and under
// the limiter's ceiling, and the engine then takes over under the same ceiling.
TEST (BlockRoutine, TheStandInPlaysAtTheGainAndCeilingInForce)
{
    struct Case
    {
        const char* what;
        float inputDb, outputGainDb, ceilingDb;
        int limiterMode;
    };
    const Case cases[] = {
        { "quiet input, output gain -12 dB, no limiter", -30.0f, -12.0f, 0.0f, LIMITER_MODE_NONE },
        { "loud input, output gain -12 dB, true-peak ceiling -3 dB", 2.0f, -12.0f, -3.0f, LIMITER_MODE_TRUE_PEAK },
        { "loud input, no output gain, true-peak ceiling -1 dB", 6.0f, 0.0f, -1.0f, LIMITER_MODE_TRUE_PEAK },
        { "loud input, sample-peak ceiling -6 dB", 6.0f, 0.0f, -6.0f, LIMITER_MODE_PEAK },
    };
    constexpr int hostBlock = 480;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto in = makeProgramme ({ { 1.5, c.inputDb }, { 1.0, c.inputDb } });
        RoutineEngine e (512, 1024, 0, hostBlock);
        level (e);
        e.engine.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, true, nullptr, c.outputGainDb);
        if (c.limiterMode != 0)
            e.setLimiter (c.limiterMode, c.ceilingDb);
        e.engine.setBlockMode (Loudness::BlockMode::realtime);
        auto& work = e.engine.getStructuralWork();
        work.detach(); // what is posted stays owed until this thread runs it
        const auto latency = e.engine.getLatencySamples();

        // The ceiling holds the limiter's own path; the output gain comes after it.
        const auto bound = c.limiterMode != 0 ? std::pow (10.0f, (c.ceilingDb + std::max (c.outputGainDb, 0.0f)) / 20.0f) * 1.0001f
                                              : std::numeric_limits<float>::infinity();
        juce::AudioBuffer<float> input (numChannels, hostBlock), output (numChannels, hostBlock);
        std::size_t start = 0;
        double engineSquares = 0.0, standInSquares = 0.0;
        int unprocessed = 0, over = 0;

        const auto play = [&] (int blocks, double* squares)
        {
            for (int b = 0; b < blocks && start + hostBlock <= in[0].size(); ++b, start += hostBlock)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    input.copyFrom (ch, 0, in[static_cast<std::size_t> (ch)].data() + start, hostBlock);

                e.process (input, output, false);
                bool same = true, silent = true;

                for (int ch = 0; ch < numChannels; ++ch)
                    for (int i = 0; i < hostBlock; ++i)
                    {
                        const auto at = static_cast<int> (start) + i - latency;
                        const auto dry = at >= 0 ? in[static_cast<std::size_t> (ch)][static_cast<std::size_t> (at)] : 0.0f;
                        const auto y = output.getSample (ch, i);
                        same = same && y == dry;
                        silent = silent && y == 0.0f;
                        over += std::abs (y) > bound ? 1 : 0;
                        if (squares != nullptr)
                            *squares += static_cast<double> (y) * y;
                    }

                unprocessed += same && ! silent ? 1 : 0; // the latency's silence at the start is no input
            }
        };

        play (125, nullptr);       // the engine settles
        play (25, &engineSquares); // its last blocks before the rebuild
        work.post (LoudnessStructuralWork::rebuild);
        ASSERT_TRUE (e.engine.isReconfiguring());
        play (25, &standInSquares);
        ASSERT_TRUE (work.runPending());
        ASSERT_FALSE (e.engine.isReconfiguring());
        play (1000, nullptr); // the engine again, to the end

        EXPECT_EQ (unprocessed, 0) << "blocks bit-exact the delayed input";
        EXPECT_EQ (over, 0) << "samples over the ceiling in force";
        // The gain in force: the stand-in's level keeps to the engine's (within a decibel and a half
        // where its clamp shaves the crests the limiter's look-ahead would have lowered).
        EXPECT_NEAR (10.0 * std::log10 (standInSquares / engineSquares), 0.0, c.limiterMode != LIMITER_MODE_NONE ? 1.5 : 0.5);
    }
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
/** True peak in dB measured apart from the product: 16x oversampling by a 64-tap-per-phase
    Blackman-windowed sinc, far longer than the product's 49-tap interpolator. */
float oversampledTruePeakDb (const Signal<float>& s)
{
    constexpr int factor = 16, half = 32;
    std::array<std::array<double, 2 * half>, factor> phases {};

    for (int p = 0; p < factor; ++p)
        for (int t = 0; t < 2 * half; ++t)
        {
            const double x = static_cast<double> (t - half + 1) - static_cast<double> (p) / factor; // distance from the tap
            const double w = 0.42 + 0.5 * std::cos (juce::MathConstants<double>::pi * x / half)
                             + 0.08 * std::cos (2.0 * juce::MathConstants<double>::pi * x / half);
            const double sinc = x == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
            phases[static_cast<std::size_t> (p)][static_cast<std::size_t> (t)] = std::abs (x) < half ? sinc * w : 0.0;
        }

    double peak = 0.0;

    for (const auto& channel : s)
    {
        const auto n = static_cast<int> (channel.size());

        // Silence between the bursts needs no interpolation.
        std::vector<int> nonZero (static_cast<std::size_t> (n) + 1, 0);
        for (int k = 0; k < n; ++k)
            nonZero[static_cast<std::size_t> (k) + 1] = nonZero[static_cast<std::size_t> (k)] + (channel[static_cast<std::size_t> (k)] != 0.0f ? 1 : 0);

        for (int k = 0; k < n; ++k)
        {
            peak = std::max (peak, std::abs (static_cast<double> (channel[static_cast<std::size_t> (k)])));

            const auto from = std::max (0, k - half + 1), to = std::min (n, k + half + 1);
            if (nonZero[static_cast<std::size_t> (to)] == nonZero[static_cast<std::size_t> (from)])
                continue;

            for (int p = 1; p < factor; ++p)
            {
                // The value at k + p / factor from the samples k - half + 1 .. k + half.
                double sum = 0.0;
                for (int t = 0; t < 2 * half; ++t)
                {
                    const auto i = k - half + 1 + t;
                    if (i >= 0 && i < n)
                        sum += phases[static_cast<std::size_t> (p)][static_cast<std::size_t> (t)] * channel[static_cast<std::size_t> (i)];
                }
                peak = std::max (peak, std::abs (sum));
            }
        }
    }

    return static_cast<float> (20.0 * std::log10 (peak));
}

// Crests between samples, measured by an oversampler of the test's own. The product's
// 49-tap interpolator reads 4x, so crests between its points can rise above the ceiling by
// a small margin: kTruePeakMargin states it.
TEST (BlockRoutine, TheTruePeakLimiterHoldsTheCeilingForCrestsBetweenSamples)
{
    constexpr float kTruePeakMargin = 0.25f; // dB above the ceiling, measured at 16x

    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        for (const auto blockSize : { 48, 240 })
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, engine block " << blockSize);
            RoutineEngine e (blockSize, 512, 0);
            e.engine.prepare (4096, numChannels, numChannels, sampleRate);
            e.setLimiter (1, -1.0f);

            // Bursts at a quarter of the rate with crests halfway between samples, +6 dBTP,
            // starting at every offset within an engine block.
            Signal<float> in (numChannels, std::vector<float> (static_cast<std::size_t> (blockSize * 4 * (blockSize + 2)), 0.0f));
            const auto amplitude = std::pow (10.0f, 6.0f / 20.0f);

            for (int offset = 0; offset < blockSize; offset += (blockSize > 100 ? 7 : 1))
            {
                const auto start = static_cast<std::size_t> (4 * blockSize * (offset + 1) + offset);

                for (std::size_t k = 0; k < 96 && start + k < in[0].size(); ++k)
                    for (auto& channel : in)
                        channel[start + k] = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::halfPi * static_cast<double> (k) + 0.25 * juce::MathConstants<double>::pi));
            }

            const auto out = e.run (in, 256);
            const auto truePeak = oversampledTruePeakDb (out);

            RecordProperty ("truePeakAt" + std::to_string (static_cast<int> (sampleRate)) + "Block" + std::to_string (blockSize),
                            std::to_string (truePeak));
            std::cout << sampleRate << " Hz, block " << blockSize << ": 16x true peak " << truePeak << " dBTP (ceiling -1)\n";

            EXPECT_LE (truePeak, -1.0f + kTruePeakMargin);
            EXPECT_GT (truePeak, -3.0f);
        }
    }
}

// Float and double agree with each limiter running.
TEST (BlockRoutine, FloatAndDoublePathsAgreeWithTheLimiter)
{
    const auto in = makeProgramme ({ { 0.6, -35.0f }, { 0.6, -6.0f }, { 0.3, 2.0f } });

    for (const int mode : { 1, 2 })
    {
        RoutineEngine single (512, 1024, 0), twice (512, 1024, 0);

        for (auto* e : { &single, &twice })
        {
            level (*e);
            e->setLimiter (mode, -3.0f);
        }

        const auto a = single.run (in, 700);
        const auto b = twice.run (convert<double> (in), 700);

        double worst = 0.0;
        for (std::size_t c = 0; c < a.size(); ++c)
            for (std::size_t k = 0; k < a[c].size(); ++k)
                worst = std::max (worst, std::abs (static_cast<double> (a[c][k]) - b[c][k]));

        EXPECT_LE (worst, 1e-5) << "limiter mode " << mode;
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

// A rebuild's fresh rows and meter states are faulted in where they are made: the audio thread's first
// seconds through them (a first pass over every ring, one page fault every few hundred samples, dear on
// a loaded or virtual machine) take no page faults. Switching between a 400 ms and a 3 s window makes
// rings of new sizes each time; a second of look-ahead makes rows long enough for storage of their own.
TEST (BlockRoutine, TheBlocksAfterARebuildFaultInNoFreshPages)
{
    // Long blocks straight from the system, as the heap gives them once it has grown: fresh pages
    // each rebuild, whatever this process allocated before.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);

    constexpr int hostBlock = 64;
    RoutineEngine e (512, 48000, 0, hostBlock);
    e.engine.setBlockMode (Loudness::BlockMode::realtime);
    auto& work = e.engine.getStructuralWork();
    work.detach(); // only this thread runs what is posted, outside the counted blocks

    // Four seconds: longer than the longest window, so that every ring has wrapped.
    const auto in = makeProgramme ({ { 4.0, -20.0f } });
    juce::AudioBuffer<float> input (numChannels, hostBlock), output (numChannels, hostBlock);
    const auto threadFaults = [] (auto&& run)
    {
        rusage before {}, after {};
        getrusage (RUSAGE_THREAD, &before);
        run();
        getrusage (RUSAGE_THREAD, &after);
        return after.ru_minflt - before.ru_minflt;
    };

    const auto faultsWhilePlaying = [&]
    {
        rusage before {}, after {};
        getrusage (RUSAGE_THREAD, &before);

        for (std::size_t start = 0; start + hostBlock <= in[0].size(); start += hostBlock)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                input.copyFrom (ch, 0, in[static_cast<std::size_t> (ch)].data() + start, hostBlock);

            e.process (input, output, false);
        }

        getrusage (RUSAGE_THREAD, &after);
        return after.ru_minflt - before.ru_minflt;
    };

    // The faults of the rebuild's own run, and of the runs it posted (the worker's, after the hand-over).
    const auto rebuildWithType = [&] (int type)
    {
        e.engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type, true);
        work.post (LoudnessStructuralWork::rebuildForced);
        const auto rebuild = threadFaults ([&] { work.runPending(); });
        const auto after = threadFaults ([&]
        {
            while (work.runPending())
            {
            }
        });
        EXPECT_FALSE (e.engine.isReconfiguring());
        return std::pair { rebuild, after };
    };

    rebuildWithType (0);
    faultsWhilePlaying(); // the code's own pages and the first states

    for (const auto type : { 1, 0, 1 })
    {
        SCOPED_TRACE ("loudness type " + std::to_string (type));
        const auto [rebuild, after] = rebuildWithType (type);
        // What a rebuild leaves to the blocks is hundreds of pages; the kernel itself may take one
        // back now and then on a loaded machine (a compaction, a huge page split).
        EXPECT_LE (faultsWhilePlaying(), 4);

        // The stand-in plays while the rebuild runs: the megabytes of rings and rows it made are
        // faulted in after it. Its own faults are the rest of its storage, well under those.
        EXPECT_LT (rebuild, after);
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


//==============================================================================
namespace
{
/** Per-block gain in dB of out against the input delayed by latency, from the block's energy. */
std::vector<double> blockGainsDb (const Signal<float>& in, const Signal<float>& out, int latency, int block)
{
    std::vector<double> gains;

    for (std::size_t start = static_cast<std::size_t> (latency); start + static_cast<std::size_t> (block) <= out[0].size(); start += static_cast<std::size_t> (block))
    {
        double eIn = 0.0, eOut = 0.0;

        for (const auto c : { 0, 1 })
            for (std::size_t k = start; k < start + static_cast<std::size_t> (block); ++k)
            {
                const auto x = static_cast<double> (in[static_cast<std::size_t> (c)][k - static_cast<std::size_t> (latency)]);
                eIn += x * x;
                eOut += static_cast<double> (out[static_cast<std::size_t> (c)][k]) * out[static_cast<std::size_t> (c)][k];
            }

        gains.push_back (eIn > 0.0 ? 10.0 * std::log10 (eOut / eIn) : 0.0);
    }

    return gains;
}

double rms (const Signal<float>& s, std::size_t from)
{
    double e = 0.0;
    std::size_t n = 0;
    for (const auto& channel : s)
        for (auto k = from; k < channel.size(); ++k, ++n)
            e += static_cast<double> (channel[k]) * channel[k];
    return std::sqrt (e / static_cast<double> (std::max<std::size_t> (n, 1)));
}
} // namespace

// The output-stage and ballistics options against one levelling reference whose gains move.
TEST (BlockRoutine, OutputOptionsTable)
{
    const auto in = makeProgramme ({ { 1.0, -35.0f }, { 1.0, -15.0f }, { 1.0, -30.0f }, { 1.0, -20.0f } });
    constexpr int block = 512;

    auto run = [&] (const std::function<void (Loudness&)>& setup, int* latency = nullptr)
    {
        RoutineEngine e (block, 1024, 0);
        level (e);
        e.setRanges (-40.0f, -20.0f, -25.0f, -15.0f); // 2:1, so that the gains move
        e.engine.setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, true, nullptr, 0.0f);
        setup (e.engine);
        if (latency != nullptr)
            *latency = e.engine.getLatencySamples();
        return e.run (in, 700);
    };

    int latency = 0;
    const auto wet = run ([] (Loudness&) {}, &latency);
    const auto gains = blockGainsDb (in, wet, latency, block);
    ASSERT_GT (*std::max_element (gains.begin(), gains.end()) - *std::min_element (gains.begin(), gains.end()), 3.0)
        << "the reference's gains must move";

    auto delayed = [&] (std::size_t c, std::size_t k) { return k >= static_cast<std::size_t> (latency) ? in[c][k - static_cast<std::size_t> (latency)] : 0.0f; };

    using Expect = std::function<void (const Signal<float>&)>;
    auto samplewise = [&] (std::function<float (std::size_t, std::size_t)> expected, float tolerance) -> Expect
    {
        return [=] (const Signal<float>& out)
        {
            for (std::size_t c = 0; c < out.size(); ++c)
                for (std::size_t k = 0; k < out[c].size(); ++k)
                    ASSERT_NEAR (out[c][k], expected (c, k), tolerance) << "channel " << c << " sample " << k;
        };
    };

    struct Case { const char* name; std::function<void (Loudness&)> setup; Expect check; };
    const auto sixDb = std::pow (10.0f, 6.0f / 20.0f);

    const Case cases[] = {
        { "dry only", [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_DRY_WET, true, nullptr, 0.0f); },
          samplewise ([&] (auto c, auto k) { return delayed (c, k); }, 0.0f) },
        { "half dry, half wet", [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_DRY_WET, true, nullptr, 50.0f); },
          samplewise ([&] (auto c, auto k) { return 0.5f * wet[c][k] + 0.5f * delayed (c, k); }, 1e-6f) },
        { "delta", [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, 2, true); },
          samplewise ([&] (auto c, auto k) { return wet[c][k] - delayed (c, k); }, 1e-6f) },
        { "output gain +6 dB", [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, true, nullptr, 6.0f); },
          samplewise ([&] (auto c, auto k) { return wet[c][k] * sixDb; }, 1e-5f) },
        { "end of input: input times the output gain", [] (Loudness& e)
          {
              e.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, true, nullptr, 6.0f);
              e.setEndOfInput (true);
          },
          samplewise ([&] (auto c, auto k) { return delayed (c, k) * sixDb; }, 1e-6f) },
        { "rate mode 3 holds the first gain", [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_RATE_MODE, 3, true); },
          [&] (const Signal<float>& out)
          {
              const auto g = blockGainsDb (in, out, latency, block);
              for (std::size_t b = 2; b < g.size(); ++b)
                  ASSERT_NEAR (g[b], g[1], 0.01) << "block " << b;
          } },
        { "a long attack hold never lowers the gain", [] (Loudness& e)
          {
              e.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD, true, nullptr, 1.0e6f);
          },
          [&] (const Signal<float>& out)
          {
              const auto g = blockGainsDb (in, out, latency, block);
              for (std::size_t b = 2; b < g.size(); ++b)
                  ASSERT_GE (g[b], g[b - 1] - 0.05) << "block " << b;
          } },
        { "dither snaps gains near the reference", [] (Loudness& e)
          {
              e.setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, 0, true);
              e.setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, true, nullptr, 4.0f);
          },
          [&] (const Signal<float>& out)
          {
              const auto g = blockGainsDb (in, out, latency, block);
              double worst = 0.0;
              for (std::size_t b = 0; b < g.size(); ++b)
                  worst = std::max (worst, std::abs (g[b] - gains[b]));
              EXPECT_LE (worst, 1.0 + 0.1); // a step of a quarter of the strength
              EXPECT_GT (worst, 0.001);     // and it does move them
          } },
        { "vibe check stays finite and near the reference", [] (Loudness& e) { e.setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, true, true); },
          [&] (const Signal<float>& out)
          {
              for (const auto& channel : out)
                  for (const auto x : channel)
                      ASSERT_TRUE (std::isfinite (x));
              EXPECT_NEAR (20.0 * std::log10 (rms (out, out[0].size() / 2) / rms (wet, wet[0].size() / 2)), 0.0, 6.0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.check (run (c.setup));
    }

    // Look-ahead modes: 3 levels on the louder of the two aggregates and 4 on the quieter,
    // so 3 never gives more gain than 4.
    std::vector<double> levels;
    for (const int mode : { 0, 1, 2, 3, 4 })
    {
        SCOPED_TRACE (testing::Message() << "look-ahead mode " << mode);
        const auto out = run ([mode] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, mode, true); });
        for (const auto& channel : out)
            for (const auto x : channel)
                ASSERT_TRUE (std::isfinite (x));
        levels.push_back (rms (out, static_cast<std::size_t> (latency)));
    }

    EXPECT_LE (levels[3], levels[4] * 1.0001);
}

namespace
{
/** Plays the programme through the engine in host blocks; a stand-in block must be the input
    exactly `told` samples late, never a block of zeros. False when the programme ends or a block
    fails (which it reports). */
struct StandInPlayer
{
    StandInPlayer (RoutineEngine& e, const Signal<float>& programme, int hostBlock, int told)
        : engine (e), in (programme), block (hostBlock), delay (told)
    {
    }

    bool play (bool standIn)
    {
        if (start + static_cast<std::size_t> (block) > in[0].size())
            return false;

        for (int ch = 0; ch < numChannels; ++ch)
            input.copyFrom (ch, 0, in[static_cast<std::size_t> (ch)].data() + start, block);

        engine.process (input, output, false);

        if (standIn)
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const auto at = start + static_cast<std::size_t> (i);
                    const auto expected = in[static_cast<std::size_t> (ch)][at - static_cast<std::size_t> (delay)];
                    if (output.getSample (ch, i) != expected)
                    {
                        ADD_FAILURE() << "stand-in block " << standInBlocks << " at " << at << ", channel " << ch << ": "
                                      << output.getSample (ch, i) << " != " << expected;
                        return false;
                    }
                }

        standInBlocks += standIn ? 1 : 0;
        start += static_cast<std::size_t> (block);
        return true;
    }

    RoutineEngine& engine;
    const Signal<float>& in;
    const int block, delay;
    juce::AudioBuffer<float> input { numChannels, block }, output { numChannels, block };
    std::size_t start = 0;
    int standInBlocks = 0;
};
} // namespace

// The kept input grows on a thread of its own for a longer latency the host was told; held still
// there while the engine plays and then the stand-in, no block is lost or silenced: the stand-in
// plays the input at the told latency throughout, reaching back into the blocks played while held,
// and goes on doing so once the grown rings are taken over.
TEST (BlockRoutine, AGrowthHeldStillOnItsThreadSilencesNoBlockAndLosesNoInput)
{
    constexpr int hostBlock = 64, told = 20000;
    const auto in = makeProgramme ({ { 2.0, -24.0f } });
    RoutineEngine e (512, 1024, 0, hostBlock);
    e.engine.setBlockMode (Loudness::BlockMode::realtime);
    auto& work = e.engine.getStructuralWork();
    work.detach(); // the rebuild stays owed: the stand-in plays

    StandInPlayer player (e, in, hostBlock, told);

    for (int b = 0; b < 600; ++b) // 0.8 s: more than the told latency
        ASSERT_TRUE (player.play (false));

    DryDelayHandOverHold hold;
    e.engine.setHostLatency (told);
    ASSERT_TRUE (hold.waitUntilHeld());

    for (int b = 0; b < 60; ++b)
        ASSERT_TRUE (player.play (false));

    work.post (LoudnessStructuralWork::rebuild);
    ASSERT_TRUE (e.engine.isReconfiguring());

    for (int b = 0; b < 60; ++b)
        ASSERT_TRUE (player.play (true));

    hold.letGo();

    // The grown rings are offered at once; whenever a block takes them, the output goes on alike.
    for (int b = 0; b < 100; ++b)
    {
        ASSERT_TRUE (player.play (true));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

// A rebuild that shortens what the rings must keep (a switch back from a long look-ahead) still
// keeps what the stand-in reads at the latency the host has not yet been told is over.
TEST (BlockRoutine, ARebuildKeepsTheInputTheStandInReadsAtTheLatencyTheHostWasTold)
{
    constexpr int hostBlock = 64, told = 100000;
    const auto in = makeProgramme ({ { 3.0, -24.0f } });
    RoutineEngine e (512, 0, 0, hostBlock);
    e.engine.setBlockMode (Loudness::BlockMode::realtime);
    auto& work = e.engine.getStructuralWork();
    work.detach(); // rebuilds run here, when the test runs them

    StandInPlayer player (e, in, hostBlock, told);

    // The rings grow for the long latency the host is told.
    DryDelayHandOverHold hold;
    e.engine.setHostLatency (told);
    ASSERT_TRUE (hold.waitUntilHeld());
    hold.letGo();

    for (int b = 0; b < 1875; ++b) // 2.5 s: more than the latency told
        ASSERT_TRUE (player.play (false));

    // A rebuild for settings that keep far less runs to its end before the host hears of them.
    e.engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, 256.0f);
    work.post (LoudnessStructuralWork::rebuild);
    ASSERT_TRUE (work.runPending());

    // The next one stays owed: the stand-in plays, at the latency told.
    work.post (LoudnessStructuralWork::rebuild);
    ASSERT_TRUE (e.engine.isReconfiguring());

    for (int b = 0; b < 60; ++b)
        ASSERT_TRUE (player.play (true));
}

namespace
{
/** Values the history's rings took from the display queue, over every ring. */
std::int64_t countRingPushes (Loudness& engine)
{
    const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
    history->measurements.deliver();
    std::int64_t pushes = 0;

    for (int type = 0; type < LoudnessHistory::numTypes; ++type)
        for (int series = 0; series < MEASUREMENT_TYPE_COUNT; ++series)
            for (int c = 0; c < numChannels; ++c)
                pushes += history->getRingPushCount (c, type, series, false);

    return pushes;
}

bool hasCompanion (Loudness& engine)
{
    const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
    return history->companion != nullptr;
}

int historyWindow (Loudness& engine)
{
    const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
    return history->getWindow();
}
} // namespace

// The history is rebuilt for a state load, a program or a parameter's change on that change's
// thread (or the worker's). Held still there while it builds, it keeps no real-time block from
// returning (the audio thread takes the history lock every block); let go, the history is the
// rebuilt one.
TEST (BlockRoutine, AHistoryRebuildHeldStillOnItsThreadKeepsNoBlockFromReturning)
{
    struct Case
    {
        const char* name;
        std::function<void (Loudness&)> change;
        enum After { cleared, companionShown, valuesKept } after;
    };

    const Case cases[] = {
        { "window type (history cleared)", [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_FFT_WINDOW_TYPE, 2, false); }, Case::cleared },
        { "histogram hold (history cleared)", [] (Loudness& e) { e.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, true, false); }, Case::cleared },
        { "kaiser beta (history cleared, engine locked)", [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_KAISER_BETA, false, nullptr, 9.0f); }, Case::cleared },
        { "loudness type (measurement type)", [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, false); }, Case::cleared },
        { "companion shown", [] (Loudness& e) { e.setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, true, false); }, Case::companionShown },
        { "history length (rings resized, values kept)", [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, false, nullptr, 2.0f); }, Case::valuesKept },
    };

    constexpr int hostBlock = 512, heldBlocks = 40;
    const auto in = makeProgramme ({ { 3.0, -24.0f } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RoutineEngine e (512, 0, 0, hostBlock);
        e.engine.setBlockMode (Loudness::BlockMode::realtime);
        e.engine.getStructuralWork().detach(); // the change builds on its own thread, never the shared worker
        e.engine.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, true, true);
        e.engine.setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, c.after != Case::companionShown, true);
        StandInPlayer player (e, in, hostBlock, 0);

        for (int b = 0; b < 100; ++b)
            ASSERT_TRUE (player.play (false));

        const auto pushedBefore = countRingPushes (e.engine);
        const auto windowBefore = historyWindow (e.engine);
        ASSERT_GT (pushedBefore, 0);
        ASSERT_FALSE (hasCompanion (e.engine));

        std::atomic<int> returned { 0 };
        {
            HistoryBuildHold hold;
            std::thread changer ([&] { c.change (e.engine); });

            if (! hold.waitUntilHeld())
            {
                hold.letGo();
                changer.join();
                FAIL() << "the change never built a history";
            }

            std::thread audio ([&] {
                for (int b = 0; b < heldBlocks && player.play (false); ++b)
                    returned.fetch_add (1);
            });

            // Counted, not timed: a block waiting on the held build never returns until it is let go.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (returned.load() < heldBlocks && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            EXPECT_EQ (returned.load(), heldBlocks) << "real-time blocks waited on the held build";
            hold.letGo();
            audio.join();
            changer.join();
        }

        // A change left to the worker: waited for (its run holds the same mutex), or run here.
        e.engine.getStructuralWork().runPending();

        if (c.after == Case::cleared)
        {
            EXPECT_EQ (countRingPushes (e.engine), 0) << "the history was not rebuilt after the held blocks";
        }
        else if (c.after == Case::companionShown)
        {
            EXPECT_TRUE (hasCompanion (e.engine));
        }
        else
        {
            EXPECT_GE (countRingPushes (e.engine), pushedBefore) << "the resize lost the values it keeps";
            EXPECT_EQ (historyWindow (e.engine), LoudnessHistory::windowFor (e.engine));
            EXPECT_NE (historyWindow (e.engine), windowBefore);
        }
    }
}
