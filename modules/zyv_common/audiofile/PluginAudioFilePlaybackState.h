#pragma once

#include "zyv_common/audiofile/PluginAudioFileFilterState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

/** False when either set is absent; true for mono with stereo (either order) or when they share a channel type. */
bool channelSetsCompatible (const std::optional<juce::AudioChannelSet>& a, const std::optional<juce::AudioChannelSet>& b);

/** A player's buffers, positions and channel map, beside its fade. */
class PluginAudioFilePlaybackState : public PluginAudioFileFilterState
{
public:
    /** Output channel takes nothing. */
    static constexpr int silentChannel = -1;
    /** Output channel takes half the sum of file channels 0 and 1. */
    static constexpr int monoSum = -2;

    ~PluginAudioFilePlaybackState() override = default;

    /**
        Rebuilds the map: one entry per output channel, naming the file channel it plays. Equal
        layouts give the identity and the direct flag; a mono file on stereo gives {0, 0}; a stereo
        file on mono {-2}; otherwise the file channel of the same type, -1 when the file has none.
        No map when either layout is absent.
    */
    void buildChannelMap (const std::optional<juce::AudioChannelSet>& fileSet,
                          const std::optional<juce::AudioChannelSet>& outputSet);

    /** Takes the output set and rate and rebuilds the map for the file's layout. */
    void setSource (const std::optional<juce::AudioChannelSet>& outputSet,
                    const std::optional<juce::AudioChannelSet>& fileSet, double outputRate);

    /** For each output channel the file channel it plays, -1 silence, -2 the mono sum. */
    const std::vector<int>& getChannelMap() const noexcept { return channelMap; }
    /** Whether the file plays channel for channel. */
    bool isDirectMap() const noexcept { return directMap; }

    /** The output set of the last preparation. */
    const std::optional<juce::AudioChannelSet>& getHostChannelSet() const noexcept { return hostChannelSet; }
    /** The output rate of the last preparation. */
    double getSampleRate() const noexcept { return sampleRate.load(); }

    /** A position waiting for the next block, -1 for none. */
    std::int32_t getRequestedPosition() const noexcept { return requestedPosition.load(); }
    /** Queues a position for the next block (-1 for none); answers the one that waited. */
    std::int32_t exchangeRequestedPosition (std::int32_t position) noexcept { return requestedPosition.exchange (position); }
    /** The next file sample the player renders. */
    std::int32_t getReadPosition() const noexcept { return readPosition.load(); }

protected:
    juce::AudioBuffer<float> mappingBuffer;
    juce::AudioBuffer<float> workBuffer;
    std::atomic<std::int32_t> requestedPosition { -1 };
    std::atomic<std::int32_t> readPosition { 0 };
    std::int32_t previousEnd = -1;
    std::vector<int> channelMap;
    bool directMap = false;
    std::optional<juce::AudioChannelSet> hostChannelSet;
    std::atomic<double> sampleRate { 0.0 };
};
