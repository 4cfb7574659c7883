/*
 * Checks how an editor's frames are captured: which frames fall due as samples are processed,
 * which formats are asked for an image, and how the images end up in a PNG screenshot or in video
 * files made by ffmpeg. The frame clock cases drive captureFrames() with a running sample count
 * and an EditorLog that counts the calls, so they need neither an editor nor an encoder. The
 * encoding cases go on through openStreams(), writeCaptureVideoFrame() and
 * closeVideoEncoderPipe(), then look at the files on disk. ScopedEnvironment and
 * ScopedWorkingDirectory change state of the whole process, so each puts the old value back when
 * its scope ends.
 */
#include "zyv_common/app/PluginCaptureOutput.h"
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace
{
// A fresh folder, removed with everything in it.
struct TemporaryFolder
{
    // getNonexistentChildFile() only picks an unused name, so the body still has to create the
    // folder. The Uuid keeps test processes that run at the same time from picking the same name.
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-capture-" + juce::Uuid().toString(), {}, false))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

// Sets an environment variable for the scope and puts the old value back.
struct ScopedEnvironment
{
    // Keeps the pointer and not the text of variableName, so the name must outlive this object;
    // the callers pass literals.
    ScopedEnvironment (const char* variableName, const juce::String& value) : name (variableName)
    {
        // Copied before setenv(), since a change of the environment may overwrite the text that
        // getenv() points to.
        if (const auto* old = std::getenv (name))
            previous = juce::String (old);

        setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            setenv (name, previous->toRawUTF8(), 1);
        else
            unsetenv (name);
    }

    const char* name;
    // Empty when the variable was not set at all, which differs from being set to an empty text:
    // the first is undone with unsetenv(), the second with setenv().
    std::optional<juce::String> previous;
};

// Makes a folder the working folder for the scope.
struct ScopedWorkingDirectory
{
    explicit ScopedWorkingDirectory (const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
    ~ScopedWorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }

    // This initialiser runs before the constructor's body, so it holds the folder from before the
    // change. The tests declare these objects after their TemporaryFolder, so they are destroyed
    // first and the process leaves the folder before it is deleted.
    juce::File previous = juce::File::getCurrentWorkingDirectory();
};

juce::Image makeImage (int width, int height, juce::Colour colour)
{
    // The last argument leaves the pixels uncleared, as the next line fills them all.
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

// Skips empty PATH entries, such as the one in "a::b". It tells that the file exists, not that it
// may be run.
bool isOnPath (const juce::String& program)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile (program).existsAsFile())
            return true;

    return false;
}

// Lets ffprobe read through the first video stream and count its frames. Returns -1 when ffprobe
// cannot be started and 0 when its output does not begin with a number, so neither can pass for an
// expected count.
int countVideoFrames (const juce::File& video)
{
    juce::ChildProcess probe;
    if (! probe.start (juce::StringArray { "ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                           video.getFullPathName() }))
        return -1;

    return probe.readAllProcessOutput().trim().getIntValue();
}

// Counts what the frame clock asks of the editor.
struct EditorLog
{
    // This callback and the one from image() hold a pointer to the log, so the log must outlive
    // them and stay at its address.
    PluginCaptureOutput::RenderCallback render() { return [this] { ++renders; }; }

    // Notes the type before it answers, so a request counts even when no image comes back. Without
    // give the answer is a null image, as from a format that has nothing drawn.
    PluginCaptureOutput::ImageCallback image (std::function<juce::Image (CaptureType)> give = {})
    {
        return [this, give] (CaptureType type)
        {
            asked.push_back (type);
            return give ? give (type) : juce::Image();
        };
    }

    int renders = 0;
    std::vector<int> asked;
};
} // namespace

// The other cases switch on video and formats but not videoWriting, so they rely on it being true
// from the start.
TEST (PluginCaptureOutput, StartsWithVideoWritingOnlyAndNoStreams)
{
    const PluginCaptureOutput output;
    EXPECT_EQ (output.frameIndex, 0u);
    EXPECT_EQ (output.totalFrames, 0);
    EXPECT_FALSE (output.video);
    EXPECT_TRUE (output.videoWriting);
    EXPECT_FALSE (output.screenshot);
    EXPECT_EQ (output.backgroundFrameCount, 0);

    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
    {
        EXPECT_FALSE (output.formats[static_cast<size_t> (type)]);
        EXPECT_EQ (output.streams[static_cast<size_t> (type)], nullptr);
    }
}

// Frame n falls due at floor (n * rate / 60) samples, and one call takes each frame due by then.
// At 48000 Hz the jump from 1024 to 4096 samples takes frames 2 to 5 (due at 1600, 2400, 3200 and
// 4000), so frameIndex goes from 2 to 6. The second 4096 must add nothing.
TEST (PluginCaptureOutput, FrameClockTakesEveryDueFrameOnce)
{
    struct Step { std::uint64_t processed; std::uint32_t framesTaken; };
    struct Case { double rate; std::vector<Step> steps; };

    const std::vector<Case> cases {
        { 48000.0, { { 0, 1 }, { 512, 1 }, { 799, 1 }, { 1024, 2 }, { 4096, 6 }, { 4096, 6 } } }, // frame n at 800 n
        { 44100.0, { { 512, 1 }, { 734, 1 }, { 735, 2 }, { 7350, 11 } } },                      // frame 1 at 735
    };

    for (const auto& c : cases)
    {
        PluginCaptureOutput output;
        output.video = true;
        EditorLog log;

        for (const auto& step : c.steps)
        {
            output.captureFrames (step.processed, log.render(), log.image(), c.rate);
            EXPECT_EQ (output.frameIndex, step.framesTaken) << c.rate << " Hz at " << step.processed;
            EXPECT_EQ (log.renders, static_cast<int> (step.framesTaken));
        }
    }

    // Blocks of uneven lengths: after each one exactly the frames n with floor (n R / 60) <= S are taken.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 22050.5 })
    {
        PluginCaptureOutput output;
        output.video = true;
        EditorLog log;
        std::uint64_t processed = 0;

        for (int block = 0; block < 400; ++block)
        {
            // The steps are 0, 37, 74 and so on up to 1480, then wrap to 17 at block 41. Small
            // steps often bring no new frame and large ones several: at 22050.5 Hz a frame lasts
            // about 367.5 samples, so a step of 1480 covers about four.
            processed += static_cast<std::uint64_t> ((block * 37) % 1500);
            output.captureFrames (processed, log.render(), log.image(), rate);

            // Counted from frame 0 again for each block, without using the output's own state. The
            // due time is cut to whole samples: frame 1 at 22050.5 Hz is due at 367.
            std::uint32_t expected = 0;
            while (static_cast<std::uint64_t> (static_cast<double> (expected) * rate / 60.0) <= processed)
                ++expected;

            ASSERT_EQ (output.frameIndex, expected) << rate << " Hz at " << processed;
        }

        EXPECT_EQ (log.renders, static_cast<int> (output.frameIndex));
    }
}

TEST (PluginCaptureOutput, FrameClockIdlesWithoutRateCallbacksOrOutputs)
{
    struct Case { const char* what; double rate; bool render; bool image; bool video; bool screenshot; };

    // Each case lacks something the clock needs. NaN has a case of its own because it compares
    // false with every number, so a plain test for rate <= 0 would let it through.
    for (const auto& c : { Case { "zero rate", 0.0, true, true, true, true },
                           Case { "negative rate", -48000.0, true, true, true, true },
                           Case { "no rate", std::numeric_limits<double>::quiet_NaN(), true, true, true, false },
                           Case { "no render callback", 48000.0, false, true, true, true },
                           Case { "no image callback", 48000.0, true, false, true, true },
                           Case { "neither video nor screenshot", 48000.0, true, true, false, false } })
    {
        PluginCaptureOutput output;
        output.video = c.video;
        output.screenshot = c.screenshot;
        // All formats are on, so an empty list of requests cannot come from having no format to
        // ask for.
        output.formats.fill (true);
        EditorLog log;

        // At a rate of 48000 Hz this makes frames 0 to 60 due, so a clock that ran would show in
        // the counts.
        output.captureFrames (48000, c.render ? log.render() : nullptr, c.image ? log.image() : nullptr, c.rate);

        EXPECT_EQ (log.renders, 0) << c.what;
        EXPECT_TRUE (log.asked.empty()) << c.what;
        EXPECT_EQ (output.frameIndex, 0u) << c.what;
    }
}

TEST (PluginCaptureOutput, AsksImagesOfEnabledFormatsOnly)
{
    PluginCaptureOutput output;
    output.video = true;
    output.formats[CAPTURE_TYPE_720P] = true;
    output.formats[CAPTURE_TYPE_SQUARE] = true;
    EditorLog log;

    output.captureFrames (800, log.render(), log.image(), 48000.0); // frames 0 and 1
    // Requests go frame by frame and, within a frame, by rising format: 1 and 3 for frame 0, then
    // 1 and 3 for frame 1.
    EXPECT_EQ (log.asked, (std::vector<int> { 1, 3, 1, 3 }));

    // Rendering without writing: no image is needed.
    output.videoWriting = false;
    log.asked.clear();
    // Frame 2, due at 1600, is still rendered and makes three renders with frames 0 and 1; just
    // the requests for images stop.
    output.captureFrames (1600, log.render(), log.image(), 48000.0);
    EXPECT_EQ (log.renders, 3);
    EXPECT_TRUE (log.asked.empty());
}

TEST (PluginCaptureOutput, OneScreenshotOfTheFirstFormatThatGivesAnImage)
{
    TemporaryFolder temp;
    // The capture writes its screenshot to a path relative to the working folder, so the test
    // moves there to find it and to leave nothing elsewhere.
    const ScopedWorkingDirectory cwd (temp.folder);
    const auto screenshot = temp.folder.getChildFile ("agents/Kavrel.png");

    // An older screenshot is replaced.
    screenshot.getParentDirectory().createDirectory();
    {
        // The stream closes at the end of this block, before the capture writes to the same path.
        // A 2 x 2 green picture cannot be mistaken for the 8 x 4 red one expected later.
        juce::FileOutputStream older (screenshot);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (makeImage (2, 2, juce::Colours::green), older));
    }

    PluginCaptureOutput output;
    output.screenshot = true;
    output.formats[CAPTURE_TYPE_NORMAL] = true;
    output.formats[CAPTURE_TYPE_LANDSCAPE] = true;
    output.formats[CAPTURE_TYPE_VERTICAL] = true;
    EditorLog log;

    const auto image = log.image ([] (CaptureType type)
    {
        if (type == CAPTURE_TYPE_LANDSCAPE)
            return makeImage (8, 4, juce::Colours::red);
        if (type == CAPTURE_TYPE_VERTICAL)
            return makeImage (6, 6, juce::Colours::blue);
        return juce::Image(); // format 0 has nothing drawn yet
    });

    output.captureFrames (0, log.render(), image, 48000.0);

    EXPECT_FALSE (output.screenshot);
    // Format 0 answers with a null image and is passed over, and format 2 gives the picture that
    // is saved. Format 4 is asked as well, but the size read back below shows that its 6 x 6 image
    // was not used.
    EXPECT_EQ (log.asked, (std::vector<int> { 0, 2, 4 }));

    const auto saved = juce::ImageFileFormat::loadFrom (screenshot);
    ASSERT_TRUE (saved.isValid());
    EXPECT_EQ (saved.getWidth(), 8);
    EXPECT_EQ (saved.getHeight(), 4);
    EXPECT_EQ (saved.getPixelAt (3, 2).getARGB(), juce::Colours::red.getARGB());

    // Video is off: later frames render nothing and no second screenshot comes.
    ASSERT_TRUE (screenshot.deleteFile());
    // Sixty more frames would be due here, but the screenshot has cleared its own flag and video
    // was never set, so the count stays at the single render of frame 0.
    output.captureFrames (48000, log.render(), image, 48000.0);
    EXPECT_EQ (log.renders, 1);
    EXPECT_FALSE (screenshot.exists());

    for (const auto& stream : output.streams)
        EXPECT_EQ (stream, nullptr);
}

// The suffix stands between the capture name and the extension: format 1 of a capture named "a"
// gives "tmp.a-720p.mkv". Values outside the known formats, negative ones too, must give a text
// and not read past a table.
TEST (CaptureFormatSuffix, NamesEveryFormat)
{
    const std::vector<std::pair<int, const char*>> table {
        { 0, "" }, { 1, "-720p" }, { 2, "-qmo-landscape" }, { 3, "-qmo-square" }, { 4, "-qmo-vertical" },
        { 5, "-unknown" }, { -1, "-unknown" }, { 99, "-unknown" }
    };

    for (const auto& [type, suffix] : table)
        EXPECT_EQ (getCaptureFormatSuffix (static_cast<CaptureType> (type)), juce::String (suffix)) << type;
}

TEST (PluginCaptureOutput, EncodesEnabledFormatsUnderTheLiteralCaptureName)
{
    if (! isOnPath ("ffmpeg") || ! isOnPath ("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";

    TemporaryFolder temp;
    const auto videos = temp.folder.getChildFile ("run");
    ASSERT_TRUE (videos.createDirectory());
    const ScopedWorkingDirectory cwd (temp.folder);
    // The blanks and the line break must be trimmed off, as the stream's folder is compared with
    // the bare path below.
    const ScopedEnvironment runFolder ("ZYV_TEMP_RUN", "  " + videos.getFullPathName() + "\n");

    // Shell syntax in the name must reach the file system as text, never run.
    const juce::String name ("it's \"odd\"; touch pwned $(touch pwned2) `touch pwned3` & x");

    auto output = std::make_unique<PluginCaptureOutput>();
    output->video = true;
    output->formats[CAPTURE_TYPE_720P] = true;
    output->formats[CAPTURE_TYPE_SQUARE] = true;
    // The formats have to be set before this call, which makes a stream for each enabled format
    // and leaves the other slots null. No encoder runs yet: open stays false until a frame is
    // written.
    output->openStreams (name, getCaptureFormatSuffix);

    ASSERT_NE (output->streams[1], nullptr);
    ASSERT_NE (output->streams[3], nullptr);
    EXPECT_EQ (output->streams[0], nullptr);
    EXPECT_FALSE (output->streams[1]->open);
    EXPECT_EQ (output->streams[1]->folder, videos.getFullPathName());

    // Existing streams stay.
    auto* firstStream = output->streams[1].get();
    output->openStreams ("other", getCaptureFormatSuffix);
    EXPECT_EQ (output->streams[1].get(), firstStream);

    int frame = 0;
    // The counter rises with each request, so five frames in two formats give ten images with hues
    // from 0 to 0.9.
    const auto image = [&frame] (CaptureType) { return makeImage (64, 36, juce::Colour::fromHSV (0.1f * (float) frame++, 1.0f, 1.0f, 1.0f)); };
    output->captureFrames (4 * 800, [] {}, image, 48000.0); // frames 0 to 4

    EXPECT_TRUE (output->streams[1]->open);
    // The buffer holds one frame at three bytes per pixel: 64 * 36 * 3 = 6912 bytes.
    EXPECT_EQ (output->streams[1]->frameBuffer.size(), 64u * 36u * 3u);

    // A frame of another size is dropped; the stream keeps its size.
    writeCaptureVideoFrame (*output->streams[1], makeImage (32, 18, juce::Colours::green));
    // The drop shows again in the count further down: the 720p file has five frames, not six.
    EXPECT_EQ (output->streams[1]->frameWidth, 64);
    EXPECT_EQ (output->streams[1]->frameHeight, 36);

    output.reset(); // closing waits for the encoders to finish their files

    const auto hd = videos.getChildFile ("tmp." + name + "-720p.mkv");
    const auto square = videos.getChildFile ("tmp." + name + "-qmo-square.mkv");
    // Hidden entries are counted too, so this also shows that nothing but the two videos was left
    // in the run folder.
    EXPECT_EQ (videos.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    ASSERT_TRUE (hd.existsAsFile());
    ASSERT_TRUE (square.existsAsFile());
    EXPECT_GT (hd.getSize(), 0);
    EXPECT_EQ (countVideoFrames (hd), 5);
    EXPECT_EQ (countVideoFrames (square), 5);

    // A touch that really ran would create its file in the working folder, which is temp.folder
    // and not the run folder, so the search is made there.
    for (const auto* injected : { "pwned", "pwned2", "pwned3" })
        EXPECT_FALSE (temp.folder.getChildFile (injected).exists()) << injected;
}

TEST (PluginCaptureOutput, EncoderFailuresDoNotStopTheRun)
{
    TemporaryFolder temp;
    const ScopedWorkingDirectory cwd (temp.folder);

    // No encoder on the search path: nothing opens, each frame tries again.
    {
        const ScopedEnvironment path ("PATH", temp.folder.getFullPathName());
        PluginCaptureVideoStream stream (temp.folder.getFullPathName(), "missing", {});

        for (int i = 0; i < 2; ++i)
        {
            writeCaptureVideoFrame (stream, makeImage (4, 2, juce::Colours::white));
            EXPECT_FALSE (stream.open);
            // No child process was kept from the failed start, which -1 stands for, so the next
            // frame can try from the same state.
            EXPECT_EQ (stream.encoderPipe.process, -1);
        }
    }

    // An encoder that quits at once: the writes meet a broken pipe, the process goes on.
    const auto tools = temp.folder.getChildFile ("bin");
    ASSERT_TRUE (tools.createDirectory());
    const auto fake = tools.getChildFile ("ffmpeg");
    // Line feeds are asked for because JUCE writes CR LF by default, and a carriage return would
    // become part of the interpreter's name. The script gives /bin/sh in full, so it runs although
    // PATH holds only the tools folder.
    ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n"));
    ASSERT_TRUE (fake.setExecutePermission (true));
    const ScopedEnvironment path ("PATH", tools.getFullPathName());

    PluginCaptureVideoStream pixels (temp.folder.getFullPathName(), "pixels", {});
    juce::Image redBlue (juce::Image::RGB, 2, 1, false);
    redBlue.setPixelAt (0, 0, juce::Colours::red);
    redBlue.setPixelAt (1, 0, juce::Colour (0xff0000ffu));
    writeCaptureVideoFrame (pixels, redBlue);
    ASSERT_TRUE (pixels.open);
    // Pixels are sent as red, green, blue without padding, whatever layout the image has in
    // memory: two pixels make exactly six bytes.
    EXPECT_EQ (pixels.frameBuffer, (std::vector<std::uint8_t> { 0xff, 0, 0, 0, 0, 0xff }));

    // More than a pipe holds, so the writer must meet the closed end.
    PluginCaptureVideoStream dead (temp.folder.getFullPathName(), "dead", {});
    // Twenty frames of 6912 bytes make 138240, above the 65536 bytes a Linux pipe holds by
    // default. Writing to a closed pipe raises SIGPIPE, which by default ends the process, so
    // getting past this loop is part of the check.
    for (int i = 0; i < 20; ++i)
        writeCaptureVideoFrame (dead, makeImage (64, 36, juce::Colours::grey));

    // The broken pipe leaves open set; the close below resets it together with the size and the
    // descriptor.
    EXPECT_TRUE (dead.open);
    closeVideoEncoderPipe (dead);
    EXPECT_FALSE (dead.open);
    EXPECT_EQ (dead.frameWidth, 0);
    EXPECT_EQ (dead.encoderPipe.input, -1);
}

// A video's name may be as long as the system allows a name (255 bytes): the encoder's private
// folder beside it, which holds the name, is cut to fit, and the video is written.
TEST (PluginCaptureOutput, VideoNamesUpToTheSystemsLimitAreWritten)
{
    if (! isOnPath ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";

    TemporaryFolder temp;

    // "tmp." + name + ".mkv": 8 bytes around the capture name. "é" is two bytes, so that a cut
    // between the bytes of one character would show.
    for (const auto& letter : { juce::String ("n"), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")) })
    {
        for (int bytes = 248; bytes <= 255; ++bytes)
        {
            juce::String name;
            // Fills up with whole letters, then the next loop adds "x" for a byte that is left.
            // For 249 bytes the name needs 241: 120 times "é" gives 240 and one "x" in front makes
            // 241. That "x" also moves each "é" by one byte, so a cut at a fixed place meets both
            // halves of the letter over the range.
            while (name.getNumBytesAsUTF8() + letter.getNumBytesAsUTF8() + 8 <= static_cast<size_t> (bytes))
                name << letter;
            while (name.getNumBytesAsUTF8() + 8 < static_cast<size_t> (bytes))
                name = "x" + name;

            PluginCaptureVideoStream stream (temp.folder.getFullPathName(), name, {});
            const auto video = stream.getOutputFile();
            ASSERT_EQ (video.getFileName().getNumBytesAsUTF8(), static_cast<size_t> (bytes));

            for (int frame = 0; frame < 3; ++frame)
                writeCaptureVideoFrame (stream, makeImage (16, 16, juce::Colours::orange));
            // Closed before the checks, because closing waits for the encoder to finish the file.
            closeVideoEncoderPipe (stream);

            EXPECT_FALSE (stream.failed) << bytes << " bytes: " << stream.refusal;
            EXPECT_TRUE (video.existsAsFile()) << bytes << " bytes";
            EXPECT_EQ (countVideoFrames (video), 3) << bytes << " bytes";
            // Removed in each pass, so the counts at the end see only leftovers.
            video.deleteFile();
        }
    }

    // Nothing else is left: no private folder, no copy.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    // The count above ignores hidden entries; this one takes the names with a leading dot.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST (PluginCaptureOutput, ProcessorOutsideCaptureModeOpensNoStreams)
{
    EXPECT_FALSE (isCaptureMode());
    EXPECT_TRUE (getCaptureName().isEmpty());

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& capture = processor.getCaptureOutput();
    // Set by hand, these flags must have no effect while the process has no capture name.
    capture.video = true;
    capture.formats.fill (true);

    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 512);
    buffer.clear();
    juce::MidiBuffer midi;

    // Four blocks of 512 make 2048 samples, enough for frames 0, 1 and 2 at 48000 Hz, yet
    // frameIndex must stay at 0.
    for (int block = 0; block < 4; ++block)
        processor.processBlock (buffer, midi);

    for (const auto& stream : capture.streams)
        EXPECT_EQ (stream, nullptr);
    EXPECT_EQ (capture.frameIndex, 0u);
}
