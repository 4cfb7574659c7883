#include "zyv_loudness/resources/EmbeddedResources.h"

#include "zyv_common/gui/PluginGuiResources.h"

#include <cstring>

namespace
{
// The common GUI draws with this product's images and fonts: they are handed in as the
// program starts, before any window exists. This file is always linked: the contour
// filters ask it for stored kernels.
const PluginGuiResources guiResources {
    { { EmbeddedResources::background_jpg, EmbeddedResources::background_jpgSize },
      { EmbeddedResources::panel_jpg, EmbeddedResources::panel_jpgSize },
      { EmbeddedResources::meter_jpg, EmbeddedResources::meter_jpgSize },
      { EmbeddedResources::slider_jpg, EmbeddedResources::slider_jpgSize } },
    { EmbeddedResources::zyv_ttf, EmbeddedResources::zyv_ttfSize },
    { EmbeddedResources::zyvfancy_ttf, EmbeddedResources::zyvfancy_ttfSize },
    { EmbeddedResources::zyvsymbolic_ttf, EmbeddedResources::zyvsymbolic_ttfSize },
    { EmbeddedResources::AudiowideRegular_ttf, EmbeddedResources::AudiowideRegular_ttfSize },
};

struct GuiResourcesHandIn
{
    GuiResourcesHandIn() noexcept { PluginGuiResources::handIn (&guiResources); }
};

const GuiResourcesHandIn guiResourcesHandIn;
} // namespace

namespace EmbeddedResources
{
const char* getResourceFileName (const char* identifier)
{
    if (identifier == nullptr)
        return nullptr;

    for (int i = 0; i < resourceCount; ++i)
        if (std::strcmp (resourceIdentifiers[i], identifier) == 0)
            return resourceFileNames[i];

    return nullptr;
}
} // namespace EmbeddedResources

const StoredKernel* findStoredKernel (int, int, int, int, bool, double)
{
    return nullptr;
}
