#pragma once

// Global settings files for tests and benchmarks: user presets made from the factory ones,
// written in the form older versions wrote (the framework's settings file).
#include "zyv_loudness/presets/LoudnessGlobals.h"
#include "zyv_loudness/resources/EmbeddedResources.h"

#include <juce_data_structures/juce_data_structures.h>

#include <utility>

namespace SettingsFileFixtures
{
/** The presets slot with one more user preset of that name. */
inline juce::var withUserPreset (const juce::var& slot, const juce::String& name)
{
    juce::Array<juce::var> entries (*slot.getProperty ("presets", {}).getArray());
    entries.add (juce::JSON::parse ("{ \"name\": \"" + name + "\", \"user\": true, \"parametersFloat\": { \"knee\": 3 } }"));
    juce::var result;
    setJsonProperty (result, "presets", entries);
    return result;
}

/** count user presets shaped like the factory ones (about 1 kB of JSON each), named "User 1" .. */
inline juce::Array<juce::var> userPresets (int count)
{
    const auto factory = juce::JSON::parse (juce::String::fromUTF8 (EmbeddedResources::presets_json))["presets"];
    juce::Array<juce::var> entries;

    for (int i = 0; i < count; ++i)
    {
        auto entry = juce::JSON::parse (juce::JSON::toString (factory[1 + i % (factory.size() - 1)], true));
        entry.getDynamicObject()->setProperty ("name", "User " + juce::String (i + 1));
        entry.getDynamicObject()->setProperty ("user", true);
        entries.add (entry);
    }

    return entries;
}

/** count user presets as the manager saves them: every parameter of the table (207 floats, 74 integers, 87 booleans). */
inline juce::Array<juce::var> fullUserPresets (int count)
{
    juce::Array<juce::var> entries;

    for (int i = 0; i < count; ++i)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", "User " + juce::String (i + 1));
        entry->setProperty ("user", true);
        for (const auto& [key, size] : { std::pair<const char*, int> { "parametersFloat", 207 }, { "parametersInt", 74 }, { "parametersBool", 87 } })
        {
            auto* values = new juce::DynamicObject();
            for (int p = 0; p < size; ++p)
                values->setProperty (juce::String (key).substring (10, 11) + "parameter" + juce::String (p), (p * 7 + i) % 100 + 0.5);
            entry->setProperty (key, juce::var (values));
        }
        entries.add (juce::var (entry));
    }

    return entries;
}

/** The "presets" value as older versions stored it: the multi-line JSON of {"presets": [...]}. */
inline juce::String presetsValue (const juce::Array<juce::var>& entries)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("presets", entries);
    return juce::JSON::toString (juce::var (object), false, 15);
}

/** Writes a settings file holding these keys, as the framework's settings file writes it. */
inline bool writeOldForm (const juce::File& file, const juce::StringPairArray& values)
{
    file.deleteFile();
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (file, options);

    for (int i = 0; i < values.size(); ++i)
        settings.setValue (values.getAllKeys()[i], values.getAllValues()[i]);

    return settings.save();
}
} // namespace SettingsFileFixtures
