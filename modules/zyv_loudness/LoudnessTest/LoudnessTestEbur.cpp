/*
 * Checks the measurement layer beneath the loudness engine: weighting filters, windowed R128
 * loudness, integrated loudness and loudness range. runEburTest is the entry point; it does the
 * filter checks itself and then calls the window and range checks. Expected values come either
 * from simple arithmetic or from a plain, unoptimised run that the optimised one has to match.
 * Signals are generated here, except in the window check, which reads an audio file.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/measurement/r128/LoudnessContourIIR.h"
#include "zyv_loudness/measurement/r128/LoudnessKWeightingFilter.h"
#include "zyv_loudness/measurement/r128/LoudnessR128State.h"
#include "zyv_loudness/measurement/r128/LoudnessWeightingDesigns.h"

#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

// Feeds the same impulse before and after a reset and requires identical output. The filter must
// arrive with no history, because the first run is the reference: earlier samples would colour it
// and the reset run would differ. The callable receives input and output pointers and must process
// exactly 128 samples, the size of the arrays here.
template <typename Filter, typename Process>
void LoudnessTest::expectResetReproducesOutput (Filter& weightingFilter, Process&& process)
{
    [&]
    {
        for (const auto frequency : { 50.0, 1000.0, 10000.0 })
            PLUGIN_EXPECT_CONDITION (std::isfinite(weightingFilter.getMagnitude(frequency)));

        std::array<double, 128> impulse {}, firstOutput {}, resetOutput {};
        impulse[0] = 1.0;
        process (impulse.data(), firstOutput.data());

        for (const auto sample : firstOutput)
            PLUGIN_EXPECT_CONDITION (std::isfinite(sample));

        weightingFilter.reset();
        process (impulse.data(), resetOutput.data());
        // Exact equality is reasonable because the same operations run on the same input from the
        // same cleared state.
        PLUGIN_EXPECT_CONDITION (firstOutput == resetOutput);
    }();
}

void LoudnessTest::runEburTest()
{
    constexpr double rate = 48000.0;

    // y[n] = x[n] + 0.5 y[n-1]: 2 at DC, 2/3 at Nyquist.
    LoudnessContourIIR filter;
    // The fourth coefficient is the feedback term and is subtracted, so -0.5 adds half of the
    // previous output. The gain is then 1 / (1 - 0.5) at DC and 1 / (1 + 0.5) at 24000 Hz, half
    // the rate.
    filter.design (2, { LoudnessContourIIR::Section { 1.0, 0.0, 0.0, -0.5, 0.0 } }, rate);
    PLUGIN_EXPECT_CONDITION (std::abs(filter.getMagnitude(0.0) - 2.0) < 0.000000000001);
    PLUGIN_EXPECT_CONDITION (std::abs(filter.getMagnitude(24000.0) - (2.0 / 3.0)) < 0.000000000001);

    // Two interleaved channels of three frames. The first receives 1, 0, 0 and decays 1, 0.5,
    // 0.25; the second receives 2, 0, 0 and decays 2, 1, 0.5. State shared between channels would
    // break the pattern.
    const float input[6] { 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const double expected[6] { 1.0, 2.0, 0.5, 1.0, 0.25, 0.5 };
    std::array<double, 6> output {}, resetOutput {};
    filter.processInterleaved (input, output.data(), 3, 1.0);

    for (std::size_t i = 0; i < 6; ++i)
        PLUGIN_EXPECT_CONDITION (std::abs(output[i] - expected[i]) < 0.000000000001);

    filter.reset();
    filter.processInterleaved (input, resetOutput.data(), 3, 1.0);
    PLUGIN_EXPECT_CONDITION (output == resetOutput);

    // Every weighting, fresh: finite response and output, and a reset that forgets everything.
    using Design = void (*) (LoudnessContourIIR&, int, double);

    for (const auto design : { Design (designAWeighting), Design (designCWeighting), Design (designItu468), Design (designEcma418) })
    {
        // Constructed inside the loop so that no design inherits coefficients or history from the
        // one before.
        LoudnessContourIIR cascade;
        design (cascade, 1, rate);
        expectResetReproducesOutput (cascade, [&cascade] (const double* in, double* out) { cascade.process (0, in, out, 128, 1.0); });
    }

    LoudnessKWeightingFilter kWeighting;
    kWeighting.prepare (1, false, rate);
    expectResetReproducesOutput (kWeighting, [&kWeighting] (const double* in, double* out) { kWeighting.process (0, in, out, 128, 1.0); });

    // With the flag set, the response must be normalised to unity at 1 kHz.
    kWeighting.prepare (1, true, rate);
    PLUGIN_EXPECT_CONDITION (std::abs(kWeighting.getMagnitude(1000.0) - 1.0) < 0.000000000001);

    for (const auto loudness : { -23.0, -18.0, -13.0 })
    {
        // Round trip through the loudness formula and its inverse. For -23 the exponent is
        // -2.2309, giving an energy of about 0.00588; dividing its natural log by ln 10 yields the
        // base-10 log, and the result returns to -23.
        const auto energy = std::pow (10.0, (loudness + 0.691) / 10.0);
        const auto outLoudness = 10.0 * (std::log (energy) / 2.302585092994046) - 0.691;
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(static_cast<float>(loudness), static_cast<float>(outLoudness)));
    }

    runEburWindowSumCheck();
    runEburRangeChecks();
}

// Feeds a file to the R128 state in pieces of bs samples while measuring in windows of p, the
// engine's block size. The plain pass fills the baseline and the optimised pass is compared with
// it.
void LoudnessTest::runEburWindowSumCheck()
{
    const auto base = getBlockSizeSamples();

    for (const auto bs : { base, 2 * base, base / 2 })
    {
        reader.reset();
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (pink_noise_5s);
        // The path is relative to the working directory, so running from elsewhere yields a null
        // reader and a failed check.
        reader.reset (file.existsAsFile() ? formatManager.createReaderFor (file) : nullptr);
        auto* m_reader = reader.get();
        PLUGIN_EXPECT_CONDITION (m_reader != nullptr);

        const auto length = static_cast<int> (m_reader->lengthInSamples);
        juce::AudioBuffer<float> samples (static_cast<int> (m_reader->numChannels), length);
        m_reader->read (&samples, 0, length, 0, true, true);
        // Rounds up to whole pieces so the feeding loop never reads past the buffer. For 240000
        // samples and pieces of 1024 this gives 235 * 1024 = 240640, the last 640 being silence.
        const auto padded = length == 0 ? 0 : (length + bs - 1) / bs * bs;
        samples.setSize (samples.getNumChannels(), padded, true, true);
        samples.clear (length, padded - length);

        std::map<int, double> baseline;

        // The same windows with plain and with optimised sums must agree.
        for (const auto optimisationBlock : { 0, bs })
        {
            // Differs from bs in two of the three rounds: at twice the base one piece holds two
            // windows, at half the base two pieces are needed for one.
            const auto p = getBlockSizeSamples();
            // The state is set up for one channel, so just the first channel of the file is
            // measured.
            auto* state = r128InitChecked (1, static_cast<unsigned long> (m_reader->sampleRate), 31,
                                           static_cast<unsigned int> (optimisationBlock), getEnableGainCorrection() ? 1 : 0);
            PLUGIN_EXPECT_CONDITION (state != nullptr);
            r128SetChannel (state, 0, 1);

            std::deque<float> row;

            for (int pos = 0; pos < padded; pos += bs)
            {
                row.insert (row.end(), samples.getReadPointer (0, pos), samples.getReadPointer (0, pos) + bs);
                int sum = 0;

                while (static_cast<int> (row.size()) >= p)
                {
                    const std::vector<float> frames (row.begin(), row.begin() + p);
                    r128AddFrames (state, frames.data(), static_cast<std::size_t> (p), 1.0);
                    double result = 0.0;
                    r128LoudnessWindowStatus (state, &result, static_cast<std::size_t> (-1));
                    // Identifies a window by the piece that completed it plus the samples already
                    // consumed there. With pieces of 2048 and windows of 1024 the keys run 0,
                    // 1024, 2048 and so on, the same in both passes.
                    const auto key = pos + sum;

                    // The pass with 0 has to come first, because it supplies the values the other
                    // looks up.
                    if (optimisationBlock == 0)
                        baseline[key] = result;
                    else
                        [&]
                        {
                            const auto expectedResult = baseline.count (key) != 0 ? baseline[key] : 0.0;
                            PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equalUI(static_cast<float>(expectedResult), static_cast<float>(result)),
                                                          "LoudnessParams::equalUI(baseline, result)");
                        }();

                    // Drops the measured window; a remainder shorter than p waits for the next
                    // piece.
                    row.erase (row.begin(), row.begin() + p);
                    sum += p;
                }
            }

            // A new state is created for each pass, so this one is released before the next
            // begins.
            r128Free (state);
        }
    }
}

// First compares three meter banks on long noise, then measures loudness range on tones whose
// level steps are known. A segment is 20 seconds at 48000 Hz.
void LoudnessTest::runEburRangeChecks()
{
    constexpr double rate = 48000.0;
    constexpr int segment = 960000;

    {
        juce::AudioBuffer<float> noise (2, 4 * segment);
        // The fixed seed makes the noise the same on every run.
        juce::Random random (3342);
        // One gain per segment. The very quiet and silent stretches put the handling of low levels
        // to work alongside the louder ones.
        constexpr float gains[] { 0.5f, 0.001f, 0.0f, 0.05f };

        for (int j = 0; j < noise.getNumSamples(); ++j)
        {
            const auto gain = gains[j / segment];
            noise.setSample (0, j, (2.0f * random.nextFloat() - 1.0f) * gain);
            noise.setSample (1, j, (2.0f * random.nextFloat() - 1.0f) * gain);
        }

        LoudnessMeterBank unoptimized, optimized, withoutLRA;
        unoptimized.setRangeEnabled (true);
        optimized.setRangeEnabled (true);
        withoutLRA.setRangeEnabled (false);
        unoptimized.prepare (2, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, true, std::nullopt, rate, nullptr);
        optimized.prepare (2, LOUDNESS_TYPE_INTEGRATED_LINKED, 4096, true, std::nullopt, rate, nullptr);
        withoutLRA.prepare (2, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, true, std::nullopt, rate, nullptr);

        // Ten minutes of programme: the buffer fed 7.5 times in chunks that do not divide it.
        constexpr int chunks[] { 997, 4096, 1500, 8192 };
        constexpr int total = 28800000;
        std::size_t next = 0;

        for (int p = 0; p < total;)
        {
            const auto chunk = chunks[next++ % std::size (chunks)];
            const auto offset = p % noise.getNumSamples();
            // Cut short at the end of the programme and at the end of the noise buffer, where
            // reading wraps to the start. The position therefore advances by n, not by the nominal
            // chunk.
            const auto n = std::min ({ chunk, total - p, noise.getNumSamples() - offset });

            for (int c = 0; c < 2; ++c)
                for (auto* bank : { &unoptimized, &optimized, &withoutLRA })
                    bank->process (c, noise.getReadPointer (c, offset), n);

            p += n;
        }

        // Also called on the bank with range disabled, whose range must still come out as not
        // finite below.
        for (auto* bank : { &unoptimized, &optimized, &withoutLRA })
            bank->computeLoudnessRange();

        const auto integrated = unoptimized.getMeasurement (0, static_cast<LoudnessWindowType> (LOUDNESS_TYPE_INTEGRATED_LINKED));
        const auto type = static_cast<LoudnessWindowType> (LOUDNESS_TYPE_INTEGRATED_LINKED);
        PLUGIN_EXPECT_CONDITION (std::isfinite(integrated));
        PLUGIN_EXPECT_CONDITION_TEXT (std::abs (integrated - optimized.getMeasurement (0, type)) < 0.0001f,
                                      "std::abs(integrated - optimized.getMeasurement(0, LOUDNESS_TYPE_INTEGRATED_LINKED)) < 0.0001f");
        PLUGIN_EXPECT_CONDITION (std::isfinite(optimized.getLRA()));
        PLUGIN_EXPECT_CONDITION (std::abs(unoptimized.getLRA() - optimized.getLRA()) < 0.0001f);
        // Enabling the range must not disturb integrated loudness. Both banks use the unoptimised
        // setting, so equality is exact, while the optimised bank is allowed a small difference.
        PLUGIN_EXPECT_CONDITION_TEXT (integrated == withoutLRA.getMeasurement (0, type),
                                      "integrated == withoutLRA.getMeasurement(0, LOUDNESS_TYPE_INTEGRATED_LINKED)");
        PLUGIN_EXPECT_CONDITION (!std::isfinite(withoutLRA.getLRA()));
    }

    struct RangeCase
    {
        std::vector<double> levels;
        double expectedLra;
    };

    // Expected values are differences between levels, so a constant offset from weighting or
    // channel summing cancels out. In the last case the -50 segments fall below the relative gate,
    // leaving -35 to -20, a range of 15.
    const RangeCase cases[] { { { -20.0, -30.0 }, 10.0 },
                              { { -20.0, -15.0 }, 5.0 },
                              { { -40.0, -20.0 }, 20.0 },
                              { { -50.0, -35.0, -20.0, -35.0, -50.0 }, 15.0 } };

    for (const auto& rangeCase : cases)
    {
        const auto n = segment * static_cast<int> (rangeCase.levels.size());
        juce::AudioBuffer<float> tone (2, n);

        for (int j = 0; j < n; ++j)
        {
            const auto level = rangeCase.levels[static_cast<std::size_t> (j / segment)];
            // A 1 kHz sine with its level converted to amplitude, so -20 becomes 0.1. The phase
            // follows the overall sample index and stays continuous across level changes.
            const auto sample = static_cast<float> (std::sin (j * 6283.185307179586 / 48000.0) * (level > -100.0 ? std::pow (10.0, level * 0.05) : 0.0));
            tone.setSample (0, j, sample);
            tone.setSample (1, j, sample);
        }

        LoudnessMeterBank meter;
        meter.setRangeEnabled (true);
        meter.prepare (2, LOUDNESS_TYPE_INTEGRATED_LINKED, 4096, true, juce::AudioChannelSet::stereo(), rate, nullptr);

        for (int j = 0; j < n; j += 4096)
        {
            // Two levels make 1920000 samples, which leaves a final chunk of 3072.
            const auto chunk = std::min (4096, n - j);
            meter.process (0, tone.getReadPointer (0, j), chunk);
            meter.process (1, tone.getReadPointer (1, j), chunk);
        }

        // Has to follow the last sample and precede getLRA, which returns the result.
        meter.computeLoudnessRange();
        const auto expectedLra = rangeCase.expectedLra;
        PLUGIN_EXPECT_CONDITION (std::abs(meter.getLRA() - expectedLra) <= 1.0f);
    }
}
