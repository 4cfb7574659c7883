#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "../../support/HostParamsTestSupport.h"
#include "../../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using testsupport::saveState;
using testsupport::loadState;

namespace
{
/** Listens to every parameter of a processor and notes any change made while another thread
    could not take the tree lock: the lock that host changes take inside a parameter's listener
    lock must never be held around setting a parameter. */
struct TreeLockProbe : juce::AudioProcessorParameter::Listener
{
    explicit TreeLockProbe (PluginAudioParameterState& s, juce::AudioProcessor& p) : state (s), processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~TreeLockProbe() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    void parameterValueChanged (int, float) override
    {
        ++changes;

        const bool lockFree = std::async (std::launch::async, [this]
        {
            if (! state.getTreeMutex().try_lock())
                return false;

            state.getTreeMutex().unlock();
            return true;
        }).get();

        if (! lockFree)
            ++changesUnderTreeLock;
    }

    void parameterGestureChanged (int, bool) override {}

    PluginAudioParameterState& state;
    juce::AudioProcessor& processor;
    std::atomic<int> changes { 0 };
    std::atomic<int> changesUnderTreeLock { 0 };
};
} // namespace

// Hosts save from their own threads while the message thread records host changes in the
// tree. The save must leave the shared tree alone and every block must load.
TEST (StateThreads, ASaveOnAHostThreadNeverWritesTheSharedTree)
{
    juce::MessageManager::getInstance();
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    LoudnessAudioProcessor processor ("ZYVTest");
    auto* knee = findHostParameter (processor, "knee");
    ASSERT_NE (knee, nullptr);

    const auto childrenBefore = processor.getStateTree().getNumChildren();

    constexpr int numSaves = 40;
    std::atomic<int> numSaved { 0 };
    std::vector<juce::MemoryBlock> saved;

    std::thread host ([&]
    {
        for (int i = 0; i < numSaves; ++i)
        {
            saved.push_back (saveState (processor));
            numSaved.store (i + 1);
        }
    });

    for (int i = 0; numSaved.load() < numSaves; ++i)
        hostSet (*knee, static_cast<float> (i % 12));

    host.join();

    // The slots, snapshots and load keys go into the saved copy only.
    EXPECT_EQ (processor.getStateTree().getNumChildren(), childrenBefore);
    ASSERT_FALSE (saved.empty());

    for (const auto& block : saved)
    {
        LoudnessAudioProcessor loaded ("ZYVTest");
        loaded.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        const auto value = loaded.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE);
        EXPECT_TRUE (value >= 0.0f && value <= 11.0f) << value;
        if (::testing::Test::HasFailure())
            break;
    }
}

// Undo, redo and loads change the tree under the tree lock and set parameters only after it is
// released, so they cannot deadlock with host changes, which take the locks the other way round.
TEST (StateThreads, NoParameterIsSetWhileTheTreeLockIsHeld)
{
    juce::MessageManager::getInstance();
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    LoudnessAudioProcessor processor ("ZYVTest");
    auto* knee = findHostParameter (processor, "knee");
    auto* raster = findHostParameter (processor, "rasterType");
    ASSERT_NE (knee, nullptr);
    ASSERT_NE (raster, nullptr);

    hostSet (*knee, 4.0f);
    const auto saved = saveState (processor);
    hostSet (*raster, 5.0f);

    PluginAudioProcessor common (LoudnessParamCatalogue::get());
    const float commonKnee = common.getParams().getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    juce::MemoryBlock commonSaved;
    common.getStateInformation (commonSaved);

    TreeLockProbe probe (processor, processor);
    TreeLockProbe commonProbe (common, common);

    // Loads, undo and redo set the parameters silently; the listeners hear with the announcement
    // that tells the host, which runs outside every lock.
    loadState (processor, saved);
    processor.announceToHost();
    EXPECT_FLOAT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 4.0f);

    // A load leaves no history: the change below is one step of its own.
    hostSet (*knee, 9.0f);
    EXPECT_TRUE (processor.undo());
    processor.announceToHost();
    EXPECT_FLOAT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 4.0f);
    EXPECT_TRUE (processor.redo());
    processor.announceToHost();
    EXPECT_FLOAT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 9.0f);

    std::thread host ([&] { loadState (processor, saved); });
    host.join();
    processor.announceToHost();

    common.getParams().setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, 11.0f);
    common.announceToHost();
    std::thread commonHost ([&] { loadState (common, commonSaved); });
    commonHost.join();
    common.announceToHost();
    EXPECT_FLOAT_EQ (common.getParams().getFloat (PLUGIN_PARAM_FLOAT_KNEE), commonKnee);

    EXPECT_GT (probe.changes.load(), 3);
    EXPECT_GT (commonProbe.changes.load(), 0);
    EXPECT_EQ (probe.changesUnderTreeLock.load(), 0);
    EXPECT_EQ (commonProbe.changesUnderTreeLock.load(), 0);
}

// Hosts load from their own threads while the user undoes and redoes on the message thread and
// the host moves parameters there. Each load swaps in its whole tree, and the last load is what
// stays.
TEST (StateThreads, ALoadOnAHostThreadRacesUndoRedoAndHostChanges)
{
    juce::MessageManager::getInstance();
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    LoudnessAudioProcessor processor ("ZYVTest");
    auto* knee = findHostParameter (processor, "knee");
    auto* raster = findHostParameter (processor, "rasterType");
    ASSERT_NE (knee, nullptr);
    ASSERT_NE (raster, nullptr);

    hostSet (*raster, 2.0f);
    const auto first = saveState (processor);
    hostSet (*raster, 5.0f);
    const auto second = saveState (processor);
    const auto childrenAfterLoad = [&]
    {
        loadState (processor, second);
        return processor.getStateTree().getNumChildren();
    }();

    constexpr int numLoads = 6;
    std::atomic<int> numLoaded { 0 };
    const juce::MemoryBlock foreign ("not a state", 11);

    std::thread host ([&]
    {
        for (int i = 0; i < numLoads; ++i)
        {
            loadState (processor, i % 3 == 2 ? foreign : (i % 2 == 0 ? first : second));
            numLoaded.store (i + 1);
        }
    });

    for (int i = 0; numLoaded.load() < numLoads; ++i)
    {
        hostSet (*knee, static_cast<float> (i % 12));
        processor.undo();
        if (i % 3 == 0)
            processor.redo();
    }

    host.join();

    EXPECT_EQ (processor.getStateTree().getNumChildren(), childrenAfterLoad);

    loadState (processor, second);
    EXPECT_EQ (processor.getLoudness().getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 5);
    EXPECT_EQ (static_cast<int> (processor.getStateTree()["rasterType"]), 5);
    EXPECT_FALSE (processor.undo());

    LoudnessAudioProcessor fresh ("ZYVTest");
    loadState (fresh, saveState (processor));
    EXPECT_EQ (fresh.getLoudness().getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 5);
}

namespace
{
/** Starts a host-thread load while an undo steps the tree, before the undo has set any parameter,
    and gives the load a moment to set its own parameters there. */
struct LoadWhileTheUndoSteps : juce::ValueTree::Listener
{
    LoadWhileTheUndoSteps (LoudnessAudioProcessor& p, juce::MemoryBlock state, float kneeInState)
        : processor (p), tree (p.getStateTree()), block (std::move (state)), knee (kneeInState)
    {
        tree.addListener (this);
    }

    ~LoadWhileTheUndoSteps() override
    {
        // The load swaps the tree, which reads its listener handles: done before ours goes.
        if (host.joinable())
            host.join();

        tree.removeListener (this);
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
    {
        if (! armed.exchange (false))
            return;

        host = std::thread ([this] { loadState (processor, block); });

        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);

        while (std::chrono::steady_clock::now() < until && ! loadedMeanwhile)
        {
            loadedMeanwhile = processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE) == knee;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    LoudnessAudioProcessor& processor;
    juce::ValueTree tree;
    juce::MemoryBlock block;
    float knee;
    std::atomic<bool> armed { false };
    std::thread host;
    bool loadedMeanwhile = false;
};
} // namespace

// An undo changes the tree and then sets the parameters to match: a host load that arrives
// meanwhile comes after both halves, so the tree and the parameters end up holding the loaded
// values together.
TEST (StateThreads, AHostLoadNeverLandsBetweenAnUndoAndTheParametersItSets)
{
    juce::MessageManager::getInstance();
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    LoudnessAudioProcessor processor ("ZYVTest");
    auto* knee = findHostParameter (processor, "knee");
    auto* raster = findHostParameter (processor, "rasterType");
    ASSERT_NE (knee, nullptr);
    ASSERT_NE (raster, nullptr);

    hostSet (*knee, 3.0f);
    hostSet (*raster, 2.0f);
    const auto before = saveState (processor);
    hostSet (*knee, 9.0f);
    hostSet (*raster, 6.0f);
    const auto hostState = saveState (processor);

    loadState (processor, before);
    hostSet (*knee, 7.0f);
    hostSet (*raster, 5.0f);

    {
        LoadWhileTheUndoSteps loader (processor, hostState, 9.0f);
        loader.armed = true;
        ASSERT_TRUE (processor.undo());
        EXPECT_FALSE (loader.loadedMeanwhile);
    }

    const auto& loudness = processor.getLoudness();
    const auto tree = processor.getStateTree();
    EXPECT_FLOAT_EQ (loudness.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 9.0f);
    EXPECT_EQ (loudness.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 6);
    EXPECT_FLOAT_EQ (static_cast<float> (tree["knee"]), 9.0f);
    EXPECT_EQ (static_cast<int> (tree["rasterType"]), 6);
    EXPECT_FALSE (processor.undo());
}
