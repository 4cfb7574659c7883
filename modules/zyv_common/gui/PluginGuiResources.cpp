/*
 * Publishes one resource set through an atomic pointer; the release store pairs with the acquire
 * load, so readers see contents written before handIn.
 */
#include "zyv_common/gui/PluginGuiResources.h"

#include <atomic>

namespace
{
const PluginGuiResources noResources {};
std::atomic<const PluginGuiResources*> handedIn { nullptr };
} // namespace

void PluginGuiResources::handIn (const PluginGuiResources* resources) noexcept
{
    handedIn.store (resources, std::memory_order_release);
}

const PluginGuiResources& PluginGuiResources::get() noexcept
{
    const auto* resources = handedIn.load (std::memory_order_acquire);
    return resources != nullptr ? *resources : noResources;
}
