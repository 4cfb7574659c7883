// Loads the built VST3 bundle the way a host does: through the module's factory
// and through JUCE's VST3 hosting.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
juce::String bundlePath;

juce::File moduleFile()
{
    return juce::File (bundlePath).getChildFile ("Contents/x86_64-linux/ZYV Kavrel.so");
}

using ModuleEntryFn = bool (*) (void*);
using ModuleExitFn = bool (*)();
using GetFactoryFn = Steinberg::IPluginFactory* (*)();

// Closes the module in reverse order of opening, whatever the test asserted.
struct OpenModule
{
    void* handle = nullptr;
    ModuleExitFn exitFn = nullptr;

    ~OpenModule()
    {
        if (exitFn != nullptr)
            exitFn();
        if (handle != nullptr)
            dlclose (handle);
    }
};

std::array<unsigned char, 16> classId (std::array<unsigned char, 4> middle)
{
    return { 0xAB, 0xCD, 0xEF, 0x01, middle[0], middle[1], middle[2], middle[3],
             'Z', 'Y', 'V', 'X', 'z', 'y', 'v', 'C' };
}
} // namespace

TEST (HostLoad, ModuleExportsFactoryWithBothClasses)
{
    ASSERT_TRUE (moduleFile().existsAsFile()) << moduleFile().getFullPathName();

    OpenModule module;
    module.handle = dlopen (moduleFile().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module.handle, nullptr) << dlerror();

    auto entry = reinterpret_cast<ModuleEntryFn> (dlsym (module.handle, "ModuleEntry"));
    auto exitFn = reinterpret_cast<ModuleExitFn> (dlsym (module.handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryFn> (dlsym (module.handle, "GetPluginFactory"));
    ASSERT_NE (entry, nullptr);
    ASSERT_NE (exitFn, nullptr);
    ASSERT_NE (getFactory, nullptr);
    ASSERT_TRUE (entry (module.handle));
    module.exitFn = exitFn;

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "ZYV Software");
    EXPECT_NE (info.flags & Steinberg::PFactoryInfo::kUnicode, 0);

    ASSERT_EQ (factory->countClasses(), 2);

    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)), Steinberg::kResultOk);
    ASSERT_NE (factory2, nullptr);

    const struct
    {
        const char* category;
        std::array<unsigned char, 16> cid;
    } expected[] = {
        { "Audio Module Class", classId ({ 0x91, 0x82, 0xFA, 0xEB }) },
        { "Component Controller Class", classId ({ 0x12, 0x34, 0xAB, 0xCD }) },
    };

    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo2 c;
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);
        SCOPED_TRACE (c.category);

        const auto& want = expected[i];
        EXPECT_STREQ (c.category, want.category);
        EXPECT_EQ (std::memcmp (c.cid, want.cid.data(), 16), 0);
        EXPECT_STREQ (c.name, "ZYV Kavrel");
        EXPECT_STREQ (c.vendor, "ZYV Software");
        EXPECT_STREQ (c.version, "6.0.3");
        EXPECT_STREQ (c.sdkVersion, "VST 3.8.0");
        EXPECT_EQ (c.cardinality, Steinberg::PClassInfo::kManyInstances);
        if (i == 0)
        {
            EXPECT_STREQ (c.subCategories, "Fx|Dynamics|Mastering");
        }
    }

    factory2->release();
    factory->release();
}

namespace
{
std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    if (types.size() != 1)
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

template <typename Sample>
Sample testSignal (int channel, int64_t position, double sampleRate)
{
    // A different tone per channel, so that a swapped or mixed channel shows.
    const double frequency = 997.0 + 101.0 * channel;
    return static_cast<Sample> (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * static_cast<double> (position) / sampleRate));
}

// Feeds a known signal through the plug-in and expects the main output to equal the main input exactly.
template <typename Sample>
void runBlocks (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    SCOPED_TRACE (testing::Message() << (std::is_same_v<Sample, double> ? "double" : "float")
                                     << " rate " << sampleRate << " block " << blockSize);

    plugin.setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                  : juce::AudioProcessor::singlePrecision);
    plugin.prepareToPlay (sampleRate, blockSize);

    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int mainChannels = plugin.getMainBusNumOutputChannels();
    ASSERT_EQ (plugin.getMainBusNumInputChannels(), mainChannels);

    juce::AudioBuffer<Sample> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const int numBlocks = juce::jmax (4, static_cast<int> (sampleRate / 10) / blockSize);
    int64_t position = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, testSignal<Sample> (ch, position + i, sampleRate));

        plugin.processBlock (buffer, midi);

        for (int ch = 0; ch < mainChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), testSignal<Sample> (ch, position + i, sampleRate))
                    << "block " << b << " channel " << ch << " sample " << i;

        position += blockSize;
    }

    plugin.releaseResources();
}
} // namespace

TEST (HostLoad, JuceHostSeesIdentityAndBuses)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "ZYV Kavrel");
    EXPECT_EQ (types[0]->manufacturerName, "ZYV Software");
    EXPECT_EQ (types[0]->version, "6.0.3");
    EXPECT_FALSE (types[0]->isInstrument);

    auto plugin = createInstance (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // Main input, sidechain input, main output.
    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_TRUE (plugin->supportsDoublePrecisionProcessing());
}

TEST (HostLoad, PassesAudioUnchangedAtEveryRateAndBlockSize)
{
    auto plugin = createInstance (44100.0, 512);
    ASSERT_NE (plugin, nullptr);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 1, 7, 64, 512, 4096 })
        {
            runBlocks<float> (*plugin, rate, blockSize);
            runBlocks<double> (*plugin, rate, blockSize);
        }
}

TEST (HostLoad, RefusesMonoInputWithStereoOutput)
{
    auto plugin = createInstance (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    auto layout = plugin->getBusesLayout();
    layout.getChannelSet (true, 0) = juce::AudioChannelSet::mono();
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout));

    layout.getChannelSet (true, 0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout));
}

TEST (HostLoad, HostSeesTheLatencyOfEachPreparation)
{
    auto plugin = createInstance (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // The default block size and look-ahead budget are times: the latency follows the rate.
    auto latencyAt = [&plugin] (double rate)
    {
        plugin->prepareToPlay (rate, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        const auto latency = plugin->getLatencySamples();
        plugin->releaseResources();
        return latency;
    };

    const auto at48 = latencyAt (48000.0);
    const auto at96 = latencyAt (96000.0);
    EXPECT_GT (at48, 0);
    EXPECT_EQ (at96, 2 * at48);
    EXPECT_EQ (latencyAt (48000.0), at48);
}

namespace
{
struct HostParameterCase
{
    int hostIndex;
    const char* id;
    const char* name;
    const char* textAtStart;
    const char* textAtMiddle; // shows the skew
    const char* textAtEnd;
    float defaultValue;       // normalised, or -1 to leave unchecked
};

// Positions, names, ranges, skews and defaults as the host sees them.
const HostParameterCase hostParameterCases[] = {
    { 62,  "blockSize",           "Blocksize (samples)", "32",     "1040",   "2048",   -1.0f },
    { 77,  "releaseMs",           "Release (ms)",        "0.00",   "400.00", "3000.00", -1.0f },
    { 118, "gainReduction",       "Gain reduction",      "-35.00", "0.00",   "35.00",  0.5f },
    { 124, "inputGainV2",         "Input gain",          "-24.00", "0.00",   "24.00",  -1.0f },
    { 141, "gainChangeWrite",     "Gain change write",   "-35.00", "0.00",   "35.00",  0.5f },
    { 182, "gainChangeWriteMode", "Gain Change Write Mode", "0",   "1",      "2",      -1.0f },
};

// The VST3 client turns a parameter id into a 31-bit hash.
juce::String vst3Id (const char* id)
{
    return juce::String (static_cast<juce::uint32> (juce::String (id).hashCode()) & 0x7fffffffu);
}

} // namespace

TEST (HostLoad, ExposesTheHostParametersInTheirOrder)
{
    auto plugin = createInstance (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // The processor's 183, then the bypass switch that the VST3 client adds of its own.
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 184);
    EXPECT_EQ (parameters[183]->getName (64), "Bypass");

    for (const auto& c : hostParameterCases)
    {
        SCOPED_TRACE (c.id);
        auto* p = parameters[c.hostIndex];
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), vst3Id (c.id));
        EXPECT_EQ (p->getName (64), c.name);
        EXPECT_EQ (p->getText (0.0f, 32), c.textAtStart);
        EXPECT_EQ (p->getText (0.5f, 32), c.textAtMiddle);
        EXPECT_EQ (p->getText (1.0f, 32), c.textAtEnd);
        if (c.defaultValue >= 0.0f)
        {
            EXPECT_FLOAT_EQ (p->getDefaultValue(), c.defaultValue);
        }
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: zyv_hostload <path to ZYV Kavrel.vst3> [gtest options]\n");
        return 2;
    }

    bundlePath = juce::String (argv[1]);

    // The plug-in keeps per-user settings under $HOME: give it a home of its own.
    char homeTemplate[] = "/tmp/zyv-hostload-home-XXXXXX";
    const char* home = mkdtemp (homeTemplate);
    if (home == nullptr || setenv ("HOME", home, 1) != 0)
    {
        std::fprintf (stderr, "cannot make a temporary home folder\n");
        return 2;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
