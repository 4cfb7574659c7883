#pragma once

#include "zyv_common/dsp/PluginRunningExtremum.h"

/** Multi-channel running minimum over the last `length` values. */
class PluginRunningMin : public PluginRunningExtremum<false>
{
public:
    /** The smallest value of a channel's window; plus infinity when it is empty. */
    float getMin (int channel) const noexcept { return front (channel); }
};
