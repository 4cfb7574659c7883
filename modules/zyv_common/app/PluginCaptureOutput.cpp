#include "zyv_common/app/PluginCaptureOutput.h"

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
    if ((! video && ! screenshot) || ! (sampleRate > 0.0) || ! render || ! image)
        return;

    // Whole sample counts: truncation neither skips nor doubles a frame.
    const auto dueSample = [this, sampleRate]
    { return static_cast<std::uint64_t> (static_cast<double> (frameIndex) * sampleRate / 60.0); };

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
                    saveCaptureScreenshot (frame);
                    screenshot = false;
                }
            }
        }

        ++frameIndex;
    }
}

bool saveCaptureScreenshot (const juce::Image& image)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("agents").getChildFile ("Kavrel.png");

    if (! file.getParentDirectory().createDirectory())
        return false;

    if (file.exists() && ! file.deleteFile())
        return false;

    juce::FileOutputStream stream (file, 16384);

    if (! stream.openedOk())
        return false;

    return juce::PNGImageFormat().writeImageToStream (image, stream);
}
