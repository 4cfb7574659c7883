#include "zyv_loudness/measurement/store/LoudnessMeasurementDump.h"

#include "zyv_common/core/PluginFileWrite.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <cstdio>
#include <stdio.h>
#include <unistd.h>

juce::File LoudnessMeasurementDump::getDumpFile (const juce::String& name)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (name + ".csv");
}

juce::String LoudnessMeasurementDump::dumpMeasurementsCsv (const LoudnessTimeline& timeline, const juce::String& path, int type)
{
    // Emptied in place (keeping its mode and owner) only where the rule every written file follows
    // allows, and only the file it judged; a pipe without a reader is refused rather than waited for.
    juce::String why;
    const int fd = openDocumentInPlace (juce::File (path), PluginDocumentKind::report, why);

    if (fd < 0)
        return "Cannot write " + path + ": " + why;

    auto* file = ::fdopen (fd, "w");

    if (file == nullptr)
    {
        ::close (fd);
        return "Cannot open " + path + " for writing";
    }

    const auto linked = LoudnessParams::isChannelLinked (type);
    const auto numChannels = linked ? 1 : timeline.getChannelCount();
    auto ok = true;

    for (int c = 0; c < numChannels && ok; ++c)
        for (int b = 0; b < timeline.getBlockCount() && ok; ++b)
        {
            const auto& cell = timeline.getSlotChecked (b, type, c);

            // %f prints minus infinity as "-inf", which marks cells never written.
            ok = std::fprintf (file, "%d,%f,%f,%f,%f,%f\n", b,
                               static_cast<double> (cell[MEASUREMENT_TYPE_SOURCE]),
                               static_cast<double> (cell[MEASUREMENT_TYPE_TARGET]),
                               static_cast<double> (cell[MEASUREMENT_TYPE_OUTPUT]), 0.0, 0.0) > 0;
        }

    ok = (std::fclose (file) == 0) && ok;
    return ok ? juce::String() : "Cannot write " + path;
}
