/*
 * Reads the switches of a capture run and keeps its set of enabled formats.
 */
#include "zyv_common/app/PluginCaptureOptions.h"

#include <limits>

void PluginCaptureOptions::parseCommandLine (const juce::ArgumentList& arguments)
{
    *this = {};

    const auto text = [&arguments] (const char* option)
    { return arguments.containsOption (option) ? arguments.getValueForOption (option) : juce::String(); };

    inputPath = text ("--inputPath");
    sidechainPath = text ("--sidechainPath");
    outputPath = text ("--outputPath");
    exportPath = text ("--exportPath");
    backgroundFolder = text ("--backgroundDir");
    backgroundFrameCount = text ("--backgroundFrameCount").getIntValue();
    video = ! arguments.containsOption ("--novideo");
    videoWriting = ! arguments.containsOption ("--novideo-write");
    screenshot = arguments.containsOption ("--screenshot");
}

bool PluginCaptureOptions::isFrameCount (const juce::String& text)
{
    // Ten digits are enough for 2147483647 and keep the 64-bit read from overflowing; 9999999999
    // passes the length test and fails the comparison.
    return text.isNotEmpty() && text.length() <= 10 && text.containsOnly ("0123456789")
        && text.getLargeIntValue() <= std::numeric_limits<int>::max();
}

void PluginCaptureOptions::selectFormat (CaptureType type)
{
    // Cleared first, so that choosing the normal format leaves it on. Other formats already on
    // stay on.
    formats[CAPTURE_TYPE_NORMAL] = false;

    if (juce::isPositiveAndBelow (static_cast<int> (type), static_cast<int> (CAPTURE_TYPE_COUNT)))
        formats[static_cast<size_t> (type)] = true;
}
