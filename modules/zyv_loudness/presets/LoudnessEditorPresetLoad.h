#pragma once

#include "zyv_loudness/presets/LoudnessPresets.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

class PluginParams;

/**
    The editor's road to a preset: the item selected in its presets combo box is loaded
    at the next refresh of its parameters, and between loads the combo box follows the
    preset that matches the parameters. The standard GUI owns one and provides the view.
*/
class LoudnessEditorPresetLoad
{
public:
    /** What the standard GUI gives this road. */
    struct View
    {
        virtual ~View() = default;
        /** The selected item id of the presets combo box (index + 1; below 1 for none). */
        virtual int getSelectedPresetItemId() const = 0;
        /** The text of the combo box item at an index. */
        virtual juce::String getPresetItemText (int itemIndex) const = 0;
        /** Selects an item without a change notification. */
        virtual void selectPresetItemSilently (int itemId) = 0;
        /** Refreshes the flagged controls; ends by calling loadSelectedPreset (false). */
        virtual void refreshChangedParameters() = 0;
        /** Finds a theme by name and applies its colours. */
        virtual void selectTheme (const juce::String& themeName) = 0;
        /** Updates the preset browser button. */
        virtual void updatePresetBrowserButton() = 0;
        /** Tells the host that the program changed. */
        virtual void programChanged() = 0;
        /** Tells everything that draws the engine's state to redraw. */
        virtual void notifyAppearance() = 0;
    };

    /** What a load reaches of the engine: its preset store, the lock over its stores and its parameter table. */
    struct Stores
    {
        LoudnessPresets<PresetType::presets>& presets;
        std::recursive_mutex& storeLock;
        const PluginParams& table;
    };

    /** With pending, asks for the load at the next refresh; without, does a pending load or follows the match. */
    void loadSelectedPreset (bool pending, const Stores& stores, View& view);

    /**
        The item the combo box shows for a match found by the store: "Full Reset" (id 1) stays
        while it was the last load and the parameters are still where it left them, since the
        store never finds it as a match; anything else gives the match.
    */
    int keepFullReset (int match, const PluginParams& table);

    /** The item id last applied or selected. */
    int selectedPresetId = 0;
    /** A load was asked for and not yet done. */
    bool presetLoadPending = false;

private:
    /** The parameter values a load of "Full Reset" left; empty when another load came after. */
    struct ResetValues
    {
        int itemId = 0;
        std::vector<float> floats;
        std::vector<int> ints;
        std::vector<bool> bools;
    };

    void rememberResetValues (const PluginParams& table, int itemId);
    bool isStillAtReset (const PluginParams& table) const;

    ResetValues resetValues;
};
