/*
 * Maps each capture format to the text that follows the capture name in its video's file name; the
 * normal size adds nothing.
 */
#include "zyv_common/app/PluginCaptureType.h"

juce::String getCaptureFormatSuffix (CaptureType type)
{
    switch (type)
    {
        case CAPTURE_TYPE_NORMAL:    return {};
        case CAPTURE_TYPE_720P:      return "-720p";
        case CAPTURE_TYPE_LANDSCAPE: return "-qmo-landscape";
        case CAPTURE_TYPE_SQUARE:    return "-qmo-square";
        case CAPTURE_TYPE_VERTICAL:  return "-qmo-vertical";
        case CAPTURE_TYPE_COUNT:
        default:                     break;
    }

    return "-unknown";
}
