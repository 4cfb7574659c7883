/*
 * Tests the file checker from end to end: synthetic signals are written to temporary WAV or FLAC
 * files, measured from disk by Check::measure, and compared with values worked out from the signal
 * itself. Profiles then turn the measurements into verdicts, and the HTML, CSV and JSON reports
 * must agree with those verdicts. The fixtures go through writeFileCheckFixture, which has to
 * close the file before it can be measured. Undefined measurements are NaN while digital silence
 * is minus infinity, and the tests keep the two apart because they are judged differently.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest_FileCheck.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <stdexcept>

namespace
{
using Check = LoudnessFileCheck;

// Angular frequency of a 997 Hz sine, in radians per second; dividing by the sample rate gives the
// phase step per frame. Since 997 is prime and divides none of the sample rates used, the samples
// don't repeat the same few phases, and the peak among them comes very close to the true crest.
constexpr double twoPi997 = 6264.335751258048;

// Limits are passed as text, as a user would type them, so the tests cover parsing as well as
// range checks. Fields that aren't set keep their defaults.
Check::CustomLimits lraMaximumOnly (const char* lra)
{
    Check::CustomLimits custom;
    custom.lraMaximum = lra;
    return custom;
}

Check::CustomLimits minimumOnly (const char* minimum)
{
    Check::CustomLimits custom;
    custom.minimum = minimum;
    return custom;
}

Check::CustomLimits minimumAndMaximum (const char* minimum, const char* maximum)
{
    Check::CustomLimits custom;
    custom.minimum = minimum;
    custom.maximum = maximum;
    return custom;
}
} // namespace

// Writes 24-bit audio and returns false if the file can't be opened, the format refuses the
// settings or writing fails. The file should not exist yet, because FileOutputStream appends to
// one that does.
bool writeFileCheckFixture (const juce::File& file, const juce::AudioBuffer<float>& samples, int sampleRate, bool flac,
                            const juce::AudioChannelSet& layout)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flacFormat;
    // The cast gives both branches the common base type; without it the conditional would have two
    // unrelated types.
    juce::AudioFormat& format = flac ? static_cast<juce::AudioFormat&> (flacFormat) : wav;

    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

    if (! stream->openedOk())
        return false;

    // An empty layout falls back to a bare channel count. With a layout, its size must match the
    // number of channels in samples.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        layout.size() > 0 ? format.createWriterFor (stream.get(), static_cast<double> (sampleRate), layout, 24, {}, 0)
                          : format.createWriterFor (stream.get(), static_cast<double> (sampleRate),
                                                    static_cast<unsigned int> (samples.getNumChannels()), 24, {}, 0));

    // When no writer is created, the stream still belongs to this function, so unique_ptr must not
    // let go of it before this check.
    if (writer == nullptr)
        return false;

    stream.release();   // the writer owns it now
    // The writer is destroyed on return, and that completes the header and closes the file.
    // Callers can therefore read the file as soon as they have the result.
    return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

//==============================================================================
LoudnessFileCheck::Profile LoudnessTest::getFileCheckProfile (const juce::String& id)
{
    // A local copy of the list, which is why the profile is returned by value and not by
    // reference.
    const auto profiles = Check::getProfiles();
    const auto profile = std::find_if (profiles.begin(), profiles.end(), [&id] (const auto& p) { return p.id == id; });
    PLUGIN_EXPECT_CONDITION (profile != profiles.end());
    return *profile;
}

void LoudnessTest::runFileCheckProfileTest()
{
    const auto acx = getFileCheckProfile ("acx-chapter");
    PLUGIN_EXPECT_CONDITION (acx.findLimit (Check::Rms) && acx.findLimit (Check::SamplePeak) && ! acx.findLimit (Check::Integrated));
    PLUGIN_EXPECT_CONDITION (getFileCheckProfile ("measure-only").limits.empty());

    Check::Profile custom;
    Check::CustomLimits all;
    all.loudnessMetric = Check::Rms;
    all.minimum = "-23";
    all.maximum = "-18";
    all.truePeakMaximum = "-1";
    all.samplePeakMaximum = "-3";
    all.lraMaximum = "8";
    PLUGIN_EXPECT_CONDITION (Check::customProfile (all, custom));
    // Rejected input: a minimum above the maximum, trailing text, a number that isn't finite, a
    // negative loudness range, hexadecimal and a decimal comma. Common C number parsing would
    // accept "nan" and "0x10", and would stop quietly at the junk or the comma, so these cases
    // demand stricter parsing.
    PLUGIN_EXPECT_CONDITION (! Check::customProfile (minimumAndMaximum ("-18", "-23"), custom));
    PLUGIN_EXPECT_CONDITION (! Check::customProfile (minimumOnly ("-23junk"), custom));
    PLUGIN_EXPECT_CONDITION (! Check::customProfile (minimumOnly ("nan"), custom));
    PLUGIN_EXPECT_CONDITION (! Check::customProfile (lraMaximumOnly ("-1"), custom));
    PLUGIN_EXPECT_CONDITION (! Check::customProfile (minimumOnly ("0x10"), custom));
    PLUGIN_EXPECT_CONDITION (! Check::customProfile (minimumOnly ("-23,5"), custom));
    // Surrounding spaces are allowed, and both bounds end up in one limit instead of two. The
    // exact comparison works because -23.5 and -18 have exact binary forms.
    PLUGIN_EXPECT_CONDITION (Check::customProfile (minimumAndMaximum (" -23.5 ", "-18"), custom));
    PLUGIN_EXPECT_CONDITION (custom.limits.size() == 1 && custom.limits[0].minimum == -23.5 && custom.limits[0].maximum == -18.0);
    // No bounds at all is valid input, not an error.
    PLUGIN_EXPECT_CONDITION (Check::customProfile ({}, custom));

    // The limiter mode decides which peak metric the ceiling applies to. Without a loudness
    // target, the ceiling is the only limit.
    const auto truePeakCeiling = Check::exportProfile (LIMITER_MODE_TRUE_PEAK, -1.0, std::nullopt);
    PLUGIN_EXPECT_CONDITION (truePeakCeiling.limits.size() == 1 && truePeakCeiling.findLimit (Check::TruePeak)
                       && truePeakCeiling.findLimit (Check::TruePeak)->maximum == -1.0);

    // A target of -14 becomes a window of 1 either way, from -15 to -13, next to the sample peak
    // ceiling of -2.
    const auto integratedTarget = Check::exportProfile (LIMITER_MODE_PEAK, -2.0, -14.0);
    PLUGIN_EXPECT_CONDITION (integratedTarget.limits.size() == 2 && ! integratedTarget.findLimit (Check::TruePeak));
    PLUGIN_EXPECT_CONDITION (integratedTarget.findLimit (Check::SamplePeak) && integratedTarget.findLimit (Check::SamplePeak)->maximum == -2.0);
    PLUGIN_EXPECT_CONDITION (integratedTarget.findLimit (Check::Integrated) && integratedTarget.findLimit (Check::Integrated)->minimum == -15.0
                       && integratedTarget.findLimit (Check::Integrated)->maximum == -13.0);
    // With no limiter the ceiling of -1 is ignored, so nothing is left to check.
    PLUGIN_EXPECT_CONDITION (Check::exportProfile (LIMITER_MODE_NONE, -1.0, std::nullopt).limits.empty());
}

void LoudnessTest::runFileCheckMeasurementTest()
{
    const auto acx = getFileCheckProfile ("acx-chapter");
    Check::Profile lraOnly;
    PLUGIN_EXPECT_CONDITION (Check::customProfile (lraMaximumOnly ("10"), lraOnly));

    for (const int sampleRate : { 44100, 48000, 96000 })
    {
        for (const int channels : { 1, 2 })
        {
            for (const bool flac : { false, true })
            {
                juce::TemporaryFile fixture (flac ? ".flac" : ".wav");
                // The extra 17 frames keep the length from being a whole number of seconds: 176417
                // frames at 44100 Hz. Dropped or padded frames at the end would show in the frame
                // count.
                const int frames = 4 * sampleRate + 17;
                juce::AudioBuffer<float> samples (channels, frames);
                double sumSquares = 0.0, peak = 0.0;

                for (int j = 0; j < frames; ++j)
                {
                    const double s = std::sin (j * twoPi997 / sampleRate);

                    for (int c = 0; c < channels; ++c)
                    {
                        // The channels differ in level so that the RMS must pool the energy of
                        // both. Mono gives about -23.0 dB; stereo gives 10 * log10 ((0.01 +
                        // 0.0004) / 4), about -25.9 dB. The value is rounded to float before it is
                        // summed, so the reference sees the same samples as the writer.
                        const auto v = static_cast<float> ((c == 0 ? 0.1 : 0.02) * s);
                        samples.setSample (c, j, v);
                        sumSquares += static_cast<double> (v) * static_cast<double> (v);
                        peak = std::max (peak, std::abs (static_cast<double> (v)));
                    }
                }

                PLUGIN_EXPECT_CONDITION (writeFileCheckFixture (fixture.getFile(), samples, sampleRate, flac));
                const auto result = Check::measure (fixture.getFile());

                PLUGIN_EXPECT_CONDITION (result.state == Check::ScanState::Complete);
                PLUGIN_EXPECT_CONDITION (result.frames == frames);
                PLUGIN_EXPECT_CONDITION (result.channels == channels);
                PLUGIN_EXPECT_CONDITION (result.sampleRate == sampleRate);
                PLUGIN_EXPECT_CONDITION (std::abs (result.values[Check::Rms] - 10.0 * std::log10 (sumSquares / (static_cast<double> (frames) * channels))) < 0.0001);
                PLUGIN_EXPECT_CONDITION (std::abs (result.values[Check::SamplePeak] - 20.0 * std::log10 (peak)) < 0.0001);
                // True peak also looks between the samples, so it can't fall below the largest
                // sample.
                PLUGIN_EXPECT_CONDITION (result.values[Check::TruePeak] >= result.values[Check::SamplePeak]);
                PLUGIN_EXPECT_CONDITION (std::isfinite (result.values[Check::Integrated]));
                PLUGIN_EXPECT_CONDITION (result.values[Check::Lra] < 0.1);
                // The range is a number under 0.1 and the limit is 10, yet a file this short gets
                // no verdict. A value that is present isn't necessarily judged.
                PLUGIN_EXPECT_CONDITION (result.summarize (lraOnly) == Check::Status::NotEvaluated);

                Check::Profile boundary;
                boundary.id = "custom";
                boundary.name = "Boundary";
                // Minimum and maximum both equal the measured value, so this passes only if the
                // bounds are inclusive at both ends.
                boundary.limits.push_back ({ Check::Rms, result.values[Check::Rms], result.values[Check::Rms] });
                PLUGIN_EXPECT_CONDITION (result.summarize (boundary) == Check::Status::WithinRange);
                PLUGIN_EXPECT_CONDITION (Check::html ({ result }, boundary).contains ("class=\"within\"") && ! Check::html ({ result }, boundary).contains ("class=\"outside\""));

                // Moving the maximum by a millionth must flip the verdict, so the comparison has
                // to use the unrounded value and not the displayed text.
                boundary.limits[0].maximum -= 1e-6;
                PLUGIN_EXPECT_CONDITION (result.summarize (boundary) == Check::Status::OutsideRange);
                PLUGIN_EXPECT_CONDITION (Check::html ({ result }, boundary).contains ("class=\"outside\"") && ! Check::html ({ result }, boundary).contains ("class=\"within\""));
                // The profile has no integrated limit, so there is nothing to judge even though
                // the value is finite.
                PLUGIN_EXPECT_CONDITION (result.evaluate (acx, Check::Integrated) == Check::Status::NotEvaluated);

                // The fixtures have one or two channels. A profile that asks for three gives no
                // verdict, and this takes precedence over the limit that still fails from the step
                // above.
                boundary.channels = 3;
                PLUGIN_EXPECT_CONDITION (result.summarize (boundary) == Check::Status::NotEvaluated);
                PLUGIN_EXPECT_CONDITION (! Check::html ({ result }, boundary).contains ("class=\""));

                int calls = 0;
                // Returning true means carry on. The fourth call returns false, so the scan must
                // report progress at least four times, even for the shortest fixture.
                const auto cancelled = Check::measure (fixture.getFile(), [&calls] (double) { return ++calls <= 3; });
                PLUGIN_EXPECT_CONDITION (cancelled.state == Check::ScanState::Cancelled);
                // A cancelled scan gives no partial figures: the RMS is NaN, and NaN is left
                // unjudged.
                PLUGIN_EXPECT_CONDITION (std::isnan (cancelled.values[Check::Rms]));
                PLUGIN_EXPECT_CONDITION (cancelled.summarize (acx) == Check::Status::NotEvaluated);

                auto renamed = result;
                // Only the name in the copied result changes; no such file is created. The
                // characters &, < and > must come out escaped in the HTML.
                renamed.file = fixture.getFile().getSiblingFile ("=A&B <chapter>.wav");
                const auto html = Check::html ({ renamed }, acx);
                const auto csv = Check::csv ({ renamed }, acx);
                const auto json = Check::json ({ renamed }, acx);
                PLUGIN_EXPECT_CONDITION (html.contains ("=A&amp;B &lt;chapter&gt;.wav"));
                PLUGIN_EXPECT_CONDITION (csv.contains (Check::valueText (result.values[Check::Rms])));
                PLUGIN_EXPECT_CONDITION (html.contains (Check::statusName (result.evaluate (acx, Check::Rms))));
                PLUGIN_EXPECT_CONDITION (json["files"][0]["measurements"][Check::Rms]["display"].toString() == Check::valueText (result.values[Check::Rms]));
            }
        }
    }

    // At 48 kHz, 1000 frames last about 21 ms, too short for one 400 ms loudness block, while
    // 192000 frames last 4 s and fill many. Both must give the same undefined loudness.
    for (const int frames : { 1000, 192000 })
    {
        juce::TemporaryFile fixture (".wav");
        juce::AudioBuffer<float> silence (1, frames);
        silence.clear();
        PLUGIN_EXPECT_CONDITION (writeFileCheckFixture (fixture.getFile(), silence, 48000, false));
        const auto result = Check::measure (fixture.getFile());

        PLUGIN_EXPECT_CONDITION (result.state == Check::ScanState::Complete);
        // Silence has a real level of minus infinity for RMS and peak, but no block passes the
        // loudness gate, so integrated loudness and range are undefined.
        PLUGIN_EXPECT_CONDITION (result.values[Check::Rms] == -INFINITY);
        PLUGIN_EXPECT_CONDITION (result.values[Check::TruePeak] == -INFINITY);
        PLUGIN_EXPECT_CONDITION (std::isnan (result.values[Check::Integrated]));
        PLUGIN_EXPECT_CONDITION (std::isnan (result.values[Check::Lra]));
        // Minus infinity counts as a value below the minimum, so silence is out of range and not
        // merely unevaluated.
        PLUGIN_EXPECT_CONDITION (result.summarize (acx) == Check::Status::OutsideRange);
        // JSON has no infinity, so the raw value is left void.
        PLUGIN_EXPECT_CONDITION (Check::json ({ result }, acx)["files"][0]["measurements"][Check::Rms]["value"].isVoid());
    }
}

void LoudnessTest::runFileCheckReferenceTest()
{
    constexpr int sampleRate = 48000;
    // Pairs of segment levels in dB and the loudness range they should give. In the last case the
    // mean is near -26.7, which puts a relative gate 20 below it at about -46.7. The -50 segments
    // drop out, and -35 to -20 leaves 15. In the third case the gate sits near -43, so -40 stays
    // in and the range is 20.
    const std::vector<std::pair<std::vector<double>, double>> rangeCases {
        { { -20.0, -30.0 }, 10.0 },
        { { -20.0, -15.0 }, 5.0 },
        { { -40.0, -20.0 }, 20.0 },
        { { -50.0, -35.0, -20.0, -35.0, -50.0 }, 15.0 }
    };

    for (const auto& [levels, expectedLra] : rangeCases)
    {
        juce::TemporaryFile fixture (".wav");
        // Twenty seconds per level at 48 kHz, so the steady parts far outweigh the transitions
        // between levels. The buffer is a whole number of segments, which keeps i / segment inside
        // levels.
        constexpr int segment = 960000;
        juce::AudioBuffer<float> samples (2, static_cast<int> (levels.size()) * segment);

        for (int i = 0; i < samples.getNumSamples(); ++i)
        {
            const double level = levels[static_cast<std::size_t> (i / segment)];
            // The level becomes an amplitude, with -20 giving 0.1, on a 1 kHz sine. The phase runs
            // on across segments, so only the amplitude steps.
            const auto v = level <= -100.0 ? 0.0f : static_cast<float> (std::pow (10.0, level * 0.05) * std::sin (i * 6283.185307179586 / 48000));
            samples.setSample (0, i, v);
            samples.setSample (1, i, v);
        }

        PLUGIN_EXPECT_CONDITION (writeFileCheckFixture (fixture.getFile(), samples, sampleRate, false));
        const auto result = Check::measure (fixture.getFile());
        PLUGIN_EXPECT_CONDITION (result.state == Check::ScanState::Complete);
        PLUGIN_EXPECT_CONDITION (std::abs (result.values[Check::Lra] - expectedLra) <= 1.0);
    }

    struct PeakCase
    {
        double expectedTruePeak, amplitude, phase, frequency;
    };

    // The phases place the crests between the samples. At 12000 Hz there are four samples per
    // cycle; starting at 45 degrees, each reaches only 0.707 of the amplitude, so 0.5 reads about
    // -9 dB by sample but -6 dB by true peak. In the last case 1.41 * 0.707 is about 0.997, so the
    // samples still fit the file format while the true peak is +3 dB.
    for (const auto& [expectedTruePeak, amplitude, phase, frequency] : { PeakCase { -6.0, 0.5, 0.0, 12000.0 },
                                                                         PeakCase { -6.0, 0.5, 45.0, 12000.0 },
                                                                         PeakCase { -6.0, 0.5, 60.0, 8000.0 },
                                                                         PeakCase { -6.0, 0.5, 67.5, 6000.0 },
                                                                         PeakCase { 3.0, 1.41, 45.0, 12000.0 } })
    {
        juce::TemporaryFile fixture (".wav");
        juce::AudioBuffer<float> samples (2, 192000);

        for (int t = 0; t < samples.getNumSamples(); ++t)
        {
            // Fades in and out over 480 frames, or 10 ms, because an abrupt start or end could
            // overshoot between samples and raise the true peak. The 191999 is the last frame
            // index and must follow the buffer length.
            const double envelope = std::min ({ t / 480.0, 1.0, (191999 - t) / 480.0 });
            const auto v = static_cast<float> (amplitude * envelope * std::sin (t * 6.283185307179586 * frequency / 48000 + phase * 0.017453292519943295));
            samples.setSample (0, t, v);
            samples.setSample (1, t, v);
        }

        PLUGIN_EXPECT_CONDITION (writeFileCheckFixture (fixture.getFile(), samples, sampleRate, false));
        const auto result = Check::measure (fixture.getFile());
        PLUGIN_EXPECT_CONDITION (result.state == Check::ScanState::Complete);
        // The tolerance is uneven: a reading may fall 0.4 dB short of the crest but exceed it by
        // only 0.2 dB.
        PLUGIN_EXPECT_CONDITION (result.values[Check::TruePeak] - expectedTruePeak <= 0.2 && result.values[Check::TruePeak] - expectedTruePeak >= -0.4);
    }
}

void LoudnessTest::runFileCheckFailureTest()
{
    for (const bool flac : { false, true })
    {
        juce::TemporaryFile complete (flac ? ".flac" : ".wav");
        juce::TemporaryFile truncated (flac ? ".flac" : ".wav");
        juce::AudioBuffer<float> tone (1, 48000);

        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, static_cast<float> (std::sin (i * twoPi997 / 48000) * 0.1));

        PLUGIN_EXPECT_CONDITION (writeFileCheckFixture (complete.getFile(), tone, 48000, flac));
        juce::MemoryBlock data;
        PLUGIN_EXPECT_CONDITION (complete.getFile().loadFileAsData (data));
        // The first half keeps the header, which still announces all 48000 frames. The file
        // therefore opens as audio, and the scan must fail when the data runs out instead of
        // reporting figures for the part it could read.
        PLUGIN_EXPECT_CONDITION (truncated.getFile().replaceWithData (data.getData(), data.getSize() / 2));
        PLUGIN_EXPECT_CONDITION (Check::measure (truncated.getFile()).state == Check::ScanState::Failed);
    }

    juce::TemporaryFile damaged (".wav");
    // Content that isn't audio and a path that doesn't exist both have to come back as a Failed
    // state, the same way as a truncated file.
    PLUGIN_EXPECT_CONDITION (damaged.getFile().replaceWithText ("Not audio"));
    PLUGIN_EXPECT_CONDITION (Check::measure (damaged.getFile()).state == Check::ScanState::Failed);
    PLUGIN_EXPECT_CONDITION (Check::measure (damaged.getFile().getSiblingFile ("missing.wav")).state == Check::ScanState::Failed);
}

void LoudnessTest::runFileCheckLayoutTest()
{
    // Puts the same tone in one channel and leaves the others silent, so differences between
    // results come only from how that channel is treated. The fixture is deleted when the lambda
    // returns, so the measurement has to happen inside it.
    auto writeFileCheckLayoutFixture = [] (const juce::AudioChannelSet& layout, juce::AudioChannelSet::ChannelType channel)
    {
        juce::TemporaryFile fixture (".wav");
        juce::AudioBuffer<float> samples (layout.size(), 192000);
        samples.clear();
        // The channel must belong to the layout; otherwise the index is -1 and the writes below
        // would miss the buffer.
        const int index = layout.getChannelIndexForType (channel);

        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (index, i, static_cast<float> (std::sin (i * twoPi997 / 48000) * 0.1));

        PLUGIN_EXPECT_CONDITION (writeFileCheckFixture (fixture.getFile(), samples, 48000, false, layout));
        return Check::measure (fixture.getFile());
    };

    using Set = juce::AudioChannelSet;
    const auto left = writeFileCheckLayoutFixture (Set::create5point1(), Set::left);
    const auto leftSurround = writeFileCheckLayoutFixture (Set::create5point1(), Set::leftSurround);
    const auto lfe = writeFileCheckLayoutFixture (Set::create5point1(), Set::LFE);
    const auto height = writeFileCheckLayoutFixture (Set::create5point1point4(), Set::topFrontLeft);

    PLUGIN_EXPECT_CONDITION (left.state == Check::ScanState::Complete && left.channels == 6 && left.layout.isNotEmpty());
    PLUGIN_EXPECT_CONDITION (height.state == Check::ScanState::Complete && height.channels == 10 && height.layout != left.layout);
    // Surround channels carry a weight of 1.41 in the loudness sum, which lifts the same tone by
    // 10 * log10 (1.41), about 1.49 dB. The height channel has no such weight and must match the
    // left one.
    PLUGIN_EXPECT_CONDITION (std::abs (leftSurround.values[Check::Integrated] - left.values[Check::Integrated] - 10.0 * std::log10 (1.41)) < 0.05);
    PLUGIN_EXPECT_CONDITION (std::abs (height.values[Check::Integrated] - left.values[Check::Integrated]) < 0.05);
    // The LFE channel is left out of loudness, so a tone there alone measures like silence, but it
    // still counts towards RMS and true peak.
    PLUGIN_EXPECT_CONDITION (std::isnan (lfe.values[Check::Integrated]) && std::isnan (lfe.values[Check::Lra]));
    PLUGIN_EXPECT_CONDITION (std::isfinite (lfe.values[Check::Rms]) && std::isfinite (lfe.values[Check::TruePeak]));
    PLUGIN_EXPECT_CONDITION (Check::json ({ left }, getFileCheckProfile ("measure-only"))["files"][0]["layout"].toString() == left.layout);
}
