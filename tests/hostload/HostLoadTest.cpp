// Loads the built VST3 bundle the way a host does: through the module's factory
// and through JUCE's VST3 hosting.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "../support/BundleTestHome.h"
#include "../support/AllocationCounter.h"
#include "../support/ThreadWakes.h"
#include "../support/Vst3HostObjects.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
juce::String bundlePath;

juce::File moduleFile()
{
    return juce::File (bundlePath).getChildFile ("Contents/x86_64-linux/ZYV Kavrel.so");
}

using testsupport::GetFactoryFn;
using testsupport::ModuleEntryFn;
using testsupport::ModuleExitFn;

using testsupport::OpenModule;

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

// Sets a host parameter by its plug-in id (the VST3 client hashes ids to 31 bits); false when absent.
bool setHostParameter (juce::AudioPluginInstance& plugin, const char* id, float normalised)
{
    const auto wanted = juce::String (static_cast<juce::uint32> (juce::String (id).hashCode()) & 0x7fffffffu);

    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == wanted)
        {
            p->setValueNotifyingHost (normalised);
            return true;
        }

    return false;
}

// The plug-in reports a latency change from its own message thread, so the host learns of
// it after a delay that grows with the machine's load: wait until the host's value is the
// processor's own.
int waitForHostLatency (juce::AudioPluginInstance& plugin)
{
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;

    plugin.getExtensions (visitor);
    auto* component = visitor.component;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;

    if (component == nullptr
        || component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) != Steinberg::kResultOk
        || processor == nullptr)
        return -1;

    const auto wanted = static_cast<int> (processor->getLatencySamples());
    processor->release();

    for (int waited = 0; plugin.getLatencySamples() != wanted && waited < 10000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_EQ (plugin.getLatencySamples(), wanted);
    return plugin.getLatencySamples();
}

// Feeds a known signal through the plug-in and expects the main output to equal the main input,
// delayed by the reported latency, exactly: equal source and target ranges make the curve transparent.
template <typename Sample>
void runBlocks (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    SCOPED_TRACE (testing::Message() << (std::is_same_v<Sample, double> ? "double" : "float")
                                     << " rate " << sampleRate << " block " << blockSize);

    plugin.setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                  : juce::AudioProcessor::singlePrecision);
    plugin.prepareToPlay (sampleRate, blockSize);

    // Source -40..-20 onto target -40..-20 (both ranges -70..0 dB).
    ASSERT_TRUE (setHostParameter (plugin, "sourceMinLUFS", 30.0f / 70.0f));
    ASSERT_TRUE (setHostParameter (plugin, "sourceMaxLUFS", 50.0f / 70.0f));
    ASSERT_TRUE (setHostParameter (plugin, "targetMinLUFS", 30.0f / 70.0f));
    ASSERT_TRUE (setHostParameter (plugin, "targetMaxLUFS", 50.0f / 70.0f));
    // A failed assertion must not leave the plug-in active: the next preparation at the same
    // rate and block size would then be skipped by the host and start from this run's state.
    const auto release = juce::ScopeGuard { [&plugin] { plugin.releaseResources(); } };

    const auto latency = waitForHostLatency (plugin);
    ASSERT_GT (latency, 0);

    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int mainChannels = plugin.getMainBusNumOutputChannels();
    ASSERT_EQ (plugin.getMainBusNumInputChannels(), mainChannels);

    juce::AudioBuffer<Sample> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const int numBlocks = juce::jmax (4, static_cast<int> (sampleRate / 10 + 2 * latency) / blockSize);
    int64_t position = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, testSignal<Sample> (ch, position + i, sampleRate));

        plugin.processBlock (buffer, midi);

        // The delay line may still hold the previous run's tail for the first latency samples.
        for (int ch = 0; ch < mainChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (position + i >= 2 * latency)
                {
                    ASSERT_EQ (buffer.getSample (ch, i), testSignal<Sample> (ch, position + i - latency, sampleRate))
                        << "block " << b << " channel " << ch << " sample " << i;
                }

        position += blockSize;
    }
}

/** Whether the calling thread is inside the plug-in's process call: a handler call made meanwhile
    on another thread is not from inside process. */
thread_local bool processingHere = false;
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

namespace
{
/** The gain in dB from the main input to the main output over the last second of three, with
    the ranges set so that the leveler moves (source -70..0 onto target -40..-30): a steady tone
    on the main input, the same tone at sidechainGain on the sidechain input. */
double settledGainDb (bool sidechain, double sidechainGain)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    auto plugin = createInstance (rate, blockSize);
    EXPECT_NE (plugin, nullptr);
    if (plugin == nullptr)
        return 0.0;

    plugin->prepareToPlay (rate, blockSize);
    const auto release = juce::ScopeGuard { [&plugin] { plugin->releaseResources(); } };
    EXPECT_TRUE (setHostParameter (*plugin, "sidechain", sidechain ? 1.0f : 0.0f));
    EXPECT_TRUE (setHostParameter (*plugin, "sourceMinLUFS", 0.0f));
    EXPECT_TRUE (setHostParameter (*plugin, "sourceMaxLUFS", 1.0f));
    EXPECT_TRUE (setHostParameter (*plugin, "targetMinLUFS", 30.0f / 70.0f));
    EXPECT_TRUE (setHostParameter (*plugin, "targetMaxLUFS", 40.0f / 70.0f));

    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    const int mainChannels = plugin->getMainBusNumInputChannels();
    EXPECT_GT (channels, mainChannels); // the sidechain bus has channels of its own

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const int numBlocks = static_cast<int> (3.0 * rate) / blockSize;
    double in = 0.0, out = 0.0;

    for (int b = 0; b < numBlocks; ++b)
    {
        const int64_t position = static_cast<int64_t> (b) * blockSize;
        double blockIn = 0.0;

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto tone = testSignal<float> (ch % 2, position + i, rate);
                buffer.setSample (ch, i, ch < mainChannels ? tone : static_cast<float> (sidechainGain) * tone);
                if (ch < mainChannels)
                    blockIn += static_cast<double> (tone) * tone;
            }

        plugin->processBlock (buffer, midi);

        if (b >= numBlocks * 2 / 3)
        {
            in += blockIn;
            for (int ch = 0; ch < mainChannels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    out += static_cast<double> (buffer.getSample (ch, i)) * buffer.getSample (ch, i);
        }
    }

    return 10.0 * std::log10 (out / in);
}
} // namespace

TEST (HostLoad, TheSidechainDetectorDecidesTheGain)
{
    // The main input alone sets the gain: what the sidechain carries changes nothing.
    const auto ownDetector = settledGainDb (false, 1.0);
    EXPECT_LT (ownDetector, -3.0); // the leveler pulls the tone down
    EXPECT_NEAR (settledGainDb (false, 0.01), ownDetector, 0.01);

    // With the sidechain on, the same main input is levelled by what the sidechain carries.
    const auto loudKey = settledGainDb (true, 1.0);
    const auto quietKey = settledGainDb (true, 0.01);
    EXPECT_NEAR (loudKey, ownDetector, 0.5);
    EXPECT_GT (std::abs (quietKey - loudKey), 6.0) << "loud key " << loudKey << " dB, quiet key " << quietKey << " dB";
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

TEST (HostLoad, JuceHostGetsOnlyBusLayoutsThatProcess)
{
    auto plugin = createInstance (48000.0, 256);
    ASSERT_NE (plugin, nullptr);

    // The framework's hosting spells wide discrete buses with speaker bits that collide (40 and
    // more channels): a plug-in that took them crashed on the first block.
    for (int n : { 2, 8, 32, 33, 39, 40, 48, 64, 65 })
    {
        SCOPED_TRACE (testing::Message() << n << " discrete channels");
        auto layout = plugin->getBusesLayout();
        layout.getChannelSet (true, 0) = juce::AudioChannelSet::discreteChannels (n);
        layout.getChannelSet (false, 0) = juce::AudioChannelSet::discreteChannels (n);

        if (plugin->setBusesLayout (layout))
        {
            EXPECT_LE (plugin->getMainBusNumOutputChannels(), 32);
        }

        plugin->prepareToPlay (48000.0, 256);
        const auto release = juce::ScopeGuard { [&plugin] { plugin->releaseResources(); } };
        juce::AudioBuffer<float> buffer (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;

        for (int b = 0; b < 3; ++b)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, testSignal<float> (ch, b * 256 + i, 48000.0));
            plugin->processBlock (buffer, midi);
        }

        for (int ch = 0; ch < plugin->getMainBusNumOutputChannels(); ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "channel " << ch;
    }
}

TEST (HostLoad, HostSeesTheLatencyOfEachPreparation)
{
    auto plugin = createInstance (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // The default block size and look-ahead budget are times: the latency follows the rate.
    auto latencyAt = [&plugin] (double rate)
    {
        plugin->prepareToPlay (rate, 512);
        const auto latency = waitForHostLatency (*plugin);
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
    { 182, "gainChangeWriteMode", "Gain Change Write Mode", "Gain Write: Disabled", "Gain Write: Native", "Gain Write: Compatibility", -1.0f },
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

    // The processor's 183, then the program choice (one per factory and user preset) that the
    // VST3 client adds of its own. The host's bypass switch is the product's own "Bypass": one
    // parameter of that name, and it carries the bypass flag.
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 184);
    EXPECT_EQ (parameters[183]->getName (64), "Program");
    EXPECT_EQ (parameters[183]->getNumSteps(), plugin->getNumPrograms());
    ASSERT_NE (plugin->getBypassParameter(), nullptr);
    EXPECT_EQ (plugin->getBypassParameter(), parameters[177]);
    EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[177])->getParameterID(), vst3Id ("bypass"));
    EXPECT_EQ (std::count_if (parameters.begin(), parameters.end(), [] (auto* p) { return p->getName (64) == "Bypass"; }), 1);
    EXPECT_EQ (plugin->getProgramName (35), "Broadcast - ATSC A/85 Short Form");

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

namespace
{
// Runs work on another thread, as a validator's own thread would, while this thread keeps the
// message loop going: the instance's teardown waits for it.
template <typename Work>
void runOnAnotherThreadWhileTheLoopRuns (Work&& work)
{
    std::atomic<bool> done { false };
    std::thread other ([&work, &done] { work(); done = true; });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    other.join();
}

// What a host's parameter fuzzing does: set each parameter to random values and read them back
// as value and text.
void fuzzParametersFromAnotherThread (juce::AudioPluginInstance& plugin, juce::int64 seed, int settleMs = 200)
{
    runOnAnotherThreadWhileTheLoopRuns ([&plugin, seed]
    {
        juce::Random random (seed);

        for (auto* p : plugin.getParameters())
        {
            if (! p->isAutomatable() || p == plugin.getBypassParameter())
                continue;

            for (int i = 0; i < 5; ++i)
            {
                const auto value = random.nextFloat();
                p->setValue (value);
                [[maybe_unused]] const auto readBack = p->getValue();
                const auto current = p->getCurrentValueAsText();
                const auto text = p->getText (value, 1024);
                [[maybe_unused]] const auto parsed = p->getValueForText (text);
                [[maybe_unused]] const auto label = p->getLabel();
            }
        }
    });

    juce::MessageManager::getInstance()->runDispatchLoopUntil (settleMs);
}
} // namespace

TEST (HostLoad, SurvivesParameterFuzzingFromAnotherThread)
{
    const auto rounds = juce::jmax (1, std::atoi (std::getenv ("ZYV_FUZZ_ROUNDS") != nullptr ? std::getenv ("ZYV_FUZZ_ROUNDS") : "3"));

    for (int round = 0; round < rounds; ++round)
    {
        // A host deletes the instance right after the fuzzing, as a validator does: whatever
        // the plug-in still tells the host must not reach a host that has let it go.
        auto plugin = createInstance (44100.0, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (44100.0, 512);

        const auto seed = juce::Random::getSystemRandom().nextInt64();
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        fuzzParametersFromAnotherThread (*plugin, seed);

        // Still a working plug-in: a block comes out finite.
        juce::AudioBuffer<float> buffer (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, testSignal<float> (ch, i, 44100.0));
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < plugin->getMainBusNumOutputChannels(); ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "channel " << ch << " sample " << i;

        fuzzParametersFromAnotherThread (*plugin, seed + 1, 0);
        runOnAnotherThreadWhileTheLoopRuns ([&plugin] { plugin.reset(); });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
}

//==============================================================================
// A raw VST3 host: the framework's hosting never shows a host the plug-in's
// output parameter changes, so this one drives IComponent and IAudioProcessor
// itself and hands process() parameter-change lists of its own.
namespace
{
using Steinberg::int32;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::kResultOk;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

using testsupport::ComRef;
using testsupport::HostObject;
using testsupport::TestHostApplication;

/** Records what the plug-in asks of its host; the plug-in may call from its own message thread. */
class TestComponentHandler final : public HostObject<Steinberg::Vst::IComponentHandler>
{
public:
    TestComponentHandler() : HostObject (Steinberg::Vst::IComponentHandler_iid) {}

    tresult PLUGIN_API beginEdit (ParamID id) override
    {
        noteThread ("beginEdit");
        const std::lock_guard<std::mutex> lock (editLock);
        ++gestures[id].begins;
        return kResultOk;
    }

    tresult PLUGIN_API performEdit (ParamID id, ParamValue value) override
    {
        noteThread ("performEdit");
        ++edits;
        const std::lock_guard<std::mutex> lock (editLock);
        edited[id] = value;
        ++gestures[id].edits;
        return kResultOk;
    }

    tresult PLUGIN_API endEdit (ParamID id) override
    {
        noteThread ("endEdit");
        const std::lock_guard<std::mutex> lock (editLock);
        ++gestures[id].ends;
        return kResultOk;
    }

    /** The gestures and edits of one parameter so far. */
    struct Gesture
    {
        int begins = 0, edits = 0, ends = 0;
    };

    Gesture gestureOf (ParamID id)
    {
        const std::lock_guard<std::mutex> lock (editLock);
        return gestures[id];
    }

    /** The values the plug-in told through performEdit since the last call, last one per id. */
    std::map<ParamID, ParamValue> takeEdits()
    {
        const std::lock_guard<std::mutex> lock (editLock);
        return std::exchange (edited, {});
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        noteThread ("restartComponent");
        restarts.fetch_add (1);

        if (onRestart != nullptr)
            onRestart (flags);

        // A host answers a restart from another thread later, when the instance may be gone.
        // The framework's client reports latency from its own thread; the re-read of the
        // parameters is the plug-in's own request and must come on the host's thread.
        if (std::this_thread::get_id() != hostThread && (flags & (Steinberg::Vst::kParamTitlesChanged | Steinberg::Vst::kParamValuesChanged)) != 0)
            offThreadRestarts.fetch_add (1);

        restartFlags.fetch_or (flags);
        return kResultOk;
    }

    /** Counts a call from a thread other than those this host calls the plug-in on (the one that
        made it, and each that called process), and keeps the first such call's name. */
    void noteThread (const char* call)
    {
        if (std::this_thread::get_id() == hostThread)
            return;

        {
            const std::lock_guard<std::mutex> lock (threadLock);
            if (audioThreads.count (std::this_thread::get_id()) != 0)
                return;
        }

        if (strangerCalls.fetch_add (1) == 0)
            firstStrangerCall = call;
    }

    /** The calling thread is one this host calls process on. */
    void noteAudioThread()
    {
        const std::lock_guard<std::mutex> lock (threadLock);
        audioThreads.insert (std::this_thread::get_id());
    }

    std::mutex threadLock;
    std::set<std::thread::id> audioThreads;

    const std::thread::id hostThread = std::this_thread::get_id();
    std::atomic<int> strangerCalls { 0 };
    std::atomic<const char*> firstStrangerCall { "" };
    /** What the host does inside restartComponent (set before the plug-in may call it). */
    std::function<void (int32)> onRestart;
    std::atomic<int> restarts { 0 };
    std::mutex editLock;
    std::map<ParamID, ParamValue> edited;
    std::map<ParamID, Gesture> gestures;
    std::atomic<int> offThreadRestarts { 0 };
    std::atomic<int32> restartFlags { 0 };
    std::atomic<int> edits { 0 };
};

/** A growable byte stream, as hosts hand to getState and setState. */
class TestStream final : public HostObject<Steinberg::IBStream>
{
public:
    TestStream() : HostObject (Steinberg::IBStream_iid) {}
    explicit TestStream (const juce::MemoryBlock& block) : TestStream()
    {
        bytes.assign (static_cast<const char*> (block.getData()), static_cast<const char*> (block.getData()) + block.getSize());
    }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = static_cast<size_t> (juce::jlimit<int64_t> (0, static_cast<int64_t> (bytes.size()) - position, numBytes));
        std::memcpy (buffer, bytes.data() + position, n);
        position += static_cast<int64_t> (n);
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32> (n);
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        const auto end = static_cast<size_t> (position) + static_cast<size_t> (numBytes);
        if (bytes.size() < end)
            bytes.resize (end);
        std::memcpy (bytes.data() + position, buffer, static_cast<size_t> (numBytes));
        position = static_cast<int64_t> (end);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (Steinberg::int64 pos, int32 mode, Steinberg::int64* result) override
    {
        const auto base = mode == Steinberg::IBStream::kIBSeekSet ? 0 : (mode == Steinberg::IBStream::kIBSeekCur ? position : static_cast<int64_t> (bytes.size()));
        if (base + pos < 0)
            return Steinberg::kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    juce::MemoryBlock toBlock() const { return juce::MemoryBlock (bytes.data(), bytes.size()); }

private:
    std::vector<char> bytes;
    int64_t position = 0;
};

class TestParamValueQueue final : public HostObject<Steinberg::Vst::IParamValueQueue>
{
public:
    struct Point
    {
        int32 offset;
        ParamValue value;
    };

    explicit TestParamValueQueue (ParamID parameterId) : HostObject (Steinberg::Vst::IParamValueQueue_iid), id (parameterId)
    {
        points.reserve (64);
    }

    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return Steinberg::kResultFalse;

        sampleOffset = points[static_cast<size_t> (index)].offset;
        value = points[static_cast<size_t> (index)].value;
        return kResultOk;
    }

    // Points stay ordered by offset; a second point at the same offset replaces the first.
    tresult PLUGIN_API addPoint (int32 sampleOffset, ParamValue value, int32& index) override
    {
        auto it = points.begin();
        while (it != points.end() && it->offset < sampleOffset)
            ++it;

        if (it != points.end() && it->offset == sampleOffset)
            it->value = value;
        else
            it = points.insert (it, { sampleOffset, value });

        index = static_cast<int32> (it - points.begin());
        return kResultOk;
    }

    const ParamID id;
    std::vector<Point> points;
};

class TestParameterChanges final : public HostObject<Steinberg::Vst::IParameterChanges>
{
public:
    TestParameterChanges() : HostObject (Steinberg::Vst::IParameterChanges_iid) { queues.reserve (256); }
    ~TestParameterChanges() override { clear(); }

    void clear()
    {
        if (reuseQueues)
        {
            // A real-time host's way: the queues stay, emptied, so that a block allocates nothing.
            for (auto* queue : queues)
                queue->points.clear();
            return;
        }

        for (auto* queue : queues)
            queue->release();
        queues.clear();
    }

    bool reuseQueues = false;

    /** The points written for one parameter. */
    std::vector<TestParamValueQueue::Point> pointsFor (ParamID id) const
    {
        for (auto* queue : queues)
            if (queue->id == id)
                return queue->points;
        return {};
    }

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<size_t> (index)] : nullptr;
    }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == id)
            {
                index = static_cast<int32> (i);
                return queues[i];
            }

        queues.push_back (new TestParamValueQueue (id));
        index = static_cast<int32> (queues.size() - 1);
        return queues.back();
    }

private:
    std::vector<TestParamValueQueue*> queues;
};

// The VST3 client turns a parameter id into a 31-bit hash.
ParamID rawParamId (const char* id)
{
    return static_cast<ParamID> (juce::String (id).hashCode()) & 0x7fffffffu;
}

/** One plug-in instance set up, connected, activated and processing, as a host does it; undone in reverse. */
struct RawPlugin
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int32 blockSize = 512;

    OpenModule module;
    ComRef<Steinberg::IPluginFactory> factory;
    ComRef<TestHostApplication> host { new TestHostApplication (u"ZYV host-load test") };
    ComRef<TestComponentHandler> handler { new TestComponentHandler() };
    ComRef<Steinberg::Vst::IComponent> component;
    ComRef<Steinberg::Vst::IAudioProcessor> processor;
    ComRef<Steinberg::Vst::IEditController> controller;
    ComRef<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool componentInitialised = false, controllerInitialised = false, connected = false, active = false, processing = false;

    std::vector<std::vector<float>> channels;
    std::vector<std::vector<float*>> channelPointers;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputBuses, outputBuses;
    int64_t position = 0;
    int64_t signalIndex = -1; // the input's sample index when it is not the position (a pre-roll), else -1
    int32 processMode = Steinberg::Vst::kRealtime;
    bool swell = false; // the tone's level rises and falls every two seconds, so that gains move
    bool noise = false; // white noise instead of the tone, so that a delay shows in every block
    bool sendContext = true; // false: a host that hands no process context (no positions at all)
    int32 maxSamplesPerBlock = blockSize; // the setup's maximum and the buffers' length
    bool handlerFromLoaderThread = false; // the host hands over its handler on a thread of its own
    // false: as a host feeds a bus nothing is connected to (Ardour): every channel of the buses past
    // the main one reads one shared silent buffer, which the plug-in must leave silent
    bool feedSidechain = true;
    std::vector<float> sharedSilence;

    ~RawPlugin()
    {
        if (processing)
            processor->setProcessing (false);
        if (active)
            component->setActive (false);
        if (connected)
        {
            componentPoint->disconnect (controllerPoint.get());
            controllerPoint->disconnect (componentPoint.get());
        }
        componentPoint.reset();
        controllerPoint.reset();
        if (controllerInitialised)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
        }
        if (componentInitialised)
            component->terminate();
        processor.reset();
        controller.reset();
        component.reset();
        factory.reset();
    }

    void load()
    {
        module.handle = dlopen (moduleFile().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module.handle, nullptr) << dlerror();

        auto entry = reinterpret_cast<ModuleEntryFn> (dlsym (module.handle, "ModuleEntry"));
        auto exitFn = reinterpret_cast<ModuleExitFn> (dlsym (module.handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<GetFactoryFn> (dlsym (module.handle, "GetPluginFactory"));
        ASSERT_TRUE (entry != nullptr && exitFn != nullptr && getFactory != nullptr);
        ASSERT_TRUE (entry (module.handle));
        module.exitFn = exitFn;

        factory.ptr = getFactory();
        ASSERT_NE (factory.get(), nullptr);

        const auto componentId = classId ({ 0x91, 0x82, 0xFA, 0xEB });
        ASSERT_EQ (factory->createInstance (reinterpret_cast<Steinberg::FIDString> (componentId.data()),
                                            Steinberg::Vst::IComponent_iid, component.put()), kResultOk);
        ASSERT_EQ (component->initialize (host.get()), kResultOk);
        componentInitialised = true;
        ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, processor.put()), kResultOk);

        Steinberg::TUID controllerId;
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        ASSERT_EQ (factory->createInstance (controllerId, Steinberg::Vst::IEditController_iid, controller.put()), kResultOk);
        ASSERT_EQ (controller->initialize (host.get()), kResultOk);
        controllerInitialised = true;
        // Before connecting, as hosts do: the plug-in learns of the handler as it connects.
        if (handlerFromLoaderThread)
        {
            tresult handed = Steinberg::kResultFalse;
            std::thread loader ([&] { handed = controller->setComponentHandler (handler.get()); });
            loader.join();
            ASSERT_EQ (handed, kResultOk);
        }
        else
        {
            ASSERT_EQ (controller->setComponentHandler (handler.get()), kResultOk);
        }

        ASSERT_EQ (component->queryInterface (Steinberg::Vst::IConnectionPoint_iid, componentPoint.put()), kResultOk);
        ASSERT_EQ (controller->queryInterface (Steinberg::Vst::IConnectionPoint_iid, controllerPoint.put()), kResultOk);
        ASSERT_EQ (componentPoint->connect (controllerPoint.get()), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint.get()), kResultOk);
        connected = true;
    }

    /** load() then start(); false once either has failed an assertion. */
    bool loadAndStart()
    {
        load();
        if (testing::Test::HasFatalFailure())
            return false;
        start();
        return ! testing::Test::HasFatalFailure();
    }

    void start()
    {
        using namespace Steinberg::Vst;

        ASSERT_EQ (processor->canProcessSampleSize (kSample32), kResultOk);

        // Every bus gets buffers; the main buses are switched on as a host does.
        for (const auto direction : { kInput, kOutput })
        {
            auto& buses = direction == kInput ? inputBuses : outputBuses;

            for (int32 b = 0; b < component->getBusCount (kAudio, direction); ++b)
            {
                BusInfo info;
                ASSERT_EQ (component->getBusInfo (kAudio, direction, b, info), kResultOk);

                if (b == 0)
                {
                    ASSERT_EQ (component->activateBus (kAudio, direction, 0, true), kResultOk);
                }

                channelPointers.emplace_back();
                for (int32 ch = 0; ch < info.channelCount; ++ch)
                {
                    channels.emplace_back (static_cast<size_t> (maxSamplesPerBlock), 0.0f);
                    channelPointers.back().push_back (channels.back().data());
                }

                AudioBusBuffers bus;
                bus.numChannels = info.channelCount;
                bus.silenceFlags = 0;
                bus.channelBuffers32 = channelPointers.back().data();
                buses.push_back (bus);
            }
        }

        if (! feedSidechain)
        {
            sharedSilence.assign (static_cast<size_t> (maxSamplesPerBlock), 0.0f);
            for (size_t b = 1; b < inputBuses.size(); ++b)
                for (int32 ch = 0; ch < inputBuses[b].numChannels; ++ch)
                    inputBuses[b].channelBuffers32[ch] = sharedSilence.data();
        }

        ProcessSetup setup { processMode, kSample32, maxSamplesPerBlock, sampleRate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        active = true;
        ASSERT_EQ (processor->setProcessing (true), kResultOk);
        processing = true;
    }

    /** Processes one block of a tone; output changes are collected in changesOut.
        The plug-in runs its own message thread, so to it this thread is an audio thread. */
    void processBlock (bool playing, Steinberg::Vst::IParameterChanges* changesIn, TestParameterChanges& changesOut,
                       int32 numSamples = blockSize, bool advance = true)
    {
        using namespace Steinberg::Vst;

        for (size_t b = 0; b < (feedSidechain ? inputBuses.size() : std::min<size_t> (1, inputBuses.size())); ++b)
            for (int32 ch = 0; ch < inputBuses[b].numChannels; ++ch)
                for (int32 i = 0; i < numSamples; ++i)
                    inputBuses[b].channelBuffers32[ch][i] = inputAt (ch, (signalIndex >= 0 ? signalIndex : position) + i);

        ProcessContext context {};
        context.state = playing ? ProcessContext::kPlaying : 0;
        context.sampleRate = sampleRate;
        context.projectTimeSamples = position;

        ProcessData data;
        data.processMode = processMode;
        data.symbolicSampleSize = kSample32;
        data.numSamples = numSamples;
        data.numInputs = static_cast<int32> (inputBuses.size());
        data.numOutputs = static_cast<int32> (outputBuses.size());
        data.inputs = inputBuses.data();
        data.outputs = outputBuses.data();
        data.inputParameterChanges = changesIn;
        data.outputParameterChanges = &changesOut;
        data.processContext = sendContext ? &context : nullptr;

        changesOut.clear();
        handler->noteAudioThread();
        ASSERT_EQ (processor->process (data), kResultOk);
        if (advance)
            position += numSamples;
        if (signalIndex >= 0)
            signalIndex += numSamples;
    }

    /** The main input's sample as processBlock makes it, at a signal index. */
    float inputAt (int32 channel, int64_t index) const
    {
        if (noise)
        {
            // A fixed white noise per channel and index.
            auto x = static_cast<uint64_t> (index) * uint64_t { 0x9E3779B97F4A7C15u } + static_cast<uint64_t> (channel) * uint64_t { 0xD1B54A32D192ED03u };
            x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
            x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
            x ^= x >> 31;
            return static_cast<float> (static_cast<double> (x >> 11) / 9007199254740992.0 - 0.5) * 0.5f;
        }

        const auto level = swell ? static_cast<float> (0.1 + 0.9 * std::abs (std::sin (juce::MathConstants<double>::pi * static_cast<double> (index) / (2.0 * sampleRate))))
                                 : 1.0f;
        return level * testSignal<float> (channel, index, sampleRate);
    }

    /** Adds the energy of the last block's main input and main output. */
    void lastBlockEnergy (double& in, double& out) const
    {
        const auto& input = inputBuses.front();
        const auto& output = outputBuses.front();
        for (int32 ch = 0; ch < output.numChannels; ++ch)
            for (int32 i = 0; i < blockSize; ++i)
            {
                in += static_cast<double> (input.channelBuffers32[ch][i]) * input.channelBuffers32[ch][i];
                out += static_cast<double> (output.channelBuffers32[ch][i]) * output.channelBuffers32[ch][i];
            }
    }

    /** The controller's title of a parameter id, empty when it lists none. */
    std::u16string parameterTitle (ParamID id) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info;
            if (controller->getParameterInfo (i, info) == kResultOk && info.id == id)
                return std::u16string (reinterpret_cast<const char16_t*> (info.title));
        }
        return {};
    }
};
} // namespace

TEST (HostLoad, RawHostObjectsCountReferences)
{
    auto* changes = new TestParameterChanges();
    int32 index = -1;
    auto* queue = changes->addParameterData (7, index);
    EXPECT_EQ (index, 0);
    EXPECT_EQ (changes->addParameterData (7, index), queue);
    EXPECT_EQ (changes->getParameterCount(), 1);

    Steinberg::FUnknown* unknown = nullptr;
    ASSERT_EQ (changes->queryInterface (Steinberg::FUnknown_iid, reinterpret_cast<void**> (&unknown)), kResultOk);
    Steinberg::Vst::IParamValueQueue* wrong = nullptr;
    EXPECT_EQ (changes->queryInterface (Steinberg::Vst::IParamValueQueue_iid, reinterpret_cast<void**> (&wrong)), Steinberg::kNoInterface);
    EXPECT_EQ (wrong, nullptr);
    EXPECT_EQ (unknown->release(), 1u);

    // Points stay in offset order; an offset written twice keeps the last value.
    int32 point = -1;
    queue->addPoint (100, 0.25, point);
    queue->addPoint (0, 0.5, point);
    EXPECT_EQ (point, 0);
    queue->addPoint (100, 0.75, point);
    EXPECT_EQ (point, 1);
    int32 offset = -1;
    ParamValue value = -1.0;
    ASSERT_EQ (queue->getPoint (1, offset, value), kResultOk);
    EXPECT_EQ (offset, 100);
    EXPECT_EQ (value, 0.75);
    EXPECT_NE (queue->getPoint (2, offset, value), kResultOk);

    EXPECT_EQ (changes->release(), 0u);
}

TEST (HostLoad, RawHostReadsGainChangesWrittenWhileProcessing)
{
    const auto gainChangeWrite = rawParamId ("gainChangeWrite");
    const auto gainChangeWriteMode = rawParamId ("gainChangeWriteMode");

    // One step of the written value: the dead band over the parameter's 70 dB span.
    constexpr double deadBand = 0.001 / 70.0;

    struct Case
    {
        const char* what;
        ParamValue mode; // normalised "gainChangeWriteMode": 0 disabled, 0.5 native, 1 compatibility
        bool playing;
        bool written;    // the audio thread queues output changes
    };

    const Case cases[] = {
        { "native while playing",        0.5, true,  true },
        { "native while stopped",        0.5, false, false },
        { "disabled",                    0.0, true,  false },
        { "compatibility (timer writes)", 1.0, true,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        RawPlugin plugin;
        plugin.load();
        if (testing::Test::HasFatalFailure())
            return;
        ASSERT_EQ (plugin.parameterTitle (gainChangeWrite), u"Gain change write");
        ASSERT_EQ (plugin.parameterTitle (gainChangeWriteMode), u"Gain Change Write Mode");

        plugin.start();
        if (testing::Test::HasFatalFailure())
            return;

        // The host sets the mode with the first block, as automation would, and ranges under
        // which the leveler moves the gain: source -70..0 onto target -40..-30.
        ComRef<TestParameterChanges> modeChange { new TestParameterChanges() };
        int32 index = 0, point = 0;
        modeChange->addParameterData (gainChangeWriteMode, index)->addPoint (0, c.mode, point);
        modeChange->addParameterData (rawParamId ("sourceMinLUFS"), index)->addPoint (0, 0.0, point);
        modeChange->addParameterData (rawParamId ("sourceMaxLUFS"), index)->addPoint (0, 1.0, point);
        modeChange->addParameterData (rawParamId ("targetMinLUFS"), index)->addPoint (0, 30.0 / 70.0, point);
        modeChange->addParameterData (rawParamId ("targetMaxLUFS"), index)->addPoint (0, 40.0 / 70.0, point);

        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        std::vector<std::vector<TestParamValueQueue::Point>> perBlock;
        double in = 0.0, out = 0.0;

        // Three seconds: the leveler settles in the last one.
        const int blocks = static_cast<int> (3.0 * RawPlugin::sampleRate) / RawPlugin::blockSize;
        for (int block = 0; block < blocks; ++block)
        {
            plugin.processBlock (c.playing, block == 0 ? modeChange.get() : nullptr, *written.get());
            if (testing::Test::HasFatalFailure())
                return;
            perBlock.push_back (written->pointsFor (gainChangeWrite));

            if (block == blocks - 1)
                plugin.lastBlockEnergy (in, out);
        }

        if (! c.written)
        {
            for (const auto& points : perBlock)
                EXPECT_TRUE (points.empty());
            continue;
        }

        // The first playing block writes; every write is one point at offset 0 inside the range,
        // and a later write differs from the one before by at least the dead band.
        ASSERT_EQ (perBlock.front().size(), 1u);
        double last = -1.0;
        int writes = 0;
        for (size_t b = 0; b < perBlock.size(); ++b)
        {
            SCOPED_TRACE (testing::Message() << "block " << b);
            ASSERT_LE (perBlock[b].size(), 1u);
            if (perBlock[b].empty())
                continue;

            const auto& p = perBlock[b].front();
            EXPECT_EQ (p.offset, 0);
            EXPECT_GE (p.value, 0.0);
            EXPECT_LE (p.value, 1.0);
            if (last >= 0.0)
            {
                EXPECT_GE (std::abs (p.value - last), deadBand);
            }
            last = p.value;
            ++writes;
        }

        // The gain moved, and the last value written is the gain the output shows (a steady tone,
        // so the level ratio of the block is the gain), to within a dB.
        EXPECT_GT (writes, 2);
        const double writtenDb = last * 70.0 - 35.0;
        const double appliedDb = 10.0 * std::log10 (out / in);
        EXPECT_LT (appliedDb, -3.0);
        EXPECT_NEAR (writtenDb, appliedDb, 1.0);
    }
}

namespace
{
// The lowest n speaker bits: how a host spells a bus of n channels that has no named layout.
Steinberg::Vst::SpeakerArrangement firstSpeakers (int n)
{
    return n >= 64 ? ~Steinberg::Vst::SpeakerArrangement { 0 } : (Steinberg::Vst::SpeakerArrangement { 1 } << n) - 1;
}
} // namespace

TEST (HostLoad, RawHostGetsOnlyBusLayoutsThatProcess)
{
    using namespace Steinberg::Vst;

    struct Case
    {
        const char* what;
        SpeakerArrangement arrangement;
        bool accepted;
    };

    const Case cases[] = {
        { "mono",               SpeakerArr::kMono,            true },
        { "stereo",             SpeakerArr::kStereo,          true },
        { "5.1",                SpeakerArr::k51,              true },
        { "7.1.4",              SpeakerArr::k71_4,            true },
        { "9.1.6",              SpeakerArr::k91_6,            true },
        { "third-order ambisonics", SpeakerArr::kAmbi3rdOrderACN, true },
        { "24 channels",        firstSpeakers (24),           true },
        { "32 channels",        firstSpeakers (32),           true },
        // Sparse sets as a host's own channel numbering may spell them.
        { "L R C M and ACN 4-15", SpeakerArr::kStereo | kSpeakerC | kSpeakerM | (firstSpeakers (50) & ~firstSpeakers (38)), true },
        { "M and bits 28-50",   kSpeakerM | (firstSpeakers (51) & ~firstSpeakers (28)), true },
        { "L R C M and bits 28-55", SpeakerArr::kStereo | kSpeakerC | kSpeakerM | (firstSpeakers (56) & ~firstSpeakers (28)), true },
        { "M and bits 50-63",   kSpeakerM | (firstSpeakers (64) & ~firstSpeakers (50)), true },
        { "33 channels",        firstSpeakers (33),           false },
        { "40 channels",        firstSpeakers (40),           false },
        { "48 channels",        firstSpeakers (48),           false },
        { "64 channels",        firstSpeakers (64),           false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        RawPlugin plugin;
        plugin.load();
        if (testing::Test::HasFatalFailure())
            return;

        SpeakerArrangement inputs[] { c.arrangement, SpeakerArr::kStereo };
        SpeakerArrangement outputs[] { c.arrangement };
        const auto answer = plugin.processor->setBusArrangements (inputs, 2, outputs, 1);
        EXPECT_EQ (answer == Steinberg::kResultTrue, c.accepted);

        // Accepted or not, the bus the host then finds is one the plug-in processes.
        BusInfo info;
        ASSERT_EQ (plugin.component->getBusInfo (kAudio, kOutput, 0, info), kResultOk);
        if (c.accepted)
        {
            EXPECT_EQ (info.channelCount, SpeakerArr::getChannelCount (c.arrangement));
        }

        plugin.start();
        if (testing::Test::HasFatalFailure())
            return;

        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        for (int block = 0; block < 4; ++block)
        {
            plugin.processBlock (true, nullptr, *written.get());
            if (testing::Test::HasFatalFailure())
                return;
        }

        for (int32 ch = 0; ch < plugin.outputBuses.front().numChannels; ++ch)
            for (int32 i = 0; i < RawPlugin::blockSize; ++i)
                ASSERT_TRUE (std::isfinite (plugin.outputBuses.front().channelBuffers32[ch][i])) << "channel " << ch;
    }
}

namespace
{
using Steinberg::Vst::ParameterInfo;

/** The id and step count of the controller's program-change parameter; id 0 and -1 for none. */
std::pair<ParamID, int32> programParameter (Steinberg::Vst::IEditController& controller)
{
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        ParameterInfo info;
        if (controller.getParameterInfo (i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange) != 0)
            return { info.id, info.stepCount };
    }

    return { 0, -1 };
}

/** The index of the factory program of that name, -1 for none; names come from the host's program list. */
int32 programIndex (Steinberg::Vst::IEditController& controller, const juce::String& name)
{
    const auto [id, steps] = programParameter (controller);

    for (int32 i = 0; i <= steps; ++i)
    {
        Steinberg::Vst::String128 text {};
        if (controller.getParamStringByValue (id, static_cast<ParamValue> (i) / steps, text) == kResultOk
            && juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text))) == name)
            return i;
    }

    return -1;
}

/** The name of the program the controller's program parameter shows, as a host's preset menu reads it. */
void askCurrentProgramName (RawPlugin& plugin)
{
    ComRef<Steinberg::Vst::IUnitInfo> units;
    Steinberg::Vst::ProgramListInfo list {};

    if (plugin.controller->queryInterface (Steinberg::Vst::IUnitInfo_iid, units.put()) != kResultOk
        || units->getProgramListCount() < 1 || units->getProgramListInfo (0, list) != kResultOk)
        return;

    Steinberg::Vst::String128 name {};
    const auto [id, steps] = programParameter (*plugin.controller.get());
    units->getProgramName (list.id, static_cast<int32> (std::lround (plugin.controller->getParamNormalized (id) * std::max (1, steps))), name);
}

/**
    What a host knows of the plug-in's parameters: what it read at load, what the plug-in told it
    through performEdit and its output queues, and what it read again when the plug-in asked it to.
*/
struct HostView
{
    std::map<ParamID, ParamValue> values;

    static std::map<ParamID, ParamValue> read (Steinberg::Vst::IEditController& controller)
    {
        std::map<ParamID, ParamValue> result;

        for (int32 i = 0; i < controller.getParameterCount(); ++i)
        {
            ParameterInfo info;
            if (controller.getParameterInfo (i, info) == kResultOk)
                result[info.id] = controller.getParamNormalized (info.id);
        }

        return result;
    }

    void take (const std::map<ParamID, ParamValue>& told)
    {
        for (const auto& [id, value] : told)
            values[id] = value;
    }

    /** Follows the plug-in until it has told nothing new for a while (at most ten seconds). Like a
        host refreshing its preset menu, it asks for the current program's name now and then: the
        plug-in tells what changed without the host (on the audio thread, say) in such calls. */
    void settle (RawPlugin& plugin)
    {
        using namespace std::chrono;
        const auto end = steady_clock::now() + seconds (10);
        auto quietSince = steady_clock::now();

        while (steady_clock::now() < end && steady_clock::now() - quietSince < milliseconds (400))
        {
            std::this_thread::sleep_for (milliseconds (20));
            askCurrentProgramName (plugin);
            const auto told = plugin.handler->takeEdits();
            const auto flags = plugin.handler->restartFlags.exchange (0);
            take (told);

            if ((flags & Steinberg::Vst::kParamValuesChanged) != 0)
                values = read (*plugin.controller.get());

            if (! told.empty() || flags != 0)
                quietSince = steady_clock::now();
        }
    }
};

/** The values the plug-in uses, as its controller reads them from it when a host syncs the two. */
std::map<ParamID, ParamValue> valuesInUse (RawPlugin& plugin)
{
    ComRef<TestStream> state { new TestStream() };
    EXPECT_EQ (plugin.component->getState (state.get()), kResultOk);
    state->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    // The framework's controller reads each value from the plug-in.
    plugin.controller->setComponentState (state.get());
    return HostView::read (*plugin.controller.get());
}

/** The titles of the parameters whose host value differs from the one in use; meters left out. */
std::vector<std::string> staleHostValues (RawPlugin& plugin, const HostView& view)
{
    const std::set<ParamID> meters { rawParamId ("gainReduction"), rawParamId ("gainChangeWrite") };
    std::vector<std::string> stale;

    for (const auto& [id, value] : valuesInUse (plugin))
    {
        if (meters.count (id) != 0)
            continue;

        const auto known = view.values.find (id);

        if (known == view.values.end() || std::abs (known->second - value) > 1.0e-6)
            stale.push_back (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (plugin.parameterTitle (id).c_str()))).toStdString()
                             + " (host " + std::to_string (known != view.values.end() ? known->second : -1.0)
                             + ", plug-in " + std::to_string (value) + ")");
    }

    return stale;
}

/** A host loads a state as hosts do: into the component, then the controller from the same bytes. */
void loadStateAsHost (RawPlugin& plugin, const juce::MemoryBlock& block)
{
    ComRef<TestStream> state { new TestStream (block) };
    ASSERT_EQ (plugin.component->setState (state.get()), kResultOk);
    state->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    plugin.controller->setComponentState (state.get());
}

juce::MemoryBlock saveStateAsHost (RawPlugin& plugin)
{
    ComRef<TestStream> state { new TestStream() };
    EXPECT_EQ (plugin.component->getState (state.get()), kResultOk);
    return state->toBlock();
}

/** Chooses a program from the host's program list as a host does: in the next block and on the
    controller; a host that keeps values knows the one it chose. */
void chooseProgram (RawPlugin& plugin, int32 index, HostView* view = nullptr)
{
    const auto [id, steps] = programParameter (*plugin.controller.get());
    const auto value = static_cast<ParamValue> (index) / steps;

    ComRef<TestParameterChanges> change { new TestParameterChanges() };
    int32 queue = 0, point = 0;
    change->addParameterData (id, queue)->addPoint (0, value, point);
    ComRef<TestParameterChanges> written { new TestParameterChanges() };
    plugin.processBlock (false, change.get(), *written.get());
    plugin.controller->setParamNormalized (id, value);

    if (view != nullptr)
        view->values[id] = value;
}

constexpr const char* ebuProgramName = "Broadcast - EBU R 128 Programme";
} // namespace

// A host that re-activates the plug-in inside restartComponent, on whichever thread calls it (one
// Ardour revision does so for a latency change; like Ardour, it takes its process lock there unless
// the call comes from inside process): the plug-in never calls it from inside process, where the
// re-activation would prepare on the audio thread, and the re-activation on the host's thread
// waits for nothing the plug-in holds. Programs are chosen as Ardour does (on the controller, on
// the host's thread), and the host then shows the program's name, as hosts do.
TEST (HostLoad, AHostThatReactivatesInsideItsRestartAllocatesNothingOnItsAudioThread)
{
    using namespace std::chrono;

    RawPlugin plugin;
    plugin.noise = true;

    std::mutex processLock;
    std::atomic<bool> quit { false };
    std::atomic<int> reactivations { 0 }, restartsInsideProcess { 0 }, blocks { 0 };
    std::atomic<std::size_t> audioAllocations { 0 };
    std::size_t floor = 0;

    plugin.handler->onRestart = [&] (int32 flags)
    {
        if (processingHere)
            restartsInsideProcess.fetch_add (1);

        if ((flags & Steinberg::Vst::kLatencyChanged) == 0)
            return;

        std::unique_lock<std::mutex> guard (processLock, std::defer_lock);
        if (! processingHere)
            guard.lock();

        plugin.processor->setProcessing (false);
        plugin.component->setActive (false);
        plugin.component->setActive (true);
        plugin.processor->setProcessing (true);
        reactivations.fetch_add (1);
    };

    if (! plugin.loadAndStart())
        return;

    const auto ebu = programIndex (*plugin.controller.get(), ebuProgramName);
    const auto reset = programIndex (*plugin.controller.get(), "Full Reset");
    const auto [programId, steps] = programParameter (*plugin.controller.get());
    ASSERT_GE (ebu, 0);
    ASSERT_GE (reset, 0);

    // The audio thread, at the rate's pace; each block counts its allocations.
    std::thread audio ([&]
    {
        // The host's output queues, made before the first block, as a real-time host does.
        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        written->reuseQueues = true;
        for (const auto* output : { "gainReduction", "gainChangeWrite" })
        {
            int32 queue = 0;
            written->addParameterData (rawParamId (output), queue);
        }
        auto next = steady_clock::now();
        const auto period = microseconds (1000000LL * RawPlugin::blockSize / static_cast<int64_t> (RawPlugin::sampleRate));

        while (! quit.load())
        {
            {
                const std::lock_guard<std::mutex> guard (processLock);
                processingHere = true;
                const ScopedAllocationCounter counter;
                plugin.processBlock (true, nullptr, *written.get());
                const auto made = counter.getAllocations();

                // The framework's client copies a channel mapping per input bus in every block
                // (JUCE 7.0.5): what a steady block makes is the floor.
                if (blocks.load() == 20)
                    floor = made;
                else if (blocks.load() > 20)
                    audioAllocations += made > floor ? made - floor : 0;
                processingHere = false;
            }

            blocks.fetch_add (1);
            std::this_thread::sleep_until (next += period);
        }
    });

    const auto waitBlocks = [&] (int count)
    {
        const auto until = blocks.load() + count;
        while (blocks.load() < until)
            std::this_thread::sleep_for (milliseconds (2));
    };

    // The programs move the latency from 100 to 150 ms and back.
    int latencyChanges = 0;
    waitBlocks (30);

    for (int round = 0; round < 4; ++round)
    {
        const auto before = plugin.processor->getLatencySamples();
        const auto program = round % 2 == 0 ? ebu : reset;
        plugin.controller->setParamNormalized (programId, static_cast<ParamValue> (program) / steps);
        waitBlocks (10);

        // The host's next call on its thread.
        Steinberg::Vst::String128 name {};
        EXPECT_EQ (plugin.controller->getParamStringByValue (programId, static_cast<ParamValue> (program) / steps, name), kResultOk);
        waitBlocks (40);

        latencyChanges += plugin.processor->getLatencySamples() != before ? 1 : 0;
    }

    quit = true;
    audio.join();

    std::printf ("re-activations %d over %d latency changes, %d blocks, %zu allocations on the audio thread beyond the"
                 " framework client's %zu per block\n", reactivations.load(), latencyChanges, blocks.load(), audioAllocations.load(), floor);
    EXPECT_EQ (restartsInsideProcess.load(), 0) << "a handler call from inside process";
    EXPECT_EQ (audioAllocations.load(), 0u);
    EXPECT_EQ (latencyChanges, 4);
    EXPECT_GE (reactivations.load(), 4);
    EXPECT_EQ (plugin.handler->strangerCalls.load(), 0) << plugin.handler->firstStrangerCall.load();
}

// Ardour takes its process lock inside restartComponent when the call comes from off its audio
// thread, holds that lock while it sets a program, and calls nothing after it before an export:
// it hears the program's latency from a thread of the plug-in's own as soon as its call returns,
// without a call of its own, never inside its call and never from inside process.
TEST (HostLoad, ArdourHearsAProgramsLatencyAsSoonAsItsCallReturns)
{
    using namespace std::chrono;

    RawPlugin plugin;
    plugin.noise = true;
    plugin.host->name = u"Ardour";

    std::mutex processLock;
    std::atomic<bool> inProgramCall { false }, quit { false };
    std::atomic<int> restartsInsideProcess { 0 }, restartsInsideTheCall { 0 }, latencyRestarts { 0 };

    plugin.handler->onRestart = [&] (int32 flags)
    {
        restartsInsideProcess += processingHere ? 1 : 0;
        restartsInsideTheCall += inProgramCall.load() && std::this_thread::get_id() == plugin.handler->hostThread ? 1 : 0;

        if ((flags & Steinberg::Vst::kLatencyChanged) == 0)
            return;

        std::unique_lock<std::mutex> guard (processLock, std::defer_lock);
        if (! processingHere)
            guard.lock();
        latencyRestarts.fetch_add (1);
    };

    if (! plugin.loadAndStart())
        return;

    const auto ebu = programIndex (*plugin.controller.get(), ebuProgramName);
    const auto reset = programIndex (*plugin.controller.get(), "Full Reset");
    const auto [programId, steps] = programParameter (*plugin.controller.get());
    ASSERT_GE (ebu, 0);
    ASSERT_GE (reset, 0);

    // Ardour's process thread skips the plug-in while its process lock is taken elsewhere.
    std::thread audio ([&]
    {
        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        auto next = steady_clock::now();
        const auto period = microseconds (1000000LL * RawPlugin::blockSize / static_cast<int64_t> (RawPlugin::sampleRate));

        while (! quit.load())
        {
            if (std::unique_lock<std::mutex> guard (processLock, std::try_to_lock); guard.owns_lock())
            {
                processingHere = true;
                plugin.processBlock (true, nullptr, *written.get());
                processingHere = false;
            }

            std::this_thread::sleep_until (next += period);
        }
    });

    std::this_thread::sleep_for (milliseconds (200));
    int heard = 0;

    for (int round = 0; round < 4; ++round)
    {
        const auto before = plugin.processor->getLatencySamples();
        const auto restartsBefore = latencyRestarts.load();

        {
            const std::lock_guard<std::mutex> guard (processLock);
            inProgramCall = true;
            plugin.controller->setParamNormalized (programId, static_cast<ParamValue> (round % 2 == 0 ? ebu : reset) / steps);
            inProgramCall = false;
        }

        const auto start = steady_clock::now();
        while (latencyRestarts.load() == restartsBefore && steady_clock::now() - start < seconds (5))
            std::this_thread::sleep_for (microseconds (200));

        const auto waited = duration_cast<microseconds> (steady_clock::now() - start).count();
        std::printf ("round %d: latency %d -> %d, heard after %lld us\n", round, static_cast<int> (before),
                     static_cast<int> (plugin.processor->getLatencySamples()), static_cast<long long> (waited));
        EXPECT_NE (plugin.processor->getLatencySamples(), before);
        heard += latencyRestarts.load() > restartsBefore ? 1 : 0;
    }

    quit = true;
    audio.join();

    EXPECT_EQ (heard, 4);
    EXPECT_EQ (restartsInsideProcess.load(), 0) << "a handler call from inside process";
    EXPECT_EQ (restartsInsideTheCall.load(), 0);
}

// Whatever changed the values the plug-in uses, the host ends up knowing each of them: it must
// not write stale ones back (automation, its generic editor, its own session restore).
TEST (HostLoad, TheHostSeesEveryValueThePlugInUses)
{
    // Automation: the host knows the values it sends.
    const auto setByHost = [] (RawPlugin& plugin, HostView& view, std::initializer_list<std::pair<const char*, ParamValue>> values)
    {
        ComRef<TestParameterChanges> changes { new TestParameterChanges() };
        int32 queue = 0, point = 0;
        for (const auto& [id, value] : values)
        {
            changes->addParameterData (rawParamId (id), queue)->addPoint (0, value, point);
            view.values[rawParamId (id)] = value;
        }
        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        plugin.processBlock (false, changes.get(), *written.get());
    };

    struct Case
    {
        const char* what;
        std::function<void (RawPlugin&, HostView&)> change;
        const char* program; // the program the host reads afterwards, or none
        std::vector<const char*> moved; // parameters whose value the change moved
    };

    const Case cases[] = {
        { "a fresh instance", [] (RawPlugin&, HostView&) {}, nullptr, {} },
        { "a program from the host's list",
          [] (RawPlugin& plugin, HostView& view) { chooseProgram (plugin, programIndex (*plugin.controller.get(), ebuProgramName), &view); },
          ebuProgramName, { "limiterMode", "loudnessTypeV2", "limiterCeiling" } },
        { "a state saved with another program, loaded into a fresh instance",
          [] (RawPlugin& plugin, HostView& view)
          {
              RawPlugin other;
              other.load();
              ASSERT_FALSE (testing::Test::HasFatalFailure());
              other.start();
              ASSERT_FALSE (testing::Test::HasFatalFailure());
              HostView otherView;
              chooseProgram (other, programIndex (*other.controller.get(), ebuProgramName), &otherView);
              otherView.settle (other);
              const auto ebu = saveStateAsHost (other);
              loadStateAsHost (plugin, ebu);
              juce::ignoreUnused (view);
          },
          ebuProgramName, { "limiterMode", "loudnessTypeV2", "limiterCeiling" } },
        { "legacy parameters moving their successors",
          [setByHost] (RawPlugin& plugin, HostView& view)
          {
              // "Output gain V1" 9 dB, "Look-ahead V1" 65 ms of the 100 ms budget, "Loudness Type V1" 3.
              setByHost (plugin, view, { { "outputGain", 33.0 / 48.0 }, { "lookaheadMs", 0.65 }, { "loudnessType", 3.0 / 9.0 } });
          },
          nullptr, { "outputGainV2", "lookaheadMsV2", "loudnessTypeV2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        RawPlugin plugin;
        if (! plugin.loadAndStart())
            return;

        HostView view;
        view.values = HostView::read (*plugin.controller.get());
        view.settle (plugin);
        const auto before = valuesInUse (plugin);
        view.settle (plugin);

        c.change (plugin, view);
        if (testing::Test::HasFatalFailure())
            return;
        view.settle (plugin);

        for (const auto* id : c.moved)
            EXPECT_NE (valuesInUse (plugin)[rawParamId (id)], before.at (rawParamId (id))) << id;

        const auto stale = staleHostValues (plugin, view);
        EXPECT_TRUE (stale.empty()) << stale.size() << " stale, first: " << (stale.empty() ? std::string() : stale.front());

        if (c.program != nullptr)
        {
            const auto [id, steps] = programParameter (*plugin.controller.get());
            EXPECT_EQ (static_cast<int32> (std::lround (view.values[id] * steps)), programIndex (*plugin.controller.get(), c.program));
        }
    }
}

// Choices and switches are discrete to the host: a lane steps between them and a value in
// between means one of them.
TEST (HostLoad, EveryChoiceAndSwitchHasItsStepCount)
{
    RawPlugin plugin;
    plugin.load();
    if (testing::Test::HasFatalFailure())
        return;

    const std::map<std::string, int32> choices {
        { "blockSizeUnits", 2 }, { "historyLengthUnits", 2 }, { "historyLengthUnitsV2", 3 }, { "deltaFieldType", 5 },
        { "layoutSourceMode", 4 }, { "layoutTargetMode", 4 }, { "layoutOutputMode", 4 }, { "ballisticsType", 3 },
        { "loudnessType", 9 }, { "loudnessTypeV2", 11 }, { "adaptiveType", 1 }, { "IIRContourType", 3 },
        { "IIRContourTypeV2", 4 }, { "rasterType", 6 }, { "releaseUnits", 3 }, { "rateMode", 2 }, { "attackUnits", 3 },
        { "gateAttackMode", 2 }, { "gateReleaseMode", 2 }, { "lookaheadMode", 3 }, { "lookaheadModeV2", 8 },
        { "lowLevelType", 2 }, { "lowLevelTypeV2", 2 }, { "lowLevelTypeV3", 3 }, { "limiterMode", 2 },
        { "dynamicsType", 5 }, { "lookaheadBudgetUnits", 2 }, { "compensationMode", 1 }, { "outputType", 2 },
        { "detectorEQLowPassSlope", 5 }, { "detectorEQMidBandShape", 3 }, { "detectorEQHighPassSlope", 5 },
        { "detectorEQMonitorMode", 4 }, { "gainChangeWriteMode", 2 },
    };

    std::map<ParamID, int32> steps;
    for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
    {
        ParameterInfo info;
        ASSERT_EQ (plugin.controller->getParameterInfo (i, info), kResultOk);
        steps[info.id] = info.stepCount;
    }

    for (const auto& [id, maximum] : choices)
    {
        SCOPED_TRACE (id);
        ASSERT_EQ (steps.count (rawParamId (id.c_str())), 1u);
        EXPECT_EQ (steps[rawParamId (id.c_str())], maximum);
    }

    // The switches (one step each) and the program list; every float stays continuous.
    const auto switches = std::count_if (steps.begin(), steps.end(), [] (const auto& s) { return s.second == 1; });
    const auto discrete = std::count_if (steps.begin(), steps.end(), [] (const auto& s) { return s.second > 0; });
    EXPECT_EQ (switches, 40 + 2); // 40 switches and the two one-step choices
    EXPECT_EQ (discrete, 40 + static_cast<long> (choices.size()) + 1);
}

// A host's generic editor and automation lanes show each choice by its name in the editor's list
// and read a typed name back; a typed number still reads as the value, and the legacy choices
// without a list keep their numbers.
TEST (HostLoad, EveryChoiceShowsAndReadsItsName)
{
    using namespace Steinberg::Vst;

    RawPlugin plugin;
    plugin.load();
    if (testing::Test::HasFatalFailure())
        return;

    const auto textOf = [&plugin] (ParamID id, ParamValue value)
    {
        String128 text {};
        EXPECT_EQ (plugin.controller->getParamStringByValue (id, value, text), kResultOk);
        return std::u16string (reinterpret_cast<const char16_t*> (text));
    };
    const auto valueOf = [&plugin] (ParamID id, const std::u16string& text)
    {
        String128 typed {};
        std::copy_n (text.c_str(), std::min<size_t> (text.size() + 1, 128), reinterpret_cast<char16_t*> (typed));
        ParamValue value = -1.0;
        EXPECT_EQ (plugin.controller->getParamValueByString (id, typed, value), kResultOk);
        return value;
    };

    const std::map<std::string, std::vector<std::u16string>> names {
        { "lowLevelTypeV3", { u"Low-Level Makeup", u"Low-Level Hold", u"Low-Level Bypass", u"Low-Level Gate" } },
        { "rateMode", { u"Linear rate: OFF", u"Linear rate: Peak", u"Linear rate: Fixed" } },
        { "attackUnits", { u"Attack: samples", u"Attack: ms", u"Attack: beats", u"Attack: look-ahead" } },
        { "gateReleaseMode", { u"Gate release: sync", u"Gate release: ms", u"Gate release: ms-soft" } },
        { "dynamicsType", { u"Source \u203A Target", u"Compression: downward", u"Compression: upward", u"Expansion: downward",
                            u"Expansion: upward", u"Soft Limiting" } },
        { "limiterMode", { u"Limiter: Disabled", u"Limiter: True Peak", u"Limiter: Peak" } },
        { "outputType", { u"Normal", u"Bypass", u"Delta" } },
        { "loudnessTypeV2", { u"LUFS Momentary", u"LUFS Short-Term", u"RMS", u"True Peak", u"Peak", u"LUFS Momentary (Linked)",
                              u"LUFS Short-Term (Linked)", u"RMS (Linked)", u"True Peak (Linked)", u"Peak (Linked)", u"LUFS Integrated",
                              u"LUFS Integrated (Linked)" } },
        { "detectorEQLowPassSlope", { u"6 dB/oct", u"12 dB/oct", u"18 dB/oct", u"24 dB/oct", u"36 dB/oct", u"48 dB/oct" } },
        { "compensationMode", { u"Average", u"Integrated" } },
        { "detectorEQMonitorMode", { u"Monitor Off", u"Detector (Post Mix)", u"Pre-EQ", u"Post-EQ", u"Delta (Wet - Dry)" } },
        { "gainChangeWriteMode", { u"Gain Write: Disabled", u"Gain Write: Native", u"Gain Write: Compatibility" } },
        { "lowLevelType", { u"0", u"1", u"2" } },
        { "loudnessType", { u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9" } },
    };

    for (const auto& [id, list] : names)
    {
        SCOPED_TRACE (id);
        const auto tag = rawParamId (id.c_str());
        const auto steps = static_cast<ParamValue> (list.size() - 1);
        for (size_t i = 0; i < list.size(); ++i)
        {
            EXPECT_EQ (textOf (tag, static_cast<ParamValue> (i) / steps), list[i]) << i;
            EXPECT_EQ (std::lround (valueOf (tag, list[i]) * steps), static_cast<long> (i)) << i;
        }
    }

    // Every choice reads back the text it shows, and a typed number as the value (the values come
    // back in single precision: the step they name is compared).
    int32 choices = 0;
    for (int32 n = 0; n < plugin.controller->getParameterCount(); ++n)
    {
        ParameterInfo info;
        ASSERT_EQ (plugin.controller->getParameterInfo (n, info), kResultOk);
        if (info.stepCount < 2 || (info.flags & ParameterInfo::kIsProgramChange) != 0)
            continue;

        SCOPED_TRACE (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title))).toStdString());
        ++choices;
        for (int32 step = 0; step <= info.stepCount; ++step)
        {
            const auto value = static_cast<ParamValue> (step) / info.stepCount;
            EXPECT_EQ (std::lround (valueOf (info.id, textOf (info.id, value)) * info.stepCount), step);
            const auto number = std::to_string (step);
            EXPECT_EQ (std::lround (valueOf (info.id, std::u16string (number.begin(), number.end())) * info.stepCount), step);
        }
    }
    EXPECT_EQ (choices, 32); // the 34 choices less the two with one step
}

// Text a host hands back that names no value (a typo, a name with its spaces changed or without
// its prefix, a number outside the range, "nan", "inf") reads as the value in force: a host that
// applies it changes nothing, and no non-finite value reaches a parameter or the state.
TEST (HostLoad, HostTextThatNamesNoValueLeavesTheValue)
{
    using namespace Steinberg::Vst;

    RawPlugin plugin;
    if (! plugin.loadAndStart())
        return;

    const auto valueOf = [&plugin] (ParamID id, const std::u16string& text)
    {
        String128 typed {};
        std::copy_n (text.c_str(), std::min<size_t> (text.size() + 1, 128), reinterpret_cast<char16_t*> (typed));
        ParamValue value = -1.0;
        plugin.controller->getParamValueByString (id, typed, value);
        return value;
    };

    const struct
    {
        const char* id;
        const char16_t* typed;
    } cases[] = {
        { "dynamicsType", u"Soft Limitng" }, { "dynamicsType", u"Source > Target" }, { "dynamicsType", u"Compression:  upward" },
        { "dynamicsType", u"Compression:upward" }, { "dynamicsType", u"upward" }, { "lowLevelTypeV3", u"Hold" },
        { "detectorEQLowPassSlope", u"24" }, { "detectorEQLowPassSlope", u"nan" }, { "loudnessTypeV2", u"Short term (Linked)" },
        { "outputType", u"Bypas" }, { "compensationGainDeltaDb", u"nan" }, { "compensationGainDeltaDb", u"inf" },
        { "compensationGainDeltaDb", u"-inf" }, { "compensationGainDeltaDb", u"abc" },
        { "knee", u"" }, { "bypass", u"maybe" },
    };

    TestParameterChanges changesOut;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " \"" << juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (c.typed))) << "\"");
        const auto id = rawParamId (c.id);
        const auto before = plugin.controller->getParamNormalized (id);
        const auto read = valueOf (id, c.typed);
        ASSERT_TRUE (std::isfinite (read));
        EXPECT_NEAR (read, before, 1.0e-6);

        // The host applies what it read: on the controller and in the next block.
        ComRef<TestParameterChanges> change { new TestParameterChanges() };
        int32 queue = 0, point = 0;
        change->addParameterData (id, queue)->addPoint (0, read, point);
        plugin.controller->setParamNormalized (id, read);
        plugin.processBlock (true, change.get(), changesOut);
    }

    // Names that begin with a number read as the name; outer spaces and letter case are forgiven.
    EXPECT_EQ (std::lround (valueOf (rawParamId ("detectorEQLowPassSlope"), u"24 dB/oct") * 5), 3);
    EXPECT_EQ (std::lround (valueOf (rawParamId ("dynamicsType"), u" compression: UPWARD ") * 5), 2);
    EXPECT_EQ (std::lround (valueOf (rawParamId ("loudnessTypeV2"), u"LUFS Short-Term") * 11), 1);

    const auto state = saveStateAsHost (plugin);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, static_cast<int> (state.getSize()) - 9);
    EXPECT_TRUE (text.contains ("compensationGainDeltaDb"));
    EXPECT_FALSE (text.containsIgnoreCase ("nan\"") || text.containsIgnoreCase ("inf\"")) << text.substring (0, 400);
}

namespace
{
/** What the host reads from a text for a parameter: the answer and the normalised value. */
std::pair<tresult, Steinberg::Vst::ParamValue> readText (RawPlugin& plugin, Steinberg::Vst::ParamID id, const juce::String& text)
{
    Steinberg::Vst::String128 typed {};
    const auto utf16 = text.toUTF16();
    const auto units = std::min<size_t> (utf16.sizeInBytes() / 2, 128);
    std::copy_n (reinterpret_cast<const char16_t*> (utf16.getAddress()), units, reinterpret_cast<char16_t*> (typed));
    Steinberg::Vst::ParamValue value = -1.0;
    const auto answer = plugin.controller->getParamValueByString (id, typed, value);
    return { answer, value };
}
} // namespace

// A plain decimal number reads as a float's value, and one beyond the range as the range's end,
// however far beyond and however written: past the float range too (an exponent, forty-one nines,
// 4e38 written out), where no single-precision value holds it.
TEST (HostLoad, HostNumbersBeyondTheRangeReadAsItsEndInEveryForm)
{
    RawPlugin plugin;
    if (! plugin.loadAndStart())
        return;

    const auto nines = juce::String::repeatedString ("9", 41);
    const auto writtenOut = "4" + juce::String::repeatedString ("0", 38);
    const struct
    {
        const char* id;
        juce::String typed;
        double expected; // normalised
    } cases[] = {
        { "compensationGainDeltaDb", "40", 1.0 },              { "compensationGainDeltaDb", "-40", 0.0 },
        { "compensationGainDeltaDb", "3e38", 1.0 },            { "compensationGainDeltaDb", "4e38", 1.0 },
        { "compensationGainDeltaDb", "-4e38", 0.0 },           { "compensationGainDeltaDb", nines, 1.0 },
        { "compensationGainDeltaDb", "-" + nines, 0.0 },       { "compensationGainDeltaDb", writtenOut, 1.0 },
        { "compensationGainDeltaDb", writtenOut + ".5", 1.0 }, { "compensationGainDeltaDb", " " + writtenOut + " ", 1.0 },
        { "compensationGainDeltaDb", "1e999", 1.0 },           { "compensationGainDeltaDb", "-1E+999", 0.0 },
        { "compensationGainDeltaDb", "1e-999", 0.5 },          { "compensationGainDeltaDb", "0." + juce::String::repeatedString ("0", 60) + "1", 0.5 },
        { "knee", writtenOut, 1.0 },                           { "knee", "-" + writtenOut, 0.0 },
        { "releaseMs", nines, 1.0 },                           { "thresholdLUFS", "-" + nines, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " \"" << c.typed << "\"");
        const auto [answer, value] = readText (plugin, rawParamId (c.id), c.typed);
        EXPECT_EQ (answer, kResultOk);
        EXPECT_NEAR (value, c.expected, 1.0e-6);
    }
}

// A program reads from its name as the host shows it. JUCE 7.0.5's VST3 client compares the names
// itself, letter case included: another case names no program and is refused (the README says so).
TEST (HostLoad, AProgramReadsFromItsNameAsShown)
{
    RawPlugin plugin;
    if (! plugin.loadAndStart())
        return;

    const auto [id, steps] = programParameter (*plugin.controller.get());
    ASSERT_GT (steps, 0);

    for (const auto* name : { "Full Reset", "Mixing & Mastering - Focus (look-ahead)", "Broadcast - ATSC A/85 Short Form" })
    {
        SCOPED_TRACE (name);
        const auto index = programIndex (*plugin.controller.get(), name);
        ASSERT_GE (index, 0);

        const auto [answer, value] = readText (plugin, id, name);
        EXPECT_EQ (answer, kResultOk);
        EXPECT_EQ (std::lround (value * steps), index);

        for (const auto& other : { juce::String (name).toLowerCase(), juce::String (name).toUpperCase(), " " + juce::String (name) })
            EXPECT_NE (readText (plugin, id, other).first, kResultOk) << other;
    }
}

// A state saved after the host moved every value (none at a preset's) shows the host one program in
// the instance that saved it and in a fresh one loading it: the one the values match, none of them
// here ("Full Reset"), not the program shown before the moves.
TEST (HostLoad, TheSavingAndTheLoadingInstanceShowTheHostOneProgram)
{
    using Steinberg::Vst::ParameterInfo;

    RawPlugin saving;
    if (! saving.loadAndStart())
        return;

    const auto [programId, steps] = programParameter (*saving.controller.get());
    ASSERT_GT (steps, 0);
    const auto shown = [programId = programId, steps = steps] (RawPlugin& plugin)
    {
        return static_cast<int32> (std::lround (plugin.controller->getParamNormalized (programId) * steps));
    };

    HostView view;
    view.settle (saving);
    const auto before = shown (saving);
    ASSERT_NE (before, programIndex (*saving.controller.get(), "Full Reset"));

    // Every value the host may move, in one block and on the controller.
    ComRef<TestParameterChanges> changes { new TestParameterChanges() };
    int32 queue = 0, point = 0;
    for (int32 i = 0; i < saving.controller->getParameterCount(); ++i)
    {
        ParameterInfo info {};
        if (saving.controller->getParameterInfo (i, info) != kResultOk || info.id == programId || (info.flags & ParameterInfo::kIsReadOnly) != 0)
            continue;
        changes->addParameterData (info.id, queue)->addPoint (0, 0.37, point);
        saving.controller->setParamNormalized (info.id, 0.37);
    }
    ComRef<TestParameterChanges> written { new TestParameterChanges() };
    saving.processBlock (false, changes.get(), *written.get());

    const auto state = saveStateAsHost (saving);
    view.settle (saving);

    RawPlugin loading;
    if (! loading.loadAndStart())
        return;
    loadStateAsHost (loading, state);
    HostView loadingView;
    loadingView.settle (loading);

    std::printf ("program shown before the moves %d, after the save %d, in the instance loading it %d\n", before, shown (saving), shown (loading));
    EXPECT_EQ (shown (saving), shown (loading));
    EXPECT_EQ (shown (loading), programIndex (*loading.controller.get(), "Full Reset"));
}

// An export renders the same range twice: the second render must equal the first bit for bit,
// whatever the plug-in processed before either.
TEST (HostLoad, RestartedOfflineRenderRepeatsBitForBit)
{
    RawPlugin plugin;
    plugin.processMode = Steinberg::Vst::kOffline;
    plugin.swell = true;
    if (! plugin.loadAndStart())
        return;

    ComRef<TestParameterChanges> written { new TestParameterChanges() };
    constexpr int renderBlocks = 400; // a little over four seconds

    auto render = [&]
    {
        std::vector<float> out;
        plugin.position = 0;

        for (int block = 0; block < renderBlocks; ++block)
        {
            plugin.processBlock (true, nullptr, *written.get());
            const auto& bus = plugin.outputBuses.front();
            for (int32 ch = 0; ch < bus.numChannels; ++ch)
                out.insert (out.end(), bus.channelBuffers32[ch], bus.channelBuffers32[ch] + RawPlugin::blockSize);
        }

        return out;
    };

    // What comes before the first render: the stopped transport with other material.
    plugin.position = 7777777;
    for (int block = 0; block < 50; ++block)
        plugin.processBlock (false, nullptr, *written.get());

    const auto first = render();

    // Play on past the end and stop, as a host does between two renders; the second starts from
    // the stopped transport. (A jump back while playing stays a loop's wrap inside one render.)
    for (int block = 0; block < 100; ++block)
        plugin.processBlock (true, nullptr, *written.get());
    for (int block = 0; block < 3; ++block)
        plugin.processBlock (false, nullptr, *written.get());

    const auto second = render();

    ASSERT_EQ (first.size(), second.size());
    size_t differing = 0;
    for (size_t i = 0; i < first.size(); ++i)
        differing += std::memcmp (&first[i], &second[i], sizeof (float)) != 0 ? 1u : 0u;
    EXPECT_EQ (differing, 0u);

    // Not a trivial pass: the render carries signal.
    EXPECT_GT (*std::max_element (first.begin(), first.end()), 0.01f);
}

namespace
{
/** How a host begins an offline render of a range that starts at position 0. */
struct RenderConvention
{
    const char* what;
    bool positions;   // false: the host hands no process context at all
    bool flagged;     // the pre-roll is flagged as playing
    bool countsUp;    // the pre-roll counts up from minus the latency (the client clamps it to 0), else stays at 0
};

/** What a host does between two renders of the range. */
enum class Between
{
    stop,       // the transport stops and other material passes, still offline
    switchBack, // a few real-time blocks, then offline again
    reset       // processing off and on again
};

/** One render: the main input fed and the main output got, per channel, pre-roll included. */
struct RenderTake
{
    std::vector<std::vector<float>> fed, out;
    int preRoll = 0;

    /** The output of the render's own blocks, the pre-roll's dropped as a compensating host does. */
    std::vector<std::vector<float>> rendered() const
    {
        auto result = out;
        for (auto& channel : result)
            channel.erase (channel.begin(), channel.begin() + preRoll);
        return result;
    }
};

/** A pre-roll for the latency in the convention, then the render's blocks of the programme from its
    first sample; with wrapAt > 0 the transport wraps back to the start after that many blocks. */
RenderTake renderRange (RawPlugin& plugin, TestParameterChanges& written, const RenderConvention& c, int latency,
                        int blocks, int wrapAt = 0)
{
    RenderTake take;
    take.preRoll = latency;
    const auto channels = static_cast<size_t> (plugin.outputBuses.front().numChannels);
    take.fed.resize (channels);
    take.out.resize (channels);

    const auto record = [&] (int32 n)
    {
        for (size_t ch = 0; ch < channels; ++ch)
        {
            const auto* in = plugin.inputBuses.front().channelBuffers32[ch];
            const auto* out = plugin.outputBuses.front().channelBuffers32[ch];
            take.fed[ch].insert (take.fed[ch].end(), in, in + n);
            take.out[ch].insert (take.out[ch].end(), out, out + n);
        }
    };

    plugin.sendContext = c.positions;
    plugin.signalIndex = 0;
    int64_t preRollPosition = c.countsUp ? -latency : 0;

    for (int left = latency; left > 0;)
    {
        const auto n = std::min (left, static_cast<int> (RawPlugin::blockSize));
        plugin.position = preRollPosition;
        plugin.processBlock (c.flagged, nullptr, written, n, false);
        record (n);
        preRollPosition += c.countsUp ? n : 0;
        left -= n;
    }

    plugin.position = 0;
    for (int block = 0; block < blocks; ++block)
    {
        if (wrapAt > 0 && block == wrapAt)
        {
            plugin.position = 0;
            plugin.signalIndex = 0;
        }

        plugin.processBlock (true, nullptr, written);
        record (RawPlugin::blockSize);
    }

    plugin.signalIndex = -1;
    plugin.sendContext = true;
    return take;
}

/** Blocks of other material, with the transport stopped far from the range. */
void playOtherMaterial (RawPlugin& plugin, TestParameterChanges& written, int64_t at, int blocks)
{
    plugin.position = at;
    for (int block = 0; block < blocks; ++block)
        plugin.processBlock (false, nullptr, written);
}

/** Samples that differ in their bits. */
size_t countDiffering (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    size_t differing = a.size() == b.size() ? 0u : 1u;
    for (size_t ch = 0; ch < std::min (a.size(), b.size()); ++ch)
    {
        differing += a[ch].size() == b[ch].size() ? 0u : 1u;
        for (size_t i = 0; i < std::min (a[ch].size(), b[ch].size()); ++i)
            differing += std::memcmp (&a[ch][i], &b[ch][i], sizeof (float)) != 0 ? 1u : 0u;
    }
    return differing;
}

/** Output samples that are not the fed input delayed by the latency (the first latency samples excepted). */
size_t countNotDelayedInput (const RenderTake& take)
{
    size_t differing = 0;
    for (size_t ch = 0; ch < take.out.size(); ++ch)
        for (size_t i = static_cast<size_t> (take.preRoll); i < take.out[ch].size(); ++i)
            differing += take.out[ch][i] != take.fed[ch][i - static_cast<size_t> (take.preRoll)] ? 1u : 0u;
    return differing;
}

/** A loaded, started offline instance, bypassed or not. */
void startOfflineRender (RawPlugin& plugin, bool bypassed)
{
    plugin.processMode = Steinberg::Vst::kOffline;
    plugin.swell = true;
    if (! plugin.loadAndStart())
        return;

    ComRef<TestParameterChanges> written { new TestParameterChanges() };
    ComRef<TestParameterChanges> switches { new TestParameterChanges() };
    int32 index = 0;
    switches->addParameterData (rawParamId ("bypass"), index)->addPoint (0, bypassed ? 1.0 : 0.0, index);

    // The switch arrives in a render of its own, which the table's renders must not depend on.
    plugin.sendContext = false;
    plugin.processBlock (false, switches.get(), *written.get());
    plugin.sendContext = true;
    plugin.processor->setProcessing (false);
    plugin.processor->setProcessing (true);
}
} // namespace

// Every host begins an offline render its own way: a pre-roll for the latency at the start's
// position or counting up to it, flagged as playing or not, or no positions at all. Whatever the
// way, a bypassed export is its input from the first frame on, and two renders of one range are
// the same bit for bit, whether the host switched back to offline between them or not.
TEST (HostLoad, RendersKeepEverySampleInEveryHostsConvention)
{
    const RenderConvention conventions[] = {
        { "pre-roll flagged as playing, at the start",          true,  true,  false },
        { "pre-roll not flagged, at the start",                 true,  false, false },
        { "pre-roll flagged, counting up (clamped to 0)",       true,  true,  true },
        { "pre-roll not flagged, counting up (clamped to 0)",   true,  false, true },
        { "no positions at all",                                false, false, false },
    };

    constexpr int renderBlocks = 120; // a little over a second

    for (const auto& c : conventions)
    {
        for (const auto between : { Between::stop, Between::switchBack, Between::reset })
        {
            // Without positions only the host's calls can say that a render begins.
            if (! c.positions && between == Between::stop)
                continue;

            for (const bool bypassed : { true, false })
            {
                SCOPED_TRACE (testing::Message() << c.what << ", between: "
                                                 << (between == Between::stop ? "stop" : (between == Between::switchBack ? "switch back to offline" : "reset"))
                                                 << (bypassed ? ", bypassed" : ", processing"));

                RawPlugin plugin;
                startOfflineRender (plugin, bypassed);
                if (testing::Test::HasFatalFailure())
                    return;

                const auto latency = static_cast<int> (plugin.processor->getLatencySamples());
                ASSERT_GT (latency, RawPlugin::blockSize); // the pre-roll spans several blocks

                ComRef<TestParameterChanges> written { new TestParameterChanges() };
                if (c.positions)
                    playOtherMaterial (plugin, *written.get(), 7777777, 20);

                const auto first = renderRange (plugin, *written.get(), c, latency, renderBlocks);

                switch (between)
                {
                    case Between::stop:
                        playOtherMaterial (plugin, *written.get(), 9999999, 30);
                        break;
                    case Between::switchBack:
                        plugin.processMode = Steinberg::Vst::kRealtime;
                        plugin.sendContext = c.positions;
                        playOtherMaterial (plugin, *written.get(), 9999999, 10);
                        plugin.sendContext = true;
                        plugin.processMode = Steinberg::Vst::kOffline;
                        break;
                    case Between::reset:
                        plugin.processor->setProcessing (false);
                        plugin.processor->setProcessing (true);
                        break;
                }

                const auto second = renderRange (plugin, *written.get(), c, latency, renderBlocks);

                EXPECT_EQ (countDiffering (first.rendered(), second.rendered()), 0u);

                if (bypassed)
                {
                    // From frame 0 on: the pre-roll's input is the render's first output.
                    EXPECT_EQ (countNotDelayedInput (first), 0u);
                    EXPECT_EQ (countNotDelayedInput (second), 0u);
                }
                else
                {
                    // No silent start: the first block carries the programme.
                    for (const auto& channel : first.rendered())
                    {
                        float peak = 0.0f;
                        for (int i = 0; i < RawPlugin::blockSize; ++i)
                            peak = std::max (peak, std::abs (channel[static_cast<size_t> (i)]));
                        EXPECT_GT (peak, 0.01f);
                    }
                }
            }
        }
    }
}

// An offline render whose stopped pre-roll runs from negative positions past 0, the first playing
// block inside what the last pre-roll block covered: the framework's client hands every pre-roll
// block on at position 0. At every block size and start, nothing of the pre-roll is lost: bypassed,
// the output is the input delayed by the reported latency; processing, it has no silent stretch.
TEST (HostLoad, APreRollFromNegativePositionsKeepsEverySampleAtEveryBlockSize)
{
    for (const int32 blockSize : { 256, 512, 1024 })
        for (const bool bypassed : { true, false })
        {
            RawPlugin plugin;
            plugin.maxSamplesPerBlock = std::max (blockSize, RawPlugin::blockSize);
            startOfflineRender (plugin, bypassed);
            if (testing::Test::HasFatalFailure())
                return;

            const auto latency = static_cast<int> (plugin.processor->getLatencySamples());
            ASSERT_GT (latency, 0);
            ComRef<TestParameterChanges> written { new TestParameterChanges() };

            for (const int64_t start : { -4848, -3000, -1000, -513, -300, -1 })
            {
                SCOPED_TRACE (testing::Message() << blockSize << "-sample blocks from " << start << (bypassed ? ", bypassed" : ", processing"));

                // Other material with the transport stopped far away, then the pre-roll and two latencies.
                plugin.position = 7777777;
                for (int block = 0; block < 10; ++block)
                    plugin.processBlock (false, nullptr, *written.get(), blockSize);

                RenderTake take;
                take.preRoll = latency;
                const auto channels = static_cast<size_t> (plugin.outputBuses.front().numChannels);
                take.fed.resize (channels);
                take.out.resize (channels);
                plugin.position = start;
                plugin.signalIndex = 0;

                while (plugin.position < 2 * latency + blockSize)
                {
                    plugin.processBlock (plugin.position >= 0, nullptr, *written.get(), blockSize);
                    for (size_t ch = 0; ch < channels; ++ch)
                    {
                        const auto* in = plugin.inputBuses.front().channelBuffers32[ch];
                        const auto* out = plugin.outputBuses.front().channelBuffers32[ch];
                        take.fed[ch].insert (take.fed[ch].end(), in, in + blockSize);
                        take.out[ch].insert (take.out[ch].end(), out, out + blockSize);
                    }
                }

                plugin.signalIndex = -1;

                if (bypassed)
                {
                    EXPECT_EQ (countNotDelayedInput (take), 0u);
                }
                else
                {
                    size_t silent = 0;
                    for (size_t ch = 0; ch < channels; ++ch)
                        for (auto i = static_cast<size_t> (latency); i < take.out[ch].size(); ++i)
                            silent += take.out[ch][i] == 0.0f && take.fed[ch][i - static_cast<size_t> (latency)] != 0.0f ? 1u : 0u;
                    EXPECT_EQ (silent, 0u);
                }
            }
        }
}

// A loop inside one offline render wraps the transport back to its start: that is no new render,
// and the delay line keeps what the host fed before the wrap.
TEST (HostLoad, ALoopWrapInsideAnOfflineRenderKeepsTheDelayLine)
{
    for (const auto& c : { RenderConvention { "flagged", true, true, false }, RenderConvention { "not flagged", true, false, false } })
    {
        SCOPED_TRACE (c.what);

        RawPlugin plugin;
        startOfflineRender (plugin, true);
        if (testing::Test::HasFatalFailure())
            return;

        const auto latency = static_cast<int> (plugin.processor->getLatencySamples());
        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        const auto take = renderRange (plugin, *written.get(), c, latency, 200, 70);

        EXPECT_EQ (countNotDelayedInput (take), 0u);
    }
}

namespace
{
/** The delay of one output block against the input: the candidate whose normalised correlation
    with the block is highest. */
struct BlockDelay
{
    int lag = -1;
    double correlation = 0.0;
    double rms = 0.0;
};

BlockDelay delayOfBlock (const std::vector<float>& in, const std::vector<float>& out, size_t start, size_t length,
                         const std::vector<int>& lags)
{
    BlockDelay best;
    double outEnergy = 0.0;
    for (size_t i = start; i < start + length; ++i)
        outEnergy += static_cast<double> (out[i]) * out[i];
    best.rms = std::sqrt (outEnergy / static_cast<double> (length));

    for (const auto lag : lags)
    {
        if (static_cast<size_t> (lag) > start)
            continue;

        double cross = 0.0, inEnergy = 0.0;
        for (size_t i = start; i < start + length; ++i)
        {
            const double x = in[i - static_cast<size_t> (lag)];
            cross += x * out[i];
            inEnergy += x * x;
        }

        const auto correlation = inEnergy > 0.0 && outEnergy > 0.0 ? cross / std::sqrt (inEnergy * outEnergy) : 0.0;
        if (correlation > best.correlation)
            best = { lag, correlation, best.rms };
    }

    return best;
}

/** The program list's index of the first program whose name holds the text, or -1. */
int findProgram (RawPlugin& plugin, const char16_t* text)
{
    ComRef<Steinberg::Vst::IUnitInfo> units;
    if (plugin.controller->queryInterface (Steinberg::Vst::IUnitInfo_iid, units.put()) != kResultOk || units->getProgramListCount() < 1)
        return -1;

    Steinberg::Vst::ProgramListInfo list {};
    if (units->getProgramListInfo (0, list) != kResultOk)
        return -1;

    for (int32 i = 0; i < list.programCount; ++i)
    {
        Steinberg::Vst::String128 name {};
        if (units->getProgramName (list.id, i, name) == kResultOk
            && std::u16string (reinterpret_cast<const char16_t*> (name)).find (text) != std::u16string::npos)
            return i;
    }

    return -1;
}

/** The program-change parameter's id and step count, from the controller's list. */
std::pair<ParamID, int32> programParameter (RawPlugin& plugin)
{
    for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        if (plugin.controller->getParameterInfo (i, info) == kResultOk && (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
            return { info.id, info.stepCount };
    }
    return { 0, 0 };
}

/** The plug-in's latency once it is no longer `before` (10 s at most): a program Ardour sets while
    it rolls in real time goes in on the plug-in's own thread just after the call. */
int64_t latencyOnceMovedFrom (RawPlugin& plugin, int64_t before)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (plugin.processor->getLatencySamples() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return plugin.processor->getLatencySamples();
}

/** Noise through an instance, with a change at a block: the main output's first channel and its input. */
struct ChangedRun
{
    std::vector<float> in, out;
    int latencyBefore = 0, latencyAfter = 0;
    int latencyNews = 0; // the host's restarts for a changed latency after the start
};

enum class Change { gainCorrection, program };

ChangedRun runWithChange (Change change, bool realtime, int changeAt, int blocks)
{
    ChangedRun run;
    // Before the plug-in, which may call its host until it is gone.
    std::atomic<int> latencyNews { 0 };
    std::atomic<bool> armed { false };
    RawPlugin plugin;
    plugin.noise = true;
    plugin.processMode = realtime ? Steinberg::Vst::kRealtime : Steinberg::Vst::kOffline;
    plugin.load();
    if (testing::Test::HasFatalFailure())
        return run;
    std::atomic<int> startNews { 0 };
    plugin.handler->onRestart = [&latencyNews, &armed, &startNews] (int32 flags)
    {
        if ((flags & Steinberg::Vst::kLatencyChanged) != 0)
            (armed.load() ? latencyNews : startNews).fetch_add (1);
    };
    plugin.start();
    if (testing::Test::HasFatalFailure())
        return run;

    run.latencyBefore = static_cast<int> (plugin.processor->getLatencySamples());
    // The start's own latency news comes from the message thread: it is not the change's.
    for (int waited = 0; waited < 3000 && startNews.load() == 0; waited += 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    armed.store (true);

    const auto gainCorrection = rawParamId ("enableGainCorrection");
    const auto [programId, programSteps] = programParameter (plugin);
    const auto program = findProgram (plugin, u"EBU");
    EXPECT_TRUE (change != Change::program || (program > 0 && programSteps > 0));

    ComRef<TestParameterChanges> toggle { new TestParameterChanges() };
    int32 index = 0;
    toggle->addParameterData (gainCorrection, index)->addPoint (0, plugin.controller->getParamNormalized (gainCorrection) >= 0.5 ? 0.0 : 1.0, index);

    const auto makeChange = [&, programId = programId, programSteps = programSteps]
    {
        // A host's program list is set on its own thread, as from its preset menu.
        if (change == Change::program)
            plugin.controller->setParamNormalized (programId, static_cast<double> (program) / std::max (1, programSteps));
    };

    ComRef<TestParameterChanges> written { new TestParameterChanges() };
    std::atomic<int> done { 0 };

    const auto process = [&]
    {
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds (1000000LL * RawPlugin::blockSize / static_cast<int64_t> (RawPlugin::sampleRate));

        for (int block = 0; block < blocks; ++block)
        {
            if (! realtime && block == changeAt)
                makeChange();

            plugin.processBlock (true, block == changeAt && change == Change::gainCorrection ? toggle.get() : nullptr, *written.get());
            const auto* in = plugin.inputBuses.front().channelBuffers32[0];
            const auto* out = plugin.outputBuses.front().channelBuffers32[0];
            run.in.insert (run.in.end(), in, in + RawPlugin::blockSize);
            run.out.insert (run.out.end(), out, out + RawPlugin::blockSize);
            done.store (block + 1);

            if (realtime)
            {
                next += period;
                std::this_thread::sleep_until (next);
            }
        }
    };

    if (realtime)
    {
        std::thread audio (process);
        while (done.load() < changeAt)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        makeChange();
        audio.join();
    }
    else
    {
        process();
    }

    run.latencyAfter = static_cast<int> (plugin.processor->getLatencySamples());

    // The news comes at the host's next call on its thread (here: it shows the program's name):
    // wait for it, then a little longer for any repeat.
    for (int waited = 0; waited < 5000 && run.latencyAfter != run.latencyBefore && latencyNews.load() == 0; waited += 10)
    {
        askCurrentProgramName (plugin);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    askCurrentProgramName (plugin);
    run.latencyNews = latencyNews.load();
    armed.store (false);
    return run;
}
} // namespace

// "Enable Gain Correction" and a program change rebuild the engine. Offline the rebuild ends
// before the block does; in real time the output stays at the delay the host compensates until
// the new engine takes over: no block is silent or undelayed across the change, and the output
// settles to what the new setting gives from the start.
TEST (HostLoad, ARebuildDuringPlaybackLeavesNoHole)
{
    constexpr int changeAt = 100;
    constexpr int blocks = 500;

    for (const auto change : { Change::gainCorrection, Change::program })
    {
        for (const bool realtime : { false, true })
        {
            SCOPED_TRACE (testing::Message() << (change == Change::program ? "program change" : "gain correction switched")
                                             << (realtime ? " in real time" : " offline"));

            const auto run = runWithChange (change, realtime, changeAt, blocks);
            if (testing::Test::HasFatalFailure())
                return;
            ASSERT_GT (run.latencyBefore, 0);
            if (change == Change::program)
            {
                EXPECT_NE (run.latencyAfter, run.latencyBefore); // the program moves the latency
            }
            // The host hears of a new latency once per change, not once per value the program sets.
            EXPECT_EQ (run.latencyNews, run.latencyAfter != run.latencyBefore ? 1 : 0);

            // Every block after the first latency, mapped: never silent, never undelayed.
            const std::vector<int> lags { 0, run.latencyBefore, run.latencyAfter };
            const auto firstBlock = static_cast<size_t> (std::max (run.latencyBefore, run.latencyAfter) / RawPlugin::blockSize + 1);
            int badBlocks = 0;
            for (size_t b = firstBlock; b < static_cast<size_t> (blocks); ++b)
            {
                const auto d = delayOfBlock (run.in, run.out, b * RawPlugin::blockSize, RawPlugin::blockSize, lags);
                const bool good = d.rms > 1.0e-3 && d.lag != 0 && d.correlation > 0.5;
                if (! good && ++badBlocks <= 5)
                    ADD_FAILURE() << "block " << b << ": delay " << d.lag << ", correlation " << d.correlation << ", rms " << d.rms;
            }
            EXPECT_EQ (badBlocks, 0);

            // The last second against an instance that had the new setting from the start.
            auto reference = runWithChange (change, false, 0, blocks);
            if (testing::Test::HasFatalFailure())
                return;
            ASSERT_EQ (reference.latencyAfter, run.latencyAfter);
            double difference = 0.0, energy = 0.0;
            for (size_t i = static_cast<size_t> ((blocks - 94) * RawPlugin::blockSize); i < run.out.size(); ++i)
            {
                difference += (static_cast<double> (run.out[i]) - reference.out[i]) * (static_cast<double> (run.out[i]) - reference.out[i]);
                energy += static_cast<double> (reference.out[i]) * reference.out[i];
            }
            ASSERT_GT (energy, 0.0);
            EXPECT_LT (10.0 * std::log10 (std::max (difference, 1.0e-30) / energy), -20.0) << "the settled output differs";
        }
    }
}

namespace
{
/** A real-time audio thread of the host: blocks at the pace of the rate, playing, until stopped;
    pause() returns once the thread waits between two blocks, resume() lets it go on. */
struct PacedAudioThread
{
    explicit PacedAudioThread (RawPlugin& p) : plugin (p), thread ([this] { run(); }) {}

    ~PacedAudioThread()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void pause()
    {
        std::unique_lock<std::mutex> guard (lock);
        pauseAsked = true;
        wake.wait (guard, [this] { return paused; });
    }

    void resume()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            pauseAsked = paused = false;
        }
        wake.notify_all();
    }

    void run()
    {
        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds (1000000LL * RawPlugin::blockSize / static_cast<int64_t> (RawPlugin::sampleRate));

        for (;;)
        {
            {
                std::unique_lock<std::mutex> guard (lock);
                if (pauseAsked)
                {
                    paused = true;
                    wake.notify_all();
                    wake.wait (guard, [this] { return ! pauseAsked || quit; });
                    next = std::chrono::steady_clock::now();
                }
                if (quit)
                    return;
            }

            plugin.processBlock (true, nullptr, *written.get());
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    RawPlugin& plugin;
    std::mutex lock;
    std::condition_variable wake;
    bool quit = false, pauseAsked = false, paused = false;
    std::thread thread;
};

/** Sets a parameter as a host's generic editor does: on the controller, then in the next block. */
void setOnController (RawPlugin& plugin, ParamID id, ParamValue value)
{
    plugin.controller->setParamNormalized (id, value);
}
} // namespace

// The host's program is the one in force from the host's first look at its program list, before
// anything else told it, and stays so when the host syncs the controller from the component.
TEST (HostLoad, TheHostsProgramIsTheOneInForceFromItsFirstLook)
{
    RawPlugin plugin;
    plugin.load();
    if (testing::Test::HasFatalFailure())
        return;

    const auto [id, steps] = programParameter (*plugin.controller.get());
    ASSERT_GT (steps, 0);
    const auto shownProgram = [&plugin, id = id, steps = steps]
    {
        return static_cast<int32> (std::lround (plugin.controller->getParamNormalized (id) * steps));
    };

    // As a host fills its preset menu: the list, then the program its parameter names.
    ComRef<Steinberg::Vst::IUnitInfo> units;
    ASSERT_EQ (plugin.controller->queryInterface (Steinberg::Vst::IUnitInfo_iid, units.put()), kResultOk);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    const auto first = shownProgram();

    // Synced from the component's state, the controller asks the plug-in for the program in force.
    valuesInUse (plugin);
    const auto inForce = shownProgram();

    Steinberg::Vst::String128 name {};
    units->getProgramName (list.id, inForce, name);
    std::printf ("program in force %d \"%s\", shown at the first look %d\n", inForce,
                 juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))).toRawUTF8(), first);
    EXPECT_NE (inForce, programIndex (*plugin.controller.get(), "Full Reset"));
    EXPECT_EQ (first, inForce);
}

// A host that gives no run loop calls the plug-in from its own thread while the framework runs a
// message thread of its own. Whatever the plug-in changes itself (programs, states, legacy
// parameters that move their successors, ranges that follow a budget) reaches the host on the
// thread it calls from, as the controller's own values and restarts, never as the user's edits.
TEST (HostLoad, EveryHandlerCallComesOnTheHostsThreadAndNoneIsAnEdit)
{
    RawPlugin plugin;
    plugin.noise = true;
    if (! plugin.loadAndStart())
        return;

    const auto ebu = programIndex (*plugin.controller.get(), ebuProgramName);
    const auto deep = findProgram (plugin, u"Deep (look-ahead)");
    const auto reset = programIndex (*plugin.controller.get(), "Full Reset");
    ASSERT_GE (ebu, 0);
    ASSERT_GE (deep, 0);
    ASSERT_GE (reset, 0);
    const auto [programId, steps] = programParameter (*plugin.controller.get());

    juce::MemoryBlock ebuState;
    {
        RawPlugin other;
        other.load();
        ASSERT_FALSE (testing::Test::HasFatalFailure());
        setOnController (other, programId, static_cast<double> (ebu) / steps);
        ebuState = saveStateAsHost (other);
    }

    HostView view;
    view.values = HostView::read (*plugin.controller.get());

    {
        PacedAudioThread audio (plugin);
        const std::function<void()> changes[] = {
            [&] { setOnController (plugin, programId, static_cast<double> (ebu) / steps); },
            [&] { setOnController (plugin, programId, static_cast<double> (deep) / steps); },
            [&] { loadStateAsHost (plugin, ebuState); },
            [&] { setOnController (plugin, rawParamId ("outputGain"), 33.0 / 48.0); },
            [&] { setOnController (plugin, rawParamId ("lookaheadMs"), 0.65); },
            [&] { setOnController (plugin, rawParamId ("loudnessType"), 3.0 / 9.0); },
            [&] { setOnController (plugin, programId, static_cast<double> (reset) / steps); },
            [&] { setOnController (plugin, rawParamId ("lookaheadBudgetMs"), 0.9); },
        };

        for (const auto& change : changes)
        {
            change();
            view.settle (plugin);
        }
    }

    // Whatever the plug-in's own threads still had to say.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    view.settle (plugin);

    EXPECT_EQ (plugin.handler->strangerCalls.load(), 0) << "first: " << plugin.handler->firstStrangerCall.load();
    EXPECT_EQ (plugin.handler->edits.load(), 0);
    EXPECT_GT (plugin.handler->restarts.load(), 0);

    const auto stale = staleHostValues (plugin, view);
    EXPECT_TRUE (stale.empty()) << stale.size() << " stale, first: " << (stale.empty() ? std::string() : stale.front());
}

// A program chosen from the host's list brings its latency into force before that call returns,
// and the host hears of it at its next call on its thread (here: it shows the program's name).
// Never inside the call (a host may hold there the lock its restart takes), never from inside
// process. The output keeps to the latency from the next block on, while the engine rebuilds and
// after: every block that stands for input after the change is that input delayed by exactly the
// latency in force (the new engine's gain may still move as it takes over from the stand-in),
// never silent.
TEST (HostLoad, AProgramsLatencyIsInForceAtOnceAndToldAtTheHostsNextCall)
{
    struct Case
    {
        const char16_t* program;
        bool realtime;
    };

    const Case cases[] = { { u"EBU R 128 Programme", true }, { u"EBU R 128 Programme", false },
                           { u"Deep (look-ahead)", true }, { u"Deep (look-ahead)", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (c.program)))
                                         << (c.realtime ? " in real time" : " offline"));
        RawPlugin plugin;
        plugin.noise = true;
        plugin.processMode = c.realtime ? Steinberg::Vst::kRealtime : Steinberg::Vst::kOffline;
        if (! plugin.loadAndStart())
            return;

        const auto program = findProgram (plugin, c.program);
        const auto [programId, steps] = programParameter (plugin);
        ASSERT_GT (program, 0);

        std::vector<float> in, out;
        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds (1000000LL * RawPlugin::blockSize / static_cast<int64_t> (RawPlugin::sampleRate));
        const auto block = [&]
        {
            plugin.processBlock (true, nullptr, *written.get());
            const auto* i = plugin.inputBuses.front().channelBuffers32[0];
            const auto* o = plugin.outputBuses.front().channelBuffers32[0];
            in.insert (in.end(), i, i + RawPlugin::blockSize);
            out.insert (out.end(), o, o + RawPlugin::blockSize);

            // In real time the engine rebuilds while blocks go on at the rate's pace.
            if (c.realtime)
                std::this_thread::sleep_until (next += period);
        };

        for (int b = 0; b < 40; ++b)
            block();

        const auto before = static_cast<int> (plugin.processor->getLatencySamples());
        plugin.handler->restartFlags.store (0);
        std::atomic<bool> inProgramCall { true };
        std::atomic<int> restartsInsideTheCall { 0 };
        plugin.handler->onRestart = [&] (int32) { restartsInsideTheCall += inProgramCall.load() ? 1 : 0; };
        plugin.controller->setParamNormalized (programId, static_cast<double> (program) / steps);
        inProgramCall = false;

        const auto told = static_cast<int> (plugin.processor->getLatencySamples());
        EXPECT_NE (told, before);
        EXPECT_EQ (restartsInsideTheCall.load(), 0);

        const auto changeAt = in.size();
        block();
        EXPECT_EQ (plugin.handler->restartFlags.load() & Steinberg::Vst::kLatencyChanged, 0) << "told from inside process";
        Steinberg::Vst::String128 name {};
        plugin.controller->getParamStringByValue (programId, static_cast<double> (program) / steps, name);
        EXPECT_NE (plugin.handler->restartFlags.load() & Steinberg::Vst::kLatencyChanged, 0) << "not told at the host's next call";
        EXPECT_EQ (plugin.handler->strangerCalls.load(), 0) << plugin.handler->firstStrangerCall.load();

        const auto blocks = static_cast<size_t> (told + static_cast<int> (RawPlugin::sampleRate)) / RawPlugin::blockSize;
        for (size_t b = 0; b < blocks; ++b)
            block();

        EXPECT_EQ (static_cast<int> (plugin.processor->getLatencySamples()), told) << "the latency told was not the one in force";

        // Blocks whose every sample stands for input after the change.
        const auto first = (changeAt + static_cast<size_t> (told) + RawPlugin::blockSize - 1) / RawPlugin::blockSize;
        int badBlocks = 0;
        for (auto b = first; (b + 1) * RawPlugin::blockSize <= out.size(); ++b)
        {
            const auto d = delayOfBlock (in, out, b * RawPlugin::blockSize, RawPlugin::blockSize, { 0, before, told });
            if ((d.lag != told || d.correlation < 0.5 || d.rms < 1.0e-3) && ++badBlocks <= 3)
                ADD_FAILURE() << "block " << b - changeAt / RawPlugin::blockSize << " after the change: delay " << d.lag
                              << " (told " << told << ", before " << before << "), correlation " << d.correlation << ", rms " << d.rms;
        }
        EXPECT_EQ (badBlocks, 0);
    }
}

namespace
{
/** What a program switch does to the output of a steady tone: the stretch of exact zeros it leaves
    (counted from the switch) and how abruptly the tone stops and starts again around it. */
/** Keeps a control's memory work from being left out by the compiler. */
void keepMemory (const std::vector<float>& memory)
{
    static std::atomic<float> sink { 0.0f };
    sink.store (memory.empty() ? 0.0f : memory[memory.size() / 2], std::memory_order_relaxed);
}

struct SwitchFigures
{
    int latencyBefore = 0, latencyAfter = 0;
    int64_t silenceStart = -1, silence = 0; // the longest run of exact zeros after the switch, in samples
    int64_t zeros = 0;                      // every exact zero after the switch
    float level = 0.0f;                     // the output's peak in the tenth of a second before the switch
    float edgeBefore = 0.0f, edgeAfter = 0.0f; // the peak of the millisecond before the run and after it, over level
    float largestStep = 0.0f;               // the largest step between two samples after the switch, over the tone's own
    int64_t dryAfter = 0;                   // samples after the silence that are the kept input continued at one gain
    size_t largeAllocationsInCall = 0;      // real time: allocations of 4 MB or more the host's call tried
    int64_t controlDone = 0;                // real time: samples played after the switch when a control thread, woken
                                            // with the call, had made and filled as much memory as the kept input's growth
};

// How many samples from `from` on are the input continued at the new delay at one gain: the kept
// input plays at the gain in force until the rebuilt engine takes over.
int64_t keptInputRun (const std::vector<float>& in, const std::vector<float>& out, int64_t from, int64_t latency)
{
    const auto size = static_cast<int64_t> (out.size());
    const auto input = [&in, latency] (int64_t k) { return in[static_cast<size_t> (k - latency)]; };
    double gain = 0.0;
    for (auto k = from; k < std::min (from + 64, size) && gain == 0.0; ++k)
        if (std::abs (input (k)) > 0.01f)
            gain = static_cast<double> (out[static_cast<size_t> (k)]) / input (k);

    int64_t run = 0;
    for (auto k = from; gain != 0.0 && k < size
                        && std::abs (out[static_cast<size_t> (k)] - gain * input (k)) <= 1.0e-5 * std::abs (input (k)) + 1.0e-7; ++k)
        ++run;
    return run;
}

SwitchFigures measureProgramSwitch (const char16_t* from, const char16_t* to, int32 blockSize, bool realtime)
{
    SwitchFigures f;
    RawPlugin plugin;
    plugin.processMode = realtime ? Steinberg::Vst::kRealtime : Steinberg::Vst::kOffline;
    plugin.maxSamplesPerBlock = blockSize;
    if (! plugin.loadAndStart())
        return f;

    const auto [programId, steps] = programParameter (plugin);
    const auto setProgram = [&plugin, programId = programId, steps = steps] (const char16_t* name)
    {
        const auto program = findProgram (plugin, name);
        EXPECT_GE (program, 0);
        plugin.controller->setParamNormalized (programId, static_cast<double> (program) / std::max (1, steps));
    };

    std::vector<float> in, out;
    std::atomic<int64_t> played { 0 };
    ComRef<TestParameterChanges> written { new TestParameterChanges() };
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds (1000000LL * blockSize / static_cast<int64_t> (RawPlugin::sampleRate));
    const auto play = [&] (int64_t samples)
    {
        for (int64_t done = 0; done < samples; done += blockSize)
        {
            plugin.processBlock (true, nullptr, *written.get(), blockSize);
            const auto* i = plugin.inputBuses.front().channelBuffers32[0];
            const auto* o = plugin.outputBuses.front().channelBuffers32[0];
            in.insert (in.end(), i, i + blockSize);
            out.insert (out.end(), o, o + blockSize);
            played.store (static_cast<int64_t> (out.size()));

            if (realtime)
                std::this_thread::sleep_until (next += period);
        }
    };

    // As a host sets programs: on its own thread, between two blocks.
    const auto second = static_cast<int64_t> (RawPlugin::sampleRate);
    setProgram (from);
    f.latencyBefore = static_cast<int> (plugin.processor->getLatencySamples());
    play (f.latencyBefore + 2 * second);
    const auto switchAt = static_cast<int64_t> (out.size());
    {
        // Offline the engine rebuilds inside the host's call; in real time nothing big is made there.
        std::optional<ScopedAllocationFailure> large;
        if (realtime)
            large.emplace (ScopedAllocationFailure::Threads::thisThread, std::size_t { 4 } << 20);
        setProgram (to);
        f.largeAllocationsInCall = large.has_value() ? large->getFailures() : 0;
    }
    f.latencyAfter = static_cast<int> (plugin.processor->getLatencySamples());
    // The control: a thread of the test's own that, as the kept input's grower, must get a processor
    // and make its memory while the kept input lasts.
    std::thread control;
    if (realtime)
        control = std::thread ([&played, &f, switchAt, bytes = 2 * 4 * static_cast<std::size_t> (f.latencyAfter) * sizeof (float)]
        {
            std::vector<float> memory (bytes / sizeof (float), 1.0f);
            keepMemory (memory);
            f.controlDone = played.load() - switchAt;
        });
    play (std::max (f.latencyBefore, f.latencyAfter) + 3 * second);
    if (control.joinable())
        control.join();

    for (auto i = switchAt - second / 10; i < switchAt; ++i)
        f.level = std::max (f.level, std::abs (out[static_cast<size_t> (i)]));

    // A fade would leave the millisecond next to the silence quiet; a cut leaves it at the tone's level.
    const auto millisecond = second / 1000;
    const auto peakOver = [&out] (int64_t begin, int64_t end)
    {
        auto peak = 0.0f;
        for (auto i = std::max<int64_t> (begin, 0); i < std::min<int64_t> (end, static_cast<int64_t> (out.size())); ++i)
            peak = std::max (peak, std::abs (out[static_cast<size_t> (i)]));
        return peak;
    };

    const auto toneStep = static_cast<float> (0.25 * 2.0 * std::sin (juce::MathConstants<double>::pi * 997.0 / RawPlugin::sampleRate));
    int64_t runStart = -1;
    for (auto i = switchAt; i < static_cast<int64_t> (out.size()); ++i)
    {
        const auto x = out[static_cast<size_t> (i)];
        f.largestStep = std::max (f.largestStep, std::abs (x - out[static_cast<size_t> (i - 1)]) / toneStep);

        if (x == 0.0f)
        {
            ++f.zeros;
            if (runStart < 0)
                runStart = i;
            continue;
        }

        if (runStart >= 0 && i - runStart > f.silence)
        {
            f.silence = i - runStart;
            f.silenceStart = runStart - switchAt;
            f.edgeBefore = peakOver (runStart - millisecond, runStart) / f.level;
            f.edgeAfter = peakOver (i, i + millisecond) / f.level;

            f.dryAfter = keptInputRun (in, out, i, f.latencyAfter);
        }
        runStart = -1;
    }

    return f;
}
} // namespace

// A program that lengthens the look-ahead while the host plays has no earlier input for the whole new
// delay: the output is silent for the new latency less the input the engine kept (half a second at
// least), from the switch on, and the tone stops and comes back at its full level. A new latency within
// the kept input, longer or shorter, leaves no silence. Offline, where the engine rebuilds inside the
// host's call, that stretch is exact.
TEST (HostLoad, AProgramThatLengthensTheLookAheadBeyondTheKeptInputLeavesThatMuchSilence)
{
    struct Case
    {
        const char16_t* from;
        const char16_t* to;
        bool silent;
    };

    const Case cases[] = { { u"EBU R 128 Programme", u"Deep (look-ahead)", true },
                           { u"Deep (look-ahead)", u"EBU R 128 Programme", false },
                           { u"EBU R 128 Programme", u"Full Reset", false },
                           { u"Full Reset", u"Tight (look-ahead)", false },
                           { u"Tight (look-ahead)", u"EBU R 128 Programme", false } };

    for (const auto& c : cases)
    {
        const auto f = measureProgramSwitch (c.from, c.to, RawPlugin::blockSize, false);
        if (testing::Test::HasFatalFailure())
            return;
        SCOPED_TRACE (testing::Message() << "latency " << f.latencyBefore << " to " << f.latencyAfter);

        if (! c.silent)
        {
            EXPECT_EQ (f.zeros, 0);
            continue;
        }

        // Half a second of input kept: the rest of the new delay has nothing to play.
        const auto kept = static_cast<int64_t> (RawPlugin::sampleRate / 2);
        EXPECT_EQ (f.silenceStart, 0);
        EXPECT_EQ (f.silence, f.latencyAfter - kept);
        EXPECT_EQ (f.zeros, f.silence);
        EXPECT_GT (f.edgeBefore, 0.5f);
        EXPECT_GT (f.edgeAfter, 0.5f);
    }
}

// In real time the host's call that sets the program returns without making the kept input's room
// (that waits for no host thread), yet the room is there in time: the silence is the new latency less
// the kept half second, the kept input then plays exactly, and no other zeros follow.
TEST (HostLoad, AProgramsCallInRealTimeLeavesTheKeptInputsGrowthToAThreadOfItsOwn)
{
    const auto f = measureProgramSwitch (u"EBU R 128 Programme", u"Deep (look-ahead)", 1024, true);
    if (testing::Test::HasFatalFailure())
        return;

    const auto kept = static_cast<int64_t> (RawPlugin::sampleRate / 2);
    EXPECT_EQ (f.largeAllocationsInCall, 0u);
    EXPECT_GT (f.silence, 0);
    EXPECT_EQ (f.zeros, f.silence);
    // Where a loaded machine kept the control's thread from its work past the kept input, it may have
    // kept the grower too: the silence is then told, not judged.
    if (f.controlDone > kept)
    {
        std::printf ("the control's work done %lld samples after the switch: a silence of %lld samples, %lld kept input played\n",
                     static_cast<long long> (f.controlDone), static_cast<long long> (f.silence), static_cast<long long> (f.dryAfter));
        return;
    }
    EXPECT_LE (f.silence, f.latencyAfter - kept);
    EXPECT_GE (f.dryAfter, kept);
}

// Figures, not checks (they depend on the machine): what a program switch does to a steady tone
// while the host plays in real time. ZYV_PROGRAM_SWITCH_FIGURES=1 prints them.
TEST (HostLoad, FiguresOfAProgramSwitchInRealTime)
{
    if (std::getenv ("ZYV_PROGRAM_SWITCH_FIGURES") == nullptr)
        GTEST_SKIP() << "set ZYV_PROGRAM_SWITCH_FIGURES=1 to measure";

    const std::pair<const char16_t*, const char16_t*> switches[] = {
        { u"EBU R 128 Programme", u"Deep (look-ahead)" }, { u"Full Reset", u"Deep (look-ahead)" }, { u"Deep (look-ahead)", u"EBU R 128 Programme" },
        { u"EBU R 128 Programme", u"Full Reset" }, { u"Full Reset", u"Tight (look-ahead)" }, { u"Tight (look-ahead)", u"EBU R 128 Programme" }
    };

    for (const bool realtime : { true, false })
        for (const int32 blockSize : { 64, 512, 1024 })
            for (const auto& [from, to] : switches)
            {
                const auto f = measureProgramSwitch (from, to, blockSize, realtime);
                if (testing::Test::HasFatalFailure())
                    return;

                std::printf ("%s block %4d: %s -> %s, latency %d -> %d: silence %lld samples (%.3f s) from %lld after the switch,"
                             " %lld zeros in all; edges %.2f / %.2f of the level %.3f, then %lld samples unprocessed; largest step %.1f x the tone's\n",
                             realtime ? "real time" : "offline  ", blockSize,
                             juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (from))).toRawUTF8(),
                             juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (to))).toRawUTF8(),
                             f.latencyBefore, f.latencyAfter, static_cast<long long> (f.silence), static_cast<double> (f.silence) / RawPlugin::sampleRate,
                             static_cast<long long> (f.silenceStart), static_cast<long long> (f.zeros), static_cast<double> (f.edgeBefore),
                             static_cast<double> (f.edgeAfter), static_cast<double> (f.level), static_cast<long long> (f.dryAfter),
                             static_cast<double> (f.largestStep));
                std::fflush (stdout);
            }
}

namespace
{
/** One stretch of the output after a switch: zeros, the input exactly at a delay, or the input
    under a gain at a delay (the engine's work). */
struct OutputRun
{
    char kind = 'z'; // 'z' zeros, 'd' the input exactly, 'g' the input under a gain
    int64_t lag = 0;
    int64_t start = 0, length = 0;
};

/** The output from begin to end as runs, for white-noise input. */
std::vector<OutputRun> runsOfOutput (const std::vector<float>& in, const std::vector<float>& out, int64_t begin, int64_t end,
                                     const std::vector<int64_t>& likelyLags)
{
    std::vector<OutputRun> runs;
    const auto add = [&runs] (char kind, int64_t lag, int64_t at, int64_t length)
    {
        if (! runs.empty() && runs.back().kind == kind && runs.back().lag == lag && runs.back().start + runs.back().length == at)
            runs.back().length += length;
        else
            runs.push_back ({ kind, lag, at, length });
    };

    const auto exactAt = [&] (int64_t t, int64_t lag)
    {
        return t - lag >= 0 && out[static_cast<size_t> (t)] == in[static_cast<size_t> (t - lag)];
    };

    constexpr int64_t window = 32;
    for (auto t = begin; t < end;)
    {
        if (out[static_cast<size_t> (t)] == 0.0f)
        {
            add ('z', 0, t, 1);
            ++t;
            continue;
        }

        // The input exactly, at a likely delay (else it shows as the input under a gain of 1).
        int64_t lag = -1;
        for (const auto l : likelyLags)
            if (exactAt (t, l))
            {
                lag = l;
                break;
            }


        if (lag >= 0)
        {
            add ('d', lag, t, 1);
            ++t;
            continue;
        }

        // The input under a gain: the delay whose correlation over a short window is highest.
        auto n = std::min (window, end - t);
        const auto correlationAt = [&] (int64_t l)
        {
            double cross = 0.0, a = 0.0, b = 0.0;
            for (auto k = t; k < t + n; ++k)
            {
                if (k - l < 0)
                    return 0.0;
                const double x = in[static_cast<size_t> (k - l)], y = out[static_cast<size_t> (k)];
                cross += x * y;
                a += x * x;
                b += y * y;
            }
            return a > 0.0 && b > 0.0 ? cross / std::sqrt (a * b) : 0.0;
        };

        const auto bestLag = [&]
        {
            for (const auto l : likelyLags)
                if (correlationAt (l) > 0.99)
                    return l;

            int64_t found = -1;
            double bestCorrelation = 0.0;
            for (const auto l0 : likelyLags)
                for (auto l = std::max<int64_t> (0, l0 - 8192); l < l0 + 8192; ++l)
                    if (const auto c = correlationAt (l); c > bestCorrelation)
                    {
                        bestCorrelation = c;
                        found = l;
                    }
            return bestCorrelation < 0.9 ? int64_t { -1 } : found;
        };

        auto best = bestLag();

        // A window across the block where the engine hands over to silence or to the input at
        // another delay correlates with neither: it ends where the zeros or the exact input begin.
        if (best < 0)
            for (auto k = t + 1; k < t + n; ++k)
                if (out[static_cast<size_t> (k)] == 0.0f
                    || std::any_of (likelyLags.begin(), likelyLags.end(), [&] (int64_t l) { return exactAt (k, l); }))
                {
                    n = k - t;
                    best = bestLag();
                    break;
                }

        add ('g', best, t, n);
        t += n;
    }

    return runs;
}

std::string describeRuns (const std::vector<OutputRun>& runs, int64_t origin)
{
    std::string text;
    for (const auto& r : runs)
    {
        char part[96];
        std::snprintf (part, sizeof (part), " %c%s%lld@%lld+%lld", r.kind, r.kind == 'z' ? "" : ":", static_cast<long long> (r.kind == 'z' ? 0 : r.lag),
                       static_cast<long long> (r.start - origin), static_cast<long long> (r.length));
        text += r.kind == 'z' ? std::string (" z@") + std::to_string (r.start - origin) + "+" + std::to_string (r.length) : std::string (part);
    }
    return text;
}
} // namespace

namespace
{
int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** One instance playing white noise in real time on an audio thread of its own, at the rate's pace,
    while the host's thread sets its programs. */
struct PacedInstance
{
    RawPlugin plugin;
    int32 blockSize = 0;
    std::vector<float> in, out;
    std::atomic<int64_t> played { 0 };
    std::atomic<bool> stop { false };
    std::thread audio;
    // Every so many periods the host's transport moves on without calling the plug-in (Ardour when
    // its locks are busy): the plug-in never sees that input. 0: never.
    int passEvery = 0;
    // A lock the host takes elsewhere (Ardour's, around a re-activation): a period that finds it
    // taken passes the plug-in by, as above. Null: none.
    std::mutex* hostLock = nullptr;
    std::atomic<int> passedByTheLock { 0 };
    // A late period is not made up by periods back to back (a backend that reports an overrun).
    bool dropsLatePeriods = false;
    // The transport's state in the blocks' process context.
    std::atomic<bool> playing { true };
    // Parameter changes the host hands the next block it processes; null once taken.
    std::atomic<Steinberg::Vst::IParameterChanges*> nextChanges { nullptr };
    std::atomic<int> blocksWithChanges { 0 };
    // When the last block the plug-in was given began (steady clock), and how many it was given.
    std::atomic<int64_t> lastBlockNs { 0 };
    std::atomic<uint32_t> blocksGiven { 0 };

    /** Ardour: the host's name, and the lock its audio thread only tries. */
    void asArdour (std::mutex& lock)
    {
        plugin.host->name = u"Ardour";
        hostLock = &lock;
    }

    bool start (int32 size, int64_t samples)
    {
        blockSize = size;
        plugin.noise = true;
        plugin.processMode = Steinberg::Vst::kRealtime;
        plugin.maxSamplesPerBlock = size;
        if (! plugin.loadAndStart())
            return false;

        in.assign (static_cast<size_t> (samples), 0.0f);
        out.assign (static_cast<size_t> (samples), 0.0f);
        audio = std::thread ([this]
        {
            ComRef<TestParameterChanges> written { new TestParameterChanges() };
            auto next = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds (1000000LL * blockSize / static_cast<int64_t> (RawPlugin::sampleRate));

            for (int turn = 1; ! stop.load() && played.load() + blockSize <= static_cast<int64_t> (in.size()); ++turn)
            {
                std::unique_lock<std::mutex> guard;
                if (hostLock != nullptr)
                    guard = std::unique_lock<std::mutex> (*hostLock, std::try_to_lock);
                const bool locked = hostLock == nullptr || guard.owns_lock();
                passedByTheLock += locked ? 0 : 1;

                if ((passEvery > 0 && turn % passEvery == 0) || ! locked)
                {
                    guard = {};
                    plugin.position += blockSize;
                    std::this_thread::sleep_until (next += period);
                    continue;
                }

                if (dropsLatePeriods)
                    next = std::max (next, std::chrono::steady_clock::now());

                auto* changes = nextChanges.exchange (nullptr);
                lastBlockNs = steadyNanoseconds();
                blocksGiven.fetch_add (1);
                processingHere = true;
                plugin.processBlock (playing.load(), changes, *written.get(), blockSize);
                processingHere = false;
                blocksWithChanges += changes != nullptr ? 1 : 0;
                guard = {};
                const auto at = static_cast<std::ptrdiff_t> (played.load());
                const auto* i = plugin.inputBuses.front().channelBuffers32[0];
                const auto* o = plugin.outputBuses.front().channelBuffers32[0];
                std::copy (i, i + blockSize, in.begin() + at);
                std::copy (o, o + blockSize, out.begin() + at);
                played.store (played.load() + blockSize);
                std::this_thread::sleep_until (next += period);
            }
        });
        return true;
    }

    void finish()
    {
        stop = true;
        if (audio.joinable())
            audio.join();
    }

    ~PacedInstance() { finish(); }

    /** Sets a program on the calling thread (the host's); the sample at which the call began. */
    int64_t setProgram (const char16_t* name)
    {
        const auto [programId, steps] = programParameter (plugin);
        const auto program = findProgram (plugin, name);
        EXPECT_GE (program, 0);
        const auto at = played.load();
        plugin.controller->setParamNormalized (programId, static_cast<double> (program) / std::max (1, steps));
        return at;
    }
};

/** A control for the work the engine leaves to a thread of its own after a switch: a thread of the
    test, woken at the same moment, that makes and fills as much memory as the kept input's growth,
    then notes how far each lane has played. Where the machine keeps it from finishing in time, it
    kept the engine's thread from it too. */
class GrowthPaceProbe
{
public:
    explicit GrowthPaceProbe (const std::vector<std::unique_ptr<PacedInstance>>& l) : lanes (l), thread ([this] { run(); }) {}

    ~GrowthPaceProbe()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            ending = true;
        }
        changed.notify_all();
        thread.join();
    }

    /** Wakes the probe for `bytes` of work; the lanes' play counts at its end follow in finished(). */
    void wake (std::size_t bytes)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            asked.push_back (bytes);
        }
        changed.notify_all();
    }

    /** Waits for every wake's work; per wake, each lane's play count at its end. */
    std::vector<std::vector<int64_t>> finished()
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return ends.size() == asked.size(); });
        return ends;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            changed.wait (guard, [this] { return ending || ends.size() < asked.size(); });
            if (ends.size() == asked.size())
                return;
            const auto bytes = asked[ends.size()];
            guard.unlock();
            std::vector<float> memory (bytes / sizeof (float), 1.0f);
            keepMemory (memory);
            std::vector<int64_t> played;
            for (const auto& lane : lanes)
                played.push_back (lane->played.load());
            guard.lock();
            ends.push_back (std::move (played));
            changed.notify_all();
        }
    }

    const std::vector<std::unique_ptr<PacedInstance>>& lanes;
    std::mutex lock;
    std::condition_variable changed;
    bool ending = false;
    std::vector<std::size_t> asked;
    std::vector<std::vector<int64_t>> ends;
    std::thread thread;
};

/** The runs of the output that break the input's continuation at `lag`: before the first sample at
    `lag` only the old delay (`before`) may play, and zeros where `silence` allows them; after it,
    nothing else. Empty when the output is the input continued. */
std::string breaksOfTheInput (const std::vector<OutputRun>& runs, int64_t lag, int64_t before, bool silence, int64_t origin)
{
    std::string breaks;
    bool continuing = false;
    for (const auto& r : runs)
    {
        if (r.kind != 'z' && r.lag == lag)
            continuing = true;
        else if (continuing || (r.kind == 'z' ? ! silence : r.lag != before))
            breaks += describeRuns ({ r }, origin);
    }
    return breaks;
}
} // namespace

// A program that lengthens the look-ahead beyond the kept input, set while the host plays in real
// time: the output is silent for the new latency less the kept half second, counted from the first
// block after the switch however long the rebuild waits for its thread, then it is the input
// continued at the new delay, first exactly (the kept input), then the rebuilt engine's, with no
// sample skipped or played twice and no zeros. And back: the input continued at the old delay.
// Three instances at host blocks of 64, 512 and 1,024 samples switched together, twenty times.
namespace
{
void switchIntoALongLookAheadAndBack (const std::vector<int32>& sizes, int switches, int passEvery)
{
    const auto second = static_cast<int64_t> (RawPlugin::sampleRate);
    std::vector<std::unique_ptr<PacedInstance>> lanes;

    struct Switch
    {
        int64_t into, back, end;
    };
    std::vector<std::vector<Switch>> done (std::size (sizes));

    for (const auto size : sizes)
    {
        lanes.push_back (std::make_unique<PacedInstance>());
        lanes.back()->passEvery = passEvery;
        if (! lanes.back()->start (size, (switches + 1) * 4 * second))
            return;
        lanes.back()->setProgram (u"EBU R 128 Programme");
    }

    const auto shortLatency = static_cast<int64_t> (lanes.front()->plugin.processor->getLatencySamples());
    const auto waitUntil = [&lanes] (const std::vector<int64_t>& samples)
    {
        for (size_t l = 0; l < lanes.size(); ++l)
            while (lanes[l]->played.load() < samples[l])
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    // The first switch once each instance has played a second since its last silence (the fresh
    // start's latency, however late a loaded machine runs it): the input kept before a switch is
    // what came since then.
    for (const auto& lane : lanes)
        for (;;)
        {
            const auto at = lane->played.load();
            if (at >= second && std::none_of (lane->out.begin() + (at - second), lane->out.begin() + at, [] (float x) { return x == 0.0f; }))
                break;
            // The output is silent only for the latency after the fresh start: a minute of it is a fault.
            ASSERT_LT (at, 60 * second) << "host blocks of " << lane->blockSize << ": no second of sound in the first minute";
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    int64_t longLatency = 0;
    GrowthPaceProbe probe (lanes);

    for (int s = 0; s < switches; ++s)
    {
        std::vector<int64_t> into, back;
        for (auto& lane : lanes)
            into.push_back (lane->setProgram (u"Deep (look-ahead)"));

        longLatency = static_cast<int64_t> (lanes.front()->plugin.processor->getLatencySamples());
        ASSERT_GT (longLatency, second);
        // Two channels, a few rings of the new latency each, for every lane.
        probe.wake (lanes.size() * 2 * 4 * static_cast<std::size_t> (longLatency) * sizeof (float));
        std::vector<int64_t> until;
        for (const auto at : into)
            until.push_back (at + longLatency + second / 5);
        waitUntil (until);

        for (auto& lane : lanes)
            back.push_back (lane->setProgram (u"EBU R 128 Programme"));
        until.clear();
        for (const auto at : back)
            until.push_back (at + second / 3);
        waitUntil (until);

        for (size_t l = 0; l < lanes.size(); ++l)
            done[l].push_back ({ into[l], back[l], lanes[l]->played.load() });
    }

    for (auto& lane : lanes)
        lane->finish();

    // The input kept before the switch: half a second at this rate and these latencies.
    const auto kept = second / 2;
    const auto probed = probe.finished();

    for (size_t l = 0; l < lanes.size(); ++l)
    {
        const auto& lane = *lanes[l];
        SCOPED_TRACE (testing::Message() << "host blocks of " << lane.blockSize);
        int64_t longestSilence = 0, shortestKept = std::numeric_limits<int64_t>::max(), longestKept = 0;
        size_t longSilences = 0, lateControls = 0;
        double smallestStep = 1.0e9, largestStep = 0.0;

        for (size_t s = 0; s < done[l].size(); ++s)
        {
            const auto& w = done[l][s];
            SCOPED_TRACE (testing::Message() << "switch " << s);
            const auto intoRuns = runsOfOutput (lane.in, lane.out, w.into, w.back, { longLatency, shortLatency });
            const auto backRuns = runsOfOutput (lane.in, lane.out, w.back, w.end, { shortLatency, longLatency });

            EXPECT_EQ (breaksOfTheInput (intoRuns, longLatency, shortLatency, true, w.into), "") << describeRuns (intoRuns, w.into);
            EXPECT_EQ (breaksOfTheInput (backRuns, shortLatency, longLatency, false, w.back), "") << describeRuns (backRuns, w.back);

            // The silence: the new latency less the kept input, from the first block after the switch.
            // The rings grow for the new latency on a thread of the engine's own, which must run within
            // the half second after the switch that they hold besides: where a loaded machine keeps it
            // from running that long, less is kept. Such a switch is told, and a quarter of them allowed
            // besides those where the machine kept the control's thread from its work as long.
            int64_t silence = 0;
            for (const auto& r : intoRuns)
                if (r.kind == 'z')
                    silence = std::max (silence, r.length);
            const auto controlLate = probed[s][l] > w.into + kept;
            lateControls += controlLate ? 1 : 0;
            if (silence > longLatency - kept)
            {
                longSilences += controlLate ? 0 : 1;
                std::printf ("host blocks of %d, switch %zu: a silence of %lld samples, %lld more than the new latency less the kept input:%s\n",
                             lane.blockSize, s, static_cast<long long> (silence), static_cast<long long> (silence - (longLatency - kept)),
                             describeRuns (intoRuns, w.into).c_str());
            }
            longestSilence = std::max (longestSilence, silence);

            // The kept input plays exactly; where the engine takes over, the step is its gain's.
            for (size_t r = 0; r + 1 < intoRuns.size(); ++r)
                if (intoRuns[r].kind == 'd' && intoRuns[r].lag == longLatency && intoRuns[r + 1].kind == 'g')
                {
                    shortestKept = std::min (shortestKept, intoRuns[r].length);
                    longestKept = std::max (longestKept, intoRuns[r].length);

                    double cross = 0.0, energy = 0.0;
                    for (auto t = intoRuns[r + 1].start; t < intoRuns[r + 1].start + 32; ++t)
                    {
                        const double x = lane.in[static_cast<size_t> (t - longLatency)];
                        cross += x * lane.out[static_cast<size_t> (t)];
                        energy += x * x;
                    }
                    const auto stepDb = 20.0 * std::log10 (std::abs (cross / energy));
                    smallestStep = std::min (smallestStep, stepDb);
                    largestStep = std::max (largestStep, stepDb);
                }
        }

        std::printf ("host blocks of %d, %zu switches (the control's work late after %zu): longest silence %lld samples (%.4f s);"
                     " kept input played %lld to %lld samples; the engine's gain where it takes over %.2f to %.2f dB\n",
                     lane.blockSize, done[l].size(), lateControls, static_cast<long long> (longestSilence),
                     static_cast<double> (longestSilence) / RawPlugin::sampleRate,
                     static_cast<long long> (shortestKept == std::numeric_limits<int64_t>::max() ? 0 : shortestKept),
                     static_cast<long long> (longestKept), smallestStep, largestStep);
        std::fflush (stdout);
        EXPECT_LE (longSilences, done[l].size() / 4)
            << "switches whose silence outlasts the new latency less the kept input (above), the control's work done in time";
    }
}

} // namespace

TEST (HostLoad, AfterARealTimeSwitchIntoALongLookAheadTheOutputContinuesTheInput)
{
    const auto switches = std::getenv ("ZYV_HANDOVER_SWITCHES") != nullptr ? std::max (1, std::atoi (std::getenv ("ZYV_HANDOVER_SWITCHES"))) : 20;
    switchIntoALongLookAheadAndBack ({ 64, 512, 1024 }, switches, 0);
}

// The same when the host's transport now and then moves on by a period without calling the
// plug-in (Ardour does while its locks are busy, also right after a program call): the output is
// the input the plug-in received continued, at the delay counted in those samples, never one
// shifted by the periods it did not see. Every 11th period passes, so that over six switches the
// passes fall at every phase of the switch, the kept input and the take-over.
TEST (HostLoad, PeriodsTheHostPassesByLeaveTheReceivedInputContinued)
{
    switchIntoALongLookAheadAndBack ({ 1024 }, 6, 11);
}

// A host that answers a latency change by re-activating the plug-in inside restartComponent, as the
// format asks (an Ardour revision later than 7.3 does, under the lock its audio thread only tries,
// so that a period that finds it taken passes the plug-in by). That answer asks for no reset:
// whenever it comes (here a quarter second after the news, the program's rebuild long over), the
// output is the input the plug-in received, continued from the old delay to the new one, with no
// silence and nothing skipped, and the re-activation leaves the engine as it is.
TEST (HostLoad, AReactivationThatAnswersALatencyChangeLeavesTheInputContinued)
{
    const auto second = static_cast<int64_t> (RawPlugin::sampleRate);
    PacedInstance lane;
    std::mutex hostLock;
    lane.asArdour (hostLock);
    std::atomic<bool> answering { false };
    std::atomic<int> reactivations { 0 };
    std::atomic<std::size_t> mostAllocations { 0 };

    lane.plugin.handler->onRestart = [&] (int32 flags)
    {
        if ((flags & Steinberg::Vst::kLatencyChanged) == 0 || processingHere || ! answering.load())
            return;

        const auto from = lane.played.load();
        while (lane.played.load() < from + second / 4 && ! lane.stop.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        const std::lock_guard<std::mutex> guard (hostLock);
        const ScopedAllocationCounter counter;
        lane.plugin.processor->setProcessing (false);
        lane.plugin.component->setActive (false);
        lane.plugin.component->setActive (true);
        lane.plugin.processor->setProcessing (true);
        mostAllocations = std::max (mostAllocations.load(), counter.getAllocations());
        reactivations.fetch_add (1);
    };

    const int switches = 4;
    if (! lane.start (1024, (switches + 2) * 2 * second))
        return;
    lane.setProgram (u"EBU R 128 Programme");

    // From a second of sound on: the fresh start's silence is behind.
    while (lane.played.load() < second
           || std::any_of (lane.out.begin() + (lane.played.load() - second), lane.out.begin() + lane.played.load(), [] (float x) { return x == 0.0f; }))
    {
        ASSERT_LT (lane.played.load(), 60 * second) << "no second of sound in the first minute";
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    answering = true;

    struct Switch
    {
        int64_t at, end, from, to;
    };
    std::vector<Switch> done;

    for (int s = 0; s < switches; ++s)
    {
        const auto before = static_cast<int64_t> (lane.plugin.processor->getLatencySamples());
        const auto told = reactivations.load();
        const auto at = lane.setProgram (s % 2 == 0 ? u"Full Reset" : u"EBU R 128 Programme");
        const auto after = latencyOnceMovedFrom (lane.plugin, before);
        ASSERT_NE (after, before);

        while (reactivations.load() == told)
        {
            ASSERT_LT (lane.played.load(), at + 30 * second) << "the host heard no latency";
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        const auto from = lane.played.load();
        while (lane.played.load() < from + second / 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        done.push_back ({ at, lane.played.load(), before, after });
    }
    lane.finish();

    for (size_t s = 0; s < done.size(); ++s)
    {
        const auto& w = done[s];
        SCOPED_TRACE (testing::Message() << "switch " << s << ", latency " << w.from << " -> " << w.to);
        const auto runs = runsOfOutput (lane.in, lane.out, w.at, w.end, { w.to, w.from });
        EXPECT_EQ (breaksOfTheInput (runs, w.to, w.from, false, w.at), "") << describeRuns (runs, w.at);
    }

    std::printf ("%d re-activations, at most %zu allocations inside one, %d periods passed by the host's lock\n",
                 reactivations.load(), mostAllocations.load(), lane.passedByTheLock.load());
    EXPECT_GE (reactivations.load(), switches);
    // Every period the host's lock is held may be one it passes the plug-in by: the answer does no
    // engine work there. The framework's client makes 15 allocations of its own in it; a prepare
    // of the engine over 900.
    EXPECT_LE (mostAllocations.load(), 64u);
}

// Ardour passes the plug-in by for every period that begins while its program call runs (it holds
// the lock its audio thread only tries): a thread of ours woken inside the call may take the
// caller's processor for milliseconds on a busy machine. The rebuild and the kept input's growth a
// switch into a long look-ahead brings start at the next block instead, and then they do.
TEST (HostLoad, InArdoursProgramCallTheEnginesThreadsWakeAtTheNextBlock)
{
    const auto second = static_cast<int64_t> (RawPlugin::sampleRate);
    PacedInstance lane;
    std::mutex hostLock;
    lane.asArdour (hostLock);
    ASSERT_TRUE (lane.start (1024, 120 * second));

    const auto playFor = [&lane] (int64_t samples)
    {
        const auto until = lane.played.load() + samples;
        while (lane.played.load() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    };
    const auto wakesOf = [] (const std::string& name)
    {
        double total = 0.0;
        for (const auto& [id, thread] : threadwakes::switchesPerThread())
            total += thread.name == name ? thread.voluntary : 0.0;
        return total;
    };

    // Both threads exist after a first switch into Deep and back.
    lane.setProgram (u"EBU R 128 Programme");
    playFor (second);
    lane.setProgram (u"Deep (look-ahead)");
    playFor (second);
    lane.setProgram (u"EBU R 128 Programme");
    playFor (second);

    const std::string worker = "ZYV structure", grower = "ZYV kept input";
    double workerBefore = 0.0, growerBefore = 0.0, workerInCall = 0.0, growerInCall = 0.0;
    const auto latencyBefore = lane.plugin.processor->getLatencySamples();

    // Whether every thread of that name waits (not running, nor ready to run while a loaded machine
    // gives it no processor).
    const auto asleep = [] (const std::string& name)
    {
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto status = task.getChildFile ("status").loadFileAsString();
            if (status.fromFirstOccurrenceOf ("Name:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim() == juce::String (name)
                && ! status.fromFirstOccurrenceOf ("State:", false, false).trim().startsWith ("S"))
                return false;
        }
        return true;
    };

    // The last switch's work done, however late a loaded machine lets it run: both threads asleep
    // for a while, and the thread that applies a program Ardour leaves to it.
    for (int quiet = 0, round = 0; quiet < 3; ++round)
    {
        ASSERT_LT (round, 600) << "the engine's threads never rest after a switch";
        const auto w = wakesOf (worker), g = wakesOf (grower);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        quiet = wakesOf (worker) == w && wakesOf (grower) == g && asleep (worker) && asleep (grower) && asleep ("ZYV host news")
              ? quiet + 1 : 0;
    }

    {
        const std::lock_guard<std::mutex> guard (hostLock);
        workerBefore = wakesOf (worker);
        growerBefore = wakesOf (grower);
        lane.setProgram (u"Deep (look-ahead)");
        // Long enough for either thread to have run and slept again, had it been woken.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        workerInCall = wakesOf (worker);
        growerInCall = wakesOf (grower);
    }

    EXPECT_GT (lane.plugin.processor->getLatencySamples(), latencyBefore) << "the program's latency is in force when the call's lock is let go";
    EXPECT_EQ (workerInCall, workerBefore) << "the worker woke inside the host's call";
    EXPECT_EQ (growerInCall, growerBefore) << "the kept input's grower woke inside the host's call";

    // After the call, at the next block, both run: within half a second of play on an idle
    // machine, later where a loaded one keeps them waiting for a processor.
    playFor (second / 2);
    const auto until = lane.played.load() + 20 * second;
    while ((wakesOf (worker) == workerInCall || wakesOf (grower) == growerInCall) && lane.played.load() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_GT (wakesOf (worker), workerInCall) << "no rebuild after the call";
    EXPECT_GT (wakesOf (grower), growerInCall) << "no growth after the call";
    lane.finish();
    EXPECT_GT (lane.passedByTheLock.load(), 0);
}

// Ardour re-reads every value after a program under the lock its audio thread only tries, on its
// GUI thread at its next call into the plug-in: a period that begins meanwhile passes the plug-in
// by. The restart begins just after one of the plug-in's blocks, so a re-read of a few
// milliseconds, begun at any moment of the period, passes none. On a loaded machine the host's
// thread may be preempted inside its re-read, or wake late, and a period passes all the same: a
// control in the same run, a re-read of the test's own placed just after a block by the same host
// thread right after each restart's, counts those. The restarts pass no more periods than the
// control's re-reads beyond chance (begun anywhere in the period, they would pass about one in seven,
// the control next to none on an idle machine).
TEST (HostLoad, ArdoursReReadOfTheValuesBeginsJustAfterABlock)
{
    PacedInstance lane;
    std::mutex hostLock;
    lane.asArdour (hostLock);
    lane.dropsLatePeriods = true;
    std::atomic<int> reReads { 0 };
    const auto reRead = [&hostLock]
    {
        const std::lock_guard<std::mutex> guard (hostLock);
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    };

    lane.plugin.handler->onRestart = [&] (int32 flags)
    {
        if ((flags & Steinberg::Vst::kParamValuesChanged) == 0 || processingHere)
            return;

        reRead();
        reReads.fetch_add (1);
    };

    const int switches = 80;
    ASSERT_TRUE (lane.start (1024, (switches + 4) * static_cast<int64_t> (RawPlugin::sampleRate) / 2));
    const auto [programId, steps] = programParameter (lane.plugin);
    std::mt19937 random (89);
    std::uniform_int_distribution<int> phase (0, 25'000);
    const auto period = static_cast<int64_t> (1.0e9 * lane.blockSize / RawPlugin::sampleRate);
    // The room a re-read is given before the next block: half a period, 10 ms at most.
    const auto room = std::min<int64_t> (period / 2, 10'000'000);
    int controlPasses = 0;

    // The plug-in learns the host's period from its blocks.
    while (lane.played.load() < static_cast<int64_t> (RawPlugin::sampleRate) / 4)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    for (int s = 0; s < switches; ++s)
    {
        lane.setProgram (s % 2 == 0 ? u"Full Reset" : u"EBU R 128 Programme");
        std::this_thread::sleep_for (std::chrono::microseconds (phase (random)));
        // The host's next call on its thread, where the values go out.
        Steinberg::Vst::String128 name {};
        lane.plugin.controller->getParamStringByValue (programId, 0.0, name);

        // The control, while the switch's work still runs as for the restart: begun at another
        // moment of the period, it waits for the next block unless the room is there, and then
        // takes the same lock as long.
        std::this_thread::sleep_for (std::chrono::microseconds (phase (random)));
        const auto seen = lane.blocksGiven.load();
        const auto last = lane.lastBlockNs.load();
        if (last + period - steadyNanoseconds() < room)
            while (lane.blocksGiven.load() == seen && steadyNanoseconds() < last + period + room)
                std::this_thread::sleep_for (std::chrono::microseconds (250));
        const auto passedBefore = lane.passedByTheLock.load();
        reRead();
        controlPasses += lane.passedByTheLock.load() - passedBefore;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    lane.finish();

    const auto restartPasses = lane.passedByTheLock.load() - controlPasses;
    std::printf ("%d re-reads, %d periods passed by the host's lock; the control's %d re-reads passed %d\n", reReads.load(),
                 restartPasses, switches, controlPasses);
    EXPECT_GE (reReads.load(), switches);
    // The control's count for as many re-reads, three times its spread by chance and two are allowed.
    const auto expected = static_cast<double> (controlPasses) * reReads.load() / switches;
    EXPECT_LE (restartPasses, static_cast<int> (2.0 + expected + 3.0 * std::sqrt (expected + 1.0)));
}

// Ardour's program call ends by waking the thread that tells it the new latency, while Ardour still
// holds the lock that thread's restart takes (and its audio thread only tries). A wake that
// preempted the caller kept the lock held until the caller was scheduled again. Here the caller and
// that thread share one processor, and the wake must not preempt the call: the restart begins inside
// it no more often than a control's does, a thread of the test that the kernel never lets preempt
// at its wake (a batch thread), woken at the end of a call that takes as much of the processor as
// the program's did. On a loaded machine the caller is preempted at its wake now and then whoever
// wakes (another process is due), and then either thread may run first: the control counts that.
TEST (HostLoad, ArdoursLatencyNewsWaitsForItsProgramCallToEnd)
{
    cpu_set_t before {}, one {};
    ASSERT_EQ (sched_getaffinity (0, sizeof (before), &before), 0);
    CPU_SET (static_cast<unsigned> (std::max (0, sched_getcpu())), &one);
    ASSERT_EQ (sched_setaffinity (0, sizeof (one), &one), 0);
    const auto restore = juce::ScopeGuard { [&before] { sched_setaffinity (0, sizeof (before), &before); } };

    const auto threadCpuNs = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<int64_t> (t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };

    std::atomic<bool> inProgramCall { false }, inControlCall { false }, controlEnds { false };
    std::atomic<int> news { 0 }, newsInsideTheCall { 0 }, controlWakes { 0 }, controlInsideTheCall { 0 };
    sem_t controlWake {};
    sem_init (&controlWake, 0, 0);
    // Made on this processor, the control stays on it.
    std::thread control ([&]
    {
        const sched_param batch {};
        pthread_setschedparam (pthread_self(), SCHED_BATCH, &batch);
        for (;;)
        {
            while (sem_wait (&controlWake) != 0 && errno == EINTR)
            {
            }
            if (controlEnds.load())
                return;
            controlInsideTheCall += inControlCall.load() ? 1 : 0;
            controlWakes.fetch_add (1);
        }
    });
    const auto endControl = juce::ScopeGuard { [&]
    {
        controlEnds = true;
        sem_post (&controlWake);
        control.join();
        sem_destroy (&controlWake);
    } };

    {
        // Made on this processor, the plug-in's threads stay on it.
        RawPlugin plugin;
        plugin.host->name = u"Ardour";
        plugin.noise = true;
        plugin.processMode = Steinberg::Vst::kRealtime;
        plugin.handler->onRestart = [&] (int32 flags)
        {
            if ((flags & Steinberg::Vst::kLatencyChanged) == 0 || std::this_thread::get_id() == plugin.handler->hostThread)
                return;
            newsInsideTheCall += inProgramCall.load() ? 1 : 0;
            news.fetch_add (1);
        };
        ASSERT_TRUE (plugin.loadAndStart());

        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        const auto [programId, steps] = programParameter (plugin);
        const int programs[] = { findProgram (plugin, u"EBU R 128 Programme"), findProgram (plugin, u"Full Reset") };
        ASSERT_GE (std::min (programs[0], programs[1]), 0);
        const int switches = 40;
        int64_t callNs = 0;

        for (int s = 0; s < switches; ++s)
        {
            plugin.processBlock (true, nullptr, *written.get());
            const auto heard = news.load();
            const auto began = threadCpuNs();
            inProgramCall = true;
            plugin.controller->setParamNormalized (programId, static_cast<double> (programs[s % 2]) / std::max (1, steps));
            inProgramCall = false;
            const auto took = threadCpuNs() - began;
            callNs += took;

            for (int wait = 0; news.load() == heard && wait < 5000; ++wait)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            // The control's call: as long on the processor, then its wake.
            plugin.processBlock (true, nullptr, *written.get());
            const auto woken = controlWakes.load();
            const auto from = threadCpuNs();
            inControlCall = true;
            while (threadCpuNs() - from < took)
            {
            }
            sem_post (&controlWake);
            inControlCall = false;

            for (int wait = 0; controlWakes.load() == woken && wait < 5000; ++wait)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        std::printf ("%d latency restarts, %d begun inside the host's program call (%.2f ms on the processor on average);"
                     " the control: %d of %d wakes run inside its call\n",
                     news.load(), newsInsideTheCall.load(), 1.0e-6 * static_cast<double> (callNs) / switches,
                     controlInsideTheCall.load(), controlWakes.load());
        EXPECT_GE (news.load(), switches);
        EXPECT_GE (controlWakes.load(), switches);
        // A wake that preempts the caller begins nearly every restart inside the call. The control's
        // count, three times its spread by chance and two are allowed.
        const auto controlled = static_cast<double> (controlInsideTheCall.load());
        EXPECT_LE (newsInsideTheCall.load(), static_cast<int> (2.0 + controlled + 3.0 * std::sqrt (controlled + 1.0)));
    }
}

// A host that takes its component handler back, or hands over another, is never called on the one
// it let go: each piece of news goes to the handler the controller holds when it is told, from the
// notifier's own thread (Ardour) or at the host's next call (any other host).
TEST (HostLoad, ANewsGoesOnlyToTheHandlerTheHostHoldsNow)
{
    struct Case
    {
        const char16_t* host;
        bool replaced; // another handler, else none
    };

    const Case cases[] = { { u"Ardour", false }, { u"Ardour", true }, { u"ZYV host-load test", false }, { u"ZYV host-load test", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.host[0] == u'A' ? "Ardour" : "another host") << (c.replaced ? ", another handler" : ", no handler"));
        RawPlugin plugin;
        plugin.noise = true;
        plugin.host->name = c.host;
        if (! plugin.loadAndStart())
            return;

        const auto ebu = findProgram (plugin, u"EBU R 128 Programme");
        const auto reset = findProgram (plugin, u"Full Reset");
        const auto [programId, steps] = programParameter (plugin);
        ASSERT_GT (ebu, 0);
        ASSERT_GE (reset, 0);

        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        ComRef<TestComponentHandler> other { new TestComponentHandler() };
        ASSERT_EQ (plugin.controller->setComponentHandler (c.replaced ? other.get() : nullptr), kResultOk);
        const auto letGo = plugin.handler->restarts.load();

        for (int round = 0; round < 4; ++round)
        {
            const auto before = plugin.processor->getLatencySamples();
            plugin.controller->setParamNormalized (programId, static_cast<ParamValue> (round % 2 == 0 ? ebu : reset) / steps);
            EXPECT_NE (latencyOnceMovedFrom (plugin, before), before);

            // What a host does next: a block, a look at the program's name, a re-activation.
            plugin.processBlock (true, nullptr, *written.get());
            Steinberg::Vst::String128 name {};
            plugin.controller->getParamStringByValue (programId, 0.0, name);
            ASSERT_EQ (plugin.processor->setProcessing (false), kResultOk);
            ASSERT_EQ (plugin.component->setActive (false), kResultOk);
            ASSERT_EQ (plugin.component->setActive (true), kResultOk);
            ASSERT_EQ (plugin.processor->setProcessing (true), kResultOk);

            if (c.replaced)
            {
                const auto start = std::chrono::steady_clock::now();
                while ((other->restartFlags.load() & Steinberg::Vst::kLatencyChanged) == 0
                       && std::chrono::steady_clock::now() - start < std::chrono::seconds (20))
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));

                EXPECT_NE (other->restartFlags.exchange (0) & Steinberg::Vst::kLatencyChanged, 0) << "round " << round << ": the new handler never heard";
            }
        }

        // The own thread's news comes soon after a call; give a late one the time to show.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_EQ (plugin.handler->restarts.load() - letGo, 0) << "calls to the handler the host let go";
    }
}

// A host may release the plug-in on a thread that holds the lock the plug-in's restart waits for
// (Ardour's process lock, taken inside restartComponent off its audio thread): the release waits
// for no call into the host, and the call, once the host lets it through, touches nothing gone.
TEST (HostLoad, AReleaseUnderTheLockARestartWaitsForDoesNotWaitForIt)
{
    std::mutex hostLock;
    std::atomic<int> entered { 0 }, left { 0 };
    std::atomic<bool> armed { false }; // from the program change on
    ComRef<TestComponentHandler> handler;

    {
        RawPlugin plugin;
        plugin.noise = true;
        plugin.host->name = u"Ardour";
        handler.ptr = plugin.handler.get();
        handler->addRef();
        handler->onRestart = [&] (int32 flags)
        {
            if ((flags & Steinberg::Vst::kLatencyChanged) == 0 || ! armed.load())
                return;
            entered.fetch_add (1);
            const std::lock_guard<std::mutex> guard (hostLock);
            left.fetch_add (1);
        };

        if (! plugin.loadAndStart())
            return;

        const auto ebu = findProgram (plugin, u"EBU R 128 Programme");
        const auto [programId, steps] = programParameter (plugin);
        ASSERT_GT (ebu, 0);

        const auto restartsBefore = handler->restarts.load();
        std::unique_lock<std::mutex> held (hostLock);
        armed = true;
        plugin.controller->setParamNormalized (programId, static_cast<ParamValue> (ebu) / steps);

        const auto start = std::chrono::steady_clock::now();
        while (entered.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds (20))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_EQ (entered.load(), 1) << "the latency was not told from the plug-in's own thread";

        // The release, under the lock the restart waits for, on a watchdog.
        std::atomic<bool> released { false };
        std::thread watchdog ([&]
        {
            for (int i = 0; i < 2000 && ! released.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (! released.load())
            {
                std::fprintf (stderr, "deadlock: the release waits for the restart\n");
                std::_Exit (3);
            }
        });

        plugin.processor->setProcessing (false);
        plugin.component->setActive (false);
        plugin.processing = plugin.active = false;
        plugin.componentPoint->disconnect (plugin.controllerPoint.get());
        plugin.controllerPoint->disconnect (plugin.componentPoint.get());
        plugin.connected = false;
        plugin.componentPoint.reset();
        plugin.controllerPoint.reset();
        plugin.controller->setComponentHandler (nullptr);
        plugin.controller->terminate();
        plugin.controllerInitialised = false;
        plugin.component->terminate();
        plugin.componentInitialised = false;
        plugin.processor.reset();
        plugin.controller.reset();
        plugin.component.reset();
        released = true;
        watchdog.join();
        EXPECT_EQ (left.load(), 0);

        // The host lets the restart through before it unloads the module: the call returns into code
        // that is still there and touches no object of the released plug-in.
        held.unlock();
        const auto unblocked = std::chrono::steady_clock::now();
        while (left.load() == 0 && std::chrono::steady_clock::now() - unblocked < std::chrono::seconds (20))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_EQ (left.load(), 1);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_EQ (handler->restarts.load() - restartsBefore, 1);
    }
}

namespace
{
/** Calls that reached a handler after the host let it go. */
struct StrayCalls
{
    std::atomic<int> afterLetGo { 0 }; // after the host's setComponentHandler or terminate that let it go returned
    std::atomic<int> afterDeath { 0 }; // after its last reference went: a use after free in a real host
    std::atomic<int> latencyRestarts { 0 };
};

/** A host's handler that dies with its last reference. Its memory stays with the test, so that a
    call after its death is counted instead of undefined. */
class MortalHandler final : public Steinberg::Vst::IComponentHandler
{
public:
    explicit MortalHandler (StrayCalls& c) : calls (c) {}

    tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** obj) override
    {
        note();
        if (Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::FUnknown_iid)
            || Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::Vst::IComponentHandler_iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    uint32 PLUGIN_API addRef() override
    {
        note();
        return ++refs;
    }

    uint32 PLUGIN_API release() override
    {
        note();
        const auto left = --refs;
        if (left == 0)
            dead = true;
        return left;
    }

    tresult PLUGIN_API beginEdit (ParamID) override { note(); return kResultOk; }
    tresult PLUGIN_API performEdit (ParamID, ParamValue) override { note(); return kResultOk; }
    tresult PLUGIN_API endEdit (ParamID) override { note(); return kResultOk; }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        note();
        if ((flags & Steinberg::Vst::kLatencyChanged) != 0)
            calls.latencyRestarts.fetch_add (1);
        return kResultOk;
    }

    /** The host's call that let this handler go has returned. */
    std::atomic<bool> letGo { false };

private:
    void note()
    {
        if (dead.load())
            calls.afterDeath.fetch_add (1);
        else if (letGo.load())
            calls.afterLetGo.fetch_add (1);
    }

    StrayCalls& calls;
    std::atomic<uint32> refs { 1 };
    std::atomic<bool> dead { false };
};
} // namespace

// A host may swap its handler, or take it back, or terminate the controller, at any moment after a
// latency change, while the plug-in's own thread tells it (a host named Ardour): the handler the
// controller let go hears nothing more, not even a reference taken or given back. The host keeps no
// reference of its own, so a handler dies as the plug-in lets go. ZYV_HANDLER_SWAPS=100000 for the
// full check.
TEST (HostLoad, AHandlerTheHostLetsGoHearsNothingMore)
{
    const auto* setting = std::getenv ("ZYV_HANDLER_SWAPS");
    const auto swaps = juce::jmax (1, std::atoi (setting != nullptr ? setting : "3000"));
    const auto seed = std::random_device() ();
    SCOPED_TRACE (testing::Message() << "seed " << seed);
    std::mt19937 random (seed);

    StrayCalls calls;
    std::vector<std::unique_ptr<MortalHandler>> handlers;
    handlers.reserve (static_cast<size_t> (swaps) * 2 + 16);
    int swapped = 0, terminated = 0, rounds = 0;

    // The framework's controller adds a listener to the program at each reconnection: a fresh
    // instance every so often keeps the change fast.
    while (swapped < swaps && rounds < 2 * swaps)
    {
        MortalHandler* current = nullptr;

        {
            RawPlugin plugin;
            plugin.host->name = u"Ardour";
            if (! plugin.loadAndStart())
                return;

            const auto ebu = findProgram (plugin, u"EBU R 128 Programme");
            const auto reset = findProgram (plugin, u"Full Reset");
            ASSERT_GT (ebu, 0);
            ASSERT_GE (reset, 0);

            const auto handOver = [&]
            {
                handlers.push_back (std::make_unique<MortalHandler> (calls));
                auto* next = handlers.back().get();
                EXPECT_EQ (plugin.controller->setComponentHandler (next), kResultOk);
                next->release(); // the host's own reference
                return next;
            };

            current = handOver();

            for (int round = 0; round < 250 && swapped < swaps; ++round, ++rounds)
            {
                const auto [programId, steps] = programParameter (plugin);
                ASSERT_GT (steps, 0);
                const auto before = plugin.processor->getLatencySamples();
                plugin.controller->setParamNormalized (programId, static_cast<ParamValue> (round % 2 == 0 ? ebu : reset) / steps);
                const auto changed = std::chrono::steady_clock::now();
                // Now and then two programs in a row bring one latency: such a swap is not counted.
                if (plugin.processor->getLatencySamples() != before)
                    ++swapped;

                const auto pause = std::chrono::microseconds (std::uniform_int_distribution<int> (0, 300) (random));
                while (std::chrono::steady_clock::now() - changed < pause)
                {
                }

                const auto way = std::uniform_int_distribution<int> (0, 15) (random);

                if (way < 8)
                {
                    auto* next = handOver();
                    current->letGo = true;
                    current = next;
                    continue;
                }

                if (way < 15)
                {
                    ASSERT_EQ (plugin.controller->setComponentHandler (nullptr), kResultOk);
                    current->letGo = true;
                }
                else
                {
                    ASSERT_EQ (plugin.controller->terminate(), kResultOk);
                    current->letGo = true;
                    ++terminated;

                    // The host takes the controller up again, as after a reload of its session.
                    ASSERT_EQ (plugin.controller->initialize (plugin.host.get()), kResultOk);
                    plugin.componentPoint->disconnect (plugin.controllerPoint.get());
                    plugin.controllerPoint->disconnect (plugin.componentPoint.get());
                    ASSERT_EQ (plugin.componentPoint->connect (plugin.controllerPoint.get()), kResultOk);
                    ASSERT_EQ (plugin.controllerPoint->connect (plugin.componentPoint.get()), kResultOk);
                }

                current = handOver();
            }
        }

        current->letGo = true;
    }

    // A late call from the plug-in's own thread shows within this.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    std::printf ("%d swaps after a latency change (%d terminations), %d latency restarts; calls on a handler let go: %d, on a dead one: %d\n",
                 swapped, terminated, calls.latencyRestarts.load(), calls.afterLetGo.load(), calls.afterDeath.load());
    EXPECT_EQ (swapped, swaps) << "program changes that moved the latency";
    EXPECT_GT (calls.latencyRestarts.load(), 0) << "the plug-in's own thread never told a latency";
    EXPECT_EQ (calls.afterLetGo.load(), 0);
    EXPECT_EQ (calls.afterDeath.load(), 0);
}

// What a host does around an export (Ardour): a program set under the host's lock, then offline
// blocks of 2048 frames as fast as they come, the sidechain fed as an unconnected bus (one shared
// silent buffer), output parameter queues every block. Every output sample is finite and within
// the gain law's bound over the input's peak, and the shared silence stays silent.
TEST (HostLoad, AnExportsEveryOutputSampleIsWithinTheBoundAndTheSilenceStaysSilent)
{
    const char16_t* programs[] = { u"EBU R 128 Programme", u"Full Reset", nullptr };

    for (const auto* program : programs)
    {
        SCOPED_TRACE (program != nullptr ? juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (program)))
                                         : juce::String ("no program"));
        RawPlugin plugin;
        plugin.noise = true;
        plugin.host->name = u"Ardour";
        plugin.processMode = Steinberg::Vst::kOffline;
        plugin.maxSamplesPerBlock = 2048;
        plugin.feedSidechain = false;

        std::mutex hostLock;
        plugin.handler->onRestart = [&] (int32 flags)
        {
            if ((flags & Steinberg::Vst::kLatencyChanged) != 0 && ! processingHere)
            {
                const std::lock_guard<std::mutex> guard (hostLock);
            }
        };

        if (! plugin.loadAndStart())
            return;

        if (program != nullptr)
        {
            const auto index = findProgram (plugin, program);
            const auto [programId, steps] = programParameter (plugin);
            ASSERT_GE (index, 0);
            const std::lock_guard<std::mutex> guard (hostLock);
            plugin.controller->setParamNormalized (programId, static_cast<ParamValue> (index) / steps);
        }

        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        const double bound = std::pow (10.0, 176.25 / 20.0);
        double inputPeak = 0.0, outputPeak = 0.0;
        int beyond = 0, nonFinite = 0, loudSilence = 0;

        std::thread audio ([&]
        {
            processingHere = true;
            for (int block = 0; block < 235; ++block)
            {
                plugin.processBlock (true, nullptr, *written.get(), 2048);
                const auto& in = plugin.inputBuses.front();
                const auto& out = plugin.outputBuses.front();

                for (int32 i = 0; i < 2048; ++i)
                    for (int32 ch = 0; ch < in.numChannels; ++ch)
                        inputPeak = std::max (inputPeak, static_cast<double> (std::abs (plugin.inputAt (ch, plugin.position - 2048 + i))));

                for (int32 ch = 0; ch < out.numChannels; ++ch)
                    for (int32 i = 0; i < 2048; ++i)
                    {
                        const auto y = out.channelBuffers32[ch][i];
                        nonFinite += std::isfinite (y) ? 0 : 1;
                        beyond += std::abs (static_cast<double> (y)) > inputPeak * bound ? 1 : 0;
                        outputPeak = std::max (outputPeak, static_cast<double> (std::abs (y)));
                    }

                loudSilence += static_cast<int> (std::count_if (plugin.sharedSilence.begin(), plugin.sharedSilence.end(), [] (float x) { return x != 0.0f; }));
            }
            processingHere = false;
        });
        audio.join();

        std::printf ("input peak %.3f, output peak %.3f\n", inputPeak, outputPeak);
        EXPECT_EQ (nonFinite, 0);
        EXPECT_EQ (beyond, 0);
        EXPECT_EQ (loudSilence, 0) << "the plug-in wrote into the host's shared silence";
        EXPECT_GT (outputPeak, 0.0);
    }
}

// A host re-activates the plug-in when told of a new latency (Ardour does, inside its restart) and
// reads the latency as the activation returns: the program's latency is the one it reads, at once.
TEST (HostLoad, AReactivationKeepsTheProgramsLatency)
{
    for (const auto realtime : { true, false })
    {
        SCOPED_TRACE (realtime ? "real time" : "offline");
        RawPlugin plugin;
        plugin.noise = true;
        plugin.processMode = realtime ? Steinberg::Vst::kRealtime : Steinberg::Vst::kOffline;
        plugin.maxSamplesPerBlock = 1024;
        if (! plugin.loadAndStart())
            return;

        const auto ebu = findProgram (plugin, u"EBU R 128 Programme");
        const auto [programId, steps] = programParameter (plugin);
        ASSERT_GT (ebu, 0);

        ComRef<TestParameterChanges> written { new TestParameterChanges() };
        for (int b = 0; b < 8; ++b)
            plugin.processBlock (true, nullptr, *written.get(), 1024);

        plugin.controller->setParamNormalized (programId, static_cast<ParamValue> (ebu) / steps);
        const auto told = plugin.processor->getLatencySamples();

        for (int round = 0; round < 3; ++round)
        {
            ASSERT_EQ (plugin.processor->setProcessing (false), kResultOk);
            ASSERT_EQ (plugin.component->setActive (false), kResultOk);
            ASSERT_EQ (plugin.component->setActive (true), kResultOk);
            EXPECT_EQ (plugin.processor->getLatencySamples(), told) << "round " << round << ", as the activation returns";
            ASSERT_EQ (plugin.processor->setProcessing (true), kResultOk);

            for (int b = 0; b < 4; ++b)
                plugin.processBlock (true, nullptr, *written.get(), 1024);
            EXPECT_EQ (plugin.processor->getLatencySamples(), told) << "round " << round << ", after blocks";
        }
    }
}

TEST (HostLoad, ADamagedGlobalSettingsFileStaysAsItWasWhileThePlugInLoadsAndProcesses)
{
    // The user's file as older versions wrote it, with one user preset, then damaged: a stray '<' and a cut.
    const auto file = juce::File ("~/.config").getChildFile ("ZYV Kavrel.global.settings");
    const auto copies = [&file] {
        return file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*");
    };
    for (auto& copy : copies())
        copy.deleteFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                             "  <VALUE name=\"presets\" val=\"{&quot;presets&quot;: [{&quot;name&quot;: &quot;Mine&quot;, &quot;user&quot;: true, "
                             "&quot;parametersFloat&quot;: {&quot;attackMs&quot;: 12.5}}]}\"/>\n"
                             "< \n  <VALUE name=\"scaleFactor\" val=\"100%\"/>\n  <VALUE name=\"exportPattern\" val=\"%filen";
    const juce::MemoryBlock damaged (text.data(), text.size());
    ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));
    const auto bytesOf = [&file] {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    };

    for (int instance = 0; instance < 2; ++instance)
    {
        SCOPED_TRACE (instance);
        auto plugin = createInstance (48000.0, 512);
        ASSERT_NE (plugin, nullptr);

        // What read is offered: the factory programs, then the user's preset.
        ASSERT_EQ (plugin->getNumPrograms(), 37);
        EXPECT_EQ (plugin->getProgramName (36), "Mine");

        runBlocks<float> (*plugin, 48000.0, 512);
        EXPECT_EQ (bytesOf(), damaged);
    }

    // Closing wrote nothing over it; one copy of it as it was lies beside it.
    EXPECT_EQ (bytesOf(), damaged);
    const auto kept = copies();
    ASSERT_EQ (kept.size(), 1);
    juce::MemoryBlock copy;
    kept[0].loadFileAsData (copy);
    EXPECT_EQ (copy, damaged);

    kept[0].deleteFile();
    file.deleteFile();
}

// A JSON list where the settings hold an object, in the settings file or in a pending file a closed
// process left: the plug-in loads, leaves the entry out with its notice, and every program of what
// read is selectable.
TEST (HostLoad, AListWhereTheSettingsHoldAnObjectNeverCrashesTheHost)
{
    const auto file = juce::File ("~/.config").getChildFile ("ZYV Kavrel.global.settings");
    const auto pending = file.getSiblingFile (file.getFileName() + ".pending-999999-abc");
    const auto clear = [&] {
        for (auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + "*"))
            f.deleteFile();
    };
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    const auto settingsWith = [] (const char* key, const char* json) {
        juce::String escaped = juce::String (json).replace ("&", "&amp;").replace ("\"", "&quot;");
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"" + juce::String (key) + "\" val=\"" + escaped
             + "\"/>\n</PROPERTIES>\n";
    };
    const char* mine = R"({"name": "Mine", "user": true, "parametersFloat": {"knee": 4}})";
    const auto pendingWith = [] (const juce::String& record) {
        return R"({"pendingSettings": 1, "savedAt": 1, "saves": [)" + record + "]}";
    };

    struct Case
    {
        const char* what;
        juce::String settings, pendingText;
        int programs;
    };
    const Case cases[] = {
        { "a preset that is [1,2]", settingsWith ("presets", (juce::String (R"({"presets": [[1, 2], )") + mine + "]}").toRawUTF8()), {}, 37 },
        { "a preset that is []", settingsWith ("presets", (juce::String (R"({"presets": [[], )") + mine + "]}").toRawUTF8()), {}, 37 },
        { "a preset whose options are a list",
          settingsWith ("presets", (juce::String (R"({"presets": [{"name": "Odd", "user": true, "options": []}, )") + mine + "]}").toRawUTF8()), {}, 37 },
        { "a theme that is [1,2]", settingsWith ("themes", R"({"themes": [[1, 2]]})"), {}, 36 },
        { "an arrangement preset that is []", settingsWith ("channelArrangementPresets", R"({"channelArrangementPresets": [[]]})"), {}, 36 },
        { "a default preset that is []", settingsWith ("defaultPreset", "[]"), {}, 36 },
        { "pending scalars that are []", {}, pendingWith (R"({"scalars": [], "changedKeys": [], "slots": {}})"), 36 },
        { "a pending preset that is [1,2]", {},
          pendingWith (R"({"scalars": {}, "changedKeys": [], "slots": {"presets": {"changed": true, "value": {"presets": [[1, 2]]}}}})"), 36 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clear();
        if (c.settings.isNotEmpty())
        {
            ASSERT_TRUE (file.replaceWithText (c.settings));
        }
        if (c.pendingText.isNotEmpty())
        {
            ASSERT_TRUE (pending.replaceWithText (c.pendingText));
        }

        for (int instance = 0; instance < 2; ++instance)
        {
            auto plugin = createInstance (48000.0, 512);
            ASSERT_NE (plugin, nullptr);
            ASSERT_EQ (plugin->getNumPrograms(), c.programs);

            // The host picks each program in turn, as a preset menu does.
            for (int p = 0; p < plugin->getNumPrograms(); ++p)
                plugin->setCurrentProgram (p);
            runBlocks<float> (*plugin, 48000.0, 512);
        }
        EXPECT_FALSE (pending.existsAsFile()); // kept aside as damaged, never merged
    }
    clear();
}

TEST (HostLoad, RawHostLearnsOfNewRangesThroughItsComponentHandler)
{
    using namespace Steinberg::Vst;

    RawPlugin plugin;
    plugin.load();
    if (testing::Test::HasFatalFailure())
        return;

    const auto lookahead = rawParamId ("lookaheadMsV2");
    String128 text {};
    ASSERT_EQ (plugin.controller->getParamStringByValue (lookahead, 1.0, text), kResultOk);
    EXPECT_EQ (std::u16string (reinterpret_cast<const char16_t*> (text)), u"100.00"); // the default budget of 100 ms

    // The host restores a state with a look-ahead budget of 10 ms and a look-ahead of 5 ms.
    ComRef<TestStream> saved { new TestStream() };
    ASSERT_EQ (plugin.component->getState (saved.get()), kResultOk);
    const auto block = saved->toBlock();
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("lookaheadBudgetUnits", 1);
    xml->setAttribute ("lookaheadBudgetMs", 10.0);
    xml->setAttribute ("lookaheadMsV2", 5.0);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);

    plugin.handler->restartFlags = 0;
    ComRef<TestStream> restored { new TestStream (changed) };
    ASSERT_EQ (plugin.component->setState (restored.get()), kResultOk);

    // The framework's client alone would never ask the host to re-read the infos. The ranges
    // change on the plug-in's own thread: the host hears of it on its own, at its next call.
    const auto wanted = kParamTitlesChanged | kParamValuesChanged;
    for (int waited = 0; (plugin.handler->restartFlags.load() & wanted) != wanted && waited < 10000; waited += 10)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        ComRef<TestStream> saving { new TestStream() };
        ASSERT_EQ (plugin.component->getState (saving.get()), kResultOk);
    }

    EXPECT_EQ (plugin.handler->restartFlags.load() & wanted, wanted);
    EXPECT_EQ (plugin.handler->offThreadRestarts.load(), 0);
    ASSERT_EQ (plugin.controller->getParamStringByValue (lookahead, 1.0, text), kResultOk);
    EXPECT_EQ (std::u16string (reinterpret_cast<const char16_t*> (text)), u"10.00");
    EXPECT_NEAR (plugin.controller->getParamNormalized (lookahead), 0.75, 1.0e-6); // 5 in -10..10
}

namespace
{
/** The host's window frame: it resizes the view when asked and runs the plug-in's event loop, as a Linux host does. */
class TestPlugFrame final : public Steinberg::IPlugFrame,
                            public Steinberg::Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** obj) override
    {
        if (obj == nullptr)
            return Steinberg::kInvalidArgument;
        if (Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::Linux::IRunLoop::iid))
        {
            addRef();
            *obj = static_cast<Steinberg::Linux::IRunLoop*> (this);
            return kResultOk;
        }
        if (Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::IPlugFrame::iid)
            || Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::FUnknown::iid))
        {
            addRef();
            *obj = static_cast<Steinberg::IPlugFrame*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Owned by the test, which outlives every view.
    uint32 PLUGIN_API addRef() override { return ++refCount; }
    uint32 PLUGIN_API release() override { return --refCount; }

    tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return Steinberg::kInvalidArgument;
        ++resizeRequests;
        lastRequest = *newSize;
        if (display != nullptr && window != 0)
        {
            XResizeWindow (display, window, static_cast<unsigned> (newSize->getWidth()), static_cast<unsigned> (newSize->getHeight()));
            XFlush (display);
        }
        return view->onSize (newSize);
    }

    tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.first == handler; }),
                        handlers.end());
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) override
    {
        timers.push_back ({ handler, std::max<uint64_t> (1, ms), 0 });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }), timers.end());
        return kResultOk;
    }

    /** Runs the plug-in's event handlers and timers for a while on this thread. */
    void pump (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<uint32> (milliseconds);
        while (juce::Time::getMillisecondCounter() < end)
        {
            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.second, POLLIN, 0 });
            poll (fds.data(), fds.size(), 5);

            // A handler may unregister others while it runs: work on a copy, checking each is still there.
            const auto copy = handlers;
            for (size_t i = 0; i < fds.size() && i < copy.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0
                    && std::find (handlers.begin(), handlers.end(), copy[i]) != handlers.end())
                    copy[i].first->onFDIsSet (copy[i].second);

            const auto now = juce::Time::getMillisecondCounter();
            const auto due = timers;
            for (const auto& t : due)
                if (now - t.last >= t.interval)
                {
                    for (auto& live : timers)
                        if (live.handler == t.handler)
                            live.last = now;
                    t.handler->onTimer();
                }
        }
    }

    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        uint64_t interval;
        uint32 last;
    };

    std::atomic<uint32> refCount { 1 };
    std::vector<std::pair<Steinberg::Linux::IEventHandler*, int>> handlers;
    std::vector<Timer> timers;
    int resizeRequests = 0;
    Steinberg::ViewRect lastRequest;
    Display* display = nullptr;
    ::Window window = 0;
};

/** A plain X11 window of the test's own, as the host's parent for the view. */
struct HostWindow
{
    Display* display = openDisplay();
    ::Window window = 0;

    /** An X server started without -noreset resets when the previous test's module closed its
        last connection, and a connect meanwhile fails (EAGAIN, ECONNRESET): try again for a while. */
    static Display* openDisplay()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        for (;;)
        {
            errno = 0;
            if (auto* opened = XOpenDisplay (nullptr))
                return opened;

            if ((errno != EAGAIN && errno != ECONNRESET) || std::chrono::steady_clock::now() > giveUp)
                return nullptr;

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }

    HostWindow()
    {
        if (display != nullptr)
        {
            // A bare Xvfb has no window manager: create the atoms the framework looks up without creating.
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                                      "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                      "_XEMBED", "_XEMBED_INFO", "_MOTIF_WM_HINTS", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING" })
                XInternAtom (display, name, False);
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1024, 576, 0, 0, 0);
            XMapWindow (display, window);
            XFlush (display);
        }
    }

    ~HostWindow()
    {
        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }
};

/** Takes the view down as a host closes its editor, the run loop turning between the steps. */
void closeView (ComRef<Steinberg::IPlugView>& view, TestPlugFrame& frame)
{
    EXPECT_EQ (view->removed(), kResultOk);
    frame.pump (100);
    view->setFrame (nullptr);
    view.reset();
    frame.pump (100);
}

Steinberg::ViewRect viewSize (Steinberg::IPlugView& view)
{
    Steinberg::ViewRect size;
    EXPECT_EQ (view.getSize (&size), kResultOk);
    return size;
}

/** Writes the plug-in's UI scale into its global settings file under the test's home. */
void storeUiScale (const juce::String& percent)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZYV Kavrel";
    options.filenameSuffix = "global.settings";
    options.folderName = "~/.config";
    juce::PropertiesFile file (options);
    file.setValue ("scaleFactor", percent);
    ASSERT_TRUE (file.save());
}
} // namespace

// Last in the file: hosting a view makes this thread the plug-in's message thread while the module is loaded.
TEST (HostLoad, EditorViewOpensDrawsResizesClosesAndReopens)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    HostWindow host;
    ASSERT_NE (host.display, nullptr);

    RawPlugin plugin;
    if (! plugin.loadAndStart())
        return;

    TestPlugFrame frame;
    frame.display = host.display;
    frame.window = host.window;
    TestParameterChanges changesOut;

    for (int round = 0; round < 2; ++round)
    {
        ComRef<Steinberg::IPlugView> view { plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
        ASSERT_NE (view.get(), nullptr);
        EXPECT_EQ (view->isPlatformTypeSupported (Steinberg::kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_EQ (view->canResize(), kResultOk);

        // The second view opens at the size the first was left at: the processor keeps it.
        const auto initial = viewSize (*view.get());
        EXPECT_EQ (initial.getWidth(), round == 0 ? 1024 : 1200);
        EXPECT_EQ (initial.getHeight(), round == 0 ? 576 : 700);

        ASSERT_EQ (view->setFrame (&frame), kResultOk);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (host.window)),
                                   Steinberg::kPlatformTypeX11EmbedWindowID),
                   kResultOk);

        // Two seconds of drawing while audio runs.
        for (int i = 0; i < 40; ++i)
        {
            plugin.processBlock (true, nullptr, changesOut);
            frame.pump (50);
        }

        // Smaller than the minimum is refused; larger is taken.
        Steinberg::ViewRect tooSmall (0, 0, 500, 300);
        EXPECT_EQ (view->checkSizeConstraint (&tooSmall), kResultOk);
        EXPECT_GE (tooSmall.getWidth(), 1024);
        EXPECT_GE (tooSmall.getHeight(), 576);

        Steinberg::ViewRect larger (0, 0, 1200, 700);
        EXPECT_EQ (view->checkSizeConstraint (&larger), kResultOk);
        EXPECT_EQ (view->onSize (&larger), kResultOk);
        frame.pump (300);
        const auto resized = viewSize (*view.get());
        EXPECT_EQ (resized.getWidth(), 1200);
        EXPECT_EQ (resized.getHeight(), 700);

        closeView (view, frame);
    }
}

/** One pointer event at a point of the host window, delivered to the deepest window there (the editor's);
    from the screen's root, a window of the plug-in's own on the desktop may take it. */
void pointerAt (HostWindow& host, int x, int y, int type, unsigned int buttonState, bool fromRoot = false)
{
    ::Window target = fromRoot ? DefaultRootWindow (host.display) : host.window, child = 0;
    int localX = x, localY = y;
    for (;;)
    {
        int childX = 0, childY = 0;
        if (! XTranslateCoordinates (host.display, host.window, target, x, y, &childX, &childY, &child))
            return;
        localX = childX;
        localY = childY;
        ::Window next = 0;
        int ignoredX = 0, ignoredY = 0;
        XTranslateCoordinates (host.display, target, target, localX, localY, &ignoredX, &ignoredY, &next);
        if (next == 0)
            break;
        target = next;
    }

    XEvent event {};
    event.type = type;
    if (type == MotionNotify)
    {
        event.xmotion.window = target;
        event.xmotion.x = localX;
        event.xmotion.y = localY;
        event.xmotion.state = buttonState;
        event.xmotion.same_screen = True;
    }
    else
    {
        event.xbutton.window = target;
        event.xbutton.x = localX;
        event.xbutton.y = localY;
        event.xbutton.button = Button1;
        event.xbutton.state = buttonState;
        event.xbutton.same_screen = True;
    }
    XSendEvent (host.display, target, True, type == MotionNotify ? PointerMotionMask : (type == ButtonPress ? ButtonPressMask : ButtonReleaseMask), &event);
    XFlush (host.display);
}

/** A left click at a point of the host window, delivered to the deepest window there (the editor's). */
void clickAt (HostWindow& host, int x, int y)
{
    pointerAt (host, x, y, MotionNotify, 0);
    pointerAt (host, x, y, ButtonPress, 0);
    pointerAt (host, x, y, ButtonRelease, Button1Mask);
}

TEST (HostLoad, EditorVisitsEverySettingsTabAndCloses)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    HostWindow host;
    ASSERT_NE (host.display, nullptr);
    RawPlugin plugin;
    if (! plugin.loadAndStart())
        return;

    TestPlugFrame frame;
    frame.display = host.display;
    frame.window = host.window;
    TestParameterChanges changesOut;

    ComRef<Steinberg::IPlugView> view { plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
    ASSERT_NE (view.get(), nullptr);
    ASSERT_EQ (view->setFrame (&frame), kResultOk);
    ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (host.window)), Steinberg::kPlatformTypeX11EmbedWindowID),
               kResultOk);
    frame.pump (500);

    // Clicks along the main tab bar select each of the eight tabs in turn, audio running meanwhile.
    for (int x = 12; x < 560; x += 20)
    {
        clickAt (host, x, 12);
        plugin.processBlock (true, nullptr, changesOut);
        frame.pump (60);
    }

    closeView (view, frame);
}

TEST (HostLoad, EditorViewFollowsTheUiScale)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    storeUiScale ("150%");

    HostWindow host;
    ASSERT_NE (host.display, nullptr);
    RawPlugin plugin;
    plugin.load();
    if (testing::Test::HasFatalFailure())
        return;

    TestPlugFrame frame;
    frame.display = host.display;
    frame.window = host.window;

    ComRef<Steinberg::IPlugView> view { plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
    ASSERT_NE (view.get(), nullptr);
    ASSERT_EQ (view->setFrame (&frame), kResultOk);
    ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (host.window)), Steinberg::kPlatformTypeX11EmbedWindowID),
               kResultOk);
    frame.pump (500);

    // The host sees device pixels: 1024 x 576 logical at 150 %.
    const auto size = viewSize (*view.get());
    EXPECT_NEAR (size.getWidth(), 1536, 1);
    EXPECT_NEAR (size.getHeight(), 864, 1);

    closeView (view, frame);

    storeUiScale ("100%");
}

namespace
{
/** Where the default editor (1024 x 576, Compression page) places the controls clicked below. */
struct EditorSpot
{
    int x, y;
};
constexpr EditorSpot normalButton { 785, 64 }, bypassButton { 872, 64 }, deltaButton { 960, 64 };
constexpr EditorSpot outputKnob { 965, 508 };
} // namespace

// A user's clicks on the Output type buttons and a drag on the Output knob reach the host as the
// parameter's gesture around its edits, on the host's UI thread, whichever thread handed over the
// handler: once the editor is attached to a frame with a run loop, the framework's message thread
// is the host's. The plug-in's own changes meanwhile (a program the host sets in the middle of the
// drag) reach it as values, and every gesture it heard begin, it hears end.
TEST (HostLoad, TheUsersClicksAndDragsReachTheHostAsEditsWhoeverHandedOverTheHandler)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    for (const bool fromLoader : { false, true })
    {
        SCOPED_TRACE (fromLoader ? "handler handed over on a loader thread" : "handler handed over on the UI thread");
        HostWindow host;
        ASSERT_NE (host.display, nullptr);
        RawPlugin plugin;
        plugin.handlerFromLoaderThread = fromLoader;
        if (! plugin.loadAndStart())
            return;

        TestPlugFrame frame;
        frame.display = host.display;
        frame.window = host.window;
        TestParameterChanges changesOut;
        const auto run = [&] (int rounds)
        {
            for (int i = 0; i < rounds; ++i)
            {
                plugin.processBlock (true, nullptr, changesOut);
                frame.pump (20);
            }
        };
        // Input may wait in the display connection's queue for a while: wait for what the host
        // is to hear (at most ten seconds), then a little longer for anything more.
        const auto runUntil = [&] (const std::function<bool()>& heard)
        {
            for (int i = 0; i < 500 && ! heard(); ++i)
                run (1);
            run (10);
        };

        ComRef<Steinberg::IPlugView> view { plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
        ASSERT_NE (view.get(), nullptr);
        ASSERT_EQ (view->setFrame (&frame), kResultOk);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (host.window)), Steinberg::kPlatformTypeX11EmbedWindowID),
                   kResultOk);
        run (25);

        const auto outputType = rawParamId ("outputType");
        const struct
        {
            const char* name;
            EditorSpot spot;
            int value;
        } clicks[] = { { "Bypass", bypassButton, 1 }, { "Delta", deltaButton, 2 }, { "Normal", normalButton, 0 }, { "Delta", deltaButton, 2 },
                       { "Delta", deltaButton, 0 } };

        for (const auto& click : clicks)
        {
            SCOPED_TRACE (click.name);
            const auto before = plugin.handler->gestureOf (outputType);
            clickAt (host, click.spot.x, click.spot.y);
            runUntil ([&] { return plugin.handler->gestureOf (outputType).ends > before.ends; });
            const auto after = plugin.handler->gestureOf (outputType);
            std::printf ("%s: %s click: begin %d, edit %d, end %d\n", fromLoader ? "loader thread" : "UI thread", click.name,
                         after.begins - before.begins, after.edits - before.edits, after.ends - before.ends);
            EXPECT_EQ (after.begins - before.begins, 1);
            EXPECT_EQ (after.edits - before.edits, 1);
            EXPECT_EQ (after.ends - before.ends, 1);
            EXPECT_NEAR (plugin.controller->getParamNormalized (outputType), click.value / 2.0, 1.0e-6);
        }

        // A drag on the Output knob with a program set by the host in its middle.
        const auto outputGain = rawParamId ("outputGainV2");
        const auto [programId, steps] = programParameter (*plugin.controller.get());
        const auto ebu = programIndex (*plugin.controller.get(), ebuProgramName);
        ASSERT_GE (ebu, 0);
        const auto before = plugin.handler->gestureOf (outputGain);
        pointerAt (host, outputKnob.x, outputKnob.y, MotionNotify, 0);
        pointerAt (host, outputKnob.x, outputKnob.y, ButtonPress, 0);
        run (3);
        for (int step = 1; step <= 10; ++step)
        {
            pointerAt (host, outputKnob.x, outputKnob.y - 4 * step, MotionNotify, Button1Mask);
            run (2);
            if (step == 5)
                setOnController (plugin, programId, static_cast<double> (ebu) / steps);
        }
        pointerAt (host, outputKnob.x, outputKnob.y - 40, ButtonRelease, Button1Mask);
        runUntil ([&] { return plugin.handler->gestureOf (outputGain).ends > before.ends; });
        const auto after = plugin.handler->gestureOf (outputGain);
        std::printf ("%s: Output knob drag: begin %d, edit %d, end %d\n", fromLoader ? "loader thread" : "UI thread",
                     after.begins - before.begins, after.edits - before.edits, after.ends - before.ends);
        EXPECT_EQ (after.begins - before.begins, 1);
        EXPECT_GE (after.edits - before.edits, 2);
        EXPECT_EQ (after.ends - before.ends, 1);

        // Every gesture the host heard begin ended, and only the two controls were edited.
        {
            const std::lock_guard<std::mutex> lock (plugin.handler->editLock);
            for (const auto& [id, gesture] : plugin.handler->gestures)
            {
                EXPECT_EQ (gesture.begins, gesture.ends) << id;
                EXPECT_TRUE (id == outputType || id == outputGain)
                    << juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (plugin.parameterTitle (id).c_str()))).toStdString()
                    << ": begin " << gesture.begins << ", edit " << gesture.edits << ", end " << gesture.ends;
            }
        }
        EXPECT_EQ (plugin.handler->strangerCalls.load(), 0) << "first: " << plugin.handler->firstStrangerCall.load();

        closeView (view, frame);
    }
}

namespace
{
/** More places of the default editor: the Compression page's range sliders (the thumbs at -30 and
    -10 LUFS), and, on the Limiter and Settings pages, their controls and the visualiser's source
    range (its edges at -30 and -10 LUFS). */
constexpr EditorSpot compressionTab { 40, 13 }, limiterTab { 170, 13 }, settingsTab { 357, 13 };
constexpr EditorSpot sourceRangeMinimum { 423, 404 }, sourceRangeBand { 468, 404 }, targetRangeBand { 468, 430 };
constexpr EditorSpot limiterThresholdThumb { 369, 490 };
constexpr EditorSpot visualSourceRangeLow { 200, 383 }, visualSourceRangeBand { 200, 250 };
constexpr EditorSpot blockSizeThumb { 267, 466 }, applyButton { 929, 545 };
/** The light/dark switch; the Theme page's picker of the source colour, and the colour field of
    the picker it opens on the desktop (the host window lies at the screen's origin). */
constexpr EditorSpot darkModeSwitch { 660, 13 }, themeTab { 302, 13 }, sourceColourPicker { 25, 334 }, pickerColourField { 188, 314 };

/** A press at one spot, moved in steps by (dx, dy) each, released at the last step unless held. */
void dragFrom (HostWindow& host, EditorSpot from, int dx, int dy, int steps, const std::function<void()>& between, bool release = true,
               bool fromRoot = false)
{
    pointerAt (host, from.x, from.y, MotionNotify, 0, fromRoot);
    pointerAt (host, from.x, from.y, ButtonPress, 0, fromRoot);
    between();
    for (int step = 1; step <= steps; ++step)
    {
        pointerAt (host, from.x + dx * step, from.y + dy * step, MotionNotify, Button1Mask, fromRoot);
        between();
    }
    if (release)
        pointerAt (host, from.x + dx * steps, from.y + dy * steps, ButtonRelease, Button1Mask, fromRoot);
}

juce::String titleOf (RawPlugin& plugin, ParamID id)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (plugin.parameterTitle (id).c_str())));
}
} // namespace

// Each user action on an editor control that stands for a host parameter reaches the host as that
// parameter's gesture: a drag as one begin, an edit per changed value and one end, also where it
// moves two parameters at once. What the plug-in writes itself (the limiter ceiling that follows its
// threshold, the latency settings that Apply writes) arrives as a value, never as an edit, and a
// press still held when the editor closes ends its gesture.
TEST (HostLoad, EveryUserActionOnAHostParameterIsOneGestureInTheHost)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    HostWindow host;
    ASSERT_NE (host.display, nullptr);
    RawPlugin plugin;
    if (! plugin.loadAndStart())
        return;

    TestPlugFrame frame;
    frame.display = host.display;
    frame.window = host.window;
    TestParameterChanges changesOut;
    const auto run = [&] (int rounds)
    {
        for (int i = 0; i < rounds; ++i)
        {
            plugin.processBlock (true, nullptr, changesOut);
            frame.pump (20);
        }
    };
    const auto between = [&] { run (3); };

    ComRef<Steinberg::IPlugView> view { plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
    ASSERT_NE (view.get(), nullptr);
    ASSERT_EQ (view->setFrame (&frame), kResultOk);
    ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (host.window)), Steinberg::kPlatformTypeX11EmbedWindowID),
               kResultOk);
    run (25);

    struct Edited
    {
        const char* id;
        int minEdits, maxEdits; // each edited parameter: exactly one begin and one end
    };
    struct Action
    {
        const char* name;
        std::function<void()> prepare; // the host's doing, before the user acts
        std::function<void()> perform;
        std::vector<Edited> edited;        // nothing else is edited
        std::vector<const char*> ownValues; // change without an edit
    };

    const auto click = [&] (EditorSpot spot) { clickAt (host, spot.x, spot.y); run (10); };
    const auto nothing = [] {};
    // A program whose limiter is on, so that its controls take input, and its ceiling linked.
    const auto limiterProgram = [&]
    {
        const auto [programId, steps] = programParameter (*plugin.controller.get());
        setOnController (plugin, programId, static_cast<double> (programIndex (*plugin.controller.get(), ebuProgramName)) / steps);
        setOnController (plugin, rawParamId ("thresholdLink"), 1.0);
        run (25);
    };
    const Action actions[] = {
        { "source range: minimum thumb dragged left", nothing,
          [&] { click (compressionTab); dragFrom (host, sourceRangeMinimum, -9, 0, 5, between); },
          { { "sourceMinLUFS", 2, 5 } }, {} },
        { "source range: double-click on the moved minimum thumb restores it", nothing,
          [&] { clickAt (host, sourceRangeMinimum.x - 45, sourceRangeMinimum.y); clickAt (host, sourceRangeMinimum.x - 45, sourceRangeMinimum.y); },
          { { "sourceMinLUFS", 1, 1 } }, {} },
        { "target range: band between the thumbs dragged right", nothing,
          [&] { dragFrom (host, targetRangeBand, 6, 0, 5, between); },
          { { "targetMinLUFS", 2, 5 }, { "targetMaxLUFS", 2, 5 } }, {} },
        { "visualiser: source range's low edge dragged up", nothing,
          [&] { click (limiterTab); dragFrom (host, visualSourceRangeLow, 0, -4, 5, between); },
          { { "sourceMinLUFS", 2, 5 } }, {} },
        { "visualiser: source range dragged down as a whole", nothing,
          [&] { dragFrom (host, visualSourceRangeBand, 0, 5, 5, between); },
          { { "sourceMinLUFS", 2, 5 }, { "sourceMaxLUFS", 2, 5 } }, {} },
        { "source range band dragged while the host sets a program", nothing,
          [&]
          {
              int calls = 0;
              click (compressionTab);
              dragFrom (host, sourceRangeBand, -6, 0, 5, [&]
              {
                  if (++calls == 3)
                  {
                      const auto [programId, steps] = programParameter (*plugin.controller.get());
                      setOnController (plugin, programId, static_cast<double> (programIndex (*plugin.controller.get(), ebuProgramName)) / steps);
                  }
                  between();
              });
          },
          { { "sourceMinLUFS", 1, 6 }, { "sourceMaxLUFS", 1, 6 } }, {} },
        { "limiter threshold dragged, the linked ceiling following", limiterProgram,
          [&] { click (limiterTab); dragFrom (host, limiterThresholdThumb, -8, 0, 5, between); },
          // The framework's attachment also takes the value under the press.
          { { "limiterThreshold", 2, 6 } }, { "limiterCeiling" } },
        // The latency settings are the plug-in's to write (the host may not): values, never edits.
        { "block size moved, then Apply clicked", nothing,
          [&] { click (settingsTab); dragFrom (host, blockSizeThumb, 10, 0, 3, between); run (10); click (applyButton); },
          {}, { "blockSizeMs" } },
        { "dark mode switched off", nothing, [&] { click (darkModeSwitch); }, { { "preferDark", 1, 1 } }, {} },
        { "source colour dragged in the colour picker", nothing,
          [&] { click (themeTab); click (sourceColourPicker); run (15); dragFrom (host, pickerColourField, 8, -6, 5, between, true, true); },
          { { "sourceR", 1, 6 }, { "sourceG", 1, 6 }, { "sourceB", 1, 6 } }, {} },
    };

    const auto valuesNow = [&]
    {
        std::map<ParamID, ParamValue> values;
        for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};
            if (plugin.controller->getParameterInfo (i, info) == kResultOk)
                values[info.id] = plugin.controller->getParamNormalized (info.id);
        }
        return values;
    };
    const auto gesturesNow = [&]
    {
        const std::lock_guard<std::mutex> lock (plugin.handler->editLock);
        return plugin.handler->gestures;
    };

    for (const auto& action : actions)
    {
        SCOPED_TRACE (action.name);
        action.prepare();
        const auto gesturesBefore = gesturesNow();
        const auto valuesBefore = valuesNow();
        action.perform();
        run (25);
        const auto gesturesAfter = gesturesNow();
        const auto valuesAfter = valuesNow();

        std::map<ParamID, TestComponentHandler::Gesture> heard;
        for (const auto& [id, after] : gesturesAfter)
        {
            const auto found = gesturesBefore.find (id);
            const auto before = found != gesturesBefore.end() ? found->second : TestComponentHandler::Gesture {};
            const TestComponentHandler::Gesture delta { after.begins - before.begins, after.edits - before.edits, after.ends - before.ends };
            if (delta.begins != 0 || delta.edits != 0 || delta.ends != 0)
                heard[id] = delta;
        }

        for (const auto& [id, delta] : heard)
            std::printf ("%s: %s: begin %d, edit %d, end %d\n", action.name, titleOf (plugin, id).toRawUTF8(), delta.begins, delta.edits, delta.ends);

        EXPECT_EQ (heard.size(), action.edited.size());
        for (const auto& expected : action.edited)
        {
            const auto delta = heard[rawParamId (expected.id)];
            EXPECT_EQ (delta.begins, 1) << expected.id;
            EXPECT_GE (delta.edits, expected.minEdits) << expected.id;
            EXPECT_LE (delta.edits, expected.maxEdits) << expected.id;
            EXPECT_EQ (delta.ends, 1) << expected.id;
            EXPECT_NE (valuesBefore.at (rawParamId (expected.id)), valuesAfter.at (rawParamId (expected.id))) << expected.id << " not in force";
        }
        for (const auto* id : action.ownValues)
        {
            EXPECT_EQ (heard.count (rawParamId (id)), 0u) << id;
            EXPECT_NE (valuesBefore.at (rawParamId (id)), valuesAfter.at (rawParamId (id))) << id << " did not follow";
        }
    }

    // A press still held when the host closes the editor: its gesture ends all the same. (The
    // first click closes the colour picker.)
    run (10);
    click (compressionTab);
    click (compressionTab);
    const auto held = plugin.handler->gestureOf (rawParamId ("sourceMinLUFS"));
    dragFrom (host, sourceRangeMinimum, 5, 0, 3, between, false);
    const auto open = plugin.handler->gestureOf (rawParamId ("sourceMinLUFS"));
    EXPECT_EQ (open.begins - held.begins, 1);
    EXPECT_EQ (open.ends - held.ends, 0);
    closeView (view, frame);

    {
        const std::lock_guard<std::mutex> lock (plugin.handler->editLock);
        for (const auto& [id, gesture] : plugin.handler->gestures)
            EXPECT_EQ (gesture.begins, gesture.ends) << titleOf (plugin, id);
    }
    EXPECT_EQ (plugin.handler->strangerCalls.load(), 0) << "first: " << plugin.handler->firstStrangerCall.load();
}

// Ardour sets a program on its GUI thread under the lock its audio thread only tries, and passes the
// plug-in by for every period that begins meanwhile. With the plug-in's window open that thread is
// the framework's message thread: while its audio runs in real time, the call only takes the
// program, and the preset goes in on the loop's next turn, outside the lock. A call the host makes
// on its thread first finds it in force; a state the host sets first wins over it. With the window
// gone the call applies the preset itself.
TEST (HostLoad, InArdoursWindowItsProgramCallLeavesThePresetToTheLoopsNextTurn)
{
    HostWindow host;
    ASSERT_NE (host.display, nullptr);
    const auto second = static_cast<int64_t> (RawPlugin::sampleRate);
    PacedInstance lane;
    std::mutex hostLock;
    lane.asArdour (hostLock);
    ASSERT_TRUE (lane.start (1024, 40 * second));

    TestPlugFrame frame;
    frame.display = host.display;
    frame.window = host.window;
    ComRef<Steinberg::IPlugView> view { lane.plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
    ASSERT_NE (view.get(), nullptr);
    ASSERT_EQ (view->setFrame (&frame), kResultOk);
    ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (host.window)), Steinberg::kPlatformTypeX11EmbedWindowID),
               kResultOk);

    const auto [programId, steps] = programParameter (lane.plugin);
    const auto latencyAfter = [&] (const char16_t* name)
    {
        lane.setProgram (name);
        frame.pump (300);
        return lane.plugin.processor->getLatencySamples();
    };
    const auto ebu = latencyAfter (u"EBU R 128 Programme");
    const auto deep = latencyAfter (u"Deep (look-ahead)");
    ASSERT_GT (deep, ebu);
    latencyAfter (u"EBU R 128 Programme");
    ASSERT_EQ (lane.plugin.processor->getLatencySamples(), ebu);

    int64_t into = 0;
    {
        // Under the host's lock: the program is taken, the preset not yet applied.
        const auto deepProgram = findProgram (lane.plugin, u"Deep (look-ahead)");
        const std::lock_guard<std::mutex> guard (hostLock);
        const auto told = lane.plugin.handler->restarts.load();
        into = lane.setProgram (u"Deep (look-ahead)");
        EXPECT_EQ (lane.plugin.processor->getLatencySamples(), ebu);
        EXPECT_NEAR (lane.plugin.controller->getParamNormalized (programId) * steps, deepProgram, 1.0e-6);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_EQ (lane.plugin.handler->restarts.load(), told) << "the host was called back inside its own call";
    }
    lane.plugin.handler->restartFlags = 0;
    frame.pump (300);
    EXPECT_EQ (lane.plugin.processor->getLatencySamples(), deep);
    EXPECT_NE (lane.plugin.handler->restartFlags.load() & Steinberg::Vst::kLatencyChanged, 0);
    while (lane.played.load() < into + deep + second / 5)
        frame.pump (20);
    const auto intoEnd = lane.played.load();

    // The host saves just after its call: the state is the program's.
    lane.setProgram (u"EBU R 128 Programme");
    ComRef<TestStream> saved { new TestStream() };
    ASSERT_EQ (lane.plugin.component->getState (saved.get()), kResultOk);
    EXPECT_EQ (lane.plugin.processor->getLatencySamples(), ebu);
    frame.pump (300);

    // The host sets a state just after a program: the state stays.
    lane.setProgram (u"Deep (look-ahead)");
    saved->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ (lane.plugin.component->setState (saved.get()), kResultOk);
    frame.pump (300);
    EXPECT_EQ (lane.plugin.processor->getLatencySamples(), ebu);

    // The window taken down (its view kept): no loop of the plug-in's turns here, the call applies it.
    EXPECT_EQ (view->removed(), kResultOk);
    frame.pump (100);
    lane.setProgram (u"Deep (look-ahead)");
    EXPECT_EQ (lane.plugin.processor->getLatencySamples(), deep);
    view->setFrame (nullptr);
    view.reset();
    frame.pump (100);
    lane.finish();
    EXPECT_EQ (lane.plugin.handler->offThreadRestarts.load(), 0);

    // Applied a moment after the call, the switch still continues the input after its silence.
    const auto runs = runsOfOutput (lane.in, lane.out, into, intoEnd, { deep, ebu });
    EXPECT_EQ (breaksOfTheInput (runs, deep, ebu, true, into), "") << describeRuns (runs, into);
}

// A latency restart made off the host's thread and outside process waits while held is set
// (bounded at 10 s), with waiting set meanwhile.
static void holdLatencyNewsOffTheHostThread (PacedInstance& lane, std::atomic<bool>& held, std::atomic<bool>& waiting)
{
    lane.plugin.handler->onRestart = [&lane, &held, &waiting] (int32 flags)
    {
        if ((flags & Steinberg::Vst::kLatencyChanged) == 0 || processingHere || std::this_thread::get_id() == lane.plugin.handler->hostThread)
            return;

        waiting = held.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (held.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        waiting = false;
    };
}

// Ardour rolling with the plug-in's window closed sets a program on its GUI thread, under the lock
// its audio thread only tries: a caller preempted inside the call holds it for as long as the call
// is. The call only takes the program; the plug-in's own thread applies the preset and then tells
// the latency (that restart waits for the host's lock), and the values go at the host's next call.
// Stopped, the call applies the preset itself, so that an export the host starts next finds it.
TEST (HostLoad, ArdoursProgramCallWhileRollingLeavesThePresetToThePlugInsOwnThread)
{
    const auto second = static_cast<int64_t> (RawPlugin::sampleRate);
    PacedInstance lane;
    std::mutex hostLock;
    lane.asArdour (hostLock);
    std::atomic<bool> holding { false }, waitingInRestart { false };
    // Ardour's restart takes the lock its program call holds.
    holdLatencyNewsOffTheHostThread (lane, holding, waitingInRestart);
    ASSERT_TRUE (lane.start (1024, 40 * second));

    const auto [programId, steps] = programParameter (lane.plugin);
    const auto latencyAfter = [&] (const char16_t* name)
    {
        const auto before = static_cast<int64_t> (lane.plugin.processor->getLatencySamples());
        lane.setProgram (name);
        latencyOnceMovedFrom (lane.plugin, before);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        return static_cast<int64_t> (lane.plugin.processor->getLatencySamples());
    };
    const auto ebu = latencyAfter (u"EBU R 128 Programme");
    const auto reset = latencyAfter (u"Full Reset");
    const auto deep = latencyAfter (u"Deep (look-ahead)");
    latencyAfter (u"EBU R 128 Programme");
    ASSERT_GT (deep, ebu);
    ASSERT_NE (reset, ebu);

    const auto resetProgram = findProgram (lane.plugin, u"Full Reset");
    int64_t into = 0;
    {
        // Applied by the plug-in's own thread while the host still holds its lock: the caller
        // waits for none of it, and the latency's news waits for the lock.
        const std::lock_guard<std::mutex> guard (hostLock);
        holding = true;
        into = lane.setProgram (u"Deep (look-ahead)");
        EXPECT_EQ (latencyOnceMovedFrom (lane.plugin, ebu), deep);

        // That thread inside the host's restart: a second call takes its program and returns,
        // the preset not applied on the caller's thread.
        for (int wait = 0; ! waitingInRestart.load() && wait < 5000; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_TRUE (waitingInRestart.load());
        lane.setProgram (u"Full Reset");
        EXPECT_EQ (lane.plugin.processor->getLatencySamples(), deep) << "the call applied the preset itself";
        EXPECT_NEAR (lane.plugin.controller->getParamNormalized (programId) * steps, resetProgram, 1.0e-6);
        holding = false;
    }
    EXPECT_EQ (latencyOnceMovedFrom (lane.plugin, deep), reset);
    latencyAfter (u"EBU R 128 Programme");

    // Into Deep again, the lock let go at once: the input continued after the silence.
    into = lane.setProgram (u"Deep (look-ahead)");
    while (lane.played.load() < into + deep + second / 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    const auto intoEnd = lane.played.load();

    // The host saves just after its call: the state is the program's.
    lane.setProgram (u"EBU R 128 Programme");
    ComRef<TestStream> saved { new TestStream() };
    ASSERT_EQ (lane.plugin.component->getState (saved.get()), kResultOk);
    EXPECT_EQ (lane.plugin.processor->getLatencySamples(), ebu);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    // The host sets a state just after a program: the state stays.
    lane.setProgram (u"Deep (look-ahead)");
    saved->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ (lane.plugin.component->setState (saved.get()), kResultOk);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (lane.plugin.processor->getLatencySamples(), ebu);

    // Stopped: the preset is in force when the call returns.
    lane.playing = false;
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    lane.setProgram (u"Deep (look-ahead)");
    EXPECT_EQ (lane.plugin.processor->getLatencySamples(), deep);
    lane.finish();
    EXPECT_EQ (lane.plugin.handler->offThreadRestarts.load(), 0);

    const auto runs = runsOfOutput (lane.in, lane.out, into, intoEnd, { deep, ebu });
    EXPECT_EQ (breaksOfTheInput (runs, deep, ebu, true, into), "") << describeRuns (runs, into);
}

// Ardour loads a preset the user saved (the component's state, then the controller's) and a
// program under the lock its own restartComponent takes, rolling and stopped: a restart inside any
// of those calls would wait for ever. None comes inside; after the call the host hears the values
// (it re-reads them) and the latency, and they are the preset's.
TEST (HostLoad, ArdoursStateAndProgramCallsUnderItsLockAreNeverRestartedInside)
{
    const auto second = static_cast<int64_t> (RawPlugin::sampleRate);
    PacedInstance lane;
    std::mutex hostLock;
    lane.asArdour (hostLock);
    std::atomic<std::thread::id> holder {};
    std::atomic<int> inside { 0 }, inProcess { 0 };
    lane.plugin.handler->onRestart = [&] (int32)
    {
        if (processingHere)
        {
            inProcess.fetch_add (1);
            return;
        }

        // Ardour waits here for ever: its own call holds the lock.
        if (holder.load() == std::this_thread::get_id())
        {
            inside.fetch_add (1);
            return;
        }

        const std::lock_guard<std::mutex> guard (hostLock);
    };
    ASSERT_TRUE (lane.start (1024, 90 * second));

    const std::set<ParamID> meters { rawParamId ("gainReduction"), rawParamId ("gainChangeWrite") };
    const auto valuesNow = [&]
    {
        auto values = valuesInUse (lane.plugin);
        for (const auto id : meters)
            values.erase (id);
        return values;
    };

    struct Preset
    {
        const char16_t* program;
        juce::MemoryBlock state;
        std::map<ParamID, ParamValue> values;
        uint32 latency = 0;
    };
    std::vector<Preset> presets { { u"EBU R 128 Programme", {}, {}, 0 }, { u"Full Reset", {}, {}, 0 } };

    // Saved as Ardour saves a user's preset: the component's state.
    for (auto& p : presets)
    {
        const auto before = static_cast<int64_t> (lane.plugin.processor->getLatencySamples());
        lane.setProgram (p.program);
        latencyOnceMovedFrom (lane.plugin, before);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        p.state = saveStateAsHost (lane.plugin);
        p.values = valuesNow();
        p.latency = lane.plugin.processor->getLatencySamples();
    }
    ASSERT_NE (presets[0].latency, presets[1].latency);

    // Until the host has heard the latency and re-read the values after its call (its next call
    // on its thread: it shows the program's name).
    const auto heardAfterTheCall = [&] (uint32 latency, bool valuesToo)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (;;)
        {
            askCurrentProgramName (lane.plugin);
            const auto flags = lane.plugin.handler->restartFlags.load();
            const bool heard = lane.plugin.processor->getLatencySamples() == latency
                               && (flags & Steinberg::Vst::kLatencyChanged) != 0
                               && (! valuesToo || (flags & Steinberg::Vst::kParamValuesChanged) != 0);
            if (heard || std::chrono::steady_clock::now() > until)
                return heard;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    };

    int loads = 0;
    for (const bool rolling : { true, false })
    {
        SCOPED_TRACE (rolling ? "rolling" : "stopped");
        lane.playing = rolling;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));

        for (int n = 0; n < 6; ++n, ++loads)
        {
            const auto& p = presets[static_cast<size_t> (n % 2)];
            SCOPED_TRACE (testing::Message() << "load " << n);
            lane.plugin.handler->restartFlags = 0;

            {
                const std::lock_guard<std::mutex> guard (hostLock);
                holder = std::this_thread::get_id();
                ComRef<TestStream> stream { new TestStream (p.state) };
                EXPECT_EQ (lane.plugin.component->setState (stream.get()), kResultOk);
                stream->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
                const auto synced = lane.plugin.controller->setComponentState (stream.get());
                stream->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
                lane.plugin.controller->setState (stream.get());

                // A controller that says it did not sync: Ardour syncs it from the component's
                // state itself, still inside its call.
                EXPECT_EQ (synced, kResultOk);
                if (synced != kResultOk)
                {
                    ComRef<TestStream> now { new TestStream() };
                    lane.plugin.component->getState (now.get());
                    now->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
                    lane.plugin.controller->setComponentState (now.get());
                }
                holder = std::thread::id {};
            }

            EXPECT_TRUE (heardAfterTheCall (p.latency, true)) << "latency " << lane.plugin.processor->getLatencySamples()
                                                               << ", flags " << lane.plugin.handler->restartFlags.load();
            const HostView view { HostView::read (*lane.plugin.controller.get()) };
            const auto stale = staleHostValues (lane.plugin, view);
            EXPECT_TRUE (stale.empty()) << stale.size() << " stale, first: " << (stale.empty() ? std::string() : stale.front());
            EXPECT_EQ (valuesNow(), p.values);
        }

        for (int n = 0; n < 4; ++n, ++loads)
        {
            const auto& p = presets[static_cast<size_t> (n % 2)];
            SCOPED_TRACE (testing::Message() << "program " << n);
            const auto program = findProgram (lane.plugin, p.program);
            const auto [programId, steps] = programParameter (lane.plugin);
            lane.plugin.handler->restartFlags = 0;

            {
                // As Ardour sets a program: the program parameter alone.
                const std::lock_guard<std::mutex> guard (hostLock);
                holder = std::this_thread::get_id();
                lane.plugin.controller->setParamNormalized (programId, static_cast<double> (program) / std::max (1, steps));
                holder = std::thread::id {};
            }

            EXPECT_TRUE (heardAfterTheCall (p.latency, false)) << "latency " << lane.plugin.processor->getLatencySamples();
            EXPECT_EQ (valuesNow(), p.values);
        }
    }

    lane.finish();
    std::printf ("%d loads under the host's lock: %d restarts inside them, %d from inside process\n", loads, inside.load(), inProcess.load());
    EXPECT_EQ (inside.load(), 0);
    EXPECT_EQ (inProcess.load(), 0);
    EXPECT_EQ (lane.plugin.handler->offThreadRestarts.load(), 0);
}

// Ardour rolling with the window closed: its program call leaves the preset to the plug-in's own
// thread. An edit the host makes at once after the call (on the controller, and in the next
// process, which may come before that thread applies the preset) stays over the preset, whichever
// thread applies it: that thread, or the host's next call on its own.
TEST (HostLoad, AnEditJustAfterArdoursProgramCallStays)
{
    const auto second = static_cast<int64_t> (RawPlugin::sampleRate);
    PacedInstance lane;
    std::mutex hostLock;
    lane.asArdour (hostLock);
    std::atomic<bool> holdNews { false }, waitingInRestart { false };
    // The plug-in's own thread, held in its news of one program while the host sets the next.
    holdLatencyNewsOffTheHostThread (lane, holdNews, waitingInRestart);
    ASSERT_TRUE (lane.start (1024, 60 * second));

    const auto gainId = rawParamId ("outputGain");
    const auto latencyAfter = [&] (const char16_t* name)
    {
        const auto before = static_cast<int64_t> (lane.plugin.processor->getLatencySamples());
        lane.setProgram (name);
        latencyOnceMovedFrom (lane.plugin, before);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        return static_cast<int64_t> (lane.plugin.processor->getLatencySamples());
    };
    latencyAfter (u"EBU R 128 Programme");
    const auto reset = latencyAfter (u"Full Reset");
    const auto presetGain = valuesInUse (lane.plugin).at (gainId);

    for (const bool nextCallApplies : { false, true })
    {
        SCOPED_TRACE (nextCallApplies ? "applied at the host's next call" : "applied on the plug-in's own thread");
        const auto edited = nextCallApplies ? 35.0 / 48.0 : 13.0 / 48.0;
        ASSERT_GT (std::abs (edited - presetGain), 0.01);

        holdNews = true;
        lane.setProgram (u"EBU R 128 Programme");
        for (int wait = 0; ! waitingInRestart.load() && wait < 5000; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_TRUE (waitingInRestart.load());

        // The own thread busy: the call only takes the program. The edit, at once after it.
        lane.setProgram (u"Full Reset");
        lane.plugin.controller->setParamNormalized (gainId, edited);
        ComRef<TestParameterChanges> change { new TestParameterChanges() };
        int32 queue = 0, point = 0;
        change->addParameterData (gainId, queue)->addPoint (0, edited, point);
        const auto taken = lane.blocksWithChanges.load();
        lane.nextChanges = change.get();
        for (int wait = 0; lane.blocksWithChanges.load() == taken && wait < 5000; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_GT (lane.blocksWithChanges.load(), taken);

        // The host saves: the program goes in first, the edit after it.
        if (nextCallApplies)
            saveStateAsHost (lane.plugin);

        holdNews = false;
        for (int wait = 0; lane.plugin.processor->getLatencySamples() != reset && wait < 5000; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_EQ (lane.plugin.processor->getLatencySamples(), reset) << "the program is in force";
        EXPECT_NEAR (valuesInUse (lane.plugin).at (gainId), edited, 1.0e-4) << "the edit was lost (the preset's " << presetGain << ")";
    }

    lane.finish();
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

    return runTestsInOwnHome ("hostload");
}
