#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <cmath>
#include <limits>
#include <vector>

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
    const std::vector<int> expectedChannelTypes { 1, 2, 3, 4, 10, 11, 13, 15, 16, 18, 20, 21 };
    PLUGIN_EXPECT_CONDITION (channelSet714.size() == static_cast<int>(expectedChannelTypes.size()));

    for (int c = 0; c < channelSet714.size(); ++c)
        PLUGIN_EXPECT_CONDITION_TEXT (channelSet714.getTypeOfChannel (c) == expectedChannelTypes[static_cast<size_t> (c)],
                                      "channelSet714.getTypeOfChannel(channel) == expectedChannelTypes[static_cast<size_t>(channel)]");

    // Two channels of unknown kind and no layout: both measured.
    {
        LoudnessMeterBank stereoMeter;
        const juce::Array<juce::AudioChannelSet::ChannelType> unknownTypes { juce::AudioChannelSet::unknown, juce::AudioChannelSet::unknown };
        prepareLayoutMeter (stereoMeter, 2, LOUDNESS_TYPE_MOMENTARY, std::nullopt, &unknownTypes);
        PLUGIN_EXPECT_CONDITION (stereoMeter.channelIsUsed(0));
        PLUGIN_EXPECT_CONDITION (stereoMeter.channelIsUsed(1));
    }

    // 7.1: side surrounds weigh 1.5 dB more than rear surrounds.
    {
        const auto channelSet71 = juce::AudioChannelSet::create7point1();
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
        PLUGIN_EXPECT_CONDITION (std::isinf(lfeSplit));
        PLUGIN_EXPECT_CONDITION (std::isinf(lfeLinked));
    }
}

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
        for (int i = 0; i < blockSize; ++i)
            tone[static_cast<std::size_t> (i)] = static_cast<float> (0.1 * std::sin (6283.185307179586 * (blockSize * b + i) / 48000.0));

        for (int c = 0; c < channels; ++c)
            meter.process (c, blocks[static_cast<std::size_t> (c)].data(), blockSize);
    }

    return meter.getMeasurement (isChannelLinked (loudnessType) ? 0 : channelIndex, static_cast<LoudnessWindowType> (loudnessType));
}

namespace
{
LoudnessTest::MeterReading measureMeterRow (const juce::AudioBuffer<float>& buffer, std::int32_t loudnessType, int rangeSource, int blockSize)
{
    LoudnessMeterBank meter;
    meter.prepare (2, loudnessType, blockSize, true, std::nullopt, 48000.0, nullptr);
    meter.setRangeSource (rangeSource);

    const auto linked = PluginParams::isChannelLinked (loudnessType);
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

    for (int o = 0; o + blockSize <= total && buffer.getNumChannels() >= 2; o += blockSize)
        for (int c = 0; c < 2; ++c)
            meter.process (c, buffer.getReadPointer (c, o), blockSize);

    return { meter.getMeasurement (0, rms), meter.getMeasurement (1, rms), meter.getMeasurement (0, integrated),
             meter.getMeasurement (1, integrated) };
}
} // namespace

LoudnessTest::MeterReading LoudnessTest::measureMeterRow480 (const juce::AudioBuffer<float>& buffer, std::int32_t loudnessType, int rangeSource)
{
    return measureMeterRow (buffer, loudnessType, rangeSource, 480);
}

LoudnessTest::MeterReading LoudnessTest::measureMeterRow960 (const juce::AudioBuffer<float>& buffer, std::int32_t loudnessType)
{
    return measureMeterRow (buffer, loudnessType, 1, 960);
}

//==============================================================================
namespace
{
// A timeline cell read through its four measurement types.
struct TimelineMeasurement
{
    const float* values;
    float getMeasurement (int measurementType) const noexcept { return values[measurementType]; }
};

// Preparing for no channels leaves no blocks, no cells and the stride of the linked cells alone.
void expectEmptyTimeline (LoudnessTimeline& timelineMeasurements)
{
    [&]
    {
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
        float fCurrent = 0.0f;

        for (int block = 0; block < blockCount; ++block)
            for (const auto type : loudnessAnalysisOrder)
                for (int c = 0; c < (isUnlinkedLoudnessType (type) ? channelCount : 1); ++c)
                {
                    auto* slot = timelineMeasurements.getSlot (block, type, c);
                    PLUGIN_EXPECT_CONDITION (slot != nullptr);
                    const TimelineMeasurement measurement { slot };

                    for (int measurementType = 0; measurementType < MEASUREMENT_TYPE_COUNT; ++measurementType, fCurrent += 1.0f)
                    {
                        if (verify)
                            PLUGIN_EXPECT_CONDITION (measurement.getMeasurement(measurementType) == fCurrent);
                        else
                            slot[measurementType] = fCurrent;
                    }
                }
    }

    expectEmptyTimeline (timelineMeasurements);
}
