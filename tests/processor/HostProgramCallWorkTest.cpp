// A host's program call while its audio runs in real time sets the values and leaves the structural
// work they bring (the history and meters a new measurement resizes, the rebuild) to the shared
// worker, even on the message thread: a host (Ardour) may play its blocks past the plug-in while
// the call runs.
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace
{
void fillSnapshot (Loudness& engine, int slot)
{
    const PluginLocked<LoudnessSnapshots>::Access snapshots (engine.getSnapshots());
    const std::vector<float> buckets (16, 0.5f);
    for (int channel = 0; channel < snapshots->getChannelCount(); ++channel)
        snapshots->setChannelBuckets (slot, channel, static_cast<int> (buckets.size()), buckets.data());
}

bool hasSnapshot (Loudness& engine, int slot)
{
    const PluginLocked<LoudnessSnapshots>::Access snapshots (engine.getSnapshots());
    return snapshots->hasSnapshot (slot);
}
/** Two programs that differ in their measurement; prepared, in the first, its work done. */
void prepareInTheFirstOfTwoPrograms (LoudnessAudioProcessor& processor)
{
    auto& engine = processor.getLoudness();
    engine.setJsonSlot (LoudnessGlobals::presetsSlot, juce::JSON::parse (R"({ "presets": [
        { "name": "Momentary", "parametersInt": { "loudnessTypeV2": 0 } },
        { "name": "Short term", "parametersInt": { "loudnessTypeV2": 1 } } ] })"));
    ASSERT_EQ (processor.getNumPrograms(), 2);
    processor.setRateAndBufferSizeDetails (48000.0, 1024);
    processor.prepareToPlay (48000.0, 1024);
    processor.setCurrentProgram (0);
    engine.getStructuralWork().runPending();
}
} // namespace

TEST (HostProgramCallWork, InRealTimeTheCallLeavesTheMeasurementsWorkToTheWorker)
{
    // The test's thread is the message thread, as Ardour's GUI thread is with the window open.
    juce::MessageManager::getInstance();

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    ASSERT_NO_FATAL_FAILURE (prepareInTheFirstOfTwoPrograms (processor));
    ASSERT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0);

    // The shared worker is held inside another engine's work (its snapshots' lock is ours), so
    // whatever the call posts stays pending until we let go.
    Loudness other;
    other.setBlockMode (Loudness::BlockMode::realtime);
    {
        std::optional<PluginLocked<LoudnessSnapshots>::Access> holdWorker;
        holdWorker.emplace (other.getSnapshots());
        std::thread ([&other] { other.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, true); }).join();
        for (int i = 0; i < 5000 && other.getStructuralWork().isPending(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_FALSE (other.getStructuralWork().isPending()) << "the worker never took the other engine's work";

        engine.setBlockMode (Loudness::BlockMode::realtime);
        fillSnapshot (engine, 0);
        ASSERT_TRUE (hasSnapshot (engine, 0));

        processor.setCurrentProgram (1);

        // Inside the call: the values, and none of the work (a new measurement clears the snapshots).
        EXPECT_EQ (processor.getCurrentProgram(), 1);
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 1);
        EXPECT_TRUE (hasSnapshot (engine, 0)) << "the host's call refreshed the measurement itself";
        EXPECT_TRUE (engine.getStructuralWork().isPending());
        holdWorker.reset();
    }

    // The worker then does it; a run on this thread waits for the worker's run to end.
    for (int i = 0; i < 5000 && engine.getStructuralWork().isPending(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    engine.getStructuralWork().runPending();
    EXPECT_FALSE (hasSnapshot (engine, 0));

    processor.releaseResources();
}

TEST (HostProgramCallWork, InRealTimeTheCallNeverWaitsForARebuildHoldingTheEngine)
{
    juce::MessageManager::getInstance();

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    ASSERT_NO_FATAL_FAILURE (prepareInTheFirstOfTwoPrograms (processor));
    engine.setBlockMode (Loudness::BlockMode::realtime);

    // Another thread holds the engine mutex as the worker does through a whole rebuild; it lets go
    // only when the call has returned, or after a minute.
    std::atomic<bool> holding { false }, release { false };
    std::thread holder ([&]
    {
        const std::lock_guard<std::mutex> lock (engine.getEngineMutexForTesting());
        holding = true;
        for (int i = 0; i < 60000 && ! release.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        holding = false;
    });
    while (! holding.load())
        std::this_thread::yield();

    processor.setCurrentProgram (1);
    const bool returnedWhileHeld = holding.load();
    release = true;
    holder.join();

    EXPECT_TRUE (returnedWhileHeld) << "the host's call waited for the engine mutex";
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 1);
    EXPECT_EQ (engine.getSuspensionCount(), 0);

    for (int i = 0; i < 5000 && engine.getStructuralWork().isPending(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    engine.getStructuralWork().runPending();
    processor.releaseResources();
}

TEST (HostProgramCallWork, InRealTimeTheCallLeavesABusyAnalysisToTheWorker)
{
    juce::MessageManager::getInstance();

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    ASSERT_NO_FATAL_FAILURE (prepareInTheFirstOfTwoPrograms (processor));
    engine.setBlockMode (Loudness::BlockMode::realtime);

    // A reference the program's reset forgets.
    engine.getReferenceDistribution().setSource (juce::File ("/tmp/zyv-reference.wav"));
    ASSERT_TRUE (engine.getReferenceDistribution().getPath().isNotEmpty());

    // Another thread holds the analysis mutex, as a block does through its engine work and a
    // rebuild through its own (a preempted one for as long as the scheduler keeps it off the CPU);
    // it lets go only when the call has returned, or after twenty seconds.
    std::atomic<bool> holding { false }, release { false };
    std::thread holder ([&]
    {
        const std::lock_guard<std::mutex> lock (engine.getAnalysisMutexForTesting());
        holding = true;
        for (int i = 0; i < 20000 && ! release.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        holding = false;
    });
    while (! holding.load())
        std::this_thread::yield();

    processor.setCurrentProgram (1);
    const bool returnedWhileHeld = holding.load();
    release = true;
    holder.join();

    EXPECT_TRUE (returnedWhileHeld) << "the host's call waited for the analysis mutex";
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 1);

    // The worker clears the reference once the holder lets go.
    for (int i = 0; i < 5000 && engine.getStructuralWork().isPending(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    engine.getStructuralWork().runPending();
    EXPECT_TRUE (engine.getReferenceDistribution().getPath().isEmpty()) << "the reset's clear was lost";
    processor.releaseResources();
}
