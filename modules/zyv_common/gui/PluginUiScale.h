#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The UI scale: one value for the whole process, kept as its percent text under the scale lock. */
class PluginUiScale
{
public:
    /** Stores the process-wide scale text. */
    static void setScaleText (const juce::String& text);
    /** The process-wide scale text ("100%" until set). */
    static juce::String getScaleText();
    /** Writes the scale text into a settings file as "scaleFactor". */
    void writeSetting (juce::PropertiesFile& file) const;
};
