/*
 * Keeps one atomic pointer to the product's names: handIn publishes it with release, get reads it
 * with acquire and falls back to neutral on null.
 */
#include "zyv_common/core/PluginProductInfo.h"

#include <atomic>

namespace
{
const PluginProductInfo neutral {};
std::atomic<const PluginProductInfo*> handedIn { nullptr };
} // namespace

void PluginProductInfo::handIn (const PluginProductInfo* info) noexcept
{
    handedIn.store (info, std::memory_order_release);
}

const PluginProductInfo& PluginProductInfo::get() noexcept
{
    const auto* info = handedIn.load (std::memory_order_acquire);
    return info != nullptr ? *info : neutral;
}
