#pragma once

#include "zyv_common/gui/PluginCaptureView.h"
#include "zyv_common/gui/PluginGLQuadBatch.h"
#include "zyv_loudness/visualiser/LoudnessFramePacer.h"
#include "zyv_loudness/visualiser/LoudnessRenderer.h"
#include "zyv_loudness/visualiser/LoudnessShaderSet.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class Loudness;
class PluginCaptureOutput;
class PluginLookAndFeelManager;
struct LoudnessVisualSettings;

/** What a painter hands to LoudnessRenderLoop::drawRasterQuad: one raster element. */
struct LoudnessRasterDrawSpec
{
    juce::Rectangle<float> rectOverscan; ///< the data rectangle (target pixels, bottom-left origin)
    juce::Rectangle<float> rectInner;    ///< the visible rectangle
    juce::Rectangle<float> rectOuter;    ///< a channel-split group's rectangle; empty means rectInner
    std::uint32_t colour = 0xffffffff;
    float bucketCount = 0.0f;
    float bucketOffset = 0.0f;
    const float* bucketData = nullptr;   ///< bucketCount RGBA texels
    bool rotate = false;
    bool upright = true;
    bool noFill = false;
    bool hasData = false;
    bool dotted = false;
    bool traceDot = false;
    float shaderZScale = 1.0f;
    float bandLow = 0.0f, bandHigh = 0.0f;
    std::uint32_t bandColour = 0;
    bool bandOn = false;
};

/**
    The editor's OpenGL render state and frame: three render targets (a ping-pong
    pair for the feedback image and a compose target), the fifteen programs, the
    raster buffer, the one quad batch and the label image, with the passes that
    draw every registered renderer per frame. The editor forwards its
    juce::OpenGLRenderer callbacks here.

    The host component's geometry, the mouse and the capture window are read on the
    message thread (updateGeometry) and used by the render thread as one snapshot
    per frame, so sizes never change halfway through a frame. In capture runs the
    message thread also paints the window frame and the components into images per
    requested frame (renderCaptureFrame), which the render thread composes; the
    render thread never waits for the message thread.
*/
class LoudnessRenderLoop : private juce::ComponentListener
{
public:
    static constexpr int numTargets = 3;
    static constexpr int composeTarget = 2;
    static constexpr int screen = -1;
    static constexpr int minimumGlVersionTimesTen = 32;

    /** Hosts a loop for a component and the context attached to it; neither is owned. */
    LoudnessRenderLoop (juce::Component& host, juce::OpenGLContext& context);
    ~LoudnessRenderLoop() override;

    /** The component the frames cover (the editor). */
    juce::Component& getHost() const noexcept { return host; }
    /** The engine whose parameters, look-and-feel manager and shaders the frames use (message thread, before attaching). */
    void setEngine (Loudness* engine) noexcept { currentEngine = engine; }
    Loudness* getEngine() const noexcept { return currentEngine; }
    /** The capture run's output record; only read in capture runs. */
    void setCaptureOutput (PluginCaptureOutput* output) noexcept { captureOutput = output; }
    /** Called with true when the targets were rebuilt or textures reloaded: the editor refreshes. */
    std::function<void (bool)> onRefreshRequest;

    //==============================================================================
    // Renderer callbacks (render thread).
    /** Checks the version, then builds the programs and the targets. */
    void newOpenGLContextCreated();
    /** One frame; the callback (may be empty) paints components into the compose target in the overlay pass.
        Without a callback, a frame composed for this size since is shown instead of drawing one. */
    void renderFrame (const std::function<void()>& paintComponents = {});
    /** Releases every OpenGL object and image and resets their names to 0. */
    void openGLContextClosing();

    //==============================================================================
    // Renderers (message thread).
    void addRenderer (LoudnessRenderer* renderer);
    void removeRenderer (LoudnessRenderer* renderer);
    int getNumRenderers() const;

    //==============================================================================
    // Geometry and state shared with the message thread.
    /** Message thread: takes the host's size, scale, mouse position and window border for the next frames. */
    void updateGeometry();
    /** Message thread: the uncovered part of the visualisation in component pixels (y from the top); false
        when all four values were already stored. */
    bool setHudRect (float x, float y, float width, float height) noexcept;
    /** Message thread: the centre of the uncovered part in component pixels (y from the top). */
    void setCenter (float x, float y) noexcept;
    /** Asks the context for a frame: composed on the render thread before the framework takes the
        message thread's lock, and shown in its renderer call. */
    void triggerRepaint();
    /** Something the next frames must show changed (parameters, layout, data); any thread. */
    void noteChange() noexcept { changePending = true; }
    /** Message thread: new measurements changed a plot; frames follow at most every intervalMs. */
    void noteData (double intervalMs) noexcept;
    /** Message thread, once per display tick: whether a frame is due. With the host off screen none
        is, and frames the framework asks for draw nothing. Capture runs draw every tick. */
    bool isFrameDue (bool hostOnScreen);
    /** Whether the host was on screen at the last tick. */
    bool isHostOnScreen() const noexcept { return onScreen.load(); }

    /** Whether the context passed the version check; false before one was created. */
    bool isGlUsable() const noexcept { return glUsable.load(); }
    /** True once a context was created and checked. */
    bool wasContextChecked() const noexcept { return contextChecked.load(); }
    int getGlVersionTimesTen() const noexcept { return glVersionTimesTen.load(); }

    /** Test and diagnosis hooks: a version string used instead of GL_VERSION, and a lower texture limit. */
    void forceVersionString (const juce::String& version) { forcedVersion = version; }
    void limitTextureSize (int limit) noexcept { textureSizeLimit = limit; }
    /** Whether frames are composed for a capture run. */
    bool isCaptureRun() const noexcept { return captureMode.load(); }
    /** Test hook: capture composition on or off instead of the process's run mode. */
    void setCaptureModeForTesting (bool on) noexcept { captureMode = on; }

    //==============================================================================
    // Render-thread services for the renderers (render thread, inside a pass).
    /** Copies target source (its whole size) onto width x height of target destination, or of the bound draw
        framebuffer for screen, which stays bound; afterwards the screen is the read framebuffer and, after a
        copy between targets, the draw framebuffer too. */
    void blitFramebuffer (int source, int width, int height, int destination);
    /** Draws one raster element into the current raster pass's target. */
    void drawRasterQuad (const LoudnessRasterDrawSpec& spec);
    /** For tests: called where drawRasterQuad starts its GL work, on the render thread. */
    static void setRasterDrawPauseForTesting (void (*pause)()) noexcept;
    /** Sets every uniform that a slot's program uses for a pass of width x height. */
    void setShaderUniforms (const LoudnessShaderProgramSlot& slot, int sourceUnit, int panelUnit, int meterUnit, int width,
                            int height, float themeZ, float themeW, float shaderZScale, bool dropShaderParam2);
    /** The batch renderers append threshold geometry to in the threshold pass. */
    PluginGLQuadBatch& getBatch() noexcept { return batch; }
    /** The label image the label layer paints into (component pixels). */
    juce::Image& getLabelImage() noexcept { return labelImage; }

    int getTargetWidth() const noexcept { return targetWidth; }
    int getTargetHeight() const noexcept { return targetHeight; }
    int getTargetBits() const noexcept { return targetBits; }
    int getRasterRowCapacity() const noexcept { return rasterRowCapacity; }
    int getRasterRowCount() const noexcept { return rasterRowCount; }
    const LoudnessShaderSet& getShaders() const noexcept { return shaders; }
    /** Frames drawn since construction (every call of renderFrame). */
    std::uint64_t getRenderedFrameCount() const noexcept { return renderedFrames.load(); }
    /** Frames the pacer asked for on screen since construction, drawn or not (a busy renderer skips some). */
    std::uint64_t getDueFrameCount() const noexcept { return dueFrames.load(); }
    /** How often the pacer was asked on screen since construction, due or not. */
    std::uint64_t getOnScreenAskCount() const noexcept { return onScreenAsks.load(); }
    /** How often the targets were built since construction. */
    int getTargetBuildCount() const noexcept { return targetBuildCount.load(); }
    /** The GL names of a target (framebuffer, texture), for read-back in tests. */
    std::pair<GLuint, GLuint> getTargetNames (int index) const noexcept;
    std::uint64_t getRasterBufferGeneration() const noexcept { return rasterGeneration; }
    float getDeltaFade() const noexcept { return deltaFade; }

    /** The passes of a frame, for timing. */
    enum Pass : int { feedbackPass = 0, rasterPass, panelPass, thresholdPass, labelPass, overlayPass, blitPass, numPasses };
    /** Diagnosis: with timing on, each pass is finished and its time added up (slows the frame down). */
    void setPassTiming (bool on) noexcept { passTiming = on; }
    /** Milliseconds spent per pass since the last reset, and the frames they cover. */
    std::array<double, numPasses> getPassTimes() const;
    int getTimedFrames() const;
    void resetPassTimes();

    /** Rows per raster pass: room for every channel of the widest layout in each panel and raster kind. */
    static constexpr int rasterRowsFor (int channels) noexcept { return juce::jmax (64, 16 * juce::jmax (1, channels)); }

    //==============================================================================
    // Capture runs.
    /**
        Message thread: paints the window picture and the components for the next
        frame, advances the capture views, raises captureFramePending and waits
        (running the message loop) until the render thread lowered it, the context
        went away or the loop refused to draw.
    */
    void renderCaptureFrame();
    /** The last composed image of a stream; invalid when there is none. */
    juce::Image getCaptureImage (int stream) const;
    /** Whether a capture frame is waiting to be drawn. */
    bool isCaptureFramePending() const noexcept { return captureFramePending.load(); }
    /** The capture views, one per format (message thread: marked and advanced there). */
    PluginCaptureView::Views& getCaptureViews() noexcept { return captureViews; }
    /** The formats whose views follow marks: the run's enabled formats in capture runs, none otherwise. */
    PluginCaptureView::Formats getCaptureFormats() const noexcept;

    /** Fade of the window picture at frame i of T with N background frames. */
    static float computeCaptureFade (std::uint32_t frame, std::uint32_t totalFrames, std::uint32_t backgroundFrames) noexcept;
    /** The size of capture stream 1-4; stream 0 is the window picture. */
    static juce::Point<int> getCaptureStreamSize (int stream) noexcept;
    /** The vertical anchor of capture stream 1-4. */
    static float getCaptureStreamAnchor (int stream) noexcept;

    /** The display clock in ms: processed audio in capture runs, else the steady clock since first use. */
    double getDisplayTimeMs() const;

private:
    struct Geometry
    {
        int width = 0, height = 0;          ///< host size in component pixels
        double scale = 1.0;                 ///< the context's rendering scale
        juce::Point<float> mouse { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
        juce::BorderSize<int> border;       ///< the capture window's content border
        bool hasWindow = false;

        int screenWidth() const noexcept { return static_cast<int> (width * scale); }
        int screenHeight() const noexcept { return static_cast<int> (height * scale); }
        int windowWidth() const noexcept { return static_cast<int> ((border.getLeft() + border.getRight()) * scale) + screenWidth(); }
        int windowHeight() const noexcept { return static_cast<int> ((border.getTop() + border.getBottom()) * scale) + screenHeight(); }
    };

    struct Target
    {
        GLuint framebuffer = 0, texture = 0;
    };

    /** What the message thread hands over for one capture frame. */
    struct CaptureHandOver
    {
        juce::Image windowPicture;   ///< W x H: the window's own painting
        juce::Image components;      ///< screen size: the editor's components, transparent elsewhere
        std::array<juce::Rectangle<float>, 5> views;
        Geometry geometry;
        std::uint32_t frame = 0, totalFrames = 0, backgroundFrames = 0;
        std::array<bool, 5> streams {};
        juce::String backgroundFolder;
    };

    void componentMovedOrResized (juce::Component&, bool, bool) override { updateGeometry(); }

    /** The pointer over the host as its events told it: asking the display from a timer would read the
        user's pending input out of the framework's reach. */
    struct Pointer : juce::MouseListener
    {
        void mouseEnter (const juce::MouseEvent& e) override { take (e); }
        void mouseMove (const juce::MouseEvent& e) override { take (e); }
        void mouseDrag (const juce::MouseEvent& e) override { take (e); }
        void mouseUp (const juce::MouseEvent& e) override { take (e); }
        void mouseExit (const juce::MouseEvent&) override;
        void take (const juce::MouseEvent& e);

        juce::Component* host = nullptr;
        std::optional<juce::Point<float>> position; ///< in the host's space, while over it
    };
    Pointer pointer;

    Geometry takeGeometry() const;
    PluginLookAndFeelManager* getLookAndFeelManager() const noexcept;
    bool checkVersion();
    void createRenderTargets (const Geometry& geometry);
    bool loadTextures (PluginLookAndFeelManager& manager, const LoudnessVisualSettings& settings);
    void deleteTargets();
    void clearScreen (juce::Colour colour, const Geometry& geometry);
    void bindTarget (int index);
    void renderRasterPass (int target, GLuint meterTexture, GLuint panelTexture);
    void renderPanelPass (int width, int height, int target);
    void renderThresholdPass (int width, int height, int target, GLuint meterTexture, GLuint panelTexture);
    void renderLabelLayers();
    void renderOverlayPass (int width, int height, int target, const std::function<void()>& paintComponents);
    void drawTextureQuad (GLuint texture, int width, int height, int target);
    void finishCaptureFrame();
    void markPass (Pass pass);
    /** Render thread, outside the renderer call: draws a frame into the compose target. */
    void composeFrame();
    /** The frame of frameGeometry, onto the screen or (composeOnly) into the compose target only;
        false where nothing could be drawn. */
    bool drawFrame (const std::function<void()>& paintComponents, bool composeOnly);

    void createCaptureImages (const Geometry& geometry);
    void composeCaptureFrame (const Geometry& geometry);
    bool prepareCaptureHandOver();
    void uploadComponentPicture();

    juce::Component& host;
    juce::OpenGLContext& context;
    std::atomic<Loudness*> currentEngine { nullptr };
    std::atomic<PluginCaptureOutput*> captureOutput { nullptr };
    std::atomic<bool> captureMode;

    // Render state (render thread).
    std::atomic<bool> glUsable { false }, contextChecked { false };
    std::atomic<int> glVersionTimesTen { 0 };
    int maxTextureSize = 0;
    std::atomic<int> textureSizeLimit { 0 };
    juce::String forcedVersion;
    LoudnessShaderSet shaders;
    std::array<Target, numTargets> targets;
    int targetWidth = 0, targetHeight = 0, targetBits = 0;
    int labelWidth = 0, labelHeight = 0;
    GLuint rasterBuffer = 0, rasterTexture = 0;
    int rasterRowCapacity = 0, rasterRowCount = 0;
    std::uint64_t rasterGeneration = 0;
    PluginGLQuadBatch batch;
    juce::Image labelImage;
    int pingIndex = 0;
    float deltaFade = 0.0f;
    std::atomic<int> targetBuildCount { 0 };
    std::atomic<std::uint64_t> renderedFrames { 0 };
    std::atomic<std::uint64_t> dueFrames { 0 };
    std::atomic<std::uint64_t> onScreenAsks { 0 };
    std::atomic<bool> onScreen { true };
    std::atomic<bool> changePending { true };
    enum ComposeState { composeIdle, composeQueued, composeDone };
    std::atomic<int> composeState { composeIdle }; ///< a frame handed to the render thread: queued, composed, then shown
    std::optional<std::pair<int, int>> composedFrame; ///< render thread: the screen size the compose target holds a frame for
    LoudnessFramePacer pacer; ///< message thread
    Geometry frameGeometry; ///< the snapshot of the frame being drawn
    bool rasterPassActive = false;

    // Capture images (render thread), the hand-over from the message thread and the composed streams.
    juce::Image windowImage, canvas;
    std::array<juce::Image, 5> streamBackgrounds;
    std::vector<std::uint8_t> pixelBuffer;
    GLuint componentTexture = 0;
    bool componentPictureReady = false;
    mutable std::atomic<double> lastRenderScale { 1.0 };
    mutable std::mutex captureLock;
    CaptureHandOver handOver;
    bool handOverReady = false;
    std::array<juce::Image, 5> streamImages;
    PluginCaptureView::Views captureViews;
    std::atomic<bool> captureFramePending { false };

    // Shared with the message thread.
    mutable std::mutex geometryLock;
    Geometry geometry;
    std::array<std::atomic<float>, 4> hudArea {}; ///< component pixels, y down
    std::array<std::atomic<float>, 2> hudCentre {}; ///< component pixels, y down

    std::atomic<bool> passTiming { false };
    mutable std::mutex timingLock;
    std::array<double, numPasses> passTimes {};
    int timedFrames = 0;
    std::chrono::steady_clock::time_point lastMark;

    std::mutex renderMutex;
    mutable std::mutex rendererMutex;
    std::vector<LoudnessRenderer*> renderers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessRenderLoop)
};
