// Frames per second of the visualiser's render loop at the default editor size of
// 1024 x 576 with the default settings, while a stereo programme plays through the
// engine, and the time each pass takes ("passTiming": every pass is finished before
// the next starts, so those frames are slower than the free-running ones). Needs a
// display; under Xvfb this is Mesa's software rasteriser.
#include "../tests/visualiser/RenderLoopTestHost.h"

#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double rate = 48000.0;

/** Three panels of two channels with a level band and a trace each: the raster load of a stereo view. */
void paintStereoPanels (LoudnessRenderLoop& loop, const std::vector<float>& buckets)
{
    const auto w = static_cast<float> (loop.getTargetWidth()), h = static_cast<float> (loop.getTargetHeight());
    const auto panelWidth = w / 3.0f;

    for (int panel = 0; panel < 3; ++panel)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            LoudnessRasterDrawSpec spec;
            spec.rectOverscan = spec.rectInner = { panel * panelWidth + 8.0f, 20.0f + channel * (h - 40.0f) * 0.5f,
                                                   panelWidth - 16.0f, (h - 40.0f) * 0.5f };
            spec.bucketCount = std::floor (spec.rectInner.getWidth());
            spec.bucketData = buckets.data();
            spec.hasData = true;
            spec.colour = panel == 0 ? 0xff3070c0 : panel == 1 ? 0xff40a040 : 0xffe0e0e0;
            spec.traceDot = true;
            loop.drawRasterQuad (spec);

            spec.upright = false;
            spec.noFill = true;
            spec.bandOn = true;
            spec.bandLow = spec.rectInner.getY() + 10.0f;
            spec.bandHigh = spec.rectInner.getY() + 40.0f;
            spec.bandColour = 0x40ffffff;
            loop.drawRasterQuad (spec);
        }
    }
}

struct Scene
{
    Scene() : host (engine), registry (&engine, nullptr, nullptr, nullptr)
    {
        visualiser_test::loadThemeColours (engine);
        engine.prepare (512, 2, 2, rate);

        // A programme's history: slow swings with a little short-term movement.
        std::mt19937 bucketRng (1);
        std::normal_distribution<float> jitter (0.0f, 0.01f);
        buckets.resize (1024 * 4);
        for (size_t i = 0; i < 1024; ++i)
        {
            const auto v = 0.5f + 0.15f * std::sin (static_cast<float> (i) / 40.0f) + jitter (bucketRng);
            buckets[i * 4 + 1] = v;
            buckets[i * 4 + 2] = v - 0.1f;
            buckets[i * 4 + 3] = 1.0f;
        }

        visualiser = std::make_unique<LoudnessVisualizationComponent> (host.loop, &registry);
        visualiser->rasterPainter = [this] (LoudnessVisualizationComponent& v, LoudnessRenderLoop& loop)
        {
            paintStereoPanels (loop, buckets);
            v.addOverlayText (2, "Playing");
        };
        host.addAndMakeVisible (*visualiser);
        window = std::make_unique<visualiser_test::Window> (host, 1024, 576);
        visualiser->setBounds (host.getLocalBounds());
        host.attach();

        programme.setSize (2, 800);
    }

    ~Scene()
    {
        host.detach();
        visualiser.reset();
        window.reset();
    }

    /** One display frame's worth of audio (48000 / 60 samples) through the engine, then a frame. */
    bool frame()
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < programme.getNumSamples(); ++i)
                programme.setSample (c, i, 0.1f * noise (rng));

        engine.processInPlace (2, 2, programme, -1, false);
        return host.renderFrames (1);
    }

    Loudness engine;
    visualiser_test::Host host;
    LoudnessInterfaceManager registry;
    std::unique_ptr<LoudnessVisualizationComponent> visualiser;
    std::unique_ptr<visualiser_test::Window> window;
    std::vector<float> buckets;
    juce::AudioBuffer<float> programme;
    std::mt19937 rng { 2 };
    std::normal_distribution<float> noise { 0.0f, 1.0f };
};

void visualiserFrames (benchmark::State& state)
{
    if (! visualiser_test::hasDisplay())
    {
        state.SkipWithError ("needs a display");
        return;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    Scene scene;
    const bool timing = state.range (0) != 0;

    if (! scene.frame() || ! scene.frame())
    {
        state.SkipWithError ("no frames");
        return;
    }

    scene.host.loop.setPassTiming (timing);
    scene.host.loop.resetPassTimes();

    for (auto _ : state)
        if (! scene.frame())
            state.SkipWithError ("frame timed out");

    state.counters["fps"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);

    if (timing)
    {
        const auto times = scene.host.loop.getPassTimes();
        const auto frames = static_cast<double> (juce::jmax (1, scene.host.loop.getTimedFrames()));
        const char* names[] { "feedbackMs", "rasterMs", "panelMs", "thresholdMs", "labelMs", "overlayMs", "blitMs" };
        for (size_t i = 0; i < times.size(); ++i)
            state.counters[names[i]] = times[i] / frames;
    }
}
} // namespace

/**
    The views themselves: a 7.1 programme through the engine, per-channel momentary
    loudness, "Combined: loudness" (histograms and histories) in three panels, each
    over another signal. A steady frame folds in only the values that arrived.
*/
void visualiserViews71 (benchmark::State& state)
{
    if (! visualiser_test::hasDisplay())
    {
        state.SkipWithError ("needs a display");
        return;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    Loudness engine;
    visualiser_test::Host host (engine);
    LoudnessInterfaceManager registry (&engine, nullptr, nullptr, nullptr);
    visualiser_test::loadThemeColours (engine);
    engine.prepare (512, 8, 8, rate);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 5, false);
    engine.setInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, 3, false);
    engine.setInt (PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE, 3, false);
    engine.setInt (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE, 3, false);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true, false);

    auto visualiser = std::make_unique<LoudnessVisualizationComponent> (host.loop, &registry);
    host.addAndMakeVisible (*visualiser);
    auto window = std::make_unique<visualiser_test::Window> (host, 1024, 576);
    visualiser->setBounds (host.getLocalBounds());
    host.attach();

    juce::AudioBuffer<float> programme (8, 800);
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    const auto frame = [&]
    {
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < programme.getNumSamples(); ++i)
                programme.setSample (c, i, noise (rng));
        engine.processInPlace (8, 8, programme, -1, false);
        return host.renderFrames (1);
    };

    // Fill the history first so that the frames draw full curves and histograms.
    for (int i = 0; i < 120; ++i)
        frame();

    const bool timing = state.range (0) != 0;
    host.loop.setPassTiming (timing);
    host.loop.resetPassTimes();

    for (auto _ : state)
        if (! frame())
            state.SkipWithError ("frame timed out");

    state.counters["fps"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);

    if (timing)
    {
        const auto frames = static_cast<double> (juce::jmax (1, host.loop.getTimedFrames()));
        state.counters["rasterMs"] = host.loop.getPassTimes()[LoudnessRenderLoop::rasterPass] / frames;
        state.counters["labelMs"] = host.loop.getPassTimes()[LoudnessRenderLoop::labelPass] / frames;
    }

    host.detach();
    visualiser.reset();
    window.reset();
}

BENCHMARK (visualiserViews71)->ArgNames ({ "passTiming" })->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0);
BENCHMARK (visualiserFrames)->ArgNames ({ "passTiming" })->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0);
