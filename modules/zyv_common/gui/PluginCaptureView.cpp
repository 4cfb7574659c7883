#include "zyv_common/gui/PluginCaptureView.h"

#include <algorithm>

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
