// A randomised host: loads the built VST3 bundle through JUCE's VST3 hosting and, for many
// seeds, plays random blocks through it (random lengths; silence, 12 dB over full scale,
// quiet and denormal passages; NaN and infinity) and changes the sample rate. Even seeds
// draw every host parameter over its whole range, move them as they play, save and reload
// the state and load programs; odd seeds play one of a few regimes from the defaults.
//
// Every block is checked against two promises:
//  - Finite output. An injected NaN or infinity may reach the output at most until the
//    latency plus one block after it (the engine turns bad input samples into silence, so in
//    practice none does); any non-finite sample later than that is a failure.
//  - Bounded gain. The output's peak over a block stays at or below maxGainDb (see below)
//    times the input's reference peak: the peak of every finite sample of the main and
//    sidechain inputs from the latency plus twice the largest host block plus the largest
//    engine block before the block's end up to its end, or the peak of any earlier input
//    lowered by tailDecayDbPerSecond for each second since, whichever is larger. The output
//    at a time is the input one latency earlier, scaled, mixed with itself or with the
//    filtered detector signal; the window covers the look-ahead (which lies inside the
//    latency) and the block granularity of the gain, the decayed part the equaliser's
//    ringing. Output while the reference is zero (nothing but silence so far) fails.
//
// Usage: zyv_hoststress <ZYV Kavrel.vst3> [--seeds=N] [--first-seed=N] [--blocks=N] [gtest options]
// CTest runs 10 seeds of 5000 blocks; a longer run with its figures is, for example,
//   zyv_hoststress "ZYV Kavrel.vst3" --seeds=20 --blocks=20000
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include "../support/BundleTestHome.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
juce::String bundlePath;
int numSeeds = 10;
int firstSeed = 1;
int blocksPerSeed = 5000;

/** The largest gain from input to output that the parameter ranges allow, in dB:
    input gain +24, the curve's largest change +76 (a target range end at +6 dBFS over a
    source range end at -70), compensation +12, the limiter's make-up (ceiling over
    threshold) +40, gain dither (at most a step, a quarter dB), output gain +24. The gain
    moves between its last value and the target, so it never passes the largest target.
    Dry/wet mixes the wet and dry paths without adding gain, and "Delta" (processed minus
    input) adds at most the input once more, which the output gain it leaves out more than
    covers. The detector-EQ monitor's path (input gain +24, trim +24, band gain +18 and the
    filters' overshoot) stays far below. */
constexpr double maxGainDb = 24.0 + 76.0 + 12.0 + 40.0 + 0.25 + 24.0;
constexpr double boundToleranceDb = 0.1;

/** How fast older input stops counting: slower than the detector equaliser's slowest ring
    (a Q of 20 at 20 Hz dies away at 27 dB per second). */
constexpr double tailDecayDbPerSecond = 20.0;

// Ids of the parameters shown with a report of the worst block.
const char* const reportedParameters[] = {
    "outputType", "bypass", "dynamicsType", "ratioExpand", "ratioCompress", "loudnessTypeV2", "lookaheadModeV2",
    "lowLevelTypeV3", "limiterMode", "limiterThreshold", "limiterCeiling", "sidechain", "compensationLearn",
    "compensationGainDeltaDb", "inputGainV2", "outputGainV2", "dryWet", "maxRangePositive", "vibeCheck",
    "detectorEQMonitorMode", "sourceMinDBFS", "sourceMaxDBFS", "targetMinDBFS", "targetMaxDBFS",
    "sourceMinLUFS", "sourceMaxLUFS", "targetMinLUFS", "targetMaxLUFS",
};

/** Settings that every other seed plays from the defaults while signals, block sizes, bad
    samples and sample rates stay random: the regimes where the gain once ran away (a held
    gain under compensation, the limiter's make-up or a quieter sidechain; jumps of a steep
    upward expansion; the moment the outside check reported). A random walk over 180
    parameters reaches them only now and then, and seldom stays long enough. */
struct Pin
{
    const char* id;
    const char* text; // as the host shows it (UTF-8)
};

const std::vector<std::vector<Pin>> regimes = {
    { { "dynamicsType", "Source \xe2\x80\xba Target" }, { "lowLevelTypeV3", "Low-Level Hold" }, { "sourceMinLUFS", "0.00" }, { "sourceMinDBFS", "6.00" },
      { "vibeCheck", "Off" }, { "dryWet", "100.00" }, { "limiterMode", "Limiter: Disabled" }, { "compensationLearn", "Off" },
      { "compensationGainDeltaDb", "12.00" } },
    { { "dynamicsType", "Source \xe2\x80\xba Target" }, { "lowLevelTypeV3", "Low-Level Hold" }, { "sourceMinLUFS", "0.00" }, { "sourceMinDBFS", "6.00" },
      { "vibeCheck", "Off" }, { "dryWet", "100.00" }, { "limiterMode", "Limiter: Peak" }, { "thresholdLink", "Off" },
      { "limiterThreshold", "-18.00" }, { "limiterCeiling", "0.00" } },
    { { "dynamicsType", "Source \xe2\x80\xba Target" }, { "lowLevelTypeV3", "Low-Level Hold" }, { "sourceMinLUFS", "0.00" }, { "sourceMinDBFS", "6.00" },
      { "vibeCheck", "Off" }, { "dryWet", "100.00" }, { "limiterMode", "Limiter: Disabled" }, { "sidechain", "On" } },
    { { "dynamicsType", "Expansion: upward" }, { "ratioExpand", "0.25" }, { "maxRangePositive", "60.00" } },
    { { "outputType", "Delta" }, { "dynamicsType", "Expansion: upward" }, { "ratioExpand", "0.79" }, { "loudnessTypeV2", "Peak (Linked)" },
      { "lookaheadModeV2", "Look-ahead: Floor" }, { "limiterThreshold", "-18.00" } },
};

juce::String vst3Id (const char* id)
{
    return juce::String (static_cast<juce::uint32> (juce::String (id).hashCode()) & 0x7fffffffu);
}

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

/** The plug-in's own latency, asked of its audio processor directly: the host's copy follows
    only once the message thread has handled the restart. */
struct LatencyProbe
{
    explicit LatencyProbe (juce::AudioPluginInstance& plugin)
    {
        struct ComponentOf : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;

        plugin.getExtensions (visitor);
        if (visitor.component != nullptr)
            visitor.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
    }

    ~LatencyProbe()
    {
        if (processor != nullptr)
            processor->release();
    }

    int get() const { return processor != nullptr ? static_cast<int> (processor->getLatencySamples()) : 0; }

    Steinberg::Vst::IAudioProcessor* processor = nullptr;
};

/** The figures of a run. */
struct StressFigures
{
    std::int64_t blocks = 0;
    std::int64_t samples = 0;
    int seeds = 0;
    double maxRatioDb = -std::numeric_limits<double>::infinity();
    std::int64_t injections = 0;        // blocks with NaN or infinity in the input
    std::int64_t nonFinite = 0;         // all non-finite output samples
    std::int64_t lateNonFinite = 0;     // those later than the latency plus one block after an injection
    std::int64_t overBound = 0;         // blocks above the gain bound
    std::int64_t outputFromSilence = 0; // blocks with output from an all-zero window
    std::string worst;
    std::vector<std::string> firstFailures;

    void fail (const std::string& what)
    {
        if (firstFailures.size() < 12)
            firstFailures.push_back (what);
    }
};

/** One seed's host: the instance, its signal generator and its checks. */
class StressHost
{
public:
    explicit StressHost (int seedToUse) : seed (seedToUse), random (static_cast<std::uint32_t> (seedToUse) * 2654435761u + 17u) {}

    void run (int numBlocks, StressFigures& figures)
    {
        sampleRate = pick ({ 44100.0, 48000.0, 88200.0, 96000.0 });
        maxBlock = pick ({ 64, 256, 512, 1024, 2048 });
        plugin = createInstance (sampleRate, maxBlock);
        ASSERT_NE (plugin, nullptr);
        probe = std::make_unique<LatencyProbe> (*plugin);
        doublePrecision = uniform() < 0.25;

        // The program list loads a whole preset: a host event of its own, rarer than a move.
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == "Program")
                programs = p;
            else if (p->isAutomatable() && ! isGenerator (*p))
                parameters.push_back (p);

        prepare();

        // Even seeds start from a setting of their own, every parameter drawn once, and move
        // them all; odd seeds play a regime from the defaults.
        if (seed % 2 == 0)
            for (auto* p : parameters)
                p->setValueNotifyingHost (drawValue (*p));

        // Odd seeds hold one of the regimes, with the "bypass" switches off, and move nothing.
        if (seed % 2 == 1)
        {
            auto regime = regimes[static_cast<std::size_t> (seed / 2) % regimes.size()];

            for (const auto& p : { Pin { "bypass", "Off" }, Pin { "outputType", "Normal" } })
                if (std::none_of (regime.begin(), regime.end(), [&p] (const Pin& q) { return std::strcmp (q.id, p.id) == 0; }))
                    regime.push_back (p);

            for (const auto& p : regime)
                pin (p.id, juce::String::fromUTF8 (p.text));

            parameters.clear();
        }

        for (int b = 0; b < numBlocks && ! testing::Test::HasFatalFailure(); ++b)
        {
            blockIndex = b;
            // Now and then the host leaves the plug-in alone for up to twenty seconds, so that a
            // setting plays long enough for a slow drift of the gain to show.
            if (position >= calmUntil && uniform() < 0.003)
                calmUntil = position + static_cast<std::int64_t> (sampleRate * 20.0 * uniform() * uniform());

            if (position >= calmUntil)
            {
                hostEvents();
                moveParameters();
            }

            const auto length = uniform() < 0.2 ? 1 + static_cast<int> (uniform() * std::min (maxBlock, 32))
                                                : 1 + static_cast<int> (uniform() * maxBlock);

            if (doublePrecision)
                processBlock<double> (length, figures);
            else
                processBlock<float> (length, figures);

            ++figures.blocks;
            figures.samples += length;

            if (b % 32 == 0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        plugin->releaseResources();
        probe.reset();
        plugin.reset();
        ++figures.seeds;
    }

private:
    // A calibration signal plays a tone of its own whatever the input: it is not a gain.
    static bool isGenerator (juce::AudioProcessorParameter& p)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&p);
        return hosted != nullptr && hosted->getParameterID() == vst3Id ("playCalibrationSignal");
    }

    /** Sets a parameter to the value that shows a text and takes it out of the random moves. */
    void pin (const char* id, const juce::String& text)
    {
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (*it); hosted != nullptr && hosted->getParameterID() == vst3Id (id))
            {
                auto value = (*it)->getValueForText (text);
                const auto steps = (*it)->getNumSteps();

                for (int k = 0; steps > 1 && steps < 1000 && k < steps; ++k)
                    if ((*it)->getText (static_cast<float> (k) / static_cast<float> (steps - 1), 64) == text)
                        value = static_cast<float> (k) / static_cast<float> (steps - 1);

                (*it)->setValueNotifyingHost (value);
                EXPECT_EQ ((*it)->getText (value, 64), text) << id;
                parameters.erase (it);
                return;
            }

        ADD_FAILURE() << "no host parameter " << id;
    }

    double uniform() { return std::uniform_real_distribution<double> (0.0, 1.0) (random); }

    template <typename T>
    T pick (std::initializer_list<T> values)
    {
        const auto index = static_cast<std::size_t> (uniform() * static_cast<double> (values.size()));
        return *(values.begin() + std::min (index, values.size() - 1));
    }

    void prepare()
    {
        plugin->setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                        : juce::AudioProcessor::singlePrecision);
        plugin->prepareToPlay (sampleRate, maxBlock);
        channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        inputs = plugin->getTotalNumInputChannels();
        outputs = plugin->getMainBusNumOutputChannels();
        phases.assign (static_cast<std::size_t> (channels), 0.0);
    }

    /** Sample-rate changes, state saves and reloads. */
    void hostEvents()
    {
        const auto u = uniform();

        if (u < 0.002)
        {
            plugin->releaseResources();
            sampleRate = pick ({ 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 });
            maxBlock = pick ({ 64, 256, 512, 1024, 2048, 4096 });
            prepare();
        }
        else if (u < 0.003)
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            savedStates.push_back (std::move (state));
        }
        else if (u < 0.0035 && ! savedStates.empty() && seed % 2 == 0)
        {
            const auto& state = savedStates[static_cast<std::size_t> (uniform() * static_cast<double> (savedStates.size())) % savedStates.size()];
            plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        else if (u < 0.0038 && programs != nullptr && seed % 2 == 0)
        {
            programs->setValueNotifyingHost (drawValue (*programs));
        }
    }

    float drawValue (const juce::AudioProcessorParameter& p)
    {
        const auto steps = p.getNumSteps();
        const auto u = uniform();

        // The product's "Bypass" stays on for a tenth of the draws, so that most blocks process.
        if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p); hosted != nullptr && hosted->getParameterID() == vst3Id ("bypass"))
            return u < 0.1 ? 1.0f : 0.0f;

        if (p.isDiscrete() || steps < 1000)
        {
            // Choice and integer parameters: every step alike, the ends included.
            const auto k = static_cast<int> (uniform() * steps);
            return steps > 1 ? static_cast<float> (std::min (k, steps - 1)) / static_cast<float> (steps - 1) : 0.0f;
        }

        if (u < 0.15)
            return 0.0f;
        if (u < 0.3)
            return 1.0f;
        return static_cast<float> (uniform());
    }

    // Parameters whose change rebuilds the engine (block size, budgets, history): a rebuild
    // passes audio through and starts the gain afresh, so these move a twentieth as often.
    static bool rebuilds (juce::AudioProcessorParameter& p)
    {
        for (const auto* id : { "blockSize", "blockSizeMs", "blockSizeBeatsNum", "blockSizeBeatsDen", "blockSizeUnits",
                                "lookaheadBudget", "lookaheadBudgetMs", "lookaheadBudgetBeatsNum", "lookaheadBudgetBeatsDen",
                                "lookaheadBudgetUnits", "attackBudget", "attackBudgetMs", "attackBudgetBeatsNum",
                                "attackBudgetBeatsDen", "attackBudgetUnits", "historyLength", "historyLengthSecs",
                                "historyLengthMins", "historyLengthBeatsNum", "historyLengthBeatsDen", "historyLengthUnits",
                                "historyLengthUnitsV2" })
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&p); hosted != nullptr && hosted->getParameterID() == vst3Id (id))
                return true;

        return false;
    }

    void moveParameters()
    {
        const auto u = uniform();
        // Mostly a few moves now and then, so that a setting lasts long enough for the gain to
        // drift; now and then a jump of many at once.
        const auto count = u < 0.003 ? 40 : (u < 0.03 ? 1 + static_cast<int> (uniform() * 4) : 0);

        for (int i = 0; i < count && ! parameters.empty(); ++i)
        {
            auto* p = parameters[static_cast<std::size_t> (uniform() * static_cast<double> (parameters.size())) % parameters.size()];

            if (! rebuilds (*p) || uniform() < 0.05)
                p->setValueNotifyingHost (drawValue (*p));
        }
    }

    /** One block of the chosen kind into channel c; returns true when it injected NaN or inf. */
    template <typename Sample>
    bool fillChannel (Sample* samples, int length, int c, int kind, double levelDb)
    {
        auto& phase = phases[static_cast<std::size_t> (c)];
        const auto step = 2.0 * juce::MathConstants<double>::pi * (50.0 + 40.0 * c + 900.0 * uniform()) / sampleRate;
        const auto gain = std::pow (10.0, levelDb / 20.0);
        std::normal_distribution<double> noise (0.0, 0.3);

        for (int i = 0; i < length; ++i)
        {
            double v = 0.0;

            switch (kind)
            {
                case 0: v = 0.0; break;
                case 1: v = std::clamp (std::sin (phase) * 2.0 + noise (random), -1.0, 1.0) * 4.0; break;
                case 2: v = gain * (c % 2 == 0 ? std::sin (phase) : std::clamp (noise (random), -1.0, 1.0)); break;
                case 3: v = (i < length / 2) ? 0.0 : std::clamp (std::sin (phase) * 2.0, -1.0, 1.0) * 4.0; break;
                default: v = 1.0e-41 * (i % 2 == 0 ? 1.0 : -1.0); break; // denormal floats
            }

            samples[i] = static_cast<Sample> (v);
            phase += step;
        }

        if (kind == 1 && length > 0)
            samples[length / 2] = static_cast<Sample> (4.0); // a full 12 dB over full scale

        if (uniform() < 0.001 && length > 0)
        {
            const Sample bad[] = { std::numeric_limits<Sample>::quiet_NaN(), std::numeric_limits<Sample>::infinity(),
                                   -std::numeric_limits<Sample>::infinity() };

            for (int n = 1 + static_cast<int> (uniform() * 3); --n >= 0;)
                samples[static_cast<int> (uniform() * length) % length] = bad[static_cast<int> (uniform() * 3) % 3];

            return true;
        }

        return false;
    }

    int drawKind()
    {
        const auto u = uniform();
        return u < 0.15 ? 0 : u < 0.30 ? 1 : u < 0.80 ? 2 : u < 0.93 ? 3 : 4;
    }

    std::string describe() const
    {
        std::string text = "seed " + std::to_string (seed) + " block " + std::to_string (blockIndex) + " rate "
                           + std::to_string (static_cast<int> (sampleRate)) + (doublePrecision ? " double" : " float")
                           + " latency " + std::to_string (latency) + ":";

        for (const auto* id : reportedParameters)
        {
            const auto wanted = vst3Id (id);

            for (auto* p : plugin->getParameters())
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == wanted)
                    text += std::string (" ") + id + "=" + p->getCurrentValueAsText().toStdString();
        }

        return text;
    }

    template <typename Sample>
    void processBlock (int length, StressFigures& figures)
    {
        juce::AudioBuffer<Sample> buffer (channels, length);
        juce::MidiBuffer midi;
        // The signal keeps its kind and level for a stretch of up to twenty seconds, so that the
        // meters settle on quiet and loud passages alike.
        if (position >= segmentEnd)
        {
            segmentEnd = position + static_cast<std::int64_t> (sampleRate * 20.0 * uniform() * uniform() * uniform());
            mainKind = drawKind();
            mainLevel = -140.0 + 140.0 * uniform();
            sidechainKind = uniform() < 0.5 ? mainKind : drawKind();
        }

        bool injected = false;
        double inputPeak = 0.0;

        for (int c = 0; c < channels; ++c)
        {
            auto* samples = buffer.getWritePointer (c);
            injected |= fillChannel (samples, length, c, c < outputs ? mainKind : sidechainKind, mainLevel);

            if (c < inputs)
                for (int i = 0; i < length; ++i)
                    if (std::isfinite (samples[i]))
                        inputPeak = std::max (inputPeak, std::abs (static_cast<double> (samples[i])));
        }

        latency = probe->get();
        maxLatency = std::max (maxLatency, latency);
        const auto blockStart = position;
        position += length;

        if (injected)
        {
            lastInjection = blockStart + length;
            ++figures.injections;
        }

        if (uniform() < 0.01)
            plugin->processBlockBypassed (buffer, midi);
        else
            plugin->processBlock (buffer, midi);

        // The window of input that feeds this block's output.
        inputPeaks.push_back ({ position, inputPeak });
        const auto window = static_cast<std::int64_t> (maxLatency) + 2 * static_cast<std::int64_t> (maxBlock) + 2048;

        while (! inputPeaks.empty() && inputPeaks.front().first < position - window - length)
            inputPeaks.pop_front();

        double windowPeak = 0.0;
        for (const auto& entry : inputPeaks)
            windowPeak = std::max (windowPeak, entry.second);

        // Older input counts at a level that falls by tailDecayDbPerSecond: the detector
        // equaliser's tails, which the monitor modes let through, outlast any fixed window.
        decayedPeak = std::max (decayedPeak * std::pow (10.0, -tailDecayDbPerSecond * length / sampleRate / 20.0), inputPeak);
        windowPeak = std::max (windowPeak, decayedPeak);

        double outputPeak = 0.0;
        std::int64_t nonFinite = 0, late = 0;
        const auto allowedUntil = lastInjection + maxLatency + std::max (maxBlock, 2048);

        for (int c = 0; c < outputs; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto v = static_cast<double> (buffer.getSample (c, i));

                if (! std::isfinite (v))
                {
                    ++nonFinite;
                    if (lastInjection < 0 || blockStart + i > allowedUntil)
                        ++late;
                }
                else
                {
                    outputPeak = std::max (outputPeak, std::abs (v));
                }
            }

        figures.nonFinite += nonFinite;
        figures.lateNonFinite += late;

        if (late > 0)
            figures.fail (std::to_string (late) + " non-finite output samples, " + describe());

        if (outputPeak > 0.0 && windowPeak == 0.0)
        {
            ++figures.outputFromSilence;
            figures.fail ("output peak " + std::to_string (outputPeak) + " from a silent window, " + describe());
        }
        else if (outputPeak > 0.0)
        {
            const auto ratioDb = 20.0 * std::log10 (outputPeak / windowPeak);
            if (ratioDb > figures.maxRatioDb)
            {
                figures.maxRatioDb = ratioDb;
                figures.worst = "output " + std::to_string (20.0 * std::log10 (outputPeak)) + " dBFS, input "
                                + std::to_string (20.0 * std::log10 (windowPeak)) + " dBFS, " + describe();
            }

            if (ratioDb > maxGainDb + boundToleranceDb)
            {
                ++figures.overBound;
                figures.fail ("output/input " + std::to_string (ratioDb) + " dB, " + describe());
            }
        }
    }

    int seed;
    std::mt19937 random;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<LatencyProbe> probe;
    std::vector<juce::AudioProcessorParameter*> parameters;
    juce::AudioProcessorParameter* programs = nullptr;
    std::vector<juce::MemoryBlock> savedStates;
    std::vector<double> phases;
    std::deque<std::pair<std::int64_t, double>> inputPeaks;
    double sampleRate = 48000.0;
    int maxBlock = 512;
    bool doublePrecision = false;
    int channels = 0, inputs = 0, outputs = 0;
    int latency = 0, maxLatency = 0;
    int blockIndex = 0;
    std::int64_t position = 0;
    std::int64_t lastInjection = -1;
    std::int64_t segmentEnd = 0;
    std::int64_t calmUntil = 0;
    int mainKind = 0, sidechainKind = 0;
    double mainLevel = 0.0;
    double decayedPeak = 0.0;
};
} // namespace

TEST (HostStress, RandomisedHostKeepsOutputFiniteAndWithinTheGainBound)
{
    StressFigures figures;
    const auto started = std::chrono::steady_clock::now();

    for (int s = firstSeed; s < firstSeed + numSeeds && ! HasFatalFailure(); ++s)
    {
        StressHost host (s);
        host.run (blocksPerSeed, figures);
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("seeds %d (from %d), blocks %lld, samples %lld, %.1f s\n", figures.seeds, firstSeed,
                 static_cast<long long> (figures.blocks), static_cast<long long> (figures.samples), seconds);
    std::printf ("max output/input %.2f dB (bound %.1f dB)\n", figures.maxRatioDb, maxGainDb);
    std::printf ("  at %s\n", figures.worst.c_str());
    std::printf ("blocks with NaN or infinity in %lld; non-finite output samples %lld, of them late %lld; blocks over the bound %lld; "
                 "output from silence %lld\n",
                 static_cast<long long> (figures.injections), static_cast<long long> (figures.nonFinite), static_cast<long long> (figures.lateNonFinite),
                 static_cast<long long> (figures.overBound), static_cast<long long> (figures.outputFromSilence));

    for (const auto& f : figures.firstFailures)
        ADD_FAILURE() << f;

    EXPECT_EQ (figures.lateNonFinite, 0);
    EXPECT_EQ (figures.overBound, 0);
    EXPECT_EQ (figures.outputFromSilence, 0);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: zyv_hoststress <path to ZYV Kavrel.vst3> [--seeds=N] [--first-seed=N] [--blocks=N] [gtest options]\n");
        return 2;
    }

    bundlePath = juce::String (argv[1]);

    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto value = [&arg] { return arg.fromFirstOccurrenceOf ("=", false, false).getIntValue(); };

        if (arg.startsWith ("--seeds="))
            numSeeds = std::max (1, value());
        else if (arg.startsWith ("--first-seed="))
            firstSeed = value();
        else if (arg.startsWith ("--blocks="))
            blocksPerSeed = std::max (1, value());
        else
        {
            std::fprintf (stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    return runTestsInOwnHome ("hoststress");
}
