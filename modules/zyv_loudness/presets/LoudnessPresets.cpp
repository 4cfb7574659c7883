#include "zyv_loudness/presets/LoudnessPresets.h"

template <PresetType type>
void LoudnessPresets<type>::applyDefaultPreset()
{
    loadedName = {};
    loadedPresetForcesLoadPresetRanges = false;
}

template class LoudnessPresets<PresetType::presets>;
template class LoudnessPresets<PresetType::themes>;
