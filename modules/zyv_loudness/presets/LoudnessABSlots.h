#pragma once

#include "zyv_loudness/params/LoudnessParamIndices.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

class PluginAudioParameterState;
class PluginParams;

/**
    The A/B comparison store: three slots of parameter values and the active slot.
    Only parameters with a host parameter take part, and never "gainReduction" or
    "gainChangeWrite"; the entries of the others stay 0.
*/
struct LoudnessABSlots
{
    static constexpr int numSlots = 3;

    /** One stored set of parameter values. */
    struct Slot
    {
        std::array<float, PLUGIN_PARAM_FLOAT_COUNT> floatValues {};
        std::array<int, PLUGIN_PARAM_INT_COUNT> intValues {};
        std::array<bool, PLUGIN_PARAM_BOOL_COUNT> boolValues {};
        bool hasState = false;
    };

    /** Zeroes a slot, then copies the current value of every taking-part parameter into it and marks it stored. */
    void storeSlot (int slot, const PluginParams& table, const PluginAudioParameterState& parameters) noexcept;

    /** Writes a stored slot into the table (notify off), floats, then integers, then booleans; false for an empty slot. */
    bool recallSlot (int slot, PluginParams& table, const PluginAudioParameterState& parameters) const;

    /**
        The copy button: on A stores into A and copies it to B, on B the reverse; on C nothing.
        Returns the slot whose button the editor clicks next (the copy's target), or -1.
    */
    int copyActiveSlot (const PluginParams& table, const PluginAudioParameterState& parameters) noexcept;

    /** Whether a float takes part: it has a host parameter and is not an output value. */
    static bool takesPartFloat (int index, const PluginAudioParameterState& parameters) noexcept;

    std::array<Slot, numSlots> slots {};
    int activeSlot = 0;
};

/** Stores the active slot, then replaces the tree's "ABSlotsStringIDs" child with one holding every slot. */
void writeABSlotsState (LoudnessABSlots& store, juce::ValueTree& tree, const PluginParams& table,
                        const PluginAudioParameterState& parameters);

/**
    Reads the tree's "ABSlotsStringIDs" child back into the store; without one the store stays as it is.
    A parameter a stored slot lacks (a state of another version) reads its default.
*/
void readABSlotsState (LoudnessABSlots& store, const juce::ValueTree& tree, const PluginAudioParameterState& parameters);
