/*
 * Draws the editor on a clock of processed samples and passes the images to one encoder stream per
 * enabled format and to a single screenshot. openStreams has to precede captureFrames, which skips
 * video writing for a format without a stream. closeStreams comes last and judges the run by the
 * screenshot flags and stream states left behind. The free functions supply the animation clock
 * and write measurement rows.
 */
#include "zyv_common/app/PluginCaptureOutput.h"

#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/params/PluginParams.h"

#include <chrono>
#include <cmath>
#include <limits>

void PluginCaptureOutput::openStreams (const juce::String& captureName, const SuffixCallback& suffix)
{
    if (! videoWriting || ! suffix)
        return;

    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
    {
        auto& stream = streams[static_cast<size_t> (type)];

        if (formats[static_cast<size_t> (type)] && stream == nullptr)
        {
            const auto folder = juce::SystemStats::getEnvironmentVariable ("ZYV_TEMP_RUN", {}).trim();
            stream = std::make_unique<PluginCaptureVideoStream> (folder, captureName, suffix (static_cast<CaptureType> (type)));
        }
    }
}

void PluginCaptureOutput::captureFrames (std::uint64_t processedSamples, const RenderCallback& render,
                                         const ImageCallback& image, double sampleRate)
{
    // Written as a negated comparison so that a NaN rate is turned away too.
    if ((! video && ! screenshot) || ! (sampleRate > 0.0) || ! render || ! image)
        return;

    // Whole sample counts: truncation neither skips nor doubles a frame.
    const auto dueSample = [this, sampleRate]
    { return static_cast<std::uint64_t> (static_cast<double> (frameIndex) * sampleRate / 60.0); };

    // A long block can make several frames due. At 44100 Hz they lie 735 samples apart, so a first
    // call with 1470 samples draws frames 0, 1 and 2. The due sample is worked out from the index
    // each time, so rounding does not add up: at 22050 Hz it is 0, 367, 735.
    for (auto due = dueSample(); processedSamples >= due; due = dueSample())
    {
        render();

        if (videoWriting || screenshot)
        {
            for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
            {
                const auto index = static_cast<size_t> (type);

                if (! formats[index])
                    continue;

                const auto frame = image (static_cast<CaptureType> (type));

                if (! frame.isValid())
                    continue;

                if (videoWriting && streams[index] != nullptr)
                    writeCaptureVideoFrame (*streams[index], frame);

                // One screenshot per run; a failed one is not tried again.
                if (screenshot)
                {
                    // The first valid image among the enabled formats is used. The result is kept
                    // for closeStreams, since the request itself is cleared either way.
                    screenshotFailed = ! saveCaptureScreenshot (frame);
                    screenshot = false;
                }
            }
        }

        // Advances even if no format gave an image, which keeps later frames on time and lets the
        // loop end.
        ++frameIndex;
    }
}

bool saveCaptureScreenshot (const juce::Image& image)
{
    const auto fileName = juce::String (PluginProductInfo::get().familyName) + ".png";
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("agents").getChildFile (fileName);

    if (! file.getParentDirectory().createDirectory())
        return false;

    // Encoded in memory first, so a failed encoding leaves an existing file as it was.
    juce::MemoryOutputStream png;

    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return false;

    // Under the rule every written file follows: only a PNG image (or nothing) there is replaced.
    const auto written = writeDocument (file, png.getData(), png.getDataSize(), PluginDocumentKind::png);

    if (written.failed())
        writeConsoleText ("Capture screenshot: " + written.getErrorMessage() + "\n", true);

    return written.wasOk();
}

bool PluginCaptureOutput::closeStreams()
{
    // A request still set here means that no frame ever reached the screenshot step.
    bool ok = ! screenshot && ! screenshotFailed;

    for (size_t type = 0; type < streams.size(); ++type)
    {
        auto& stream = streams[type];

        if (video && videoWriting && formats[type] && (stream == nullptr || stream->framesWritten == 0))
            ok = false;

        if (stream == nullptr)
            continue;

        // Closed before the failed flag is read, so that a failure noted while closing counts. An
        // earlier failure does not end the loop, so the remaining streams are closed too.
        closeVideoEncoderPipe (*stream);
        ok = ok && ! stream->failed;

        if (stream->refusal.isNotEmpty())
            writeConsoleText (stream->refusal + "\n", true);
        // Call closeStreams once per run: a second call finds no streams and answers false if
        // video writing is on for an enabled format.
        stream.reset();
    }

    return ok;
}

double getCaptureAwareTimeSamples (const PluginParams& params)
{
    const auto rate = static_cast<double> (params.getSampleRate());

    if (isCaptureMode())
    {
        const auto ms = rate > 0.0 ? static_cast<double> (params.getProcessedSamples()) / rate * 1000.0 : 0.0;
        return rate / 1000.0 * ms;
    }

    // Set on the first call outside a capture run and shared by all callers. Two seconds later at
    // 48000 Hz the result is about 96000; a changed rate rescales the whole elapsed time, not just
    // the part after the change.
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    return rate / 1000.0 * ms;
}

void writeCaptureCsvRow (std::FILE* file, int row, bool hasSixth, float v1, float v2, float v3, float v4, float v5, float v6)
{
    if (file == nullptr)
        return;

    // Levels below the lowest float (minus infinity) print as 0.
    const auto gain = [] (float dB) { return dB >= std::numeric_limits<float>::lowest() ? std::pow (10.0, static_cast<double> (dB) / 20.0) : 0.0; };

    char text[512];
    const auto* format = hasSixth ? "%d,%f,%f,%f,%f,%f,%f\n" : "%d,%f,%f,%f,%f,%f\n";
    // A level of -20 dB prints as 0.100000. Six gains are passed either way; the shorter format
    // ignores the last.
    const auto length = std::snprintf (text, sizeof (text), format, row, gain (v1), gain (v2), gain (v3), gain (v4), gain (v5), gain (v6));

    // snprintf returns the length it needed, so a row that did not fit is dropped whole and never
    // written cut off.
    if (length > 0 && static_cast<size_t> (length) < sizeof (text))
        std::fwrite (text, 1, static_cast<size_t> (length), file);
}
