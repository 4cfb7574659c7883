#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
template <typename Sample>
void fill (juce::AudioBuffer<Sample>& buffer, int seed)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, static_cast<Sample> (std::sin (0.01 * (i + 1) * (ch + 1) + seed)));
}

// A host play head that reports what the test sets.
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        if (bpm > 0.0)
            info.setBpm (bpm);
        if (time >= 0)
            info.setTimeInSamples (time);
        return info;
    }

    bool hasPosition = true;
    bool playing = false;
    double bpm = 0.0;
    juce::int64 time = -1;
};

// Remembers the playback states the engine reports.
struct PlaybackLog : LoudnessListener
{
    void playbackStateChanged (std::int32_t, std::int32_t to) override { states.push_back (to); }
    std::vector<int> states;
};
} // namespace

TEST (LoudnessAudioProcessor, NameBusesAndEntry)
{
    for (const auto* name : { "ZYVKavrel", "ZYVTest" })
    {
        LoudnessAudioProcessor processor (name);
        EXPECT_EQ (processor.getName(), "ZYVKavrel");

        // Outside a standalone application: main input, sidechain, main output, all enabled.
        ASSERT_EQ (processor.getBusCount (true), 2);
        ASSERT_EQ (processor.getBusCount (false), 1);
        EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
        EXPECT_EQ (processor.getTotalNumInputChannels(), 4);
        EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
        EXPECT_EQ (&processor.getParams(), static_cast<LoudnessParams*> (&processor.getLoudness()));
    }

    std::unique_ptr<juce::AudioProcessor> entry (createPluginProcessor());
    ASSERT_NE (entry, nullptr);
    EXPECT_NE (dynamic_cast<LoudnessAudioProcessor*> (entry.get()), nullptr);
    EXPECT_EQ (createNamedProcessor (nullptr), nullptr);
}

TEST (LoudnessAudioProcessor, PrepareHandsTheHostChannelSetToTheFilePlayer)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    processor.setRateAndBufferSizeDetails (44100.0, 256); // as a host does before preparing
    processor.prepareToPlay (44100.0, 256);

    const auto& player = processor.getPlaybackState();
    ASSERT_TRUE (player.getHostChannelSet().has_value());
    EXPECT_EQ (*player.getHostChannelSet(), processor.getBus (true, 0)->getCurrentLayout());
    EXPECT_EQ (player.getSampleRate(), 44100.0);

    // Without a set the player is still prepared, and the bus keeps its layout.
    const auto layout = processor.getBus (true, 0)->getCurrentLayout();
    processor.getLoudness().setHostChannelSet (std::nullopt);
    EXPECT_FALSE (player.getHostChannelSet().has_value());
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), layout);
    processor.releaseResources();
}

TEST (LoudnessAudioProcessor, AHostChannelSetWaitsForTheHostsBlockWithoutHoldingTheListenerLock)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    auto& engine = processor.getLoudness();
    const auto before = processor.getBus (true, 0)->getCurrentLayout();
    const auto mono = juce::AudioChannelSet::mono();
    ASSERT_NE (before, mono);

    struct SetLog : LoudnessListener
    {
        void channelSetChanged (std::optional<juce::AudioChannelSet> set) override
        {
            sets.push_back (set);
            ++count;
        }

        std::vector<std::optional<juce::AudioChannelSet>> sets;
        std::atomic<int> count { 0 };
    } heard;
    engine.addListener (&heard);

    // A host block is running: it holds the callback lock and notifies under the listener lock.
    // A file load hands the engine a channel set meanwhile; a third thread opens an editor.
    PlaybackLog editor;
    std::atomic<bool> applied { false };
    processor.getCallbackLock().enter();
    std::thread loader ([&] { engine.setHostChannelSet (mono); applied = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (heard.count.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const bool notifiedDuringBlock = heard.count.load() > 0;
    auto registering = std::async (std::launch::async, [&] { engine.addListener (&editor); });
    const bool registeredDuringBlock = registering.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    const bool appliedDuringBlock = applied.load();
    const auto layoutDuringBlock = processor.getBus (true, 0)->getCurrentLayout();
    processor.getCallbackLock().exit();
    loader.join();
    registering.wait();

    // Every listener heard of the set while the block ran, and the listener lock was free while the
    // load waited for the block; the buses changed after it.
    EXPECT_TRUE (notifiedDuringBlock);
    EXPECT_TRUE (registeredDuringBlock);
    EXPECT_FALSE (appliedDuringBlock);
    EXPECT_EQ (layoutDuringBlock, before);
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), mono);
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), mono);
    ASSERT_TRUE (processor.getPlaybackState().getHostChannelSet().has_value());
    EXPECT_EQ (*processor.getPlaybackState().getHostChannelSet(), mono);
    ASSERT_EQ (heard.sets.size(), 1u);
    EXPECT_EQ (heard.sets[0], std::optional<juce::AudioChannelSet> (mono));

    engine.removeListener (&editor);
    engine.removeListener (&heard);
    processor.releaseResources();
}

TEST (LoudnessAudioProcessor, HostBlocksKeepToTheirChannelsWhileALoadGivesTheBusesMore)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    auto& engine = processor.getLoudness();

    // The host arranged its blocks for stereo and a stereo sidechain. A file load gives the engine and
    // the buses the file's six channels until it hands the host's set back.
    const auto hostChannels = processor.getTotalNumInputChannels();
    engine.setHostChannelSet (juce::AudioChannelSet::create5point1());
    engine.prepare (engine.getBlockSizeSamples(), 6, 6, 48000.0);
    ASSERT_EQ (processor.getMainBusNumInputChannels(), 6);
    ASSERT_LT (hostChannels, 6);

    juce::AudioBuffer<float> buffer (hostChannels, 256);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        fill (buffer, block);
        const juce::ScopedLock lock (processor.getCallbackLock());
        processor.processBlock (buffer, midi);

        for (int c = 0; c < hostChannels; ++c)
            ASSERT_TRUE (std::isfinite (buffer.getMagnitude (c, 0, 256))) << block << " " << c;
    }

    processor.releaseResources();
}

TEST (LoudnessAudioProcessor, RegistersWithItsEngineExactlyOnce)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();

    EXPECT_EQ (engine.getNumListeners(), 1);
    EXPECT_EQ (engine.getProcessor(), &processor);

    const auto& set = processor.getInterfaces();
    EXPECT_EQ (set.engine, &engine);
    EXPECT_EQ (set.lookAndFeelManager, engine.getLookAndFeelManager());
    EXPECT_EQ (set.processor, &processor);
    EXPECT_NE (set.audioFile, nullptr);
    EXPECT_EQ (set.editor, nullptr);

    // A new set takes the listeners off and puts them back: still one entry.
    processor.setInterfaces (&engine, &processor, set.audioFile, nullptr);
    EXPECT_EQ (engine.getNumListeners(), 1);
}

TEST (LoudnessAudioProcessor, BusLayoutsNeedEqualMainSetsOfAFewChannels)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();

    const auto discrete = [] (int n) { return juce::AudioChannelSet::discreteChannels (n); };
    const auto sevenOneFour = juce::AudioChannelSet::create7point1point4();

    const struct { juce::AudioChannelSet in, out, sidechain; bool supported; } cases[] = {
        { mono, stereo, mono, false },
        { stereo, mono, mono, false },
        { stereo, stereo, mono, true },
        { mono, mono, mono, true },
        { disabled, disabled, mono, false },
        { disabled, stereo, mono, false },
        { sevenOneFour, sevenOneFour, stereo, true },
        { juce::AudioChannelSet::ambisonic (3), juce::AudioChannelSet::ambisonic (3), stereo, true },
        // Wider buses crash the framework's VST3 buffer copy: the main buses and the sidechain.
        { discrete (32), discrete (32), discrete (32), true },
        { discrete (33), discrete (33), stereo, false },
        { discrete (64), discrete (64), stereo, false },
        { juce::AudioChannelSet::ambisonic (5), juce::AudioChannelSet::ambisonic (5), stereo, false },
        { stereo, stereo, discrete (33), false },
        { stereo, stereo, disabled, true },
    };

    for (const auto& c : cases)
    {
        auto layout = processor.getBusesLayout();
        layout.getChannelSet (true, 0) = c.in;
        layout.getChannelSet (false, 0) = c.out;
        if (layout.inputBuses.size() > 1)
            layout.getChannelSet (true, 1) = c.sidechain;
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription() << ", sidechain " << c.sidechain.size();
    }
}

template <typename Sample>
static void expectPassThrough (LoudnessAudioProcessor& processor, int blockSize, bool bypassed)
{
    SCOPED_TRACE (testing::Message() << "block " << blockSize << (bypassed ? " bypassed" : ""));
    juce::AudioBuffer<Sample> buffer (4, blockSize), stream (4, 0);
    juce::MidiBuffer midi;
    processor.getLoudness().reconfigureCurrent (true, true); // fresh rows: the delay line starts silent
    const auto latency = processor.getLoudness().getLatencySamples();
    const auto blocks = 3 + (latency + blockSize - 1) / blockSize;
    stream.setSize (4, blocks * blockSize);
    fill (stream, 1);

    // The output is the input delayed by the engine latency, sample for sample.
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 4; ++ch)
            buffer.copyFrom (ch, 0, stream, ch, b * blockSize, blockSize);

        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto k = b * blockSize + i - latency;
                ASSERT_EQ (buffer.getSample (ch, i), k >= 0 ? stream.getSample (ch, k) : Sample (0)) << "channel " << ch << " sample " << i;
            }
    }
}

TEST (LoudnessAudioProcessor, PassesAudioUnchangedInBothPrecisions)
{
    LoudnessAudioProcessor processor ("ZYVTest");

    // Equal source and target ranges make the curve transparent.
    auto& engine = processor.getLoudness();
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS));
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS));

    for (const double rate : { 44100.0, 96000.0 })
        for (const int blockSize : { 1, 7, 64, 4096 })
        {
            processor.prepareToPlay (rate, blockSize);
            for (const bool bypassed : { false, true })
            {
                expectPassThrough<float> (processor, blockSize, bypassed);
                expectPassThrough<double> (processor, blockSize, bypassed);
            }
            processor.releaseResources();
        }

    EXPECT_EQ (processor.getLoudness().getNumInputs(), 2);
    EXPECT_EQ (processor.getLoudness().getSampleRate(), 96000.0f);
}

TEST (LoudnessAudioProcessor, PlaybackStateAndTempoFollowTheHostAndTheCaller)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    PlaybackLog log;
    engine.addListener (&log);

    processor.prepareToPlay (48000.0, 64);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BPM, false, nullptr, 100.0f);
    engine.setBool (PLUGIN_PARAM_BOOL_HOST_BPM, true, false);

    juce::AudioBuffer<float> buffer (4, 64);
    juce::MidiBuffer midi;
    TestPlayHead playHead;
    processor.setPlayHead (&playHead);

    const struct
    {
        bool hasPosition, playing;
        double bpm;
        juce::int64 time, callerPosition;
        bool offlineRender;
        int state;
        float tempo;
    } cases[] = {
        { false, false, 0.0, -1, -1, false, 1, 100.0f },    // no position: stopped, "bpm"
        { true, false, 120.0, 4800, -1, false, 1, 120.0f }, // a position while stopped: still stopped
        { true, true, 0.0, 4800, -1, false, 2, 100.0f },    // playing, no host tempo: "bpm"
        { true, true, 90.0, 4800, -1, true, 3, 90.0f },     // playing offline
        { true, false, 0.0, -1, 1000, true, 3, 100.0f },    // export path while the host is stopped
        { true, false, 0.0, -1, 1000, false, 2, 100.0f },   // a caller's position in real time
    };

    for (const auto& c : cases)
    {
        playHead.hasPosition = c.hasPosition;
        playHead.playing = c.playing;
        playHead.bpm = c.bpm;
        playHead.time = c.time;

        processor.processBlockImpl (buffer, midi, c.callerPosition, false, c.offlineRender);
        EXPECT_EQ (engine.getPlaybackState(), c.state);
        EXPECT_EQ (engine.getHostTempo(), c.tempo);
    }

    // The host tempo is ignored while "hostBPM" is off.
    engine.setBool (PLUGIN_PARAM_BOOL_HOST_BPM, false, false);
    playHead.bpm = 140.0;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (engine.getHostTempo(), 100.0f);

    EXPECT_EQ (log.states, (std::vector<int> { 1, 2, 3, 2, 1 }));
    processor.setPlayHead (nullptr);
    engine.removeListener (&log);
}

TEST (LoudnessAudioProcessor, ManyProcessorsInARowAndAtOnce)
{
    for (int i = 0; i < 100; ++i)
    {
        LoudnessAudioProcessor processor ("ZYVTest");
        processor.prepareToPlay (48000.0, 256);
    }

    std::atomic<int> made { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&made]
        {
            for (int i = 0; i < 10; ++i)
            {
                auto processor = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
                juce::AudioBuffer<float> buffer (4, 32);
                juce::MidiBuffer midi;
                processor->prepareToPlay (44100.0, 32);
                processor->processBlock (buffer, midi);
                ++made;
            }
        });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (made.load(), 40);
}

// A host prepares while another thread rebuilds and the structural worker runs a routed budget
// change: the framework's latency is set only by the host's prepare and on the message thread,
// and the host's last word is the engine's own latency.
namespace
{
// The threads the latency was written on: the framework tells its listeners on the writing thread.
struct LatencyWriters : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (! details.latencyChanged)
            return;

        const std::lock_guard<std::mutex> lock (mutex);
        threads.push_back (std::this_thread::get_id());
    }

    std::vector<std::thread::id> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (threads, {});
    }

    std::mutex mutex;
    std::vector<std::thread::id> threads;
};
} // namespace

// Only the message thread and a host's prepareToPlay write the latency the host reads: a rebuild
// on any other thread hands it over to the message thread.
TEST (LoudnessAudioProcessor, ConcurrentPreparesAndRebuildsTellTheHostTheEnginesLatency)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    LatencyWriters writers;
    processor.addListener (&writers);
    const auto messageThread = std::this_thread::get_id();
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    // A budget in milliseconds: each rate has its own latency.
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, true, nullptr, 20.0f);
    processor.prepareToPlay (48000.0, 256);
    const double rates[] = { 44100.0, 96000.0 };

    for (int round = 0; round < 12; ++round)
    {
        std::thread::id hostThread;
        std::thread host ([&]
        {
            hostThread = std::this_thread::get_id();
            processor.prepareToPlay (rates[round % 2], 128 + 64 * (round % 5));
        });
        std::thread other ([&]
        {
            // Routed: the structural worker rebuilds as well.
            engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, 20.0f + static_cast<float> (round % 3));
            engine.reconfigure (engine.getNumInputs(), engine.getNumOutputs(), true, rates[1 - round % 2]);
        });
        host.join();
        other.join();

        // Waits for a worker run in progress and runs what is left.
        engine.getStructuralWork().runPending();
        ASSERT_GT (engine.getReportedLatency(), 0);
        // News from the other threads reaches the framework on the message thread.
        for (int i = 0; i < 200 && processor.getLatencySamples() != engine.getReportedLatency(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        ASSERT_EQ (processor.getLatencySamples(), engine.getReportedLatency()) << "round " << round;

        for (const auto& writer : writers.take())
            EXPECT_TRUE (writer == messageThread || writer == hostThread) << "round " << round;
    }

    processor.removeListener (&writers);
    processor.releaseResources();
}

TEST (PluginAudioProcessor, BareBaseHasTwoBusesOneProgramAndNoEditor)
{
    PluginAudioProcessor processor (LoudnessParamCatalogue::get());
    EXPECT_EQ (processor.getName(), "ZYVKavrel");
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_FALSE (processor.hasEditor());
    EXPECT_EQ (processor.getEditorWidth(), 1024);
    EXPECT_EQ (processor.getEditorHeight(), 576);

    PluginAudioProcessor::TransportInfo info;
    info.isPlaying = true;
    PluginAudioProcessor::readPlayHeadPosition (info, nullptr);
    EXPECT_FALSE (info.isPlaying);
    EXPECT_FALSE (info.hasTime);
}

// A host that counts its pre-roll up from minus the latency hands negative positions through
// framework wrappers that do not clamp them: the pre-roll stays in the delay line, flagged as
// playing or not, and a second render of the range after a stop repeats the first bit for bit.
TEST (LoudnessAudioProcessor, APreRollAtNegativePositionsKeepsEverySample)
{
    constexpr int blockSize = 512;
    const auto programme = [] (int ch, juce::int64 i)
    {
        return static_cast<float> ((0.1 + 0.9 * std::abs (std::sin (static_cast<double> (i) / 96000.0 * 3.14159)))
                                   * 0.25 * std::sin (0.05 * static_cast<double> (i) * (ch + 1)));
    };

    for (const bool flagged : { true, false })
        for (const bool bypassed : { true, false })
        {
            SCOPED_TRACE (testing::Message() << (flagged ? "flagged" : "not flagged") << (bypassed ? ", bypassed" : ", processing"));

            LoudnessAudioProcessor processor ("ZYVTest");
            processor.setNonRealtime (true);
            processor.setRateAndBufferSizeDetails (48000.0, blockSize);
            processor.prepareToPlay (48000.0, blockSize);
            const auto latency = processor.getLoudness().getLatencySamples();
            ASSERT_GT (latency, blockSize);

            // Positions as the host gives them, negative ones included.
            struct : juce::AudioPlayHead
            {
                juce::Optional<PositionInfo> getPosition() const override
                {
                    PositionInfo info;
                    info.setIsPlaying (playing);
                    info.setTimeInSamples (time);
                    return info;
                }

                bool playing = false;
                juce::int64 time = 0;
            } playHead;
            processor.setPlayHead (&playHead);
            juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
            juce::MidiBuffer midi;

            const auto block = [&] (juce::int64 time, bool playing, juce::int64 signal, int n)
            {
                playHead.time = time;
                playHead.playing = playing;
                buffer.setSize (buffer.getNumChannels(), n, false, false, true);
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, signal >= 0 ? programme (ch, signal + i) : programme (ch, 7777 + time + i));
                if (bypassed)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);
            };

            const auto render = [&]
            {
                for (int done = 0; done < latency; done += blockSize)
                    block (done - latency, flagged, done, std::min (blockSize, latency - done));

                std::vector<float> out;
                for (int b = 0; b < 60; ++b)
                {
                    block (b * blockSize, true, latency + b * blockSize, blockSize);
                    for (int ch = 0; ch < 2; ++ch)
                        out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
                }
                return out;
            };

            for (int b = 0; b < 10; ++b)
                block (500000 + b * blockSize, false, -1, blockSize);
            const auto first = render();
            for (int b = 0; b < 10; ++b)
                block (900000 + b * blockSize, false, -1, blockSize);
            const auto second = render();

            ASSERT_EQ (first.size(), second.size());
            EXPECT_EQ (std::memcmp (first.data(), second.data(), first.size() * sizeof (float)), 0);

            if (bypassed)
            {
                size_t differing = 0;
                for (size_t k = 0; k < first.size(); ++k)
                {
                    const auto ch = static_cast<int> (k / blockSize) % 2;
                    const auto i = static_cast<juce::int64> (k / (2 * blockSize)) * blockSize + static_cast<juce::int64> (k % blockSize);
                    differing += first[k] != programme (ch, i) ? 1u : 0u;
                }
                EXPECT_EQ (differing, 0u);
            }

            processor.setPlayHead (nullptr);
        }
}

// An offline render whose stopped pre-roll runs from negative positions past 0: the framework's
// VST3 client clamps them to 0, so every pre-roll block arrives at 0 and the first playing block
// somewhere inside the last one; or a play head that gives no time while stopped. Either way, from
// one latency on the output is the input delayed by the latency (bypassed), or carries the
// programme without a silent stretch (processing).
TEST (LoudnessAudioProcessor, APreRollClampedToZeroKeepsEverySampleAtEveryBlockSize)
{
    const auto programme = [] (int ch, juce::int64 i)
    {
        return static_cast<float> ((0.2 + 0.8 * std::abs (std::sin (static_cast<double> (i) / 48000.0 * 3.14159)))
                                   * 0.25 * std::sin (0.05 * static_cast<double> (i) * (ch + 1)));
    };

    struct Case
    {
        int blockSize;
        juce::int64 start;   // the pre-roll's first host position
        bool preRollHasTime; // false: the play head gives no time until the transport plays
    };
    std::vector<Case> cases;
    for (const int blockSize : { 256, 512, 1024 })
    {
        for (const juce::int64 start : { -4848, -3000, -1000, -513, -300, -1 })
            cases.push_back ({ blockSize, start, true });
        cases.push_back ({ blockSize, -4848, false });
    }

    for (const auto& c : cases)
        for (const bool bypassed : { true, false })
        {
            SCOPED_TRACE (testing::Message() << c.blockSize << "-sample blocks from " << c.start
                                             << (c.preRollHasTime ? "" : ", no time while stopped") << (bypassed ? ", bypassed" : ", processing"));

            LoudnessAudioProcessor processor ("ZYVTest");
            processor.setNonRealtime (true);
            processor.setRateAndBufferSizeDetails (48000.0, c.blockSize);
            processor.prepareToPlay (48000.0, c.blockSize);
            const auto latency = processor.getLoudness().getLatencySamples();
            ASSERT_GT (latency, 0);

            TestPlayHead playHead;
            processor.setPlayHead (&playHead);
            juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), c.blockSize);
            juce::MidiBuffer midi;
            std::vector<std::vector<float>> fed (2), out (2);

            const auto block = [&] (juce::int64 position, bool playing, bool record)
            {
                playHead.hasPosition = playing || ! record || c.preRollHasTime;
                playHead.time = std::max<juce::int64> (position, 0); // as the framework hands it on
                playHead.playing = playing;
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < c.blockSize; ++i)
                        buffer.setSample (ch, i, record ? programme (ch, position - c.start + i) : programme (ch, 7777 + position + i));
                for (int ch = 0; ch < 2 && record; ++ch)
                    fed[static_cast<size_t> (ch)].insert (fed[static_cast<size_t> (ch)].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + c.blockSize);
                if (bypassed)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2 && record; ++ch)
                    out[static_cast<size_t> (ch)].insert (out[static_cast<size_t> (ch)].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + c.blockSize);
            };

            // Other material far away, then the stopped pre-roll and a render of two latencies.
            for (int b = 0; b < 10; ++b)
                block (500000 + b * c.blockSize, false, false);

            auto position = c.start;
            for (; position < 0; position += c.blockSize)
                block (position, false, true);
            for (auto end = position + 2 * latency + c.blockSize; position < end; position += c.blockSize)
                block (position, true, true);

            // From one latency after the pre-roll's start: the host drops at least that much.
            size_t lost = 0;
            for (size_t ch = 0; ch < 2; ++ch)
                for (auto i = static_cast<size_t> (latency); i < out[ch].size(); ++i)
                {
                    const auto in = fed[ch][i - static_cast<size_t> (latency)];
                    lost += (bypassed ? out[ch][i] != in : out[ch][i] == 0.0f && in != 0.0f) ? 1u : 0u;
                }
            EXPECT_EQ (lost, 0u);

            processor.setPlayHead (nullptr);
        }
}
