// The capture view: marked regions, their union fitted to a format, the spring that follows it.
#include "zyv_common/gui/PluginCaptureView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Rect = juce::Rectangle<float>;

void expectNear (Rect actual, Rect expected, float tolerance = 1.0e-3f)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance) << actual.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance) << actual.toString();
}

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
} // namespace

TEST (CaptureView, CoverWithAspectRatioWidensAroundTheCentre)
{
    const struct
    {
        Rect area;
        float aspect;
        Rect expected;
    } cases[] = {
        { { 0, 0, 200, 100 }, 1.0f, { 0, -50, 200, 200 } },
        { { 0, 0, 100, 200 }, 1.0f, { -50, 0, 200, 200 } },
        { { 10, 20, 160, 90 }, 16.0f / 9.0f, { 10, 20, 160, 90 } },   // already fits
        { { 0, 0, 500, 250 }, 2.0f, { 0, 0, 500, 250 } },
        { { 0, 0, 100, 100 }, 0.5f, { 0, -50, 100, 200 } },
        { { 5, 5, 0, 100 }, 1.0f, { 5, 5, 0, 100 } },                  // empty sizes and aspects: unchanged
        { { 5, 5, 100, -1 }, 1.0f, { 5, 5, 100, -1 } },
        { { 5, 5, 100, 50 }, 0.0f, { 5, 5, 100, 50 } },
        { { 5, 5, 100, 50 }, -2.0f, { 5, 5, 100, 50 } },
        { { 5, 5, 100, 50 }, notANumber, { 5, 5, 100, 50 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString() + " @ " + juce::String (c.aspect));
        expectNear (coverWithAspectRatio (c.area, c.aspect), c.expected);
    }
}

TEST (CaptureView, MarkingNeedsAutoPanZoomAndRefreshesKnownNames)
{
    PluginCaptureView view;
    view.markRegion ("attack", { 10, 10, 50, 20 });
    EXPECT_TRUE (view.regions.empty()); // auto pan-zoom starts off

    view.enabled = true;
    // Off screen or empty areas are not regions.
    for (const Rect bad : { Rect (-1, 10, 50, 20), Rect (10, -0.5f, 50, 20), Rect (10, 10, 0, 20), Rect (10, 10, 50, -3),
                            Rect (10, 10, notANumber, 20) })
        view.markRegion ("bad", bad);
    EXPECT_TRUE (view.regions.empty());

    view.markRegion ("attack", { 10, 10, 50, 20 });
    view.markRegion ("release", { 0, 0, 5, 5 });
    view.ageRegions (1.5);
    view.markRegion ("attack", { 30, 40, 60, 25 });

    ASSERT_EQ (view.regions.size(), 2u);
    EXPECT_EQ (view.regions[0].name, "attack"); // marking order kept
    EXPECT_EQ (view.regions[0].area, Rect (30, 40, 60, 25));
    EXPECT_DOUBLE_EQ (view.regions[0].remaining, 2.0);
    EXPECT_DOUBLE_EQ (view.regions[1].remaining, 0.5);

    // A region that is not marked again is gone after about 120 frames of 1/60 s.
    PluginCaptureView fresh;
    fresh.enabled = true;
    fresh.markRegion ("ratio", { 100, 100, 50, 50 });
    int frames = 0;
    while (! fresh.regions.empty() && frames < 1000)
    {
        fresh.advance (1.0 / 60.0, { 0, 0, 1000, 500 }, 2.0f);
        ++frames;
    }
    EXPECT_NEAR (frames, 120, 1);
}

TEST (CaptureView, AdvanceStartsOnTheBoundsAndSpringsTowardTheRegions)
{
    // No regions: the first advance takes the bounds, which are also the target: nothing moves.
    PluginCaptureView view;
    for (int i = 0; i < 3; ++i)
        expectNear (view.advance (1.0 / 60.0, { 0, 0, 1000, 500 }, 2.0f), { 0, 0, 1000, 500 });

    // One region: padded to (80, 80, 90, 90), enlarged to 500 x 250 around (125, 125).
    view.enabled = true;
    view.markRegion ("knee", { 100, 100, 50, 50 });
    const auto target = coverWithAspectRatio (unionOfActiveRegions (view, { 0, 0 }, { 1000, 500 }), 2.0f);
    expectNear (target, { -125, 0, 500, 250 });

    const auto first = view.advance (1.0 / 60.0, { 0, 0, 1000, 500 }, 2.0f);
    EXPECT_LT (first.getX(), 0.0f);
    EXPECT_LT (first.getWidth(), 1000.0f);
    EXPECT_LT (first.getHeight(), 500.0f);

    // Damped below critical: it settles on the target within a few seconds.
    auto area = first;
    for (int i = 0; i < 60 * 5; ++i)
    {
        view.markRegion ("knee", { 100, 100, 50, 50 }); // the control keeps changing
        area = view.advance (1.0 / 60.0, { 0, 0, 1000, 500 }, 2.0f);
    }
    expectNear (area, { -125, 0, 500, 250 }, 0.5f);

    // Once it stops changing, its region runs out and the view goes back to the bounds.
    for (int i = 0; i < 60 * 8; ++i)
        area = view.advance (1.0 / 60.0, { 0, 0, 1000, 500 }, 2.0f);
    expectNear (area, { 0, 0, 1000, 500 }, 0.5f);

    // The empty margin widens the starting rectangle.
    PluginCaptureView margined;
    margined.emptyMargin = 10.0f;
    expectNear (margined.advance (1.0 / 60.0, { 0, 0, 100, 50 }, 0.0f), { -10, -10, 120, 70 });
}

TEST (CaptureView, SpringStepFollowsTheDampedSpring)
{
    PluginCaptureView view;
    view.velocity[0] = 10.0f;
    const double dt = 0.01;
    const auto w0 = 2.0 * juce::MathConstants<double>::pi;

    const auto next = view.springStep ({ 0, 0, 100, 100 }, { 50, 0, 100, 80 }, dt);

    const auto vx = 10.0 + (-(w0 * w0) * -50.0 - 2.0 * 0.9 * w0 * 10.0) * dt;
    const auto vh = (-(w0 * w0) * 20.0) * dt;
    EXPECT_NEAR (view.velocity[0], vx, 1.0e-4);
    EXPECT_FLOAT_EQ (view.velocity[1], 0.0f);
    EXPECT_FLOAT_EQ (view.velocity[2], 0.0f);
    EXPECT_NEAR (view.velocity[3], vh, 1.0e-4);
    expectNear (next, { static_cast<float> (vx * dt), 0, 100, static_cast<float> (100 + vh * dt) });
}

TEST (CaptureView, SanitizeBoundsKeepsTheViewUsable)
{
    const struct
    {
        Rect next;
        Rect expected;
        bool widthStopped, heightStopped;
    } cases[] = {
        { { 1, 2, 300, 200 }, { 1, 2, 300, 200 }, false, false },
        { { 1, 2, 0.5f, 200 }, { 1, 2, 1, 200 }, true, false },
        { { 1, 2, 300, -4 }, { 1, 2, 300, 1 }, false, true },
        { { 1, 2, -1, 0 }, { 1, 2, 1, 1 }, true, true },
        { { notANumber, 2, 300, 200 }, { 7, 8, 9, 10 }, false, false }, // not finite: the stored area
        { { 1, infinity, 300, 200 }, { 7, 8, 9, 10 }, false, false },
        { { 1, 2, -infinity, 200 }, { 7, 8, 9, 10 }, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.next.toString());
        PluginCaptureView view;
        view.currentArea = { 7, 8, 9, 10 };
        std::fill (std::begin (view.velocity), std::end (view.velocity), 3.0f);
        expectNear (view.sanitizeBounds (c.next), c.expected);
        EXPECT_EQ (view.velocity[2] == 0.0f, c.widthStopped);
        EXPECT_EQ (view.velocity[3] == 0.0f, c.heightStopped);
    }

    // A step that runs away leaves the rectangle where it was.
    PluginCaptureView view;
    view.advance (1.0 / 60.0, { 0, 0, 400, 300 }, 0.0f);
    view.springFrequency = infinity;
    expectNear (view.advance (1.0 / 60.0, { 0, 0, 400, 300 }, 0.0f), { 0, 0, 400, 300 });
}

TEST (CaptureView, AllViewOperationsActOnEnabledFormatsOnly)
{
    PluginCaptureView::Views views;
    const PluginCaptureView::Formats formats { false, true, false, true, false };

    PluginCaptureView::markRegionInAllViews (views, formats, "attack", { 10, 10, 20, 20 });
    for (const auto& view : views)
        EXPECT_TRUE (view.regions.empty()); // auto pan-zoom still off

    PluginCaptureView::setAutoPanZoom (views, formats, true);
    PluginCaptureView::markRegionInAllViews (views, formats, "attack", { 10, 10, 20, 20 });
    for (size_t v = 0; v < views.size(); ++v)
    {
        EXPECT_EQ (views[v].enabled, formats[v]);
        EXPECT_EQ (views[v].regions.size(), formats[v] ? 1u : 0u);
    }

    // Outside capture runs no format is enabled: nothing happens.
    PluginCaptureView::setAutoPanZoom (views, {}, false);
    EXPECT_TRUE (views[1].enabled);
    PluginCaptureView::setAutoPanZoom (views, formats, false);
    PluginCaptureView::markRegionInAllViews (views, formats, "ratio", { 10, 10, 20, 20 });
    EXPECT_EQ (views[1].regions.size(), 1u);
}
