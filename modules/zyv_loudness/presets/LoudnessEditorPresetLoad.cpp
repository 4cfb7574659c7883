/*
 * Carries a preset chosen in the combo box over to the parameters in two steps. A call with
 * pending set only raises a flag and asks the view to refresh; the next call without it loads the
 * selected preset under the store's lock. When no load is waiting, that same call makes the box
 * follow whichever preset the parameters match. The values remembered after a "Full Reset" keep
 * that entry selected until a parameter moves.
 */
#include "zyv_loudness/presets/LoudnessEditorPresetLoad.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>

namespace
{
// Compared exactly with the preset's "name" property; under another spelling no reset values would
// be remembered.
constexpr const char* fullResetName = "Full Reset";
} // namespace

void LoudnessEditorPresetLoad::loadSelectedPreset (bool pending, const Stores& stores, View& view)
{
    if (pending)
    {
        // Raised before the refresh, so a call coming back from within it would already find the
        // load waiting. This path does not take the store's lock.
        presetLoadPending = true;
        view.refreshChangedParameters();
        return;
    }

    auto& presets = stores.presets;
    const std::lock_guard<std::recursive_mutex> lock (stores.storeLock);

    if (! presetLoadPending)
    {
        // Between loads the combo box follows whatever the parameters match.
        const auto id = keepFullReset (presets.findMatchingPreset(), stores.table);
        if (id != selectedPresetId)
        {
            selectedPresetId = id;
            view.selectPresetItemSilently (id);
            view.updatePresetBrowserButton();
        }

        return;
    }

    const auto id = view.getSelectedPresetItemId();
    // With nothing selected the request is dropped, and parameters and remembered reset values
    // stay as they are.
    if (id < 1)
    {
        presetLoadPending = false;
        view.updatePresetBrowserButton();
        return;
    }

    // By name, not by position: the list may have changed since the combo box was filled.
    const auto preset = presets.findPresetByName (view.getPresetItemText (id - 1));
    // Comes before applyPreset, so the preset's own values are written last and win.
    presets.applyResetOnPresetLoad (preset);

    if (LoudnessVisualSettings::copy().loadPresetVisuals)
        view.selectTheme (preset.getProperty ("themeNameHint", juce::String()).toString());

    presets.applyPreset (preset, true);

    // Read back after applyPreset, so the values the table really holds are remembered. Any other
    // preset forgets them.
    if (preset.getProperty ("name", juce::String()).toString() == fullResetName)
        rememberResetValues (stores.table, id);
    else
        resetValues = {};

    selectedPresetId = id;
    presetLoadPending = false;
    view.programChanged();
    view.notifyAppearance();
    view.updatePresetBrowserButton();
}

// Settles ties between presets with equal values: if the reset was loaded as item 5 and the store
// matches item 2, 5 stays selected. Once a value or the selection differs, the memory is dropped,
// and moving the value back does not restore it.
int LoudnessEditorPresetLoad::keepFullReset (int match, const PluginParams& table)
{
    if (resetValues.itemId < 1)
        return match;

    if (selectedPresetId == resetValues.itemId && isStillAtReset (table))
        return resetValues.itemId;

    resetValues = {};
    return match;
}

void LoudnessEditorPresetLoad::rememberResetValues (const PluginParams& table, int itemId)
{
    resetValues.itemId = itemId;
    resetValues.floats.resize (LoudnessParams::numFloats);
    resetValues.ints.resize (LoudnessParams::numInts);
    resetValues.bools.resize (LoudnessParams::numBools);

    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        resetValues.floats[static_cast<size_t> (i)] = table.getFloat (i);
    for (int i = 0; i < LoudnessParams::numInts; ++i)
        resetValues.ints[static_cast<size_t> (i)] = table.getInt (i);
    for (int i = 0; i < LoudnessParams::numBools; ++i)
        resetValues.bools[static_cast<size_t> (i)] = table.getBool (i);
}

// Relies on rememberResetValues having sized the lists, which keepFullReset ensures by testing
// itemId first.
bool LoudnessEditorPresetLoad::isStillAtReset (const PluginParams& table) const
{
    // Within the store's own matching tolerance; the meters' output values move by themselves.
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        const auto was = resetValues.floats[static_cast<size_t> (i)], now = table.getFloat (i);
        // A move from 1.0 to 1.005 still counts as unchanged, one to 1.02 does not. The equality
        // test covers equal infinities, whose difference is NaN; a NaN value itself counts as
        // changed.
        if (! LoudnessParams::isTransientParamFloat (i) && ! (std::abs (now - was) < 0.01f) && ! (now == was))
            return false;
    }

    for (int i = 0; i < LoudnessParams::numInts; ++i)
        if (table.getInt (i) != resetValues.ints[static_cast<size_t> (i)])
            return false;

    for (int i = 0; i < LoudnessParams::numBools; ++i)
        if (table.getBool (i) != resetValues.bools[static_cast<size_t> (i)])
            return false;

    return true;
}
