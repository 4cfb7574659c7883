/*
 * Draws the visualiser's frames with OpenGL and decides when one is due. triggerRepaint queues
 * composeFrame on the render thread; renderFrame then shows that composed image or, if it does not
 * fit, draws anew through drawFrame. Two targets swap roles with each drawn frame, one as feedback
 * source and one as destination, while panel, thresholds, labels and overlays go to a compose
 * target or the screen and so stay out of the feedback. renderMutex covers a whole frame,
 * rendererMutex the calls into the renderers, and geometryLock the snapshot of the host. GL
 * objects live from createRenderTargets to openGLContextClosing.
 */
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"

#include "zyv_common/app/PluginCaptureOutput.h"
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/resources/EmbeddedResources.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

using namespace juce::gl;

namespace
{
constexpr int bytesPerTexel = 16; // RGBA32F

// Called by drawRasterQuad between claiming a row and uploading it; null means no pause. Atomic,
// so that it can be set while another thread draws.
std::atomic<void (*)()> rasterDrawPause { nullptr };

struct StreamFormat
{
    int width, height;
    float anchor;
};

// Indexed by stream number 1 to 4. Entry 0 only fills the gap, since both lookups at the end turn
// stream 0 away.
constexpr StreamFormat streamFormats[5] { { 0, 0, 0.5f }, { 1280, 720, 0.5f }, { 1920, 1080, 0.48f }, { 1080, 1080, 0.46f },
                                          { 1080, 1920, 0.40f } };

// Returns 0 for an image that has no OpenGL frame buffer behind it, which drawFrame takes as "not
// ready yet".
GLuint textureOf (const juce::Image& image)
{
    auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (image);
    return frameBuffer != nullptr ? frameBuffer->getTextureID() : 0u;
}

void setColourUniform (GLint location, juce::Colour colour, float alpha)
{
    // GL reports a uniform that the linked program does not use as location -1, so each setter
    // tests for it.
    if (location >= 0)
        glUniform4f (location, colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), alpha);
}

void setRectUniform (GLint location, juce::Rectangle<float> r)
{
    if (location >= 0)
        glUniform4f (location, r.getX(), r.getY(), r.getWidth(), r.getHeight());
}

float smoothStep (float t) noexcept
{
    t = juce::jlimit (0.0f, 1.0f, t);
    return t * t * (3.0f - 2.0f * t);
}
} // namespace

//==============================================================================
LoudnessRenderLoop::LoudnessRenderLoop (juce::Component& hostComponent, juce::OpenGLContext& openGLContext)
    : host (hostComponent), context (openGLContext), captureMode (isCaptureMode())
{
    host.addComponentListener (this);
    // Set before the listener is registered, because take() converts every event relative to this
    // host.
    pointer.host = &host;
    // The flag also brings in the events of nested child components, which would otherwise hide
    // the mouse from the host.
    host.addMouseListener (&pointer, true);

    // Reading component bounds and parents belongs to the message thread; built elsewhere, the
    // loop starts with the default geometry until an update comes.
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateGeometry();
}

LoudnessRenderLoop::~LoudnessRenderLoop()
{
    // Both registrations hold raw pointers into this object, so they must go before it does. The
    // host therefore has to outlive the loop.
    host.removeMouseListener (&pointer);
    host.removeComponentListener (this);
}

void LoudnessRenderLoop::Pointer::take (const juce::MouseEvent& e)
{
    // The event may come from a child and carry that child's coordinates.
    position = e.getEventRelativeTo (host).position;
}

void LoudnessRenderLoop::Pointer::mouseExit (const juce::MouseEvent&)
{
    // From one child to another, the next one's entry follows at once.
    position.reset();
}

PluginLookAndFeelManager* LoudnessRenderLoop::getLookAndFeelManager() const noexcept
{
    auto* engine = currentEngine.load();
    return engine != nullptr ? engine->getLookAndFeelManager() : nullptr;
}

//==============================================================================
void LoudnessRenderLoop::addRenderer (LoudnessRenderer* renderer)
{
    const std::lock_guard<std::mutex> lock (rendererMutex);
    renderers.push_back (renderer);
}

void LoudnessRenderLoop::removeRenderer (LoudnessRenderer* renderer)
{
    // The passes hold this mutex while they call the renderers, so once removal returns no pass is
    // still using the pointer and its owner may destroy it. It is not recursive: a renderer must
    // not add or remove itself from inside a drawing callback.
    const std::lock_guard<std::mutex> lock (rendererMutex);
    renderers.erase (std::remove (renderers.begin(), renderers.end(), renderer), renderers.end());
}

int LoudnessRenderLoop::getNumRenderers() const
{
    const std::lock_guard<std::mutex> lock (rendererMutex);
    return static_cast<int> (renderers.size());
}

//==============================================================================
void LoudnessRenderLoop::updateGeometry()
{
    // Filled from the component tree before the lock is taken, so the render thread waits only for
    // the comparison and the copy.
    Geometry g;
    g.width = host.getWidth();
    g.height = host.getHeight();

    // With the pointer elsewhere the mouse keeps the default of a fresh Geometry.
    if (pointer.position.has_value() && host.isMouseOverOrDragging (true))
        g.mouse = *pointer.position;

    if (auto* window = host.findParentComponentOfClass<juce::DocumentWindow>())
    {
        g.border = window->getContentComponentBorder();
        g.hasWindow = true;
    }

    const std::lock_guard<std::mutex> lock (geometryLock);
    // The mouse over the editor, a new size or a new window: the next frames show it.
    if (g.width != geometry.width || g.height != geometry.height || g.mouse != geometry.mouse || g.border != geometry.border
        || g.hasWindow != geometry.hasWindow)
        changePending = true;
    geometry = g;
}

bool LoudnessRenderLoop::setHudRect (float x, float y, float width, float height) noexcept
{
    const float values[4] { x, y, width, height };
    // A NaN on either side never compares equal, so it counts as a change.
    if (std::equal (std::begin (values), std::end (values), hudArea.begin(),
                    [] (float v, const std::atomic<float>& stored) { return v == stored.load(); }))
        return false;

    // The four values are separate atomics, so a frame drawn meanwhile may mix old and new ones.
    // The flag is raised after the last store, so the frame it causes sees them all.
    for (size_t i = 0; i < 4; ++i)
        hudArea[i] = values[i];
    changePending = true;
    return true;
}

void LoudnessRenderLoop::setCenter (float x, float y) noexcept
{
    // Raises no change flag, unlike setHudRect: a new centre shows with the next frame that is
    // drawn for another reason.
    hudCentre[0] = x;
    hudCentre[1] = y;
}

void LoudnessRenderLoop::noteData (double intervalMs) noexcept
{
    // Must be the same clock that isFrameDue passes to the pacer, since the two times are set
    // against each other there.
    pacer.noteData (juce::Time::getMillisecondCounterHiRes(), intervalMs);
}

bool LoudnessRenderLoop::isFrameDue (bool hostOnScreen)
{
    // A capture run asks for every frame itself, so the pacer and the on-screen counters are left
    // out.
    if (captureMode.load())
        return true;

    // Kept for composeFrame and renderFrame, which draw nothing for a hidden host outside capture
    // mode.
    onScreen = hostOnScreen;
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    // Reading and clearing in one step loses no change: one that arrives just afterwards stays set
    // for the next call.
    if (changePending.exchange (false))
        pacer.noteChange (nowMs);
    const auto due = pacer.isFrameDue (hostOnScreen, nowMs);
    // Plain statistics that no other data depends on, hence the relaxed order.
    if (hostOnScreen)
        onScreenAsks.fetch_add (1, std::memory_order_relaxed);
    if (due && hostOnScreen)
        dueFrames.fetch_add (1, std::memory_order_relaxed);
    return due;
}

LoudnessRenderLoop::Geometry LoudnessRenderLoop::takeGeometry() const
{
    Geometry g;
    {
        const std::lock_guard<std::mutex> lock (geometryLock);
        g = geometry;
    }
    // The scale is the render thread's own: the framework sets it just before a frame.
    g.scale = juce::jmax (0.01, context.getRenderingScale());
    lastRenderScale = g.scale;
    return g;
}

double LoudnessRenderLoop::getDisplayTimeMs() const
{
    // One clock for hints, ranges and shader time: the engine's.
    if (auto* engine = currentEngine.load())
        return engine->getDisplayTimeMs();

    // Without an engine, time counts from the first call, so it starts near zero.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

//==============================================================================
bool LoudnessRenderLoop::checkVersion()
{
    // A forced version stands in for the driver's own text and goes through the same checks.
    const auto* version = forcedVersion.isNotEmpty() ? forcedVersion.toRawUTF8()
                                                     : reinterpret_cast<const char*> (glGetString (GL_VERSION));

    if (version == nullptr)
    {
        glVersionTimesTen = 0;
        return false;
    }

    // Reads the leading number only: "3.3.0" becomes 3.3 and then 33. Rounding matters because 3.3
    // has no exact float form and truncation could give 32.
    glVersionTimesTen = juce::roundToInt (juce::String (version).getFloatValue() * 10.0f);

    // Blits, vertex arrays and float targets need 3.0, buffer textures 3.1 and the programs GLSL 1.50.
    // Under GLX every entry point resolves to something, so the version is the only real test.
    if (glVersionTimesTen.load() < minimumGlVersionTimesTen)
        return false;

    GLint size = 0;
    glGetIntegerv (GL_MAX_TEXTURE_SIZE, &size);
    maxTextureSize = size;
    return size > 0;
}

void LoudnessRenderLoop::newOpenGLContextCreated()
{
    // Keeps any frame from running while the version check, shaders and targets are being set up.
    const std::lock_guard<std::mutex> lock (renderMutex);
    glUsable = checkVersion();
    contextChecked = true;

    // The loop stays usable without shaders or targets: drawFrame then only clears the screen.
    if (! glUsable)
        return;

    juce::var shaderTexts;

    if (auto* engine = currentEngine.load())
    {
        // The lock ends with this block, so the engine's stores are not held while the shaders are
        // compiled.
        const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
        shaderTexts = engine->getJsonSlotMember (LoudnessGlobals::shadersSlot);
    }

    shaders.load (context, shaderTexts, glVersionTimesTen);
    createRenderTargets (takeGeometry());
}

//==============================================================================
bool LoudnessRenderLoop::loadTextures (PluginLookAndFeelManager& manager, const LoudnessVisualSettings& settings)
{
    // Preparing textures makes GL calls, which need a context current on this thread.
    if (juce::OpenGLContext::getCurrentContext() == nullptr)
        return false;

    bool loaded = false;
    // The old result stands on the right of each "or", so every texture is prepared even after an
    // earlier one has loaded. The other way round, the first success would skip the rest. An empty
    // name is passed when no external file is chosen.
    loaded = manager.prepareTexture (PluginLookAndFeelManager::backgroundTexture,
                                     settings.backgroundExternal ? settings.backgroundFilename : juce::String(), 1024, 1024)
             || loaded;
    loaded = manager.prepareTexture (PluginLookAndFeelManager::panelTexture,
                                     settings.panelExternal ? settings.panelFilename : juce::String(), 1024, 576)
             || loaded;
    loaded = manager.prepareTexture (PluginLookAndFeelManager::meterTexture,
                                     settings.meterExternal ? settings.meterFilename : juce::String(), 1024, 1024)
             || loaded;
    loaded = manager.prepareTexture (PluginLookAndFeelManager::sliderTexture,
                                     settings.sliderExternal ? settings.sliderFilename : juce::String(), 1024, 1024)
             || loaded;
    return loaded;
}

void LoudnessRenderLoop::deleteTargets()
{
    // The remembered frame lives in the compose target, so renderFrame must not show it once the
    // targets are gone.
    composedFrame.reset();
    for (auto& target : targets)
    {
        if (target.texture != 0)
            glDeleteTextures (1, &target.texture);
        if (target.framebuffer != 0)
            glDeleteFramebuffers (1, &target.framebuffer);
        target = {};
    }
}

// Runs at the start of every drawn frame, but rebuilds only when something it was built from has
// changed. A rebuild replaces vertex objects, targets, raster buffer and label image together, so
// that their sizes always agree.
void LoudnessRenderLoop::createRenderTargets (const Geometry& g)
{
    PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
    auto* manager = getLookAndFeelManager();

    if (manager == nullptr)
        return;

    // The extra limit can only lower what the driver allows, never raise it.
    auto limit = maxTextureSize;
    if (const auto lowered = textureSizeLimit.load(); lowered > 0)
        limit = juce::jmin (limit, lowered);

    // The inner jmax keeps the range valid for a limit of 0, so a target is at least one texel
    // wide and high.
    const auto tw = juce::jlimit (1, juce::jmax (1, limit), g.screenWidth());
    const auto th = juce::jlimit (1, juce::jmax (1, limit), g.screenHeight());
    // Every depth other than 16 or 32 falls back to 8 bits.
    const auto bits = settings->renderBPP == 16 || settings->renderBPP == 32 ? static_cast<int> (settings->renderBPP) : 8;

    int channels = 1;
    if (auto* engine = currentEngine.load())
        channels = juce::jmax (engine->getNumInputs(), engine->getNumOutputs());

    GLint bufferTexels = 0;
    glGetIntegerv (GL_MAX_TEXTURE_BUFFER_SIZE, &bufferTexels);
    // The buffer texture must hold all rows end to end. With 65536 texels allowed and a width of
    // 1920, at most 34 rows fit, however many the channels ask for.
    const auto rows = juce::jlimit (1, juce::jmax (1, static_cast<int> (bufferTexels) / tw), rasterRowsFor (channels));

    // Everything sized from the host follows one snapshot: clamped targets may stay while the
    // label image, the capture images and the read-back buffer must follow the editor and window.
    const auto builtGeometryMatches = labelWidth == juce::jmax (1, g.width) && labelHeight == juce::jmax (1, g.height)
                                      && (! captureMode
                                          || (windowImage.getWidth() == g.windowWidth()
                                              && windowImage.getHeight() == g.windowHeight()
                                              && pixelBuffer.size()
                                                     == static_cast<size_t> (g.windowWidth()) * static_cast<size_t> (g.windowHeight()) * 4));

    // A texture set that is not ready also forces the rebuild, as does a missing first target
    // after a context was closed.
    if (! (manager->areTexturesReady() && tw == targetWidth && th == targetHeight && bits == targetBits
           && rows == rasterRowCapacity && builtGeometryMatches && targets[0].texture != 0))
    {
        // Vertex array and buffers.
        if (batch.vertexArray != 0)
            glDeleteVertexArrays (1, &batch.vertexArray);
        glGenVertexArrays (1, &batch.vertexArray);
        // The index buffer binding is part of the vertex array's state, so the array has to be
        // bound before the buffers below are.
        glBindVertexArray (batch.vertexArray);

        if (batch.vertexBuffer != 0)
            glDeleteBuffers (1, &batch.vertexBuffer);
        if (batch.indexBuffer != 0)
            glDeleteBuffers (1, &batch.indexBuffer);
        glGenBuffers (1, &batch.vertexBuffer);
        glGenBuffers (1, &batch.indexBuffer);

        batch.reset (false);
        glBindBuffer (GL_ARRAY_BUFFER, batch.vertexBuffer);
        glBufferData (GL_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, batch.indexBuffer);
        glBufferData (GL_ELEMENT_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
        // The storage allocated above is empty. A capacity left over from the old buffers would
        // claim room that the new ones do not have.
        batch.vertexCapacity = 0;
        batch.indexCapacity = 0;

        // Render targets, cleared to the background.
        const auto background = manager->getBackgroundColour();
        // Takes the old textures and framebuffers away before their names are overwritten, which
        // would leak them.
        deleteTargets();

        for (auto& target : targets)
        {
            glGenTextures (1, &target.texture);
            glBindTexture (GL_TEXTURE_2D, target.texture);

            // The float formats keep values outside 0 to 1 and finer steps from one feedback frame
            // to the next.
            if (bits == 16)
                glTexImage2D (GL_TEXTURE_2D, 0, GL_RGB16F, tw, th, 0, GL_RGB, GL_FLOAT, nullptr);
            else if (bits == 32)
                glTexImage2D (GL_TEXTURE_2D, 0, GL_RGB32F, tw, th, 0, GL_RGB, GL_FLOAT, nullptr);
            else
                glTexImage2D (GL_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);

            // Feedback may sample beyond the edge; clamping repeats the border texel there and
            // keeps the opposite side from wrapping in.
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // The default minifying filter expects mipmaps. There are none here, and without this
            // line the texture would be incomplete and could not be sampled.
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

            glGenFramebuffers (1, &target.framebuffer);
            glBindFramebuffer (GL_FRAMEBUFFER, target.framebuffer);
            glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
            glViewport (0, 0, tw, th);
            // New textures have undefined contents, and the first feedback pass reads one of them
            // before anything has been drawn into it.
            glClearColor (background.getFloatRed(), background.getFloatGreen(), background.getFloatBlue(), 1.0f);
            glClear (GL_COLOR_BUFFER_BIT);
            // The context's own framebuffer need not be number 0, so it is asked for each time.
            glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
        }

        glBindTexture (GL_TEXTURE_2D, 0);
        // These are the values that the next call compares against; they describe what was really
        // built, after clamping.
        targetBits = bits;
        targetWidth = tw;
        targetHeight = th;
        batch.setTargetSize (tw, th);

        // Raster buffer: one row of targetWidth texels per raster element.
        if (rasterTexture != 0)
            glDeleteTextures (1, &rasterTexture);
        if (rasterBuffer != 0)
            glDeleteBuffers (1, &rasterBuffer);
        glGenBuffers (1, &rasterBuffer);
        glBindBuffer (GL_TEXTURE_BUFFER, rasterBuffer);
        // Widening the first factor makes the whole product 64-bit on 64-bit platforms. For 1920
        // by 34 rows it is 65280 texels of 16 bytes, or 1044480 bytes.
        glBufferData (GL_TEXTURE_BUFFER, static_cast<GLsizeiptr> (tw) * rows * bytesPerTexel, nullptr, GL_DYNAMIC_DRAW);
        rasterRowCapacity = rows;
        // A quad drawn without new data relies on what its row already holds, and a new buffer
        // holds nothing. The changed number tells that every row has to be uploaded again.
        ++rasterGeneration;
        glGenTextures (1, &rasterTexture);
        glBindTexture (GL_TEXTURE_BUFFER, rasterTexture);
        glTexBuffer (GL_TEXTURE_BUFFER, GL_RGBA32F, rasterBuffer);
        glBindTexture (GL_TEXTURE_BUFFER, 0);
        glBindBuffer (GL_TEXTURE_BUFFER, 0);

        // The capture images follow the window's size, not the clamped size of the targets.
        if (captureMode)
            createCaptureImages (g);

        labelWidth = juce::jmax (1, g.width);
        labelHeight = juce::jmax (1, g.height);
        // Sized in component pixels and backed by an OpenGL frame buffer, so that the components'
        // drawing code can paint it and the overlay pass can use it as a texture.
        labelImage = juce::Image (juce::Image::ARGB, labelWidth, labelHeight, true, juce::OpenGLImageType());

        ++targetBuildCount;
        // Dropped here and prepared again by loadTextures below, in the same call.
        manager->releaseTextures();

        if (onRefreshRequest)
            onRefreshRequest (true);
    }

    // Runs on every call, not just after a rebuild, so a changed texture setting can take effect
    // without a resize. A refresh is asked for only when something was loaded.
    if (loadTextures (*manager, *settings) && onRefreshRequest)
        onRefreshRequest (true);
}

// An index out of range gives a pair of zeros, which name no GL object.
std::pair<GLuint, GLuint> LoudnessRenderLoop::getTargetNames (int index) const noexcept
{
    if (index < 0 || index >= numTargets)
        return { 0, 0 };
    const auto& t = targets[static_cast<size_t> (index)];
    return { t.framebuffer, t.texture };
}

//==============================================================================
void LoudnessRenderLoop::clearScreen (juce::Colour colour, const Geometry& g)
{
    glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
    glViewport (0, 0, g.screenWidth(), g.screenHeight());
    glClearColor (colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);
}

void LoudnessRenderLoop::bindTarget (int index)
{
    // Binds for drawing only and leaves the read binding alone, which the blits depend on. A
    // negative index stands for the context's own framebuffer.
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, index < 0 ? context.getFrameBufferID() : targets[static_cast<size_t> (index)].framebuffer);
}

void LoudnessRenderLoop::blitFramebuffer (int source, int width, int height, int destination)
{
    glBindFramebuffer (GL_READ_FRAMEBUFFER, targets[static_cast<size_t> (source)].framebuffer);

    // The screen has to be the draw framebuffer already, since this branch binds nothing; callers
    // use bindTarget (screen) first. The other branch binds its destination and returns to the
    // screen itself.
    if (destination == screen)
    {
        // Source and destination sizes may differ, when a target was clamped for instance; the
        // linear filter then smooths the scaling.
        glBlitFramebuffer (0, 0, targetWidth, targetHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    else
    {
        bindTarget (destination);
        glBlitFramebuffer (0, 0, targetWidth, targetHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        bindTarget (screen);
    }

    // Undoes the read binding, so later reads do not come from an internal target.
    glBindFramebuffer (GL_READ_FRAMEBUFFER, context.getFrameBufferID());
}

void LoudnessRenderLoop::markPass (Pass pass)
{
    if (! passTiming.load())
        return;

    // GL calls return before the work is done. Waiting for it puts the cost on the pass that
    // caused it, but also slows the frame, so it happens only while timing is on.
    glFinish();
    const auto now = std::chrono::steady_clock::now();

    // The time since the previous mark is charged to the given pass. Passing numPasses charges
    // nobody and only restarts the clock.
    if (pass < numPasses)
    {
        const std::lock_guard<std::mutex> lock (timingLock);
        passTimes[static_cast<size_t> (pass)] += std::chrono::duration<double, std::milli> (now - lastMark).count();
    }

    lastMark = now;
}

std::array<double, LoudnessRenderLoop::numPasses> LoudnessRenderLoop::getPassTimes() const
{
    const std::lock_guard<std::mutex> lock (timingLock);
    return passTimes;
}

int LoudnessRenderLoop::getTimedFrames() const
{
    const std::lock_guard<std::mutex> lock (timingLock);
    return timedFrames;
}

void LoudnessRenderLoop::resetPassTimes()
{
    const std::lock_guard<std::mutex> lock (timingLock);
    passTimes = {};
    timedFrames = 0;
}

void LoudnessRenderLoop::finishCaptureFrame()
{
    // Lowers the request whether or not one was raised, so every way out of a frame may call it.
    captureFramePending.exchange (false);
}

void LoudnessRenderLoop::triggerRepaint()
{
    // This framework version paints the components with every frame it is asked for, holding the
    // message thread's lock from the renderer's call to the end of that painting: a frame drawn in
    // the call would keep the user's input waiting for as long as it takes. Work handed to the
    // render thread runs before it takes that lock, so the frame is composed there and the call only
    // shows it. One composed frame at a time: handing work over breaks off the render thread's wait
    // for the lock, so ticks that come before the last one was shown only ask for a frame.
    int idle = composeIdle;
    if (captureMode.load() || ! context.isAttached() || ! composeState.compare_exchange_strong (idle, composeQueued))
    {
        context.triggerRepaint();
        return;
    }

    // The final argument means "do not wait", so the calling thread goes on while the frame is
    // composed.
    context.executeOnGLThread ([this] (juce::OpenGLContext&) { composeFrame(); }, false);
}

void LoudnessRenderLoop::composeFrame()
{
    const juce::ScopedNoDenormals noDenormals;
    const std::lock_guard<std::mutex> lock (renderMutex);
    // Set before the early return, so that renderFrame does not mistake work that ran without
    // drawing for work that was lost.
    composeState = composeDone;

    if (! onScreen.load() || captureMode.load())
        return;

    frameGeometry = takeGeometry();
    // The frame's size is kept with it: after a resize the sizes differ and renderFrame draws a
    // new frame. A failed draw leaves no frame to show.
    composedFrame = drawFrame ({}, true) ? std::optional<std::pair<int, int>> ({ frameGeometry.screenWidth(), frameGeometry.screenHeight() })
                                         : std::nullopt;
}

void LoudnessRenderLoop::renderFrame (const std::function<void()>& paintComponents)
{
    const juce::ScopedNoDenormals noDenormals;
    const std::lock_guard<std::mutex> lock (renderMutex);

    // A host the user cannot see (a hidden plug-in window) gets no frames, whoever asks.
    if (! onScreen.load() && ! captureMode.load())
        return;

    renderedFrames.fetch_add (1, std::memory_order_relaxed);

    frameGeometry = takeGeometry();
    const auto& g = frameGeometry;

    // The last composed frame, where one was made for this size; else the frame is drawn here. Work
    // still queued now was lost (the framework drops it while its list of contexts changes or
    // after a detach): drawn here too, and the next tick asks again.
    const auto requestLost = composeState.exchange (composeIdle) == composeQueued;
    // A composed frame contains no components painted by the callback and serves no capture
    // request, so either of them forces a full draw.
    if (! requestLost && ! paintComponents && ! captureMode.load() && composedFrame == std::make_pair (g.screenWidth(), g.screenHeight()))
    {
        // Required by blitFramebuffer, which does not bind the screen itself.
        bindTarget (screen);
        blitFramebuffer (composeTarget, g.screenWidth(), g.screenHeight(), screen);
        glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
        glViewport (0, 0, g.screenWidth(), g.screenHeight());
        return;
    }

    // The draw below may overwrite the compose target, so its old contents no longer count as a
    // finished frame.
    composedFrame.reset();
    drawFrame (paintComponents, false);
}

bool LoudnessRenderLoop::drawFrame (const std::function<void()>& paintComponents, bool composeOnly)
{
    // The caller holds renderMutex and has just refreshed frameGeometry; every pass reads that one
    // snapshot, so a resize midway cannot mix two sizes.
    const auto& g = frameGeometry;
    auto* manager = getLookAndFeelManager();
    auto* engine = currentEngine.load();

    // Every way out of a frame lowers the capture request, so a capture run never waits for nothing.
    if (! glUsable || manager == nullptr || engine == nullptr)
    {
        clearScreen (manager != nullptr ? manager->getBackgroundColour() : juce::Colours::black, g);
        finishCaptureFrame();
        return false;
    }

    // May replace every GL name, so it has to come before any texture or target name is read.
    createRenderTargets (g);
    const auto background = manager->getBackgroundColour();

    // The two images stay in scope until the frame ends, so the textures whose names are taken
    // below stay alive while they are bound.
    auto panelImage = manager->getTextureImage (PluginLookAndFeelManager::panelTexture, true);
    auto meterImage = manager->getTextureImage (PluginLookAndFeelManager::meterTexture, true);
    const auto panelTexture = textureOf (panelImage);
    const auto meterTexture = textureOf (meterImage);

    if (panelTexture == 0 || meterTexture == 0 || textureOf (labelImage) == 0 || targets[0].texture == 0)
    {
        // Lets go of a half-loaded set, so that a later frame can prepare it anew; this one shows
        // just the background.
        manager->releaseTextures();
        clearScreen (background, g);
        finishCaptureFrame();
        return false;
    }

    glBindVertexArray (batch.vertexArray);
    glDisable (GL_DEPTH_TEST);

    // Picks one of the shader slots 0 to 5, so a stray parameter value cannot index past them.
    const auto deltaType = juce::jlimit (0, 5, engine->getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE));
    const auto deltaOn = engine->getBool (PLUGIN_PARAM_BOOL_DELTA_FIELD) || engine->getBool (PLUGIN_PARAM_BOOL_VIBE_CHECK);
    const auto sw = g.screenWidth(), sh = g.screenHeight();
    // A composing run must not touch the screen; only renderFrame shows its result.
    if (! composeOnly)
        clearScreen (background, g);

    const bool capture = captureMode.load();
    const auto capturePending = capture && captureFramePending.load();

    // Captured frames show the field at full strength from the first one, with no fade-in.
    if (capture)
        deltaFade = 1.0f;

    if (capture && ! capturePending)
    {
        // The display asked for a frame between capture frames: show the last composed one again.
        bindTarget (screen);
        blitFramebuffer (composeTarget, sw, sh, screen);
    }
    else
    {
        const auto milk = engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE);
        // Starts the clock, so that work done before the passes is charged to none of them.
        markPass (numPasses);

        // Raster effects render to the back buffer, so they enter the feedback image.
        if (milk)
        {
            // This target still holds the previous frame and is the source of the feedback pass
            // below, so the bars run through its program within the same frame.
            renderRasterPass (1 - pingIndex, meterTexture, panelTexture);
            markPass (rasterPass);
        }

        // Feedback pass: the previous frame through the delta field, or the plain panel.
        bindTarget (pingIndex);
        // The units match the numbers given to setShaderUniforms: 0 source, 1 panel, 2 meter. They
        // are filled downwards so that unit 0 is left active.
        glActiveTexture (GL_TEXTURE2);
        glBindTexture (GL_TEXTURE_2D, meterTexture);
        glActiveTexture (GL_TEXTURE1);
        glBindTexture (GL_TEXTURE_2D, panelTexture);
        glActiveTexture (GL_TEXTURE0);
        // A texture cannot be read while it is being drawn into, hence the two targets: this one
        // holds the last frame, and pingIndex receives the new one.
        glBindTexture (GL_TEXTURE_2D, targets[static_cast<size_t> (1 - pingIndex)].texture);
        // The feedback pass replaces the old contents of the target and must not mix with them.
        glDisable (GL_BLEND);
        glViewport (0, 0, targetWidth, targetHeight);

        const auto& feedback = shaders.slots[static_cast<size_t> (deltaOn ? deltaType : LoudnessShaderSet::noDeltaProgram)];

        if (! feedback.isEmpty())
        {
            feedback.program->use();
            setShaderUniforms (feedback, 0, 1, 2, targetWidth, targetHeight, 0.0f, 0.0f, 1.0f, false);
            batch.reset (true);
            batch.draw (batch.vertexBuffer, batch.indexBuffer, batch.vertexCapacity, batch.indexCapacity, feedback.attributes);
        }

        glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
        markPass (feedbackPass);

        // Drawn after the feedback pass, the bars appear unprocessed in this frame. They enter the
        // feedback through the next one, which reads this target as its source.
        if (! milk)
        {
            renderRasterPass (pingIndex, meterTexture, panelTexture);
            markPass (rasterPass);
        }

        const auto panelOn = engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1) > 0.0f;
        // The direct path draws the layers straight onto the screen. Composing, capturing, float
        // targets and a screen smaller than the target all need an image that exists apart from
        // it.
        const auto offscreen = sw < targetWidth || sh < targetHeight || targetBits > 8 || capturePending || composeOnly;

        if (offscreen)
        {
            // Comes before the overlay pass, which draws the component texture only when its
            // picture is ready.
            if (capturePending)
                uploadComponentPicture();

            // Works on a copy, because anything drawn into the ping target itself would come back
            // through the feedback on the next frame.
            blitFramebuffer (pingIndex, targetWidth, targetHeight, composeTarget);
            markPass (blitPass);

            if (panelOn)
                renderPanelPass (targetWidth, targetHeight, composeTarget);

            markPass (panelPass);
            renderThresholdPass (targetWidth, targetHeight, composeTarget, meterTexture, panelTexture);
            markPass (thresholdPass);
            renderLabelLayers();
            markPass (labelPass);
            renderOverlayPass (targetWidth, targetHeight, composeTarget, paintComponents);
            markPass (overlayPass);
            bindTarget (screen);
            if (! composeOnly)
                blitFramebuffer (composeTarget, sw, sh, screen);

            if (capturePending)
                composeCaptureFrame (g);

            markPass (blitPass);
        }
        else
        {
            bindTarget (screen);
            // Scales the feedback image to the screen first; the layers after it are then drawn at
            // the screen's full size, not scaled up.
            blitFramebuffer (pingIndex, sw, sh, screen);
            markPass (blitPass);

            if (panelOn)
                renderPanelPass (sw, sh, screen);

            markPass (panelPass);
            renderThresholdPass (sw, sh, screen, meterTexture, panelTexture);
            markPass (thresholdPass);
            renderLabelLayers();
            markPass (labelPass);
            renderOverlayPass (sw, sh, screen, paintComponents);
            markPass (overlayPass);
        }

        // Swaps the roles only after a frame that was really drawn. A repeated capture frame skips
        // this, so it leaves the feedback sequence as it was.
        pingIndex = 1 - pingIndex;

        if (passTiming.load())
        {
            const std::lock_guard<std::mutex> timing (timingLock);
            ++timedFrames;
        }
    }

    // A weight of 0 needs about 20 frames to reach full strength.
    deltaFade = juce::jmin (deltaFade + 0.05f, 1.0f);

    // The framework paints after this with its own GL code, so bindings, program and blending are
    // put back to neutral values.
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindVertexArray (0);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, 0);
    glUseProgram (0);
    glDisable (GL_BLEND);
    glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
    glViewport (0, 0, sw, sh);

    finishCaptureFrame();
    return true;
}

//==============================================================================
void LoudnessRenderLoop::renderRasterPass (int target, GLuint meterTexture, GLuint panelTexture)
{
    bindTarget (target);
    glViewport (0, 0, targetWidth, targetHeight);
    glActiveTexture (GL_TEXTURE2);
    glBindTexture (GL_TEXTURE_2D, meterTexture);
    glActiveTexture (GL_TEXTURE1);
    glBindTexture (GL_TEXTURE_2D, panelTexture);
    glActiveTexture (GL_TEXTURE0);
    // The buffer target and the 2D target are separate binding points of one unit, so this leaves
    // the 2D texture on unit 0 in place.
    glBindTexture (GL_TEXTURE_BUFFER, rasterTexture);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Rows are handed out in call order, starting from 0 in every pass. A quad without new data
    // finds its old row only if the renderers draw the same elements in the same order as before.
    rasterRowCount = 0;
    // Opens drawRasterQuad for the renderers; outside this span it returns at once.
    rasterPassActive = true;

    {
        const std::lock_guard<std::mutex> lock (rendererMutex);

        for (auto* renderer : renderers)
            renderer->drawRasterFX (static_cast<int> (meterTexture), static_cast<int> (rasterTexture));
    }

    rasterPassActive = false;
    glBindTexture (GL_TEXTURE_BUFFER, 0);
    glDisable (GL_BLEND);
    glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
}

void LoudnessRenderLoop::setRasterDrawPauseForTesting (void (*pause)()) noexcept
{
    rasterDrawPause.store (pause);
}

void LoudnessRenderLoop::drawRasterQuad (const LoudnessRasterDrawSpec& spec)
{
    // Outside a raster pass nothing is bound to draw into.
    if (! rasterPassActive)
        return;

    if (spec.hasData && spec.bucketData == nullptr)
        return;

    // A row holds targetWidth texels: more buckets would spill into the next row or past the buffer.
    if (! (spec.bucketCount >= 0.0f) || spec.bucketCount > static_cast<float> (targetWidth))
        return;

    // Counted before the capacity test, so rasterRowCount tells how many rows were asked for, even
    // when some did not fit.
    const auto row = rasterRowCount++;

    if (row >= rasterRowCapacity)
        return;

    if (auto* pause = rasterDrawPause.load())
        pause();

    if (spec.hasData)
    {
        glBindBuffer (GL_TEXTURE_BUFFER, rasterBuffer);
        // Row 3 at a width of 1920 starts at 3 * 1920 * 16 = 92160 bytes. Only the buckets in use
        // are sent; the rest of the row keeps its old texels.
        glBufferSubData (GL_TEXTURE_BUFFER, static_cast<GLintptr> (row) * targetWidth * bytesPerTexel,
                         static_cast<GLsizeiptr> (static_cast<int> (spec.bucketCount)) * bytesPerTexel, spec.bucketData);
        glBindBuffer (GL_TEXTURE_BUFFER, 0);
    }

    // Four neighbouring slots hold the variants: rotation adds 1 and a quad that is not upright
    // adds 2, so a rotated one that is not upright uses rasterProgram + 3.
    const auto index = LoudnessShaderSet::rasterProgram + (spec.rotate ? 1 : 0) + 2 * (spec.upright ? 0 : 1);
    const auto& slot = shaders.slots[static_cast<size_t> (index)];

    if (slot.isEmpty())
        return;

    auto* engine = currentEngine.load();
    const auto barMode = engine != nullptr && engine->getBool (PLUGIN_PARAM_BOOL_BAR_MODE);

    // Comes before the uniforms, since GL sets them on the program in use.
    slot.program->use();
    setShaderUniforms (slot, 0, 1, 2, targetWidth, targetHeight, barMode ? 1.0f : 0.0f, spec.dotted ? 1.0f : 0.0f,
                       spec.shaderZScale, spec.noFill);

    const auto& u = slot.uniforms;
    setRectUniform (u.rectOverscan, spec.rectOverscan);
    setRectUniform (u.rectInner, spec.rectInner);
    // An outer rectangle without area means "none given", so the inner one takes its place.
    setRectUniform (u.rectOuter, spec.rectOuter.getWidth() <= 0.0f || spec.rectOuter.getHeight() <= 0.0f ? spec.rectInner
                                                                                                           : spec.rectOuter);

    if (u.bandBounds >= 0)
        glUniform4f (u.bandBounds, spec.bandLow, spec.bandHigh, spec.bandOn ? 1.0f : 0.0f, 0.0f);

    if (u.bandColor >= 0)
    {
        const auto c = spec.bandOn ? juce::Colour (spec.bandColour) : juce::Colours::transparentBlack;
        glUniform4f (u.bandColor, c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha());
    }

    if (u.traceParam >= 0)
        glUniform4f (u.traceParam, spec.traceDot ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);

    // Each quad gets its own draw call, because rectangles, band and trace are uniforms and differ
    // between quads.
    batch.reset (false);
    // The row number travels with the vertices, so the shader can find this quad's data in the
    // shared buffer.
    batch.addQuad (spec.rectOverscan.getX(), spec.rectOverscan.getY(), spec.rectOverscan.getWidth(),
                   spec.rectOverscan.getHeight(), spec.colour, row, spec.bucketCount, spec.bucketOffset);
    batch.draw (batch.vertexBuffer, batch.indexBuffer, batch.vertexCapacity, batch.indexCapacity, slot.attributes);
}

void LoudnessRenderLoop::setShaderUniforms (const LoudnessShaderProgramSlot& slot, int sourceUnit, int panelUnit,
                                            int meterUnit, int width, int height, float themeZ, float themeW,
                                            float shaderZScale, bool dropShaderParam2)
{
    auto* engine = currentEngine.load();
    auto* manager = getLookAndFeelManager();

    // With nothing to read from, the program keeps the uniforms of its last use.
    if (engine == nullptr || manager == nullptr)
        return;

    const auto& u = slot.uniforms;
    const auto t = getDisplayTimeMs() / 1000.0;
    // Sizes are raised to at least 1, since they serve as divisors or scale factors below.
    const auto w = static_cast<float> (juce::jmax (1, width));
    const auto h = static_cast<float> (juce::jmax (1, height));
    const auto tw = static_cast<float> (juce::jmax (1, targetWidth));
    const auto th = static_cast<float> (juce::jmax (1, targetHeight));
    const auto dark = engine->getBool (PLUGIN_PARAM_BOOL_PREFER_DARK);
    const auto milk = engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE);
    const auto vibe = engine->getBool (PLUGIN_PARAM_BOOL_VIBE_CHECK);
    const auto deltaOn = engine->getBool (PLUGIN_PARAM_BOOL_DELTA_FIELD) || vibe;
    const auto panel1 = engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1);
    const auto panel2 = engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_2);
    const auto panel3 = engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_3);
    // Inverts the parameter for the light theme: 0.2 gives 0.2 in the dark and 0.8 in the light.
    const auto panelMix = dark ? panel3 : 1.0f - panel3;

    // The sine is taken in double and only its result becomes a float, so the motion stays smooth
    // however large the time grows.
    if (u.resolution >= 0)
        glUniform4f (u.resolution, w, h, static_cast<float> (std::sin (t / 3.0)), 0.0f);

    // The HUD arrives in component pixels: scaled to the pass, y and height counted from the top.
    const auto ew = static_cast<float> (juce::jmax (1, frameGeometry.width));
    const auto eh = static_cast<float> (juce::jmax (1, frameGeometry.height));

    // In a pass 1600 wide over an 800 wide host, a HUD at x = 100 lands at 200.
    if (u.hud >= 0)
        glUniform4f (u.hud, hudArea[0] * w / ew, hudArea[1] * h / eh, hudArea[2] * w / ew, hudArea[3] * h / eh);

    // Scaled to the target, not to the pass, and counted from the bottom as GL does: y = 100 of
    // 600 in a target 1200 high becomes 1200 - 200 = 1000.
    if (u.center >= 0)
        glUniform2f (u.center, hudCentre[0] * tw / ew, th - hudCentre[1] * th / eh);

    if (u.themeParam >= 0)
        glUniform4f (u.themeParam, 1024.0f, 576.0f, themeZ, themeW);

    setColourUniform (u.background, manager->getBackgroundColour(), 1.0f);

    if (u.foreground >= 0)
    {
        // Quarters of the parameter select colour 1, 0, 2 or 3. In the last quarter colour 3 mixes
        // with itself, so panelMix has no effect on it.
        const auto second = panel2 < 0.25f ? 1 : panel2 < 0.5f ? 0 : panel2 < 0.75f ? 2 : 3;
        setColourUniform (u.foreground, manager->getColour (3).interpolatedWith (manager->getColour (second), panelMix), 1.0f);
    }

    if (u.sourceTexture >= 0)
        glUniform1i (u.sourceTexture, sourceUnit);
    if (u.panelTexture >= 0)
        glUniform1i (u.panelTexture, panelUnit);
    if (u.meterTexture >= 0)
        glUniform1i (u.meterTexture, meterUnit);

    // With the field off the weight is 0, whatever the fade has reached.
    if (u.deltaFieldWeight >= 0)
        glUniform1f (u.deltaFieldWeight, deltaOn ? deltaFade : 0.0f);

    if (u.deltaFieldParam >= 0)
    {
        const auto s = static_cast<float> (std::sin (t)), c = static_cast<float> (std::cos (t));
        auto breath = 1.0f;

        // Only the gain reduction is published by the engine; "breath" alone keeps the field's own size.
        if (vibe)
            breath = 0.25f * engine->getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION);

        // Each amount swings by a quarter around its setting, x and t with the sine and y with the
        // cosine, so that they do not peak together. The factor tw / w adapts the last one when
        // the pass is not as wide as the target.
        glUniform4f (u.deltaFieldParam, engine->getFloat (PLUGIN_PARAM_FLOAT_DELTA_X) * (1.0f + 0.25f * s),
                     engine->getFloat (PLUGIN_PARAM_FLOAT_DELTA_Y) * (1.0f + 0.25f * c),
                     engine->getFloat (PLUGIN_PARAM_FLOAT_DELTA_T) * (1.0f + 0.25f * s) * tw / w, breath);
    }

    // The first parameter grows with the fade, so the effect sets in gradually; the second can be
    // switched off for a single quad through noFill.
    if (u.shaderParam >= 0)
        glUniform4f (u.shaderParam, engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM_1) * deltaFade,
                     dropShaderParam2 ? 0.0f : engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM_2),
                     engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM_3) * shaderZScale, milk ? 1.0f : 0.0f);

    if (u.panelParam >= 0)
        glUniform4f (u.panelParam, panel1, panel2, panelMix, milk ? 1.0f : 0.0f);

    if (u.mousePos >= 0)
    {
        const auto& g = frameGeometry;
        // A position that is not finite is sent as 0, 0, because NaN in a uniform would spread
        // through the shader's arithmetic.
        const auto finite = std::isfinite (g.mouse.x) && std::isfinite (g.mouse.y);
        glUniform4f (u.mousePos, finite ? g.mouse.x * tw / ew : 0.0f, finite ? th - g.mouse.y * th / eh : 0.0f, 0.0f, 0.0f);
    }
}

//==============================================================================
void LoudnessRenderLoop::renderPanelPass (int width, int height, int target)
{
    // Binds no textures: it relies on units 0 to 2 as the feedback and raster passes left them.
    const auto& slot = shaders.slots[LoudnessShaderSet::panelProgram];

    if (slot.isEmpty())
        return;

    bindTarget (target);
    glViewport (0, 0, width, height);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    slot.program->use();
    setShaderUniforms (slot, 0, 1, 2, width, height, 0.0f, 0.0f, 1.0f, false);
    batch.reset (true);
    batch.draw (batch.vertexBuffer, batch.indexBuffer, batch.vertexCapacity, batch.indexCapacity, slot.attributes);
    glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
}

void LoudnessRenderLoop::renderThresholdPass (int width, int height, int target, GLuint meterTexture, GLuint panelTexture)
{
    const auto& slot = shaders.slots[LoudnessShaderSet::thresholdProgram];

    bindTarget (target);
    glActiveTexture (GL_TEXTURE2);
    glBindTexture (GL_TEXTURE_2D, meterTexture);
    glActiveTexture (GL_TEXTURE1);
    glBindTexture (GL_TEXTURE_2D, panelTexture);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, meterTexture);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport (0, 0, width, height);
    // Emptied before the renderers run, since whatever the batch holds after them is drawn in one
    // call below.
    batch.reset (false);

    // The renderers publish their texts here too, so they run even without the program.
    {
        const std::lock_guard<std::mutex> lock (rendererMutex);

        for (auto* renderer : renderers)
            renderer->drawThresholds();
    }

    if (! slot.isEmpty())
    {
        slot.program->use();
        setShaderUniforms (slot, 0, 1, 2, width, height, 0.0f, 0.0f, 1.0f, false);
        batch.draw (batch.vertexBuffer, batch.indexBuffer, batch.vertexCapacity, batch.indexCapacity, slot.attributes);
    }

    glDisable (GL_BLEND);
    glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
}

void LoudnessRenderLoop::renderLabelLayers()
{
    auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (labelImage);

    // Without a frame buffer there is nothing to paint on, and the renderers' label layers are
    // skipped.
    if (frameBuffer == nullptr)
        return;

    // Cleared to full transparency, since the image is kept between frames and old labels would
    // show through the new ones.
    glBindFramebuffer (GL_FRAMEBUFFER, frameBuffer->getFrameBufferID());
    glViewport (0, 0, labelImage.getWidth(), labelImage.getHeight());
    glClearColor (0.0f, 0.0f, 0.0f, 0.0f);
    glClear (GL_COLOR_BUFFER_BIT);
    glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());

    {
        // The graphics object ends with this block, which finishes its drawing before the program
        // and vertex array are reset below.
        juce::Graphics g (labelImage);
        const std::lock_guard<std::mutex> lock (rendererMutex);

        for (auto* renderer : renderers)
            renderer->paintLabelLayer (g);
    }

    // The framework's painting leaves its own program and arrays behind.
    glUseProgram (0);
    glBindVertexArray (batch.vertexArray);
}

void LoudnessRenderLoop::drawTextureQuad (GLuint texture, int width, int height, int target)
{
    const auto& slot = shaders.slots[LoudnessShaderSet::overlayProgram];

    if (slot.isEmpty() || texture == 0)
        return;

    bindTarget (target);
    // The same texture goes on all three units, so the program gets it whichever sampler it reads.
    for (auto unit : { GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0 })
    {
        glActiveTexture (static_cast<GLenum> (unit));
        glBindTexture (GL_TEXTURE_2D, texture);
    }

    glEnable (GL_BLEND);
    // The framework's images hold colours already multiplied by alpha. The usual source-alpha
    // factor would apply it twice and darken soft edges.
    glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glViewport (0, 0, width, height);
    slot.program->use();
    setShaderUniforms (slot, 0, 1, 2, width, height, 0.0f, 0.0f, 1.0f, false);
    batch.reset (true);
    batch.draw (batch.vertexBuffer, batch.indexBuffer, batch.vertexCapacity, batch.indexCapacity, slot.attributes);
}

void LoudnessRenderLoop::renderOverlayPass (int width, int height, int target, const std::function<void()>& paintComponents)
{
    // The label image covers the whole pass; its component pixels are stretched to the pass's size
    // here.
    drawTextureQuad (textureOf (labelImage), width, height, target);

    // This framework version paints the components after the frame, outside the compose target:
    // capture frames get the message thread's picture of them instead.
    if (captureMode && componentPictureReady)
        drawTextureQuad (componentTexture, width, height, target);

    // A picture serves one frame only; the next capture frame has to bring its own.
    componentPictureReady = false;

    if (paintComponents)
        paintComponents();

    glDisable (GL_BLEND);
    glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
}

//==============================================================================
void LoudnessRenderLoop::openGLContextClosing()
{
    // Waits for a running frame to end. This mutex is taken before rendererMutex, in the same
    // order as while drawing; the reverse order could deadlock.
    const std::lock_guard<std::mutex> frame (renderMutex);

    // Everything backed by GL has to be let go here, while the context that owns it can still
    // delete it.
    if (auto* manager = getLookAndFeelManager())
        manager->releaseTextures();

    const std::lock_guard<std::mutex> lock (rendererMutex);

    for (auto* renderer : renderers)
        renderer->releaseLabelImage();

    canvas = {};
    for (auto& image : streamBackgrounds)
        image = {};
    labelImage = {};
    labelWidth = labelHeight = 0;

    // Names are reset, so a later context never deletes objects it did not create.
    deleteTargets();

    if (rasterBuffer != 0)
        glDeleteBuffers (1, &rasterBuffer);
    if (rasterTexture != 0)
        glDeleteTextures (1, &rasterTexture);
    rasterBuffer = rasterTexture = 0;

    if (batch.vertexArray != 0)
        glDeleteVertexArrays (1, &batch.vertexArray);
    if (batch.vertexBuffer != 0)
        glDeleteBuffers (1, &batch.vertexBuffer);
    if (batch.indexBuffer != 0)
        glDeleteBuffers (1, &batch.indexBuffer);
    batch.vertexArray = batch.vertexBuffer = batch.indexBuffer = 0;
    batch.vertexCapacity = batch.indexCapacity = 0;

    if (componentTexture != 0)
        glDeleteTextures (1, &componentTexture);
    componentTexture = 0;

    windowImage = {};
    pixelBuffer.clear();
    pixelBuffer.shrink_to_fit();

    shaders.release();
    // Zero sizes never match a real target, so the first frame in a new context builds everything
    // again.
    targetWidth = targetHeight = targetBits = 0;
    rasterRowCapacity = rasterRowCount = 0;
    glUsable = false;
    contextChecked = false;
    // No more frames will come from this context, so a capture run must not go on waiting for one.
    finishCaptureFrame();
}

//==============================================================================
float LoudnessRenderLoop::computeCaptureFade (std::uint32_t i, std::uint32_t total, std::uint32_t backgroundFrames) noexcept
{
    // Without background frames there is nothing to fade from, so the picture is fully visible
    // throughout.
    if (backgroundFrames == 0)
        return 1.0f;

    const auto fi = static_cast<float> (i), ft = static_cast<float> (total);

    // For 1000 frames: nothing before 180, rising until 240, full until 880, falling until 940,
    // then nothing. Frame 210 gives 0.5, and frame 900 gives 1 - smoothStep (1/3), about 0.74.
    if (fi < 180.0f)
        return 0.0f;
    if (fi < 240.0f)
        return smoothStep ((fi - 180.0f) / 60.0f);
    if (fi < ft - 120.0f)
        return 1.0f;
    if (fi >= ft - 60.0f)
        return 0.0f;
    return 1.0f - smoothStep ((fi - (ft - 120.0f)) / 60.0f);
}

juce::Point<int> LoudnessRenderLoop::getCaptureStreamSize (int stream) noexcept
{
    // An unknown stream gives an empty size, which a caller can tell from the four real ones.
    if (stream < 1 || stream > 4)
        return {};
    return { streamFormats[stream].width, streamFormats[stream].height };
}

float LoudnessRenderLoop::getCaptureStreamAnchor (int stream) noexcept
{
    // Falls back to the middle for an unknown stream.
    return stream >= 1 && stream <= 4 ? streamFormats[stream].anchor : 0.5f;
}
