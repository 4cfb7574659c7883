#pragma once

#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <juce_core/juce_core.h>

/**
    Writes a timeline's cells of one loudness type as CSV for inspection:
    one line per block and channel, "block,source,target,output,0,0", channel
    0's blocks first. Errors are returned as text; empty text is success.
*/
class LoudnessMeasurementDump
{
public:
    /** name + ".csv", resolved against the working folder when relative. */
    static juce::File getDumpFile (const juce::String& name);

    /** Writes the CSV lines of a type to a file, truncating it; an error text when it cannot be opened or written. */
    static juce::String dumpMeasurementsCsv (const LoudnessTimeline& timeline, const juce::String& path, int type);
};
