// A window that hosts a render loop with its own OpenGL context, the way the
// editor does, and reads every finished frame back on the render thread.
#pragma once

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"
#include "../support/TestEnvironment.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace visualiser_test
{
using testsupport::hasDisplay;

/** The frame as read back: RGBA rows from the bottom. */
struct Frame
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    /** The pixel at x, y with y counted from the bottom (target pixels); transparent outside the
        frame, so a frame that never rendered fails its checks instead of reading past its pixels. */
    juce::Colour at (int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height
            || pixels.size() < static_cast<size_t> (width) * static_cast<size_t> (height) * 4)
            return {};

        const auto* p = pixels.data() + (static_cast<size_t> (y) * static_cast<size_t> (width) + static_cast<size_t> (x)) * 4;
        return juce::Colour (p[0], p[1], p[2], p[3]);
    }
};

/** The engine's theme colours, as a prepared engine has them. */
inline void loadThemeColours (Loudness& engine)
{
    auto* manager = engine.getLookAndFeelManager();
    manager->loadColoursFromParameters (engine);
    manager->applyPendingColours();
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

class Host : public juce::Component, public juce::OpenGLRenderer
{
public:
    explicit Host (Loudness& engineToUse, const juce::String& forcedVersion = {}) : engine (engineToUse)
    {
        setOpaque (true);
        loop.setEngine (&engine);
        if (forcedVersion.isNotEmpty())
            loop.forceVersionString (forcedVersion);
        context.setRenderer (this);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        context.setComponentPaintingEnabled (true);
        context.setContinuousRepainting (false);
    }

    ~Host() override { detach(); }

    void attach() { context.attachTo (*this); }

    void detach()
    {
        context.detach();
        context.setRenderer (nullptr);
    }

    void newOpenGLContextCreated() override { loop.newOpenGLContextCreated(); }

    void renderOpenGL() override
    {
        loop.renderFrame();
        if (onRenderThread)
            onRenderThread();
        using namespace juce::gl;
        // The frame's own size: the loop leaves the viewport on the whole screen.
        GLint viewport[4] {};
        glGetIntegerv (GL_VIEWPORT, viewport);
        Frame f;
        f.width = viewport[2];
        f.height = viewport[3];
        f.pixels.resize (static_cast<size_t> (f.width) * static_cast<size_t> (f.height) * 4);
        glBindFramebuffer (GL_READ_FRAMEBUFFER, context.getFrameBufferID());
        glPixelStorei (GL_PACK_ALIGNMENT, 1);
        glReadPixels (0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels.data());
        {
            const std::lock_guard<std::mutex> lock (frameLock);
            lastFrame = std::move (f);
        }
        ++frames;
    }

    void openGLContextClosing() override { loop.openGLContextClosing(); }

    void paint (juce::Graphics&) override {}

    /** Asks for frames until n more were drawn; false on a time-out. */
    bool renderFrames (int n)
    {
        // The bound only ends a run whose frames never come: instrumented builds, and llvmpipe on a
        // machine busy with other work, take seconds a frame.
        const auto wait = std::chrono::seconds (120);

        for (int i = 0; i < n; ++i)
        {
            const auto target = frames.load() + 1;
            const auto deadline = std::chrono::steady_clock::now() + wait;

            while (frames.load() < target)
            {
                loop.updateGeometry();
                loop.triggerRepaint();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
            }
        }
        return true;
    }

    Frame frame() const
    {
        const std::lock_guard<std::mutex> lock (frameLock);
        return lastFrame;
    }

    Loudness& engine;
    juce::OpenGLContext context;
    LoudnessRenderLoop loop { *this, context };
    /** Runs on the render thread after each frame, before the read-back; set while no frame is drawn. */
    std::function<void()> onRenderThread;
    std::atomic<int> frames { 0 };

private:
    mutable std::mutex frameLock;
    Frame lastFrame;
};

/** A titled window around a host, shown on the desktop. */
class Window : public juce::DocumentWindow
{
public:
    explicit Window (juce::Component& content, int width, int height)
        : juce::DocumentWindow ("ZYV Kavrel", juce::Colours::darkgrey, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&content, false);
        content.setSize (width, height);
        setResizable (false, false);
        setContentComponentSize (width, height);
        setTopLeftPosition (20, 20);
        setVisible (true);
    }

    ~Window() override { clearContentComponent(); }
};
} // namespace visualiser_test
