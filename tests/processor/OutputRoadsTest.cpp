#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include "../support/OutputRoads.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace outputroads;

template <typename Sample>
Mismatch playRoad (const Road& road, double mainAmplitude)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();

    // Equal source and target ranges: the gain law leaves the main input as it is.
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS));
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS));
    engine.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, road.sidechain, false);
    engine.setInt (PLUGIN_PARAM_INT_DETECTOR_EQ_MONITOR_MODE, road.monitorMode, false);
    engine.setBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED, true, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_FREQ, false, nullptr, bandFreqHz);
    engine.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_GAIN, false, nullptr, bandGainDb);
    engine.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX, false, nullptr, mixPercent);

    processor.setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                     : juce::AudioProcessor::singlePrecision);
    processor.prepareToPlay (rate, blockSize);
    const auto latency = engine.getLatencySamples();

    juce::AudioBuffer<Sample> buffer (4, blockSize);
    juce::MidiBuffer midi;
    const auto length = static_cast<std::int64_t> (seconds * rate);
    std::vector<std::vector<double>> output (2, std::vector<double> (static_cast<std::size_t> (length)));

    for (std::int64_t start = 0; start < length; start += blockSize)
    {
        fillBlock (buffer, start, mainAmplitude);

        if (road.bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize && start + i < length; ++i)
                output[static_cast<std::size_t> (c)][static_cast<std::size_t> (start + i)] = static_cast<double> (buffer.getSample (c, i));
    }

    EXPECT_EQ (engine.getLatencySamples(), latency);
    processor.releaseResources();
    return compare (road, mainAmplitude, output, latency);
}
} // namespace

// Every road by which a bus reaches the output plays its signal at its level, in both precisions,
// whether the main input has been silent since the start or plays 200 dB below full scale: the
// monitor plays the sidechain as the detector hears it, however quiet the main input.
TEST (ProcessorOutputRoads, EachRoadPlaysItsSignalAtItsLevelWhateverTheMainInputsLevel)
{
    for (const auto& road : roads())
        for (const double mainAmplitude : { 0.0, 1.0e-10 })
            for (const bool useDouble : { false, true })
            {
                SCOPED_TRACE (testing::Message() << road.name << ", main input " << (mainAmplitude > 0.0 ? "-200 dBFS" : "silent")
                                                 << (useDouble ? ", double" : ", float"));
                const auto m = useDouble ? playRoad<double> (road, mainAmplitude) : playRoad<float> (road, mainAmplitude);
                EXPECT_TRUE (matches (m)) << "output peak " << m.outputPeak << ", expected peak " << m.expectedPeak
                                          << ", worst error " << m.worstError << ", zeroed samples " << m.zeroed;
            }
}
