#include "zyv_common/gui/PluginLookAndFeelManager.h"

#include "zyv_common/params/PluginParams.h"

#include <atomic>

namespace
{
std::atomic<PluginLookAndFeelManager*> applicationManager { nullptr };
}

void PluginLookAndFeelManager::publishApplicationManager (PluginLookAndFeelManager* manager) noexcept
{
    applicationManager.store (manager);
}

PluginLookAndFeelManager* PluginLookAndFeelManager::getApplicationManager() noexcept
{
    return applicationManager.load();
}

void PluginLookAndFeelManager::loadColoursFromParameters (const PluginParams& params) noexcept
{
    for (int i = 0; i < numColourComponents; ++i)
        colourComponents[static_cast<std::size_t> (i)].store (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R + i));

    dark.store (params.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
}

void PluginLookAndFeelManager::floatParameterChanged (const PluginParams& params, int index) noexcept
{
    if (index >= PLUGIN_PARAM_FLOAT_SOURCE_R && index <= PLUGIN_PARAM_FLOAT_OUTPUT_B)
        loadColoursFromParameters (params);
}

void PluginLookAndFeelManager::boolParameterChanged (int index, bool value) noexcept
{
    if (index == PLUGIN_PARAM_BOOL_PREFER_DARK)
        dark.store (value);
}

float PluginLookAndFeelManager::getColourComponent (int component) const noexcept
{
    return component >= 0 && component < numColourComponents ? colourComponents[static_cast<std::size_t> (component)].load() : 0.0f;
}
