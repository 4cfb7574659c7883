/*
 * Builds one capture frame of the plugin window in two halves. The message thread snapshots
 * geometry, window painting, component painting and stream settings into a hand-over; the render
 * thread reads back its finished frame and combines both into a window picture, which it then
 * places on up to four further streams. renderCaptureFrame drives this by preparing the hand-over,
 * requesting a repaint and waiting until the frame is over. The images have to exist first, so
 * createCaptureImages must run before a frame can be composed. captureLock guards the hand-over
 * and the stream images that getCaptureImage copies out.
 */
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"

#include "zyv_common/app/PluginCaptureOutput.h"
#include "zyv_common/core/PluginSystemPaths.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/resources/EmbeddedResources.h"

#include <chrono>
#include <cstring>

using namespace juce::gl;

namespace
{
void drawStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, int placement)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, area, juce::RectanglePlacement (placement));
}
} // namespace

//==============================================================================
// Render thread, inside createRenderTargets.
void LoudnessRenderLoop::createCaptureImages (const Geometry& g)
{
    const auto W = juce::jmax (1, g.windowWidth()), H = juce::jmax (1, g.windowHeight());

    // Starts transparent and stays so when the background file is missing or unreadable, since the
    // block below then paints nothing.
    canvas = juce::Image (juce::Image::ARGB, 2048, 2048, true);
    const auto backgroundFile = juce::File::getCurrentWorkingDirectory().getChildFile ("images/capture-background.png");

    if (const auto picture = juce::ImageFileFormat::loadFrom (backgroundFile); picture.isValid())
    {
        juce::Graphics gc (canvas);
        drawStretched (gc, picture, canvas.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }

    // With no output attached every flag stays false, so streams 1 to 4 get no images; stream 0,
    // the window itself, is not governed by these flags here.
    std::array<bool, 5> on {};
    if (auto* output = captureOutput.load())
        for (int v = 0; v < 5; ++v)
            on[static_cast<size_t> (v)] = output->formats[static_cast<size_t> (v)];

    const std::lock_guard<std::mutex> lock (captureLock);

    for (int v = 1; v < 5; ++v)
    {
        auto& background = streamBackgrounds[static_cast<size_t> (v)];
        auto& stream = streamImages[static_cast<size_t> (v)];
        // Images of a stream that has been switched off are dropped too, because compose takes a
        // valid image as the sign that a stream was allocated.
        background = {};
        stream = {};

        if (! on[static_cast<size_t> (v)])
            continue;

        const auto size = getCaptureStreamSize (v);
        // The canvas is scaled once here, filling the stream and cropping what overflows. For a
        // 1920 x 1080 stream, the 2048 square shrinks by 0.9375 to 1920 x 1920 and loses 420 rows
        // at the top and at the bottom.
        background = juce::Image (juce::Image::ARGB, size.x, size.y, true);
        juce::Graphics gb (background);
        drawStretched (gb, canvas, background.getBounds().toFloat(), juce::RectanglePlacement::fillDestination);
        stream = juce::Image (juce::Image::ARGB, size.x, size.y, true);
    }

    windowImage = juce::Image (juce::Image::ARGB, W, H, true);
    streamImages[0] = {};
    // Four bytes per pixel for the whole window, which gives the read-back of the smaller content
    // area room; compose checks this size before it reads.
    pixelBuffer.assign (static_cast<size_t> (W) * static_cast<size_t> (H) * 4, 0);
}

//==============================================================================
// Message thread: what the render thread cannot paint itself.
bool LoudnessRenderLoop::prepareCaptureHandOver()
{
    updateGeometry();
    CaptureHandOver next;
    {
        const std::lock_guard<std::mutex> lock (geometryLock);
        next.geometry = geometry;
    }

    // The render thread's scale of the last frame; 1 until one was drawn.
    next.geometry.scale = juce::jmax (0.01, lastRenderScale.load());
    const auto& g = next.geometry;
    const auto s = static_cast<float> (g.scale);
    const auto W = juce::jmax (1, g.windowWidth()), H = juce::jmax (1, g.windowHeight());

    if (auto* output = captureOutput.load())
    {
        next.frame = output->frameIndex;
        next.totalFrames = static_cast<std::uint32_t> (juce::jmax (0, output->totalFrames));
        next.backgroundFrames = static_cast<std::uint32_t> (juce::jmax (0, output->backgroundFrameCount));
        next.backgroundFolder = output->backgroundFolder;
        // Formats are copied so that painting and composing of this frame go by the same set of
        // streams, even if the output changes meanwhile.
        for (size_t v = 0; v < next.streams.size(); ++v)
            next.streams[v] = output->formats[v];
    }

    // Window picture: the window's own painting and the title bar's children; the content area is the frame's.
    next.windowPicture = juce::Image (juce::Image::ARGB, W, H, true);

    if (auto* window = host.findParentComponentOfClass<juce::DocumentWindow>())
    {
        juce::Graphics gw (next.windowPicture);
        gw.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        gw.addTransform (juce::AffineTransform::scale (s));
        // paint draws only the window itself, not its children, so the title bar's children are
        // painted one by one below.
        window->paint (gw);

        for (auto* child : window->getChildren())
        {
            // Children that start at or below the top border belong to the content area, whose
            // pixels come from the OpenGL frame.
            if (child->getY() >= g.border.getTop() || ! child->isVisible())
                continue;

            // Restores origin and clip after each child; otherwise the offsets would add up from
            // one child to the next.
            const juce::Graphics::ScopedSaveState state (gw);
            gw.setOrigin (child->getPosition());
            gw.reduceClipRegion (child->getLocalBounds());
            child->paint (gw);
        }
    }

    // The components as the framework lays them over the frame.
    next.components = juce::Image (juce::Image::ARGB, juce::jmax (1, g.screenWidth()), juce::jmax (1, g.screenHeight()), true);
    {
        juce::Graphics gc (next.components);
        gc.addTransform (juce::AffineTransform::scale (s));
        host.paintEntireComponent (gc, true);
    }

    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (g.width), static_cast<float> (g.height));
    const auto aspect = static_cast<float> (W) / static_cast<float> (H);

    // Each prepared frame moves an enabled view on by a fixed 1/60 s, whatever the real time
    // taken, so a slow capture gives the same motion as a fast one. An extra call would move the
    // views an extra step.
    for (size_t v = 0; v < next.views.size(); ++v)
        if (next.streams[v])
            next.views[v] = captureViews[v].advance (1.0 / 60.0, bounds, aspect);

    // All painting is done before the lock is taken, so the render thread is held up only for the
    // move. A hand-over that was not yet composed is replaced.
    const std::lock_guard<std::mutex> lock (captureLock);
    handOver = std::move (next);
    handOverReady = true;
    return true;
}

void LoudnessRenderLoop::renderCaptureFrame()
{
    // A context that has not been checked yet counts as possibly usable; only a completed check
    // with a negative result skips the frame.
    if (! context.isAttached() || (contextChecked.load() && ! glUsable.load()))
        return;

    prepareCaptureHandOver();
    // Must be raised before the repaint is triggered: a frame that finished first would lower it
    // too early, and the loop below would then wait out its full deadline.
    captureFramePending = true;
    context.triggerRepaint();

    // A capture run drives blocks from the message thread: keep its messages flowing while waiting.
    // The render thread lowers the flag on every way out of a frame; a context that goes away or
    // never draws ends the wait too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (captureFramePending.load() && context.isAttached() && ! (contextChecked.load() && ! glUsable.load())
           && std::chrono::steady_clock::now() < deadline)
    {
        // Message handlers can run inside this call, so state they touch may have changed when it
        // returns. Off the message thread a plain sleep does.
        if (juce::MessageManager::existsAndIsCurrentThread())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        else
            juce::Thread::sleep (1);
    }

    // After a timeout or a lost context the flag may still be up; lowering it keeps it from
    // leaking into later frames. The caller is not told whether a frame was drawn.
    captureFramePending = false;
}

void LoudnessRenderLoop::uploadComponentPicture()
{
    juce::Image picture;
    {
        const std::lock_guard<std::mutex> lock (captureLock);
        // Copying a juce::Image shares its pixels, so the lock is held only briefly and the
        // picture stays alive even if a new hand-over replaces it.
        picture = handOver.components;
    }

    // Lowered before the early return, so a texture from an earlier frame is not taken for the
    // current one.
    componentPictureReady = false;

    if (! picture.isValid())
        return;

    // Rows go in bottom first: the overlay program samples with the origin bottom left.
    const auto w = picture.getWidth(), h = picture.getHeight();
    std::vector<std::uint8_t> rows (static_cast<size_t> (w) * static_cast<size_t> (h) * 4);
    {
        // Copied row by row because the image's line stride may differ from w * 4. With h = 100,
        // image row 0 lands in buffer row 99 and row 99 in row 0.
        const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            std::memcpy (rows.data() + static_cast<size_t> (h - 1 - y) * static_cast<size_t> (w) * 4, data.getLinePointer (y),
                         static_cast<size_t> (w) * 4);
    }

    if (componentTexture == 0)
        glGenTextures (1, &componentTexture);

    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, componentTexture);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
    // The storage is specified anew on each call, so the picture may change size while the texture
    // name is kept. JUCE's ARGB pixels are premultiplied, and the texture holds them that way.
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    glBindTexture (GL_TEXTURE_2D, 0);
    componentPictureReady = true;
}

PluginCaptureView::Formats LoudnessRenderLoop::getCaptureFormats() const noexcept
{
    PluginCaptureView::Formats formats {};
    // The pointer is loaded once, so the null test and the reads use the same object. Outside
    // capture mode all formats read as off.
    if (auto* output = captureOutput.load(); output != nullptr && captureMode.load())
        for (size_t v = 0; v < formats.size(); ++v)
            formats[v] = output->formats[v];
    return formats;
}

juce::Image LoudnessRenderLoop::getCaptureImage (int stream) const
{
    if (stream < 0 || stream >= static_cast<int> (streamImages.size()))
        return {};

    const std::lock_guard<std::mutex> lock (captureLock);
    const auto& image = streamImages[static_cast<size_t> (stream)];
    // A deep copy, made under the lock, because the render thread keeps drawing into the same
    // pixels for later frames. A stream without an image gives a null image.
    return image.isValid() ? image.createCopy() : juce::Image();
}

//==============================================================================
// Render thread, after the compose target reached the screen; never waits for the message thread.
void LoudnessRenderLoop::composeCaptureFrame (const Geometry& g)
{
    // Held for the whole composition, so getCaptureImage cannot copy a half-drawn stream.
    const std::lock_guard<std::mutex> lock (captureLock);

    if (! handOverReady || ! windowImage.isValid())
        return;

    // Each hand-over is used once; a repaint without a new one leaves the captured images as they
    // are.
    handOverReady = false;
    const auto s = g.scale;
    const auto sw = g.screenWidth(), sh = g.screenHeight();
    const auto W = windowImage.getWidth(), H = windowImage.getHeight();

    // Read back the frame just blitted to the screen; the buffer was sized from the same snapshot.
    if (pixelBuffer.size() < static_cast<size_t> (sw) * static_cast<size_t> (sh) * 4)
        return;

    glUseProgram (0);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, context.getFrameBufferID());
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    glReadPixels (0, 0, sw, sh, GL_BGRA, GL_UNSIGNED_BYTE, pixelBuffer.data());

    // Window picture from the message thread, then the frame upside down into the content area.
    {
        juce::Graphics gw (windowImage);
        // The window picture is blended on, so without clearing, the last frame would show through
        // its transparent parts.
        windowImage.clear (windowImage.getBounds());
        if (handOver.windowPicture.isValid())
            gw.drawImageAt (handOver.windowPicture, 0, 0);
    }

    {
        // Opened for reading and writing because the pixels outside the content area must keep the
        // window picture.
        const juce::Image::BitmapData out (windowImage, juce::Image::BitmapData::readWrite);
        const auto left = static_cast<int> (g.border.getLeft() * s), top = static_cast<int> (g.border.getTop() * s);

        for (int r = 0; r < sh; ++r)
        {
            // OpenGL delivers the bottom row first. With top = 30 and sh = 400, r = 0 goes to y =
            // 429 and r = 399 to y = 30.
            const auto y = top + sh - 1 - r;
            if (y < 0 || y >= H)
                continue;

            const auto* src = pixelBuffer.data() + static_cast<size_t> (r) * static_cast<size_t> (sw) * 4;

            for (int x = 0; x < sw; ++x)
            {
                const auto dx = left + x;
                if (dx < 0 || dx >= W)
                    continue;

                auto* dst = out.getPixelPointer (dx, y);
                dst[0] = src[x * 4 + 0];
                dst[1] = src[x * 4 + 1];
                dst[2] = src[x * 4 + 2];
                // The content area is made opaque whatever alpha the framebuffer holds.
                dst[3] = 255;
            }
        }
    }

    // Shares pixels with windowImage instead of copying them.
    streamImages[0] = windowImage;

    // Background frame sequence on the canvas.
    const auto N = handOver.backgroundFrames;

    if (N != 0 && canvas.isValid())
    {
        // File numbers start at 1 and wrap: with N = 250, frame 0 gives 000001.png and frame 261
        // gives 000012.png.
        const auto name = juce::String::formatted ("%0*d.png", 6, static_cast<int> (handOver.frame % N) + 1);
        const auto file = resolveUserPathOrNone (handOver.backgroundFolder.isEmpty() ? name : handOver.backgroundFolder + "/" + name);
        juce::Graphics gc (canvas);

        if (const auto picture = juce::ImageFileFormat::loadFrom (file); picture.isValid())
        {
            gc.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            gc.drawImage (picture, canvas.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        }
        else
        {
            gc.drawImageAt (juce::ImageCache::getFromMemory (EmbeddedResources::panel_jpg, EmbeddedResources::panel_jpgSize), 0, 0);
        }
    }

    const auto fade = computeCaptureFade (handOver.frame, handOver.totalFrames, N);
    auto* manager = getLookAndFeelManager();
    const auto background = manager != nullptr ? manager->getBackgroundColour() : juce::Colours::black;
    const juce::DropShadow shadow (juce::Colours::black.withAlpha (0.2f), 2, { 2, 2 });

    for (int v = 1; v < 5; ++v)
    {
        auto& stream = streamImages[static_cast<size_t> (v)];

        // A format switched on after the images were created has no image yet and is skipped.
        if (! handOver.streams[static_cast<size_t> (v)] || ! stream.isValid())
            continue;

        juce::Graphics gs (stream);
        gs.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const auto Wv = stream.getWidth(), Hv = stream.getHeight();
        // Window size without the render scale. W = 1600, H = 1000 and s = 2 give an 800 x 500
        // box, centred in a 1920 x 1080 stream at ox = 560, oy = 290.
        const auto bw = static_cast<int> (W / s), bh = static_cast<int> (H / s);
        const auto ox = (Wv - bw) / 2, oy = (Hv - bh) / 2;

        const auto view = handOver.views[static_cast<size_t> (v)];
        juce::Rectangle<float> focus (0.0f, 0.0f, static_cast<float> (W), static_cast<float> (H));

        // The view is in component units, so the border is added and the scale applied to reach
        // window pixels. A view under one pixel falls back to the whole window, which also keeps
        // the divisions below sound.
        if (! (view.getWidth() * s < 1.0 || view.getHeight() * s < 1.0))
            focus = { static_cast<float> ((g.border.getLeft() + view.getX()) * s), static_cast<float> ((g.border.getTop() + view.getY()) * s),
                      static_cast<float> (view.getWidth() * s), static_cast<float> (view.getHeight() * s) };

        // The smaller ratio keeps the whole focus inside the box. In the example above, the whole
        // window gives z = 0.5 and tx = 400 + 560 - 400 = 560; a focus of half the width and
        // height gives z = 1. Vertically the focus centre sits at the stream's anchor, a fraction
        // of the box height.
        const auto z = juce::jmin (static_cast<float> (bw) / focus.getWidth(), static_cast<float> (bh) / focus.getHeight());
        const auto tx = static_cast<float> (bw) * 0.5f + static_cast<float> (ox) - z * focus.getCentreX();
        const auto ty = static_cast<float> (bh) * getCaptureStreamAnchor (v) + static_cast<float> (oy) - z * focus.getCentreY();
        const auto placement = juce::AffineTransform::scale (z).translated (tx, ty);

        gs.setOpacity (1.0f);
        gs.fillAll (background);

        const auto& streamBackground = streamBackgrounds[static_cast<size_t> (v)].isValid() ? streamBackgrounds[static_cast<size_t> (v)] : canvas;
        if (streamBackground.isValid())
            gs.drawImage (streamBackground, stream.getBounds().toFloat(), juce::RectanglePlacement::fillDestination);

        if (fade > 0.0f)
        {
            gs.setOpacity (fade);
            shadow.drawForRectangle (gs, juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (W), static_cast<float> (H))
                                             .transformedBy (placement)
                                             .getSmallestIntegerContainer());
            // Drawing the shadow leaves its own fill on the context, so the opacity is set again
            // for the window.
            gs.setOpacity (fade);
            gs.drawImageTransformed (windowImage, placement);
        }
    }
}
