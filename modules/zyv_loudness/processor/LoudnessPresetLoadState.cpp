#include "zyv_loudness/processor/LoudnessPresetLoadState.h"

#include "zyv_loudness/engine/Loudness.h"

void writePresetLoadState (juce::ValueTree& tree, Loudness& engine, juce::ValueTree::Listener* listenerToExclude)
{
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);

    tree.setPropertyExcludingListener (listenerToExclude, "presetMatchHint", presets.getLoadedName(), nullptr);
    tree.setPropertyExcludingListener (listenerToExclude, "loadedPresetForcesLoadPresetRanges",
                                       presets.getLoadedPresetForcesLoadPresetRanges(), nullptr);

    if (const auto& arrangement = engine.getOverrideArrangement())
        tree.setPropertyExcludingListener (listenerToExclude, "channelArrangementOverride",
                                           juce::JSON::toString (channelArrangementToVar (*arrangement), false, 15), nullptr);
    else if (tree.hasProperty ("channelArrangementOverride"))
        tree.removeProperty ("channelArrangementOverride", nullptr); // stateSync keeps the own listener quiet
}

void readPresetLoadState (juce::ValueTree& tree, Loudness& engine)
{
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);

    presets.setLoadedName (tree.getProperty ("presetMatchHint", juce::String()).toString());
    presets.setLoadedPresetForcesLoadPresetRanges (static_cast<bool> (tree.getProperty ("loadedPresetForcesLoadPresetRanges", false)));

    // Text that is no JSON, or no arrangement, leaves no override.
    if (const auto* text = tree.getPropertyPointer ("channelArrangementOverride"))
        engine.loadArrangement (parseArrangementJson (text->toString()));
    else
        engine.clearOverride();

    engine.setBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION, static_cast<bool> (tree.getProperty ("gainCorrection", false)), false);

    // Process-wide preset-load settings have no home yet; the legacy keys are only dropped.
    tree.removeProperty ("loadPresetVisuals", nullptr);
    tree.removeProperty ("loadPresetRanges", nullptr);
}
