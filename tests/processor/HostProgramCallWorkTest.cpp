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

// Another thread holds a mutex as a worker or a block of ours would (a preempted one for as long
// as the scheduler keeps it off the CPU); it lets go when released, or after the given time.
class MutexHeldElsewhere
{
public:
    MutexHeldElsewhere (std::mutex& mutex, std::chrono::milliseconds limit)
        : holder ([this, &mutex, limit]
          {
              const std::lock_guard<std::mutex> lock (mutex);
              holding = true;
              for (auto waited = std::chrono::milliseconds (0); waited < limit && ! releasing.load(); waited += std::chrono::milliseconds (1))
                  std::this_thread::sleep_for (std::chrono::milliseconds (1));
              holding = false;
          })
    {
        while (! holding.load())
            std::this_thread::yield();
    }

    ~MutexHeldElsewhere() { release(); }

    bool isHeld() const { return holding.load(); }

    void release()
    {
        releasing = true;
        if (holder.joinable())
            holder.join();
    }

private:
    std::atomic<bool> holding { false }, releasing { false };
    std::thread holder;
};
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
        std::thread ([&other] { other.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, false); }).join();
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

    // The engine mutex held as the worker holds it through a whole rebuild, until the call returns.
    MutexHeldElsewhere held (engine.getEngineMutexForTesting(), std::chrono::minutes (1));
    processor.setCurrentProgram (1);
    const bool returnedWhileHeld = held.isHeld();
    held.release();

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

    // The analysis mutex held as a block holds it through its engine work and a rebuild through
    // its own, until the call returns.
    MutexHeldElsewhere held (engine.getAnalysisMutexForTesting(), std::chrono::seconds (20));
    processor.setCurrentProgram (1);
    const bool returnedWhileHeld = held.isHeld();
    held.release();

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
