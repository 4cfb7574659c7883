#pragma once

/** Empty marker base of objects whose allocations may be watched. */
class PluginAllocMonitor
{
};
