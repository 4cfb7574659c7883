#include "zyv_loudness/resources/EmbeddedResources.h"

#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/gui/PluginGuiResources.h"

#include <cstring>

namespace
{
// What the common library knows of this product, its names and its images and fonts, is
// handed in as the program starts, before any processor or window exists. This file is
// always linked: the contour filters ask it for stored kernels.
PluginProductInfo makeProductInfo()
{
    PluginProductInfo info;
    info.name = JucePlugin_Name;
    info.shortName = "ZYVKavrel";
    info.familyName = "Kavrel";
    info.maker = JucePlugin_Manufacturer;
    info.commonTestCategory = "ZYV Common";
    info.version = JucePlugin_VersionString;
    return info;
}

const PluginProductInfo productInfo = makeProductInfo();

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

struct HandIn
{
    HandIn() noexcept
    {
        PluginProductInfo::handIn (&productInfo);
        PluginGuiResources::handIn (&guiResources);
    }
};

const HandIn handIn;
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
