/*
 * Steers the rectangle a capture frame shows, so that it glides toward recently marked editor
 * regions and returns to the requested bounds once they expire. Marking stores a region with a
 * time to live; advance() then ages the regions, unites those left, widens the result to the
 * aspect ratio, takes one spring step toward it and clamps the outcome. The area and the four
 * velocities carry over from frame to frame, so calls must come in sequence, with the time passed
 * since the previous one.
 */
#include "zyv_common/gui/PluginCaptureView.h"

#include <algorithm>
#include <cmath>

void PluginCaptureView::reset (juce::Rectangle<float> area)
{
    currentArea = area;
    std::fill (std::begin (velocity), std::end (velocity), 0.0f);
    regions.clear();
}

void PluginCaptureView::ageRegions (double seconds)
{
    for (auto& region : regions)
        region.remaining -= seconds;
    // With the default holdTime of 2.0 and steps of 0.5 seconds, a region that is not marked again
    // goes on the fourth call.
    regions.erase (std::remove_if (regions.begin(), regions.end(), [] (const Region& r) { return r.remaining <= 0.0; }), regions.end());
}

juce::Rectangle<float> unionOfActiveRegions (const PluginCaptureView& view, juce::Point<float> position, juce::Point<float> size)
{
    if (view.regions.empty())
    {
        const auto m = view.emptyMargin;
        return { position.x - m, position.y - m, std::max (0.0f, size.x + 2.0f * m), std::max (0.0f, size.y + 2.0f * m) };
    }

    auto u = view.regions.front().area;
    for (std::size_t i = 1; i < view.regions.size(); ++i)
    {
        const auto& area = view.regions[i].area;
        if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
            continue;
        // An empty first region must not stretch the union, so the first area with a size takes
        // its place.
        u = (u.getWidth() <= 0.0f || u.getHeight() <= 0.0f) ? area : u.getUnion (area);
    }

    const auto paddedWidth = std::max (0.0f, u.getWidth() + 2.0f * view.regionMargin);
    const auto paddedHeight = std::max (0.0f, u.getHeight() + 2.0f * view.regionMargin);
    const auto centre = u.getCentre();

    auto w = size.x, h = size.y;
    // With 800 x 600 requested and a divisor of 2, a 100 x 50 region pads to 140 x 90 but the
    // result is still 400 x 300, centred on the region.
    if (view.zoomDivisor > 1.0f)
    {
        w /= view.zoomDivisor;
        h /= view.zoomDivisor;
    }

    const auto width = std::max ({ view.minimumWidth, w, paddedWidth });
    const auto height = std::max ({ 1.0f, h, paddedHeight });
    return juce::Rectangle<float> (width, height).withCentre (centre);
}

juce::Rectangle<float> PluginCaptureView::springStep (juce::Rectangle<float> current, juce::Rectangle<float> target, double seconds)
{
    const auto w0 = 2.0 * juce::MathConstants<double>::pi * springFrequency;
    const float from[4] { current.getX(), current.getY(), current.getWidth(), current.getHeight() };
    const float to[4] { target.getX(), target.getY(), target.getWidth(), target.getHeight() };
    float next[4] {};

    for (int i = 0; i < 4; ++i)
    {
        // The velocity is updated first and the new one moves the value. From rest at 0 toward
        // 100, with frequency 1 and 0.01 seconds, v becomes about 39.5 and the value about 0.39.
        const auto v = velocity[i] + (-(w0 * w0) * (from[i] - to[i]) - 2.0 * springDamping * w0 * velocity[i]) * seconds;
        velocity[i] = static_cast<float> (v);
        next[i] = static_cast<float> (from[i] + v * seconds);
    }

    return { next[0], next[1], next[2], next[3] };
}

juce::Rectangle<float> PluginCaptureView::sanitizeBounds (juce::Rectangle<float> next)
{
    if (! (std::isfinite (next.getX()) && std::isfinite (next.getY()) && std::isfinite (next.getWidth()) && std::isfinite (next.getHeight())))
        return currentArea;

    if (next.getWidth() < 1.0f)
    {
        next.setWidth (1.0f);
        // Indices 2 and 3 are width and height, in the order springStep() fills them; a speed left
        // here would go on shrinking the clamped side.
        velocity[2] = 0.0f;
    }
    if (next.getHeight() < 1.0f)
    {
        next.setHeight (1.0f);
        velocity[3] = 0.0f;
    }
    return next;
}

juce::Rectangle<float> coverWithAspectRatio (juce::Rectangle<float> area, float aspectRatio)
{
    // The negated test also returns early for NaN. As an example of the rest, 400 x 300 at ratio 2
    // becomes 600 x 300.
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f && aspectRatio > 0.0f))
        return area;

    const auto centre = area.getCentre();
    if (area.getWidth() / area.getHeight() > aspectRatio)
        return area.withHeight (area.getWidth() / aspectRatio).withCentre (centre);
    return area.withWidth (area.getHeight() * aspectRatio).withCentre (centre);
}

void PluginCaptureView::markRegion (const juce::String& name, juce::Rectangle<float> area)
{
    // Parked controls sit at negative positions: they are not on screen.
    if (! enabled || area.getX() < 0.0f || area.getY() < 0.0f || ! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f))
        return;

    for (auto& region : regions)
        if (region.name == name)
        {
            region.area = area;
            region.remaining = holdTime;
            return;
        }

    regions.push_back ({ name, area, holdTime });
}

// Turning it off only stops new marks; regions already held go on framing the view until they run
// out.
void PluginCaptureView::setAutoPanZoom (Views& views, const Formats& formats, bool on)
{
    for (size_t v = 0; v < views.size(); ++v)
        if (formats[v])
            views[v].enabled = on;
}

void PluginCaptureView::markRegionInAllViews (Views& views, const Formats& formats, const juce::String& name,
                                              juce::Rectangle<float> area)
{
    for (size_t v = 0; v < views.size(); ++v)
        if (formats[v])
            views[v].markRegion (name, area);
}

juce::Rectangle<float> PluginCaptureView::advance (double seconds, juce::Rectangle<float> bounds, float aspectRatio)
{
    // The first frame starts from the requested bounds instead of growing out of an empty
    // rectangle.
    if (currentArea.getWidth() <= 0.0f || currentArea.getHeight() <= 0.0f)
    {
        const auto m = emptyMargin;
        currentArea = { bounds.getX() - m, bounds.getY() - m, std::max (bounds.getWidth() + 2.0f * m, 0.0f),
                        std::max (bounds.getHeight() + 2.0f * m, 0.0f) };
    }

    ageRegions (seconds);
    const auto target = coverWithAspectRatio (unionOfActiveRegions (*this, bounds.getPosition(), { bounds.getWidth(), bounds.getHeight() }),
                                              aspectRatio);
    currentArea = sanitizeBounds (springStep (currentArea, target, seconds));
    return currentArea;
}
