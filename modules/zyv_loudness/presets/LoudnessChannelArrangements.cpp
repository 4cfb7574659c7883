#include "zyv_loudness/presets/LoudnessChannelArrangements.h"

LoudnessChannelArrangements::LoudnessChannelArrangements (Loudness& engine) noexcept
    : owner (&engine)
{
}

LoudnessChannelArrangements::~LoudnessChannelArrangements() = default;

void LoudnessChannelArrangements::applyArrangement (bool notify)
{
    if (notify)
        arrangementChanged();
}

void LoudnessChannelArrangements::arrangementChanged() {}
