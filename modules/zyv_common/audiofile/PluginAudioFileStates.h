#pragma once

#include "zyv_common/processor/StateMachine.h"

#include <cstdint>

/** The life cycle of a loaded audio file. */
enum class AudioFileState : std::int32_t
{
    Closed = 0,
    Loading = 1,
    Loaded = 2,
    Saving = 4
};

/** The state of a player's fade. */
enum class AudioFadeState : std::int32_t
{
    Idle = 0,
    FadeIn = 1,
    FadeOut = 2
};

/** The file's state machine. */
class PluginAudioFileState : public StateMachine<AudioFileState>
{
public:
    ~PluginAudioFileState() override = default;
};
