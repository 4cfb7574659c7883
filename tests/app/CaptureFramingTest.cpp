// The capture video's pan-zoom, read back from the encoded frames: with "autoPanZoom" on, a
// changed control pulls the 720p framing in toward it; without it the framing stays whole.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
constexpr int frameW = 320, frameH = 180; // the 720p frames, scaled down by 4 when decoded

using Frame = std::vector<std::uint8_t>; // grey levels, row by row

bool isOnPath (const juce::String& program)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile (program).existsAsFile())
            return true;

    return false;
}

bool runToEnd (const juce::StringArray& command, juce::String& output, int timeoutMs)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    output = process.readAllProcessOutput();
    return process.waitForProcessToFinish (timeoutMs) && process.getExitCode() == 0;
}

/** Frames n of a video as grey levels at 320 x 180. */
std::vector<Frame> decodeFrames (const juce::File& video, std::initializer_list<int> numbers, const juce::File& scratch)
{
    juce::String select;
    for (const auto n : numbers)
        select << (select.isEmpty() ? "" : "+") << "eq(n\\," << n << ")";

    juce::String log;
    scratch.deleteFile();
    if (! runToEnd ({ "ffmpeg", "-v", "error", "-i", video.getFullPathName(), "-vf", "select=" + select + ",scale=320:180",
                      "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "gray", scratch.getFullPathName() },
                    log, 60000))
        return {};

    juce::MemoryBlock bytes;
    scratch.loadFileAsData (bytes);
    const auto size = static_cast<size_t> (frameW * frameH);
    std::vector<Frame> frames;

    for (size_t at = 0; at + size <= bytes.getSize(); at += size)
        frames.emplace_back (static_cast<const std::uint8_t*> (bytes.getData()) + at, static_cast<const std::uint8_t*> (bytes.getData()) + at + size);

    return frames;
}

/** The similarity that maps a zoomed frame onto a whole one: q = scale x p + offset (frame pixels). */
struct Fit
{
    float scale = 1.0f, dx = 0.0f, dy = 0.0f, correlation = -1.0f;
};

float sampleAt (const Frame& f, float x, float y)
{
    const auto xi = juce::jlimit (0, frameW - 1, static_cast<int> (x + 0.5f));
    const auto yi = juce::jlimit (0, frameH - 1, static_cast<int> (y + 0.5f));
    return f[static_cast<size_t> (yi * frameW + xi)];
}

/** Normalised correlation of the zoomed frame with the whole one under a similarity; only points that
    land inside the whole frame count (a zoomed frame may show past its edge), at least half of them. */
float correlate (const Frame& zoomed, const Frame& whole, float scale, float dx, float dy)
{
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    int n = 0, total = 0;
    for (int y = 1; y < frameH - 1; y += 2)
        for (int x = 1; x < frameW - 1; x += 2)
        {
            ++total;
            const auto qx = scale * static_cast<float> (x) + dx, qy = scale * static_cast<float> (y) + dy;
            if (qx < 0.0f || qy < 0.0f || qx > frameW - 1.0f || qy > frameH - 1.0f)
                continue;

            const double a = sampleAt (zoomed, static_cast<float> (x), static_cast<float> (y)), b = sampleAt (whole, qx, qy);
            sa += a; sb += b; saa += a * a; sbb += b * b; sab += a * b;
            ++n;
        }

    if (n * 2 < total)
        return -1.0f;

    const auto cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0.0 && vb > 0.0 ? static_cast<float> (cov / std::sqrt (va * vb)) : -1.0f;
}

/** Searches scales from 0.4 to 1 and the offsets that keep half of the zoomed frame inside the whole one. */
Fit fitInto (const Frame& zoomed, const Frame& whole)
{
    Fit best;
    const auto search = [&] (float scale, float x0, float x1, float y0, float y1, float step)
    {
        for (float dy = y0; dy <= y1; dy += step)
            for (float dx = x0; dx <= x1; dx += step)
                if (const auto c = correlate (zoomed, whole, scale, dx, dy); c > best.correlation)
                    best = { scale, dx, dy, c };
    };

    for (float scale = 0.4f; scale <= 1.0001f; scale += 0.05f)
        search (scale, -0.5f * scale * frameW, frameW - 0.5f * scale * frameW, -0.5f * scale * frameH, frameH - 0.5f * scale * frameH, 2.0f);

    const auto coarse = best;
    for (float scale = juce::jmax (0.35f, coarse.scale - 0.04f); scale <= juce::jmin (1.0f, coarse.scale + 0.04f) + 0.0001f; scale += 0.01f)
        search (scale, coarse.dx - 4.0f, coarse.dx + 4.0f, coarse.dy - 4.0f, coarse.dy + 4.0f, 0.5f);

    return best;
}

/** The centre of the pixels that differ by more than a few grey levels, and their count. */
juce::Point<float> centreOfChange (const Frame& a, const Frame& b, int& count)
{
    double sx = 0.0, sy = 0.0;
    count = 0;
    for (int y = 0; y < frameH; ++y)
        for (int x = 0; x < frameW; ++x)
            if (std::abs (int (a[static_cast<size_t> (y * frameW + x)]) - int (b[static_cast<size_t> (y * frameW + x)])) > 12)
            {
                sx += x;
                sy += y;
                ++count;
            }
    return count > 0 ? juce::Point<float> (static_cast<float> (sx / count), static_cast<float> (sy / count)) : juce::Point<float>();
}

struct ScopedEnvironment
{
    ScopedEnvironment (const char* nameToUse, const juce::String& value) : name (nameToUse)
    {
        if (const auto* old = std::getenv (name))
            previous = old;
        setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironment()
    {
        if (previous.isNotEmpty())
            setenv (name, previous.toRawUTF8(), 1);
        else
            unsetenv (name);
    }

    const char* name;
    juce::String previous;
};
} // namespace

TEST (CaptureVideoFraming, PanZoomMovesTheFramingTowardTheChangedControl)
{
    const auto standalone = juce::SystemStats::getEnvironmentVariable ("ZYV_STANDALONE", {});
    if (standalone.isEmpty() || ! juce::File (standalone).existsAsFile())
        GTEST_SKIP() << "ZYV_STANDALONE does not name the built application";
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";
    if (! isOnPath ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";

    const juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const ScopedEnvironment runFolder ("ZYV_TEMP_RUN", folder.getFullPathName());

    // 1.5 s of silence and no visualiser raster: nothing moves but the knee's control.
    const auto input = folder.getChildFile ("in.wav");
    {
        juce::AudioBuffer<float> silence (2, 72000);
        silence.clear();
        std::unique_ptr<juce::OutputStream> stream (input.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples()));
    }

    // The same run twice, the knee moving from 0.3 s to 0.9 s; only the first pans and zooms.
    const auto capture = [&] (const juce::String& name, bool panZoom)
    {
        juce::StringArray command { standalone, "--capture", "--captureName=" + name, "--inputPath=" + input.getFullPathName(),
                                    "--outputPath=" + folder.getChildFile (name + ".wav").getFullPathName(), "--720p", "--rasterType=0,0", "--knee=6,0.3,0.9" };
        if (panZoom)
            command.add ("--autoPanZoom=1,0");

        juce::String log;
        EXPECT_TRUE (runToEnd (command, log, 300000)) << log;
        return folder.getChildFile ("tmp." + name + "-720p.mkv");
    };

    const auto zoomedVideo = capture ("zoom", true);
    const auto wholeVideo = capture ("whole", false);
    ASSERT_TRUE (zoomedVideo.existsAsFile());
    ASSERT_TRUE (wholeVideo.existsAsFile());

    // Frames 12 (0.2 s, before the knee moves) and 87 (1.45 s, after it settled).
    const auto scratch = folder.getChildFile ("frames.raw");
    const auto zoomed = decodeFrames (zoomedVideo, { 12, 87 }, scratch);
    const auto whole = decodeFrames (wholeVideo, { 12, 87 }, scratch);
    ASSERT_EQ (zoomed.size(), 2u);
    ASSERT_EQ (whole.size(), 2u);

    // The changed control, where the whole framing differs between the two times.
    int changed = 0;
    const auto control = centreOfChange (whole[0], whole[1], changed);
    ASSERT_GT (changed, 4);

    // Before the change both framings are the whole editor.
    const auto before = fitInto (zoomed[0], whole[0]);
    EXPECT_GT (before.scale, 0.97f) << before.dx << ", " << before.dy;
    EXPECT_GT (before.correlation, 0.9f);

    // After it the pan-zoom shows part of the editor, enlarged, and that part holds the control.
    const auto after = fitInto (zoomed[1], whole[1]);
    SCOPED_TRACE (juce::String::formatted ("scale %.2f offset %.1f, %.1f correlation %.3f; control at %.1f, %.1f",
                                           after.scale, after.dx, after.dy, after.correlation, control.x, control.y).toStdString());
    EXPECT_GT (after.correlation, 0.8f);
    EXPECT_LT (after.scale, 0.9f);

    const juce::Rectangle<float> shown (after.dx, after.dy, after.scale * frameW, after.scale * frameH);
    EXPECT_TRUE (shown.contains (control));

    const juce::Point<float> frameCentre (frameW * 0.5f, frameH * 0.5f);
    EXPECT_LT (shown.getCentre().getDistanceFrom (control), frameCentre.getDistanceFrom (control));

    folder.deleteRecursively();
}
