/*
 * Works out which file channel feeds each output channel. setSource stores the output's set and
 * rate, then has buildChannelMap rebuild the map; channelSetsCompatible needs only the two
 * layouts. The map is a plain vector without a lock, so it must not be rebuilt while another
 * thread reads it.
 */
#include "zyv_common/audiofile/PluginAudioFilePlaybackState.h"

bool channelSetsCompatible (const std::optional<juce::AudioChannelSet>& a, const std::optional<juce::AudioChannelSet>& b)
{
    if (! a.has_value() || ! b.has_value())
        return false;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // Mono is a centre channel and shares no type with stereo's left and right, so the loop below
    // would reject the pair.
    if ((*a == mono && *b == stereo) || (*a == stereo && *b == mono))
        return true;

    for (const auto type : a->getChannelTypes())
        if (b->getChannelIndexForType (type) >= 0)
            return true;

    return false;
}

void PluginAudioFilePlaybackState::buildChannelMap (const std::optional<juce::AudioChannelSet>& fileSet,
                                                     const std::optional<juce::AudioChannelSet>& outputSet)
{
    // Cleared first, so an absent layout leaves an empty map instead of the previous one.
    channelMap.clear();
    directMap = false;

    if (! fileSet.has_value() || ! outputSet.has_value())
        return;

    const auto& file = *fileSet;
    const auto& output = *outputSet;

    if (file == output)
    {
        for (int i = 0; i < output.size(); ++i)
            channelMap.push_back (i);

        directMap = true;
        return;
    }

    if (file == juce::AudioChannelSet::mono() && output == juce::AudioChannelSet::stereo())
    {
        channelMap = { 0, 0 };
        return;
    }

    if (file == juce::AudioChannelSet::stereo() && output == juce::AudioChannelSet::mono())
    {
        channelMap = { monoSum };
        return;
    }

    // A stereo file on 5.1 gives {0, 1, -1, -1, -1, -1}; file channels without a matching output
    // are dropped.
    for (int i = 0; i < output.size(); ++i)
        channelMap.push_back (file.getChannelIndexForType (output.getTypeOfChannel (i)));
}

void PluginAudioFilePlaybackState::setSource (const std::optional<juce::AudioChannelSet>& outputSet,
                                              const std::optional<juce::AudioChannelSet>& fileSet, double outputRate)
{
    hostChannelSet = outputSet;
    sampleRate.store (outputRate);
    // Only the work buffer is emptied; positions and fade carry on unchanged.
    workBuffer.setSize (0, 0);
    buildChannelMap (fileSet, outputSet);
}
