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
        u = (u.getWidth() <= 0.0f || u.getHeight() <= 0.0f) ? area : u.getUnion (area);
    }

    const auto paddedWidth = std::max (0.0f, u.getWidth() + 2.0f * view.regionMargin);
    const auto paddedHeight = std::max (0.0f, u.getHeight() + 2.0f * view.regionMargin);
    const auto centre = u.getCentre();

    auto w = size.x, h = size.y;
    if (view.zoomDivisor > 1.0f)
    {
        w /= view.zoomDivisor;
        h /= view.zoomDivisor;
    }

    const auto width = std::max ({ view.minimumWidth, w, paddedWidth });
    const auto height = std::max ({ 1.0f, h, paddedHeight });
    return juce::Rectangle<float> (width, height).withCentre (centre);
}

juce::Rectangle<float> stepCaptureSpring (PluginCaptureView& view, juce::Rectangle<float> current,
                                          juce::Rectangle<float> target, double seconds)
{
    const auto w0 = 2.0 * juce::MathConstants<double>::pi * view.springFrequency;
    const float from[4] { current.getX(), current.getY(), current.getWidth(), current.getHeight() };
    const float to[4] { target.getX(), target.getY(), target.getWidth(), target.getHeight() };
    float next[4] {};

    for (int i = 0; i < 4; ++i)
    {
        const auto v = view.velocity[i] + (-(w0 * w0) * (from[i] - to[i]) - 2.0 * view.springDamping * w0 * view.velocity[i]) * seconds;
        view.velocity[i] = static_cast<float> (v);
        next[i] = static_cast<float> (from[i] + v * seconds);
    }

    return { next[0], next[1], next[2], next[3] };
}

juce::Rectangle<float> PluginCaptureView::advance (double seconds, juce::Rectangle<float> bounds, float aspectRatio)
{
    if (currentArea.getWidth() <= 0.0f || currentArea.getHeight() <= 0.0f)
    {
        const auto m = emptyMargin;
        currentArea = { bounds.getX() - m, bounds.getY() - m, std::max (bounds.getWidth() + 2.0f * m, 0.0f),
                        std::max (bounds.getHeight() + 2.0f * m, 0.0f) };
    }

    ageRegions (seconds);
    auto target = unionOfActiveRegions (*this, bounds.getPosition(), { bounds.getWidth(), bounds.getHeight() });

    if (target.getWidth() > 0.0f && target.getHeight() > 0.0f && aspectRatio > 0.0f)
    {
        const auto centre = target.getCentre();
        if (aspectRatio < target.getWidth() / target.getHeight())
            target = target.withSizeKeepingCentre (target.getWidth(), target.getWidth() / aspectRatio);
        else
            target = target.withSizeKeepingCentre (aspectRatio * target.getHeight(), target.getHeight());
        target = target.withCentre (centre);
    }

    auto next = stepCaptureSpring (*this, currentArea, target, seconds);

    if (std::isfinite (next.getX()) && std::isfinite (next.getY()) && std::isfinite (next.getWidth()) && std::isfinite (next.getHeight()))
    {
        if (next.getWidth() < 1.0f)
        {
            next.setWidth (1.0f);
            velocity[2] = 0.0f;
        }
        if (next.getHeight() < 1.0f)
        {
            next.setHeight (1.0f);
            velocity[3] = 0.0f;
        }
        currentArea = next;
    }

    return currentArea;
}
