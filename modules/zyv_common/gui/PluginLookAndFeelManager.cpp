#include "zyv_common/gui/PluginLookAndFeelManager.h"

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
