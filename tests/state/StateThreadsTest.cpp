#include "../hostparams/HostParamsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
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
