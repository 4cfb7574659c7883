#pragma once

#include <atomic>
#include <cstdint>

/** Whether and how the host is playing, as the processor decides per block. */
class PluginPlaybackState
{
public:
    /** The values of the state. */
    enum PlaybackState : std::int32_t
    {
        None = 0,          ///< no block processed yet
        Stopped = 1,       ///< the block has no position
        Playing = 2,       ///< the block has a position and is rendered in real time
        PlayingOffline = 3 ///< as Playing, rendered offline
    };

    virtual ~PluginPlaybackState() = default;

    /** The current state. */
    virtual std::int32_t getPlaybackState() const noexcept;
    /** Stores a new state. */
    virtual void setPlaybackState (std::int32_t newState);
    /** True while playing, offline or not. */
    virtual bool isPlaying() const noexcept;
    /** True while playing offline. */
    virtual bool isPlayingOffline() const noexcept;

protected:
    /** Swaps in a new state and answers the previous one. */
    std::int32_t exchangePlaybackState (std::int32_t newState) noexcept { return playbackState.exchange (newState); }

private:
    std::atomic<std::int32_t> playbackState { None };
};
