#pragma once

#include "zyv_common/app/PluginCaptureType.h"

#include <array>

/** The switches of a capture run. */
struct PluginCaptureOptions
{
    juce::String inputPath;        ///< "--inputPath"
    juce::String sidechainPath;    ///< "--sidechainPath"; empty: no sidechain
    juce::String outputPath;       ///< "--outputPath"
    juce::String exportPath;       ///< "--exportPath"
    juce::String backgroundFolder; ///< "--backgroundDir"
    int backgroundFrameCount = 0;  ///< "--backgroundFrameCount": its leading integer
    bool video = true;             ///< off with "--novideo"
    bool videoWriting = true;      ///< off with "--novideo-write"
    bool screenshot = false;       ///< "--screenshot"
    std::array<bool, CAPTURE_TYPE_COUNT> formats { true, false, false, false, false };

    /** Resets every field to its default, then reads the switches. */
    void parseCommandLine (const juce::ArgumentList& arguments);
    /** Whether a "--backgroundFrameCount" value is a count: decimal digits only, at most the largest int. */
    static bool isFrameCount (const juce::String& text);
    /** Turns the normal format off and the given one on. */
    void selectFormat (CaptureType type);
};
