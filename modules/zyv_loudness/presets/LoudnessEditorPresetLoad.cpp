#include "zyv_loudness/presets/LoudnessEditorPresetLoad.h"

#include "zyv_loudness/engine/Loudness.h"

void LoudnessEditorPresetLoad::loadSelectedPreset (bool pending, Loudness& engine, View& view)
{
    if (pending)
    {
        presetLoadPending = true;
        view.refreshChangedParameters();
        return;
    }

    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);
    const std::lock_guard<std::recursive_mutex> stores (engine.getStoreLock());

    if (! presetLoadPending)
    {
        // Between loads the combo box follows whatever the parameters match.
        const auto id = presets.findMatchingPreset();
        if (id != selectedPresetId)
        {
            selectedPresetId = id;
            view.selectPresetItemSilently (id);
            view.updatePresetBrowserButton();
        }

        return;
    }

    const auto id = view.getSelectedPresetItemId();
    if (id < 1)
    {
        presetLoadPending = false;
        view.updatePresetBrowserButton();
        return;
    }

    // By name, not by position: the list may have changed since the combo box was filled.
    const auto preset = presets.findPresetByName (view.getPresetItemText (id - 1));
    presets.applyResetOnPresetLoad (preset);

    if (LoudnessVisualSettings::copy().loadPresetVisuals)
        view.selectTheme (preset.getProperty ("themeNameHint", juce::String()).toString());

    presets.applyPreset (preset, true);
    selectedPresetId = id;
    presetLoadPending = false;
    view.programChanged();
    engine.notifyAppearance();
    view.updatePresetBrowserButton();
}
