/*
 * Checks the meters and the store that holds their readings, using signals whose level is known
 * beforehand. Meter banks are prepared first, configured next, then fed block by block with all
 * channels in step, and read at the end or after each block. The channel layout case compares
 * readings of one tone placed in different channels. The meter case goes from plain level
 * conversions through a drum loop to a steady sine. The timeline case uses no audio: it writes a
 * running count into the cells and reads it back in the same order.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// Gives the layout cases one common setup of 480-sample blocks at 48 kHz, which is 10 ms. The
// layout comes either as a channel set or as a list of channel types, and the list pointer may be
// null.
void LoudnessTest::prepareLayoutMeter (LoudnessMeterBank& bank, int channels, int loudnessType,
                                       std::optional<juce::AudioChannelSet> channelSet,
                                       const juce::Array<juce::AudioChannelSet::ChannelType>* channelTypes) const
{
    bank.prepare (channels, loudnessType, 480, getEnableGainCorrection(), std::move (channelSet), 48000.0, channelTypes);
}

void LoudnessTest::runLoudnessChannelLayoutTest()
{
    // The framework's order of 7.1.4, which the layout rules below index into.
    const auto channelSet714 = juce::AudioChannelSet::create7point1point4();
    // Pins the framework's type numbers channel by channel. The size is compared first because the
    // loop indexes this vector with the channel number of the set.
    const std::vector<int> expectedChannelTypes { 1, 2, 3, 4, 10, 11, 13, 15, 16, 18, 20, 21 };
    PLUGIN_EXPECT_CONDITION (channelSet714.size() == static_cast<int>(expectedChannelTypes.size()));

    for (int c = 0; c < channelSet714.size(); ++c)
        PLUGIN_EXPECT_CONDITION_TEXT (channelSet714.getTypeOfChannel (c) == expectedChannelTypes[static_cast<size_t> (c)],
                                      "channelSet714.getTypeOfChannel(channel) == expectedChannelTypes[static_cast<size_t>(channel)]");

    // Two channels of unknown kind and no layout: both measured.
    {
        LoudnessMeterBank stereoMeter;
        const juce::Array<juce::AudioChannelSet::ChannelType> unknownTypes { juce::AudioChannelSet::unknown, juce::AudioChannelSet::unknown };
        // Here the bank gets only the list of types and no set, whereas the cases below pass a set
        // and a null list.
        prepareLayoutMeter (stereoMeter, 2, LOUDNESS_TYPE_MOMENTARY, std::nullopt, &unknownTypes);
        PLUGIN_EXPECT_CONDITION (stereoMeter.channelIsUsed(0));
        PLUGIN_EXPECT_CONDITION (stereoMeter.channelIsUsed(1));
    }

    // 7.1: side surrounds weigh 1.5 dB more than rear surrounds.
    {
        const auto channelSet71 = juce::AudioChannelSet::create7point1();
        // Positions are looked up by type rather than written as numbers, so the case does not
        // depend on where the framework places side and rear channels.
        const auto sideIndex = channelSet71.getChannelIndexForType (juce::AudioChannelSet::leftSurroundSide);
        const auto rearIndex = channelSet71.getChannelIndexForType (juce::AudioChannelSet::leftSurroundRear);

        LoudnessMeterBank splitMeter;
        prepareLayoutMeter (splitMeter, channelSet71.size(), LOUDNESS_TYPE_MOMENTARY, channelSet71, nullptr);
        PLUGIN_EXPECT_CONDITION (splitMeter.channelIsUsed(sideIndex));
        PLUGIN_EXPECT_CONDITION (splitMeter.channelIsUsed(rearIndex));

        const auto sideSplit = measureToneInChannel (channelSet71, LOUDNESS_TYPE_MOMENTARY, sideIndex);
        const auto rearSplit = measureToneInChannel (channelSet71, LOUDNESS_TYPE_MOMENTARY, rearIndex);
        PLUGIN_EXPECT_CONDITION (std::isfinite(sideSplit));
        PLUGIN_EXPECT_CONDITION (std::isfinite(rearSplit));
        // Both readings come from the same tone, so their difference is the difference in channel
        // weight alone. For scale, a power factor of 1.41 is 10 * log10(1.41) = 1.49 dB, well
        // inside the 0.25 dB allowed around 1.5.
        PLUGIN_EXPECT_CONDITION (std::abs((sideSplit - rearSplit) - 1.5f) < 0.25f);
    }

    // 7.1.4: the LFE is left out; a lone height channel reads the same split and linked.
    {
        const auto lfeIndex = channelSet714.getChannelIndexForType (juce::AudioChannelSet::LFE);
        const auto topFrontLeftIndex = channelSet714.getChannelIndexForType (juce::AudioChannelSet::topFrontLeft);
        const auto topRearLeftIndex = channelSet714.getChannelIndexForType (juce::AudioChannelSet::topRearLeft);

        LoudnessMeterBank splitMeter;
        prepareLayoutMeter (splitMeter, channelSet714.size(), LOUDNESS_TYPE_MOMENTARY, channelSet714, nullptr);
        PLUGIN_EXPECT_CONDITION (!splitMeter.channelIsUsed(lfeIndex));
        PLUGIN_EXPECT_CONDITION (splitMeter.channelIsUsed(topFrontLeftIndex));
        PLUGIN_EXPECT_CONDITION (splitMeter.channelIsUsed(topRearLeftIndex));

        const auto topFrontSplit = measureToneInChannel (channelSet714, LOUDNESS_TYPE_MOMENTARY, topFrontLeftIndex);
        // The linked reading sums the channels, but the others are silent, so it has to agree with
        // the split reading of the one channel that carries the tone.
        const auto topFrontLinked = measureToneInChannel (channelSet714, LOUDNESS_TYPE_MOMENTARY_LINKED, topFrontLeftIndex);
        const auto topRearSplit = measureToneInChannel (channelSet714, LOUDNESS_TYPE_MOMENTARY, topRearLeftIndex);
        const auto topRearLinked = measureToneInChannel (channelSet714, LOUDNESS_TYPE_MOMENTARY_LINKED, topRearLeftIndex);
        const auto lfeSplit = measureToneInChannel (channelSet714, LOUDNESS_TYPE_MOMENTARY, lfeIndex);
        const auto lfeLinked = measureToneInChannel (channelSet714, LOUDNESS_TYPE_MOMENTARY_LINKED, lfeIndex);

        PLUGIN_EXPECT_CONDITION (std::isfinite(topFrontSplit));
        PLUGIN_EXPECT_CONDITION (std::isfinite(topFrontLinked));
        PLUGIN_EXPECT_CONDITION (std::isfinite(topRearSplit));
        PLUGIN_EXPECT_CONDITION (std::isfinite(topRearLinked));
        PLUGIN_EXPECT_CONDITION (std::abs(topFrontSplit - topFrontLinked) < 0.25f);
        PLUGIN_EXPECT_CONDITION (std::abs(topRearSplit - topRearLinked) < 0.25f);
        // With the tone in the LFE alone nothing is left to measure, and zero energy is minus
        // infinity in decibels. This must hold for the split channel and for the linked sum.
        PLUGIN_EXPECT_CONDITION (std::isinf(lfeSplit));
        PLUGIN_EXPECT_CONDITION (std::isinf(lfeLinked));
    }
}

// Builds a fresh bank per call, so no reading carries over from an earlier tone. The tone goes
// into one channel and silence into the rest. An index outside the set makes at() throw, which
// also covers the -1 of a failed channel lookup.
float LoudnessTest::measureToneInChannel (const juce::AudioChannelSet& channelSet, std::int32_t loudnessType, std::int32_t channelIndex)
{
    constexpr int blockSize = 480;
    const auto channels = channelSet.size();

    LoudnessMeterBank meter;
    prepareLayoutMeter (meter, channels, loudnessType, channelSet, nullptr);

    std::vector<std::vector<float>> blocks (static_cast<std::size_t> (channels), std::vector<float> (blockSize, 0.0f));
    auto& tone = blocks.at (static_cast<std::size_t> (channelIndex));

    // One second of 1 kHz at 0.1 (-20 dBFS) at 48 kHz.
    for (int b = 0; b < 100; ++b)
    {
        // The phase comes from the running sample number, so the tone continues across block edges
        // without a jump. A period is 48 samples, which puts ten full cycles in each block.
        for (int i = 0; i < blockSize; ++i)
            tone[static_cast<std::size_t> (i)] = static_cast<float> (0.1 * std::sin (6283.185307179586 * (blockSize * b + i) / 48000.0));

        // Silent channels are fed as well, one block each per round, so a linked reading covers
        // the same stretch of time in every channel.
        for (int c = 0; c < channels; ++c)
            meter.process (c, blocks[static_cast<std::size_t> (c)].data(), blockSize);
    }

    // A linked type has a single reading at index 0, whichever channel carried the tone.
    return meter.getMeasurement (isChannelLinked (loudnessType) ? 0 : channelIndex, static_cast<LoudnessWindowType> (loudnessType));
}

namespace
{
// Runs one bank over the buffer and returns RMS and integrated readings for two channels. The type
// passed in chooses only between the linked and split pair, so RMS_LINKED and INTEGRATED_LINKED
// both read the linked pair. Callers use just the channel 0 values of a linked result.
LoudnessTest::MeterReading measureMeterRow (const juce::AudioBuffer<float>& buffer, std::int32_t loudnessType, int rangeSource, int blockSize)
{
    LoudnessMeterBank meter;
    meter.prepare (2, loudnessType, blockSize, true, std::nullopt, 48000.0, nullptr);
    meter.setRangeSource (rangeSource);

    const auto linked = LoudnessParams::isChannelLinked (loudnessType);
    const auto rms = linked ? LOUDNESS_TYPE_RMS_LINKED : LOUDNESS_TYPE_RMS;
    const auto integrated = linked ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED;
    meter.enableLoudnessType (rms);
    meter.enableLoudnessType (integrated);
    meter.setWeighting (3);
    meter.setRmsWindowMs (300.0f);
    meter.setMomentaryWindowMs (400.0f);
    meter.setShortTermWindowMs (3000.0f);

    // 288000 samples per channel, or what the buffer holds of them.
    const auto total = std::min (288000, buffer.getNumSamples());

    // Only whole blocks are fed, and a buffer with fewer than two channels feeds none. The 288000
    // samples, 6 s at 48 kHz, divide evenly into 600 blocks of 480 or 300 of 960, so both block
    // lengths see the same audio.
    for (int o = 0; o + blockSize <= total && buffer.getNumChannels() >= 2; o += blockSize)
        for (int c = 0; c < 2; ++c)
            meter.process (c, buffer.getReadPointer (c, o), blockSize);

    return { meter.getMeasurement (0, rms), meter.getMeasurement (1, rms), meter.getMeasurement (0, integrated),
             meter.getMeasurement (1, integrated) };
}
} // namespace

LoudnessTest::MeterReading LoudnessTest::checkMeterRow (const juce::AudioBuffer<float>& signal, std::int32_t loudnessType, bool contourless)
{
    return measureMeterRow (signal, loudnessType, contourless ? 1 : 0, 480);
}

// Differs from checkMeterRow in the doubled block length and in using range source 1 throughout,
// so comparing the two shows whether block length affects a reading.
LoudnessTest::MeterReading LoudnessTest::checkMeterRowAll (const juce::AudioBuffer<float>& signal, std::int32_t loudnessType)
{
    return measureMeterRow (signal, loudnessType, 1, 960);
}

//==============================================================================
void LoudnessTest::runLoudnessMeterTest()
{
    // Level conversions: plain and loudness gains, and the 0.691 dB between them.
    for (const auto level : { -60.0f, -50.0f, -40.0f, -30.0f, -20.0f, -10.0f, 0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f })
    {
        // Amplitude gain is ten to the power of level / 20, so -20 dB gives 0.1.
        const auto gain = std::pow (10.0f, 0.05f * level);
        const auto loudness = level;

        for (const auto flag : { false, true })
        {
            const auto gainCur = decibelsToGain (flag, level);
            const auto loudnessCur = gainToDecibels (flag, gain);

            if (! flag)
            {
                PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(gain, gainCur));
                PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(loudness, loudnessCur));
            }
            else
            {
                PLUGIN_EXPECT_CONDITION (gain != gainCur);
                // With the flag set a gain reads 0.691 lower: 0.1 gives -20.691 instead of -20.
                // The conversions further down must carry either of these values into the other.
                PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(loudness - loudnessCur, 0.691f));
            }
        }

        const auto loudnessDb = gainToDecibels (false, gain);
        const auto loudnessLUFS = gainToDecibels (true, gain);
        const auto loudnessDbLUFS = decibelsToLoudness (true, loudnessDb);
        const auto loudnessLUFSDb = loudnessToDecibels (true, loudnessLUFS);
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(loudnessDb, loudnessLUFSDb));
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(loudnessLUFS, loudnessDbLUFS));
    }

    for (const auto flag : { false, true })
    {
        // Zero gain must give exactly minus infinity under both flags, since the constant offset
        // does not change an infinite value.
        const auto loudnessSilence = gainToDecibels (flag, 0.0f);
        PLUGIN_EXPECT_CONDITION (loudnessSilence == -INFINITY);
    }

    // The drum loop: only a bank that restarts its windows at -80 dB follows its gaps.
    constexpr int InputChannelCount = 2;
    // Read once up front so that the reader is open and its sample rate is known before the banks
    // are prepared.
    readFile (drum_loop_stereo);
    PLUGIN_EXPECT_CONDITION_TEXT (reader != nullptr && reader->numChannels == InputChannelCount, "m_reader->numChannels == InputChannelCount");
    const auto fileRate = reader->sampleRate;

    for (const auto loudnessType : { LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_RMS_LINKED,
                                     LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS })
    {
        // Linked types are read at index 0 alone, split types at 0 and 1.
        const auto meterChannels = 2 - (LoudnessParams::isChannelLinked (loudnessType) ? 1 : 0);

        setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessType, false);
        setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 5, false);
        setFloat (isPeakLoudnessType (getMeasurementType()) ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, false, nullptr, -50.0f);
        setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 0.0f);
        setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1, false);
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, 1.0f);
        setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 1, false);
        setFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS, false, nullptr, 0.0f);
        setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 1, false);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, false, nullptr, 0.0f);

        // Asked for after the block size parameters are set, because the banks and the block
        // callback below both use this length.
        const auto blockSize = getBlockSizeSamples();
        std::array<std::unique_ptr<LoudnessMeterBank>, 3> banks;

        for (std::size_t k = 0; k < banks.size(); ++k)
        {
            auto& bank = *(banks[k] = std::make_unique<LoudnessMeterBank>());
            // All three banks hear the same audio. The first is prepared with a block length of 0
            // and the second with the engine's, and both must stay high throughout. The third adds
            // the adaptive settings below and is the one expected to fall and rise.
            bank.prepare (2, loudnessType, k == 0 ? 0 : blockSize, true, std::nullopt, fileRate, nullptr);
            bank.setRmsWindowMs (getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
            bank.setMomentaryWindowMs (getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
            bank.setShortTermWindowMs (getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));

            if (k == 2)
            {
                bank.adaptiveEdges = 1;
                bank.adaptiveMode = 1;
                bank.adaptiveThreshold = -80.0f;
                bank.setRowFlags (1);
            }
        }

        // Each bank has a single state for both channels. It falls below -80 and rises only above
        // -20, so a reading that hovers in between counts nothing: -85, -50, -85, -15 makes two
        // flips.
        std::array<bool, 3> isHigh { true, true, true };
        std::array<int, 3> flipCount { 0, 0, 0 };

        ReadFileArgs args;
        args.fileName = drum_loop_stereo;
        args.onBlock = [&] (std::int32_t, juce::AudioBuffer<float>& block)
        {
            // Every channel goes into every bank before any reading is taken, so a linked reading
            // never mixes an old block of one channel with a new block of the other.
            for (int c = 0; c < 2; ++c)
                for (auto& bank : banks)
                    bank->process (c, block.getReadPointer (c), blockSize);

            for (int i = 0; i < meterChannels; ++i)
                for (std::size_t k = 0; k < banks.size(); ++k)
                {
                    const auto reading = banks[k]->getMeasurement (i, loudnessType, false);

                    if (isHigh[k] && reading < -80.0f)
                    {
                        isHigh[k] = false;
                        ++flipCount[k];
                    }
                    else if (! isHigh[k] && reading > -20.0f)
                    {
                        isHigh[k] = true;
                        ++flipCount[k];
                    }
                }
        };

        PLUGIN_EXPECT_CONDITION (readFile(std::move(args)));
        PLUGIN_EXPECT_CONDITION (isHigh[0] == true);
        PLUGIN_EXPECT_CONDITION (flipCount[0] == 0);
        PLUGIN_EXPECT_CONDITION (isHigh[1] == true);
        PLUGIN_EXPECT_CONDITION (flipCount[1] == 0);
        PLUGIN_EXPECT_CONDITION (isHigh[2] == false);
        // The state starts high, so an odd count must end low: 31 flips are 16 falls and 15 rises.
        PLUGIN_EXPECT_CONDITION (flipCount[2] == 31);
    }

    // A 100 Hz tone with an RMS level of -18 dB: unweighted readings at its level, at two block lengths.
    juce::AudioBuffer<float> signal (2, 288000);
    // A sine's peak is the square root of two times its RMS: -18 dB is 0.1259, so the amplitude is
    // about 0.178. At 100 Hz and 48 kHz one cycle fills exactly 480 samples.
    const auto amplitude = decibelsToGain (false, -18.0f) * 1.4142135f;

    for (int j = 0; j < signal.getNumSamples(); ++j)
    {
        const auto value = static_cast<float> (amplitude * std::sin (j * 628.3185307179587 / 48000.0));
        signal.setSample (0, j, value);
        signal.setSample (1, j, value);
    }

    const auto contourlessTargetDb = -18.0f;
    const auto linked480 = checkMeterRow (signal, LOUDNESS_TYPE_RMS_LINKED, true);
    const auto linked960 = checkMeterRowAll (signal, LOUDNESS_TYPE_RMS_LINKED);
    const auto split480 = checkMeterRow (signal, LOUDNESS_TYPE_RMS, true);
    const auto split960 = checkMeterRowAll (signal, LOUDNESS_TYPE_RMS);
    const auto weightedLinked480 = checkMeterRow (signal, LOUDNESS_TYPE_INTEGRATED_LINKED, false);

    PLUGIN_EXPECT_CONDITION (std::abs(linked480.rms0 - contourlessTargetDb) < 0.15f);
    PLUGIN_EXPECT_CONDITION (std::abs(linked480.integrated0 - contourlessTargetDb) < 0.15f);
    // With range source 1 the RMS and integrated readings of a steady tone have to agree, as
    // nothing changes over time and both must show the plain level.
    PLUGIN_EXPECT_CONDITION (std::abs(linked480.rms0 - linked480.integrated0) < 0.05f);
    PLUGIN_EXPECT_CONDITION (std::abs(linked960.rms0 - linked480.rms0) < 0.01f);
    PLUGIN_EXPECT_CONDITION (std::abs(linked960.integrated0 - linked480.integrated0) < 0.01f);
    PLUGIN_EXPECT_CONDITION (std::abs(split480.rms0 - contourlessTargetDb) < 0.15f);
    PLUGIN_EXPECT_CONDITION (std::abs(split480.rms1 - contourlessTargetDb) < 0.15f);
    PLUGIN_EXPECT_CONDITION (std::abs(split480.integrated0 - contourlessTargetDb) < 0.15f);
    PLUGIN_EXPECT_CONDITION (std::abs(split480.integrated1 - contourlessTargetDb) < 0.15f);
    // Both channels hold identical samples, hence the much tighter limit than the one against the
    // target.
    PLUGIN_EXPECT_CONDITION (std::abs(split480.rms0 - split480.rms1) < 0.001f);
    PLUGIN_EXPECT_CONDITION (std::abs(split480.integrated0 - split480.integrated1) < 0.001f);
    PLUGIN_EXPECT_CONDITION (std::abs(split960.rms0 - split480.rms0) < 0.01f);
    PLUGIN_EXPECT_CONDITION (std::abs(split960.integrated0 - split480.integrated0) < 0.01f);
    PLUGIN_EXPECT_CONDITION (std::abs(weightedLinked480.rms0 - contourlessTargetDb) < 0.15f);
    // Range source 0 must pull the integrated reading more than 5 dB under the RMS reading, which
    // stays at -18 dB. This shows that the close agreement above comes from the source setting and
    // not from the signal.
    PLUGIN_EXPECT_CONDITION (weightedLinked480.integrated0 < weightedLinked480.rms0 - 5.0f);
}

//==============================================================================
namespace
{
// A timeline cell read through its four measurement types.
struct TimelineMeasurement
{
    LoudnessTimelineCellRef values;
    float getMeasurement (int measurementType) const noexcept { return values[measurementType]; }
};

// Preparing for no channels leaves no blocks, no cells and the stride of the linked cells alone.
void expectEmptyTimeline (LoudnessTimeline& timelineMeasurements)
{
    [&]
    {
        // Runs on a new timeline and again after 1024 written blocks, so preparing for no channels
        // also has to drop what was stored.
        timelineMeasurements.prepare (0);
        PLUGIN_EXPECT_CONDITION (timelineMeasurements.getChannelCount(LOUDNESS_TYPE_MOMENTARY) == 0);
        PLUGIN_EXPECT_CONDITION (timelineMeasurements.getChannelCount(LOUDNESS_TYPE_MOMENTARY_LINKED) == 1);
        PLUGIN_EXPECT_CONDITION (timelineMeasurements.getBlockCount() == 0);
        PLUGIN_EXPECT_CONDITION (timelineMeasurements.getMeasurementCount() == 0);
        PLUGIN_EXPECT_CONDITION (timelineMeasurements.getStride() == LOUDNESS_ALGORITHM_COUNT);
    }();
}
} // namespace

void LoudnessTest::runLoudnessTimelineTest()
{
    constexpr int channelCount = 4;
    constexpr int blockCount = 1024;
    LoudnessTimeline invalidTimeline, timelineMeasurements;

    // Refused are negative counts, blocks without channels, and sizes whose cell count would not
    // fit in an int. Zero channels with zero blocks is the one accepted call here.
    PLUGIN_EXPECT_CONDITION (!invalidTimeline.initialize(-1, 0));
    PLUGIN_EXPECT_CONDITION (!invalidTimeline.initialize(0, blockCount));
    PLUGIN_EXPECT_CONDITION (!invalidTimeline.initialize(channelCount, -1));
    PLUGIN_EXPECT_CONDITION (!invalidTimeline.initialize(std::numeric_limits<int>::max(), 1));
    PLUGIN_EXPECT_CONDITION (!invalidTimeline.initialize(channelCount, std::numeric_limits<int>::max()));
    PLUGIN_EXPECT_CONDITION (timelineMeasurements.initialize(0, 0));

    expectEmptyTimeline (timelineMeasurements);
    timelineMeasurements.prepare (channelCount);

    // Written growing one block at a time, then read back in the same order.
    for (const auto verify : { false, true })
    {
        // The count restarts for each pass, so both passes expect the same number in the same
        // cell, and a cell shared by two addresses would show up as a wrong value. Floats hold
        // whole numbers exactly up to 16777216, which 1024 blocks reach only at 16384 values per
        // block.
        float fCurrent = 0.0f;

        for (int block = 0; block < blockCount; ++block)
            for (const auto type : loudnessAnalysisOrder)
                for (int c = 0; c < (isUnlinkedLoudnessType (type) ? channelCount : 1); ++c)
                {
                    // The slot is requested afresh in the second pass, so a value set through it
                    // must have gone into the timeline itself and not into a copy.
                    const auto slot = timelineMeasurements.getSlot (block, type, c);
                    PLUGIN_EXPECT_CONDITION (slot != nullptr);
                    const TimelineMeasurement measurement { slot };

                    for (int measurementType = 0; measurementType < MEASUREMENT_TYPE_COUNT; ++measurementType, fCurrent += 1.0f)
                    {
                        if (verify)
                            PLUGIN_EXPECT_CONDITION (measurement.getMeasurement(measurementType) == fCurrent);
                        else
                            slot.set (measurementType, fCurrent);
                    }
                }
    }

    expectEmptyTimeline (timelineMeasurements);
}
