#pragma once

#include "zyv_common/params/PluginParamIndices.h"

#include <array>

/** The A/B comparison store: three slots of parameter values and the active slot. */
struct LoudnessABSlots
{
    static constexpr int numSlots = 3;

    /** One stored set of parameter values. */
    struct Slot
    {
        std::array<float, PLUGIN_PARAM_FLOAT_COUNT> floats {};
        std::array<int, PLUGIN_PARAM_INT_COUNT> ints {};
        std::array<bool, PLUGIN_PARAM_BOOL_COUNT> bools {};
        bool hasState = false;
    };

    std::array<Slot, numSlots> slots {};
    int activeSlot = 0;
};
