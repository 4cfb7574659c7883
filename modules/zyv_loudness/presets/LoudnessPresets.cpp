#include "zyv_loudness/presets/LoudnessPresets.h"

#include "zyv_common/processor/EmbeddedResources.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"

template <PresetType type>
LoudnessPresets<type>::LoudnessPresets (Loudness& owner)
    : engine (&owner)
{
    const char* json = type == PresetType::presets ? EmbeddedResources::presets_json : EmbeddedResources::themes_json;
    const auto root = juce::JSON::parse (juce::String::fromUTF8 (json));
    collection = root.getProperty (type == PresetType::presets ? "presets" : "themes", {});
}

template <PresetType type>
void LoudnessPresets<type>::applyDefaultPreset()
{
    loadedName = {};
    loadedPresetForcesLoadPresetRanges = false;
}

template <PresetType type>
void LoudnessPresets<type>::applyPreset (int index)
{
    const auto* entries = collection.getArray();
    if (entries == nullptr || index < 0 || index >= entries->size())
        return;

    const auto& entry = entries->getReference (index);
    const auto floats = entry.getProperty ("parametersFloat", {});
    const auto ints = entry.getProperty ("parametersInt", {});
    const auto bools = entry.getProperty ("parametersBool", {});
    PluginParams& table = *engine;

    for (const std::uint8_t group : { std::uint8_t (1), std::uint8_t (0) })
    {
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (table.getFloatGroup (i) == group && ! PluginParams::isTransientParamFloat (i))
                if (const auto* v = floats.getDynamicObject() != nullptr
                                        ? floats.getDynamicObject()->getProperties().getVarPointer (LoudnessParamCatalogue::getFloatInfo (i)->id)
                                        : nullptr)
                    table.setFloat (i, true, nullptr, static_cast<float> (*v));

        for (int j = 0; j < PluginParams::numInts; ++j)
            if (table.getIntGroup (j) == group)
                if (const auto* v = ints.getDynamicObject() != nullptr
                                        ? ints.getDynamicObject()->getProperties().getVarPointer (LoudnessParamCatalogue::getIntInfo (j)->id)
                                        : nullptr)
                    table.setInt (j, static_cast<int> (*v), true);

        for (int k = 0; k < PluginParams::numBools; ++k)
            if (table.getBoolGroup (k) == group)
                if (const auto* v = bools.getDynamicObject() != nullptr
                                        ? bools.getDynamicObject()->getProperties().getVarPointer (LoudnessParamCatalogue::getBoolInfo (k)->id)
                                        : nullptr)
                    table.setBool (k, static_cast<bool> (*v), true);
    }

    currentIndex = index;
    loadedName = entry.getProperty ("name", {}).toString();
}

template class LoudnessPresets<PresetType::presets>;
template class LoudnessPresets<PresetType::themes>;
