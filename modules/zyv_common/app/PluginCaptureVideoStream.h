#pragma once

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

#include <cstdint>
#include <vector>

/**
    One video output of a capture run: raw RGB24 frames fed to an encoder process
    through a pipe. The encoder starts at the first frame and keeps that frame's size.
*/
class PluginCaptureVideoStream
{
public:
    /** The encoder process and the write end of its standard input. */
    struct EncoderPipe
    {
        pid_t process = -1; ///< -1 when there is no encoder
        int input = -1;     ///< -1 when there is no pipe
    };

    /** A stream that is not open yet. */
    PluginCaptureVideoStream (const juce::String& folderName, const juce::String& name, const juce::String& nameSuffix);
    /** Closes the encoder pipe. */
    ~PluginCaptureVideoStream();

    /** The video file: "tmp." + capture name + suffix + ".mkv" in the folder (the working folder when empty). */
    juce::File getOutputFile() const;

    juce::String folder;                   ///< where the video goes
    juce::String captureName;              ///< the run's name
    juce::String suffix;                   ///< the format's suffix
    EncoderPipe encoderPipe;               ///< the running encoder, if any
    std::vector<std::uint8_t> frameBuffer; ///< one RGB24 frame, reused
    int frameWidth = 0;                    ///< the size of the first frame written
    int frameHeight = 0;                   ///< the size of the first frame written
    bool open = false;                     ///< an encoder is running
    bool failed = false;                   ///< an encoder could not start, lost frames or exited with an error
    juce::String refusal;                  ///< why the video was not put in place, for the user; empty otherwise
    juce::File privateFolder;              ///< the encoder's own fresh folder beside the video while it runs
    std::uint64_t framesWritten = 0;       ///< frames handed to an encoder

    JUCE_DECLARE_NON_COPYABLE (PluginCaptureVideoStream)
};

/** Starts the encoder for frames of the given size, writing into a fresh private folder beside
    the video; false when it could not be started or the rule every written file follows refuses
    the video's path (the refusal says why). */
bool openVideoEncoderPipe (PluginCaptureVideoStream& stream, int width, int height);

/** Closes the pipe, waits until the encoder has finished its file and moves it into the video's
    place under the rule; the private folder goes. */
void closeVideoEncoderPipe (PluginCaptureVideoStream& stream);

/** Writes one frame, starting the encoder first when needed; a frame of another size than the first is dropped. */
void writeCaptureVideoFrame (PluginCaptureVideoStream& stream, const juce::Image& image);
