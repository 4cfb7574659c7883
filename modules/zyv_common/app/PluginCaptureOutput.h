#pragma once

#include "zyv_common/app/PluginCaptureType.h"
#include "zyv_common/app/PluginCaptureVideoStream.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

/**
    What a processor captures in a capture run: videos of the editor, one per
    enabled format, and one screenshot, on a clock of 60 frames per second of
    audio time. A processor that no capture run configures captures nothing.
*/
class PluginCaptureOutput
{
public:
    /** Gives the file-name suffix of a format. */
    using SuffixCallback = std::function<juce::String (CaptureType)>;
    /** Draws one frame of every enabled format. */
    using RenderCallback = std::function<void()>;
    /** Gives the drawn image of a format, or an invalid image for none. */
    using ImageCallback = std::function<juce::Image (CaptureType)>;

    PluginCaptureOutput() = default;

    /** Creates the missing stream of every enabled format in the folder named by "ZYV_TEMP_RUN"; existing streams stay. */
    void openStreams (const juce::String& captureName, const SuffixCallback& suffix);

    /** Renders and hands on every frame that is due by the given count of processed samples. */
    void captureFrames (std::uint64_t processedSamples, const RenderCallback& render, const ImageCallback& image,
                        double sampleRate);

    /** Closes every stream, waiting for its encoder; false when an enabled format's video got no frame,
        an encoder failed or lost frames, or a screenshot was asked for and not saved. */
    bool closeStreams();

    std::uint64_t capturedSamples = 0;                     ///< samples of the run's own blocks
    std::uint64_t clockDelay = 0;                          ///< samples before frame 0: the latency the output is shifted by
    std::uint32_t frameIndex = 0;                          ///< the next frame
    int totalFrames = 0;                                   ///< frames the input lasts
    bool video = false;                                    ///< frames are rendered at all
    bool videoWriting = true;                              ///< rendered frames go to the encoders
    std::array<bool, CAPTURE_TYPE_COUNT> formats {};       ///< the enabled formats
    bool screenshot = false;                               ///< a screenshot is still to be taken
    bool screenshotFailed = false;                         ///< the screenshot could not be saved
    juce::String backgroundFolder;                         ///< pictures drawn behind the frames
    int backgroundFrameCount = 0;                          ///< number of those pictures
    std::array<std::unique_ptr<PluginCaptureVideoStream>, CAPTURE_TYPE_COUNT> streams; ///< per format; released streams close

    JUCE_DECLARE_NON_COPYABLE (PluginCaptureOutput)
};

class PluginParams;

/** The animation clock in samples: processed samples in capture runs, steady wall-clock time otherwise. */
double getCaptureAwareTimeSamples (const PluginParams& params);

/** One measurements row: the row number and five (or six) levels in dB printed as linear gains. */
void writeCaptureCsvRow (std::FILE* file, int row, bool hasSixth, float v1, float v2, float v3, float v4, float v5, float v6 = 0.0f);

/** Saves the image as "agents/<family name>.png" (PluginProductInfo) under the working folder, replacing an
    older one; false on any failure. */
bool saveCaptureScreenshot (const juce::Image& image);
