#pragma once

#include <juce_core/juce_core.h>

/** A capture output format; also the index of its video stream. */
enum CaptureType : int
{
    CAPTURE_TYPE_NORMAL = 0,    ///< the editor's own size
    CAPTURE_TYPE_720P = 1,      ///< 1280 x 720
    CAPTURE_TYPE_LANDSCAPE = 2, ///< 1920 x 1080
    CAPTURE_TYPE_SQUARE = 3,    ///< 1080 x 1080
    CAPTURE_TYPE_VERTICAL = 4,  ///< 1080 x 1920
    CAPTURE_TYPE_COUNT = 5
};

/** The file-name suffix of a format's stream; "-unknown" for a value outside the formats. */
juce::String getCaptureFormatSuffix (CaptureType type);
