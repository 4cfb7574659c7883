#include "zyv_loudness/processor/LoudnessPresetLoadState.h"

#include "zyv_common/core/PluginJsonText.h"
#include "zyv_loudness/engine/Loudness.h"

void writePresetLoadState (juce::ValueTree& tree, Loudness& engine, juce::ValueTree::Listener* listenerToExclude)
{
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);

    tree.setPropertyExcludingListener (listenerToExclude, "presetMatchHint", presets.getLoadedName(), nullptr);
    tree.setPropertyExcludingListener (listenerToExclude, "loadedPresetForcesLoadPresetRanges",
                                       presets.getLoadedPresetForcesLoadPresetRanges(), nullptr);

    if (const auto& arrangement = engine.getOverrideArrangement())
        tree.setPropertyExcludingListener (listenerToExclude, "channelArrangementOverride",
                                           toJsonText (channelArrangementToVar (*arrangement), false, 15), nullptr);
    else if (tree.hasProperty ("channelArrangementOverride"))
        tree.removeProperty ("channelArrangementOverride", nullptr); // stateSync keeps the own listener quiet
}

namespace
{
template <typename Change>
void setProcessWide (Change&& change)
{
    const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
    change (*access);
}
} // namespace

void readPresetLoadState (juce::ValueTree& tree, Loudness& engine)
{
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);
    const std::lock_guard<std::recursive_mutex> stores (engine.getStoreLock());

    presets.setLoadedName (tree.getProperty ("presetMatchHint", juce::String()).toString());
    presets.setLoadedPresetForcesLoadPresetRanges (static_cast<bool> (tree.getProperty ("loadedPresetForcesLoadPresetRanges", false)));

    // Text that is no JSON, or no arrangement, leaves no override.
    if (const auto* text = tree.getPropertyPointer ("channelArrangementOverride"))
        engine.loadArrangement (parseArrangementJson (text->toString()));
    else
        engine.clearOverride();

    engine.setBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION, static_cast<bool> (tree.getProperty ("gainCorrection", false)), false);

    // Former per-instance settings, now process-wide: an old state may only switch visuals off and ranges on.
    if (const auto* visuals = tree.getPropertyPointer ("loadPresetVisuals"))
    {
        if (! static_cast<bool> (*visuals))
            setProcessWide ([] (LoudnessVisualSettings& s) { s.loadPresetVisuals = false; });

        tree.removeProperty ("loadPresetVisuals", nullptr);
    }

    if (const auto* ranges = tree.getPropertyPointer ("loadPresetRanges"))
    {
        if (static_cast<bool> (*ranges))
            setProcessWide ([] (LoudnessVisualSettings& s) { s.loadPresetRanges = true; });

        tree.removeProperty ("loadPresetRanges", nullptr);
    }
}
