/*
 * Loads and stores one atomic state; both play queries read it through the virtual getter, so
 * overriding that changes their answers.
 */
#include "zyv_common/processor/PluginPlaybackState.h"

std::int32_t PluginPlaybackState::getPlaybackState() const noexcept
{
    return playbackState.load();
}

void PluginPlaybackState::setPlaybackState (std::int32_t newState)
{
    playbackState.store (newState);
}

bool PluginPlaybackState::isPlaying() const noexcept
{
    // Read once, so both comparisons judge the same state even if another thread stores between
    // them.
    const auto s = getPlaybackState();
    return s == Playing || s == PlayingOffline;
}

bool PluginPlaybackState::isPlayingOffline() const noexcept
{
    return getPlaybackState() == PlayingOffline;
}
