#include "zyv_loudness/measurement/store/LoudnessMeasurementDump.h"

#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <cstdio>

juce::File LoudnessMeasurementDump::getDumpFile (const juce::String& name)
{
    return resolveUserPathOrNone (name + ".csv");
}

juce::String LoudnessMeasurementDump::dumpMeasurementsCsv (const LoudnessTimeline& timeline, const juce::String& path, int type)
{
    // Written into a copy that replaces the file whole (a device or pipe as it is), only where the
    // rule every written file follows allows: two dumps at once never mix.
    PluginDocumentWriter writer (juce::File (path), PluginDocumentKind::report);
    auto* file = writer.getStream();

    if (file == nullptr)
        return "Cannot write " + path + ": " + writer.getStatus().getErrorMessage();

    const auto linked = LoudnessParams::isChannelLinked (type);
    const auto numChannels = linked ? 1 : timeline.getChannelCount();

    for (int c = 0; c < numChannels; ++c)
        for (int b = 0; b < timeline.getBlockCount(); ++b)
        {
            const auto& cell = timeline.getSlotChecked (b, type, c);

            // %f prints minus infinity as "-inf", which marks cells never written.
            std::fprintf (file, "%d,%f,%f,%f,%f,%f\n", b,
                          static_cast<double> (cell[MEASUREMENT_TYPE_SOURCE]),
                          static_cast<double> (cell[MEASUREMENT_TYPE_TARGET]),
                          static_cast<double> (cell[MEASUREMENT_TYPE_OUTPUT]), 0.0, 0.0);
        }

    // A row that did not arrive fails the whole dump.
    const auto finished = writer.finish();
    return finished.wasOk() ? juce::String() : "Cannot write " + path + ": " + finished.getErrorMessage();
}
