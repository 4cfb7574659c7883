// The built VST3 bundle in the framework's own host: every road by which a bus reaches the output
// plays its signal at its level, in single and double precision, with the main input silent since
// the start or 200 dB below full scale (tests/support/OutputRoads.h names the roads).
//
// Usage: zyv_hostoutput <path to ZYV Kavrel.vst3> [gtest options]
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include "../support/BundleTestHome.h"
#include "../support/OutputRoads.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using namespace outputroads;

juce::String bundlePath;

juce::String vst3Id (const char* id)
{
    return juce::String (static_cast<juce::uint32> (juce::String (id).hashCode()) & 0x7fffffffu);
}

std::unique_ptr<juce::AudioPluginInstance> createInstance()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    if (types.size() != 1)
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** The plug-in's own latency, asked of its audio processor: the host's copy follows only once
    the message thread has handled the restart. */
int latencyOf (juce::AudioPluginInstance& plugin)
{
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;

    plugin.getExtensions (visitor);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (visitor.component == nullptr
        || visitor.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) != Steinberg::kResultOk
        || processor == nullptr)
        return -1;

    const auto latency = static_cast<int> (processor->getLatencySamples());
    processor->release();
    return latency;
}

juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const char* id)
{
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == vst3Id (id))
            return p;

    ADD_FAILURE() << "no host parameter " << id;
    return nullptr;
}

/** Sets a parameter to the value that shows a text, as a host's text entry does. */
void setText (juce::AudioPluginInstance& plugin, const char* id, const juce::String& text)
{
    auto* p = parameter (plugin, id);
    if (p == nullptr)
        return;

    auto value = p->getValueForText (text);
    const auto steps = p->getNumSteps();

    for (int k = 0; steps > 1 && steps < 1000 && k < steps; ++k)
        if (p->getText (static_cast<float> (k) / static_cast<float> (steps - 1), 64) == text)
            value = static_cast<float> (k) / static_cast<float> (steps - 1);

    p->setValueNotifyingHost (value);
    EXPECT_EQ (p->getCurrentValueAsText(), text) << id;
}

template <typename Sample>
Mismatch playRoad (const Road& road, double mainAmplitude)
{
    auto plugin = createInstance();
    if (plugin == nullptr)
    {
        ADD_FAILURE() << "cannot load " << bundlePath;
        return {};
    }

    plugin->enableAllBuses();
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 4) << "a stereo main input and a stereo sidechain";
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    // Equal source and target ranges: the gain law leaves the main input as it is.
    for (const auto& [source, target] : { std::pair { "sourceMinLUFS", "targetMinLUFS" }, std::pair { "sourceMaxLUFS", "targetMaxLUFS" } })
        if (auto* t = parameter (*plugin, target))
            setText (*plugin, source, t->getCurrentValueAsText());

    setText (*plugin, "sidechain", road.sidechain ? "On" : "Off");
    setText (*plugin, "detectorEQMonitorMode", monitorModeText (road.monitorMode));
    setText (*plugin, "detectorEQMidBandEnabled", "On");
    for (const auto& [id, value] : { std::pair { "detectorEQMidBandFreq", bandFreqHz }, std::pair { "detectorEQMidBandGain", bandGainDb },
                                     std::pair { "detectorEQMix", mixPercent } })
        if (auto* p = parameter (*plugin, id))
        {
            p->setValueNotifyingHost (p->getValueForText (juce::String (value)));
            EXPECT_NEAR (p->getCurrentValueAsText().getFloatValue(), value, 0.01f * value) << id << " " << p->getCurrentValueAsText();
        }

    plugin->setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                   : juce::AudioProcessor::singlePrecision);
    plugin->prepareToPlay (rate, blockSize);

    juce::AudioBuffer<Sample> buffer (4, blockSize);
    juce::MidiBuffer midi;
    const auto length = static_cast<std::int64_t> (seconds * rate);
    std::vector<std::vector<double>> output (2, std::vector<double> (static_cast<std::size_t> (length)));

    for (std::int64_t start = 0, block = 0; start < length; start += blockSize, ++block)
    {
        fillBlock (buffer, start, mainAmplitude);

        if (road.bypassed)
            plugin->processBlockBypassed (buffer, midi);
        else
            plugin->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize && start + i < length; ++i)
                output[static_cast<std::size_t> (c)][static_cast<std::size_t> (start + i)] = static_cast<double> (buffer.getSample (c, i));

        // The host's message thread runs beside its audio, as a host's does.
        if (block % 32 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // The settings reach the plug-in with the first block; its latency is the one in force since.
    const auto latency = latencyOf (*plugin);
    EXPECT_GE (latency, 0);
    plugin->releaseResources();
    return compare (road, mainAmplitude, output, latency);
}
} // namespace

TEST (HostOutputRoads, EachRoadPlaysItsSignalAtItsLevelWhateverTheMainInputsLevel)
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

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zyv_hostoutput <path to ZYV Kavrel.vst3> [gtest options]\n");
        return 2;
    }

    bundlePath = juce::String (argv[1]);

    return runTestsInOwnHome ("hostoutput");
}
