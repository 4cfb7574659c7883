/*
 * Tests the calculations behind the loudness visualiser's drawing, with plain numbers and no
 * window. Quads go into a batch and come back as clip-space vertices and indices, and label steps,
 * capture fades and stream sizes are compared with worked values. The display range tests pass the
 * same shown and target ranges through successive updateDisplayRange calls, so each result depends
 * on the call before it unless the test sets the pair again. The last test reads the embedded
 * shader JSON and checks each text's words.
 */
#include "zyv_common/gui/PluginGLQuadBatch.h"
#include "zyv_loudness/resources/EmbeddedResources.h"
#include "zyv_loudness/visualiser/LoudnessDisplayRange.h"
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
}

TEST (QuadBatch, FullFrameQuadAndTwoQuadsGiveTheDocumentedIndices)
{
    PluginGLQuadBatch batch;
    // The pixel coordinates given to addQuad are scaled by this size: x = 10 of 200 becomes 10 /
    // 200 * 2 - 1 = -0.9.
    batch.setTargetSize (200, 100);
    batch.reset (true);
    ASSERT_EQ (batch.getVertices().size(), 4u);
    EXPECT_EQ (batch.getIndices(), (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3 }));
    // Clockwise from the top left; the indices 0, 1, 2 and 0, 2, 3 split the quad along the
    // diagonal from there.
    const float corners[4][2] { { -1, 1 }, { 1, 1 }, { 1, -1 }, { -1, -1 } };
    for (int i = 0; i < 4; ++i)
    {
        const auto& v = batch.getVertices()[static_cast<size_t> (i)];
        EXPECT_EQ (v.position[0], corners[i][0]);
        EXPECT_EQ (v.position[1], corners[i][1]);
        EXPECT_EQ (v.colour[3], 1.0f);
        EXPECT_EQ (v.rect[0], 0.0f);
    }

    batch.reset (false);
    EXPECT_TRUE (batch.getVertices().empty());
    // The colour is ARGB: alpha 0x80 gives 128 / 255 and red 0xff gives 1. The last three
    // arguments come back as textureRow, bucketCount and bucketOffset.
    batch.addQuad (10, 20, 30, 40, 0x80ff0000, 3, 64, 0.25f);
    batch.addQuad (0, 0, 200, 100, 0xff00ff00, 4, 8, 0);
    // The second quad repeats the first one's pattern moved up by four, the number of vertices
    // already in the batch.
    EXPECT_EQ (batch.getIndices(), (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }));

    const auto& first = batch.getVertices()[0];
    EXPECT_FLOAT_EQ (first.position[0], 10.0f / 200 * 2 - 1);
    EXPECT_FLOAT_EQ (first.position[1], 60.0f / 100 * 2 - 1); // (x, y + h)
    EXPECT_EQ (first.texcoord[0], 1.0f);
    EXPECT_EQ (first.texcoord[1], 1.0f);
    EXPECT_FLOAT_EQ (first.colour[0], 1.0f);
    EXPECT_NEAR (first.colour[3], 128.0f / 255.0f, 1e-6);
    // The rect's last two values are the far edges, not the size: 10 + 30 = 40 and 20 + 40 = 60.
    EXPECT_EQ (first.rect[2], 40.0f);
    EXPECT_EQ (first.rect[3], 60.0f);
    EXPECT_EQ (first.textureRow, 3.0f);
    EXPECT_EQ (first.bucketCount, 64.0f);
    EXPECT_EQ (first.bucketOffset, 0.25f);
    EXPECT_EQ (batch.getVertices()[1].texcoord[0], 0.0f); // u runs from 1 at left to 0 at right

    // Pixel 0 maps to clip -1 and the full size to clip 1.
    const auto& full = batch.getVertices();
    // Vertices 4 to 7 belong to the second quad, which covers the whole 200 by 100 target.
    EXPECT_EQ (full[4].position[0], -1.0f);
    EXPECT_EQ (full[5].position[0], 1.0f);
    EXPECT_EQ (full[6].position[1], -1.0f);
    EXPECT_EQ (full[5].position[1], 1.0f);

    // Without a rect the vertex carries 1 in rect[0], where the full-frame quad has 0.
    batch.addVertex (0xffffffff, std::nullopt, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ (batch.getVertices().back().rect[0], 1.0f);
}

TEST (AxisLabelStep, PicksTheFirstStepThatFits)
{
    struct Case
    {
        LoudnessValueRange range;
        int capacity;
        float step;
    };

    // Four of the cases fit exactly, such as 4 / 0.5 = 8 and 60 / 6 = 10. 70 / 36 is just under 2,
    // while 70 / 60 is slightly over 1 and still expected for a capacity of one.
    const Case cases[] { { { -4, 0 }, 8, 0.5f },  { { -4, 0 }, 40, 0.1f }, { { -70, 0 }, 1, 60.0f },
                         { { -70, 0 }, 2, 36.0f }, { { -12, 0 }, 4, 3.0f }, { { -60, 0 }, 10, 6.0f } };

    for (const auto& c : cases)
        EXPECT_EQ (computeAxisLabelStepForCapacity (c.range, c.capacity), c.step) << c.range.low << " " << c.capacity;

    EXPECT_EQ (computeAxisLabelStepForCapacity ({ -4, 0 }, 0), -inf); // no visible axis
    EXPECT_EQ (getAxisLabelCapacity (5.0f, 100.0f), 1);             // room for none counts as one
    EXPECT_EQ (getAxisLabelCapacity (400.0f, 50.0f), 8);
    // A label size of zero must give one as well, not the result of a division by zero.
    EXPECT_EQ (getAxisLabelCapacity (400.0f, 0.0f), 1);
}

TEST (DisplayRange, WithoutAutoTheDataRangeIsClampedPerPanelKind)
{
    LoudnessValueRange shown, target;
    LoudnessDisplayRangeInput in;
    in.dataMin = -80;
    in.dataMax = 5;
    updateDisplayRange (shown, target, in);
    EXPECT_EQ (shown.low, -70.0f);
    EXPECT_EQ (shown.high, 0.0f);

    // In delta mode the upper end of 5 is let through; the lower end is still held at -70.
    in.delta = true;
    updateDisplayRange (shown, target, in);
    EXPECT_EQ (shown.low, -70.0f);
    EXPECT_EQ (shown.high, 5.0f);
}

TEST (DisplayRange, AutoWidensWithThirtyAndNarrowsWithThreeHundredMilliseconds)
{
    LoudnessDisplayRangeInput in;
    in.autoRange = true;
    in.labelStep = [] (LoudnessValueRange) { return 1.0f; };

    // Widening: the shown low end moves toward the new data minimum.
    LoudnessValueRange shown { -30, -10 }, target { -30, -10 };
    in.dataMin = -50;
    in.dataMax = -10;
    in.previousMs = 1000;
    // 30 ms is one time constant, so exp(-1) of the 20 to go remains: the low end stands near
    // -42.6.
    in.nowMs = 1030;
    updateDisplayRange (shown, target, in);
    EXPECT_EQ (target.low, -50.0f);
    EXPECT_NEAR (shown.low, -50.0f + 20.0f * std::exp (-1.0f), 1e-3);

    // Narrowing: the low end comes back up with the slower constant.
    shown = { -50, -10 };
    target = { -50, -10 };
    in.dataMin = -30;
    // One slower time constant: the low end has risen from -50 to about -37.4.
    in.nowMs = in.previousMs + 300;
    updateDisplayRange (shown, target, in);
    EXPECT_EQ (target.low, -30.0f);
    EXPECT_NEAR (shown.low, -30.0f - 20.0f * std::exp (-1.0f), 1e-3);

    // Held while a threshold is dragged; the first step jumps.
    shown = { -50, -10 };
    in.hold = true;
    updateDisplayRange (shown, target, in);
    EXPECT_EQ (shown.low, -50.0f);
    in.hold = false;
    // An infinite elapsed time leaves nothing of the old distance, so the shown range lands on its
    // target.
    in.previousMs = -std::numeric_limits<double>::infinity();
    updateDisplayRange (shown, target, in);
    EXPECT_EQ (shown.low, target.low);
}

TEST (DisplayRange, SilenceKeepsAMinimumSpan)
{
    for (const bool autoRange : { true, false })
    {
        LoudnessValueRange shown, target;
        LoudnessDisplayRangeInput in;
        in.autoRange = autoRange;
        // Both ends are minus infinity, and subtracting them would give NaN instead of a span.
        in.dataMin = in.dataMax = -inf;
        updateDisplayRange (shown, target, in);
        EXPECT_EQ (shown.low, -70.0f) << autoRange;
        EXPECT_GE (shown.high - shown.low, minimumDisplaySpan) << autoRange;

        in.previousMs = 0;
        in.nowMs = 16;
        updateDisplayRange (shown, target, in);
        EXPECT_TRUE (std::isfinite (shown.low) && std::isfinite (shown.high));
        EXPECT_GE (shown.high - shown.low, minimumDisplaySpan) << autoRange;

        in.dataMin = in.dataMax = std::nanf ("");
        updateDisplayRange (shown, target, in);
        // A comparison with NaN is false, so this also fails if NaN reaches either shown end.
        EXPECT_GE (shown.high - shown.low, minimumDisplaySpan) << autoRange;
    }
}

TEST (CaptureComposition, FadeAndStreamSizes)
{
    EXPECT_EQ (LoudnessRenderLoop::computeCaptureFade (0, 1000, 0), 1.0f);
    // With 1000 and 10 the fade rises from 180 to 240 and falls from 880 to 940, so 210 and 910
    // lie halfway.
    EXPECT_EQ (LoudnessRenderLoop::computeCaptureFade (179, 1000, 10), 0.0f);
    EXPECT_FLOAT_EQ (LoudnessRenderLoop::computeCaptureFade (210, 1000, 10), 0.5f);
    EXPECT_EQ (LoudnessRenderLoop::computeCaptureFade (240, 1000, 10), 1.0f);
    EXPECT_EQ (LoudnessRenderLoop::computeCaptureFade (879, 1000, 10), 1.0f);
    EXPECT_FLOAT_EQ (LoudnessRenderLoop::computeCaptureFade (910, 1000, 10), 0.5f);
    EXPECT_EQ (LoudnessRenderLoop::computeCaptureFade (940, 1000, 10), 0.0f);
    // With a length of 300 the closing ramp covers 180 to 240 too, so 250 is already past it.
    EXPECT_EQ (LoudnessRenderLoop::computeCaptureFade (250, 300, 10), 0.0f); // fade-in band wins, then out

    const int sizes[5][2] { { 0, 0 }, { 1280, 720 }, { 1920, 1080 }, { 1080, 1080 }, { 1080, 1920 } };
    for (int v = 0; v < 5; ++v)
    {
        EXPECT_EQ (LoudnessRenderLoop::getCaptureStreamSize (v).x, sizes[v][0]);
        EXPECT_EQ (LoudnessRenderLoop::getCaptureStreamSize (v).y, sizes[v][1]);
    }
    EXPECT_EQ (LoudnessRenderLoop::getCaptureStreamAnchor (4), 0.40f);
    // An index beyond the five sizes gives zero, as index 0 does.
    EXPECT_EQ (LoudnessRenderLoop::getCaptureStreamSize (7).x, 0);

    // Per-channel surround needs more than 64 raster rows.
    EXPECT_EQ (LoudnessRenderLoop::rasterRowsFor (2), 64);
    // 12 * 3 * 4 is 144, well above the 64 rows that two channels get.
    EXPECT_GE (LoudnessRenderLoop::rasterRowsFor (12), 12 * 3 * 4);
}

TEST (ShaderTexts, TheEmbeddedSetHasEveryTextAndNoIdentifierTheTranslationRewrites)
{
    const auto shaders = juce::JSON::parse (juce::String::fromUTF8 (EmbeddedResources::shaders_json))["shaders"];
    ASSERT_TRUE (shaders.isObject());
    // These size checks also protect the getArray() dereferences below: a value that is no array
    // has size 0 and ends the test here.
    ASSERT_EQ (shaders["deltaShaders"].size(), 6);
    ASSERT_EQ (shaders["rasterShaders"].size(), 4);

    juce::StringArray texts;
    // A missing key yields an empty text, which then fails the check for main below.
    for (const auto* key : { "nodeltaShader", "nullShader", "thresholdShader", "overlayShader", "panelShader", "vertexShader" })
        texts.add (shaders[key].toString());
    for (const auto& text : *shaders["deltaShaders"].getArray())
        texts.add (text.toString());
    for (const auto& text : *shaders["rasterShaders"].getArray())
        texts.add (text.toString());

    for (const auto& text : texts)
    {
        ASSERT_TRUE (text.contains ("void main()"));
        juce::StringArray words;
        words.addTokens (text, " \t\n;,.()[]{}+-*/=<>!&|?:#", "");
        for (const auto& word : words)
        {
            // The exact words are allowed and must be passed over first, since the contains checks
            // below would match them too.
            if (word == "attribute" || word == "varying" || word == "texture2D" || word == "gl_FragColor")
                continue;
            // Longer names that merely contain a keyword are refused, while fragColor is refused
            // only as a whole word.
            EXPECT_FALSE (word.contains ("attribute") || word.contains ("varying") || word.contains ("texture2D") || word == "fragColor")
                << word;
        }
    }
}
