/*
 * Keeps snapshots of the parameter table in numbered slots and saves them inside a
 * juce::ValueTree. storeSlot copies the table into a slot and recallSlot copies it back, while the
 * two state functions move the slots to and from the tree. Storing, recalling, saving and loading
 * apply the same test of which parameters take part, so they must change together. Loading fills
 * the slots but leaves the table alone; a slot's values reach it through recallSlot.
 */
#include "zyv_loudness/presets/LoudnessABSlots.h"

#include "zyv_common/params/PluginAudioParameterState.h"
#include "zyv_common/params/PluginTreeNumber.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
// These names are part of the saved state. Renaming one means that states saved earlier no longer
// match when read.
const juce::Identifier storeType ("ABSlotsStringIDs");
const juce::Identifier slotType ("ABSlot");
const juce::Identifier activeSlotId ("activeSlot");
const juce::Identifier slotId ("slot");
const juce::Identifier hasStateId ("hasState");

// All values of a slot are properties of one node, so the prefixes keep a float, an int and a bool
// with the same identifier apart.
juce::Identifier floatKey (int index) { return juce::String ("f_") + LoudnessParams::getParamFloatId (index); }
juce::Identifier intKey (int index) { return juce::String ("i_") + LoudnessParams::getParamIntId (index); }
juce::Identifier boolKey (int index) { return juce::String ("b_") + LoudnessParams::getParamBoolId (index); }

/** An integer property, clamped into int; missing or unusable gives the fallback. */
int readInt (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    const auto number = readNumber (tree, name);
    if (! number)
        return fallback;

    // Clamping happens in double, which holds both int limits exactly. A cast from outside that
    // range would be undefined behaviour. Fractions are cut towards zero.
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    return static_cast<int> (juce::jlimit (lowest, highest, *number));
}

void writeSlot (const LoudnessABSlots::Slot& slot, juce::ValueTree& child, const PluginAudioParameterState& parameters)
{
    // In the legal step of the host parameter, as the parameter values themselves are saved:
    // a table value off the host's grid would otherwise change across a save and load.
    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        if (LoudnessABSlots::takesPartFloat (i, parameters))
        {
            auto value = slot.floatValues[static_cast<size_t> (i)];
            // Only finite values are snapped; others are written as they are.
            if (std::isfinite (value))
                value = parameters.getFloatParameter (i)->snapToLegalValue (value);

            child.setProperty (floatKey (i), static_cast<double> (value), nullptr);
        }

    for (int j = 0; j < PLUGIN_PARAM_INT_COUNT; ++j)
        if (parameters.hasIntParameter (j))
            child.setProperty (intKey (j), slot.intValues[static_cast<size_t> (j)], nullptr);

    for (int k = 0; k < PLUGIN_PARAM_BOOL_COUNT; ++k)
        if (parameters.hasBoolParameter (k))
            child.setProperty (boolKey (k), slot.boolValues[static_cast<size_t> (k)], nullptr);
}

/** The host parameter's default in plain units. */
template <typename Parameter>
float defaultOf (const Parameter& parameter)
{
    // The default is stored normalised from 0 to 1, so it needs converting. The cast reaches
    // getDefaultValue through the base class, where it is public even if the parameter class hides
    // it.
    return parameter.convertFrom0to1 (static_cast<const juce::AudioProcessorParameter&> (parameter).getDefaultValue());
}

/**
    A parameter the child lacks (a state of another version) takes its default: a 0 would
    recall as, say, a zero attack or an off switch that the user never chose. Unusable
    values read as missing.
*/
void readSlot (LoudnessABSlots::Slot& slot, const juce::ValueTree& child, const PluginAudioParameterState& parameters)
{
    // Clears the slot first, so nothing from its earlier contents survives for parameters that the
    // loops skip.
    slot = {};
    slot.hasState = true;

    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        if (LoudnessABSlots::takesPartFloat (i, parameters))
        {
            constexpr double largest = std::numeric_limits<float>::max();
            const auto v = readNumber (child, floatKey (i));
            // The limit to the float range comes before the narrowing cast, which would be
            // undefined for a larger double.
            slot.floatValues[static_cast<size_t> (i)] = v ? static_cast<float> (juce::jlimit (-largest, largest, *v))
                                                          : defaultOf (*parameters.getFloatParameter (i));
        }

    // Defaults arrive as floats, so they are rounded: a default of 2.9999998 must give 3 and not
    // 2.
    for (int j = 0; j < PLUGIN_PARAM_INT_COUNT; ++j)
        if (parameters.hasIntParameter (j))
            slot.intValues[static_cast<size_t> (j)] = readInt (child, intKey (j), juce::roundToInt (defaultOf (*parameters.getIntParameter (j))));

    for (int k = 0; k < PLUGIN_PARAM_BOOL_COUNT; ++k)
        if (parameters.hasBoolParameter (k))
        {
            const auto v = readNumber (child, boolKey (k));
            // Comparing with 0.5 reads a switch the same way whether it was saved as a bool or as
            // a number.
            slot.boolValues[static_cast<size_t> (k)] = v ? *v > 0.5 : defaultOf (*parameters.getBoolParameter (k)) > 0.5f;
        }
}
} // namespace

bool LoudnessABSlots::takesPartFloat (int index, const PluginAudioParameterState& parameters) noexcept
{
    // Transient floats stay out of the slots, so recalling a slot does not overwrite their current
    // values.
    return parameters.hasFloatParameter (index) && ! LoudnessParams::isTransientParamFloat (index);
}

void LoudnessABSlots::storeSlot (int slot, const PluginParams& table, const PluginAudioParameterState& parameters) noexcept
{
    if (slot < 0 || slot >= numSlots)
        return;

    auto& s = slots[static_cast<size_t> (slot)];
    // Resets the whole slot, so skipped parameters hold zeros and not leftovers.
    s = {};
    s.hasState = true;

    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        if (takesPartFloat (i, parameters))
            s.floatValues[static_cast<size_t> (i)] = table.getFloat (i);

    for (int j = 0; j < PLUGIN_PARAM_INT_COUNT; ++j)
        if (parameters.hasIntParameter (j))
            s.intValues[static_cast<size_t> (j)] = table.getInt (j);

    for (int k = 0; k < PLUGIN_PARAM_BOOL_COUNT; ++k)
        if (parameters.hasBoolParameter (k))
            s.boolValues[static_cast<size_t> (k)] = table.getBool (k);
}

// Returns false for a bad index or an empty slot, and the table is then untouched. It does not
// change activeSlot; that is left to the caller.
bool LoudnessABSlots::recallSlot (int slot, PluginParams& table, const PluginAudioParameterState& parameters) const
{
    if (slot < 0 || slot >= numSlots || ! slots[static_cast<size_t> (slot)].hasState)
        return false;

    const auto& s = slots[static_cast<size_t> (slot)];

    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        if (takesPartFloat (i, parameters))
            table.setFloat (i, false, nullptr, s.floatValues[static_cast<size_t> (i)]);

    for (int j = 0; j < PLUGIN_PARAM_INT_COUNT; ++j)
        if (parameters.hasIntParameter (j))
            table.setInt (j, s.intValues[static_cast<size_t> (j)], false);

    for (int k = 0; k < PLUGIN_PARAM_BOOL_COUNT; ++k)
        if (parameters.hasBoolParameter (k))
            table.setBool (k, s.boolValues[static_cast<size_t> (k)], false);

    return true;
}

int LoudnessABSlots::copyActiveSlot (const PluginParams& table, const PluginAudioParameterState& parameters) noexcept
{
    // The copy is defined for slots 0 and 1 only, since the other one is found as 1 - activeSlot.
    if (activeSlot != 0 && activeSlot != 1)
        return -1;

    const int other = 1 - activeSlot;
    // The table is stored first, so edits made since the last store are part of the copy. The
    // active slot stays the same, and the returned index names the slot that was overwritten.
    storeSlot (activeSlot, table, parameters);
    slots[static_cast<size_t> (other)] = slots[static_cast<size_t> (activeSlot)];
    return other;
}

void writeABSlotsState (LoudnessABSlots& store, juce::ValueTree& tree, const PluginParams& table,
                        const PluginAudioParameterState& parameters)
{
    // The slot in use holds whatever the user has changed since it was last stored.
    store.storeSlot (store.activeSlot, table, parameters);

    // Reading takes the first child with this name, so an old one left in place would hide the new
    // state.
    if (auto old = tree.getChildWithName (storeType); old.isValid())
        tree.removeChild (old, nullptr);

    juce::ValueTree child (storeType);
    child.setProperty (activeSlotId, store.activeSlot, nullptr);

    for (int s = 0; s < LoudnessABSlots::numSlots; ++s)
    {
        const auto& slot = store.slots[static_cast<size_t> (s)];
        juce::ValueTree slotChild (slotType);
        slotChild.setProperty (slotId, s, nullptr);
        slotChild.setProperty (hasStateId, slot.hasState, nullptr);

        // Empty slots are still written, with their number and a false flag but no values.
        if (slot.hasState)
            writeSlot (slot, slotChild, parameters);

        child.appendChild (slotChild, nullptr);
    }

    tree.appendChild (child, nullptr);
}

void readABSlotsState (LoudnessABSlots& store, const juce::ValueTree& tree, const PluginAudioParameterState& parameters)
{
    const auto child = tree.getChildWithName (storeType);
    // A tree without this child leaves the store exactly as it was, including the active slot.
    if (! child.isValid())
        return;

    // Clearing the flags is enough, because recallSlot refuses a slot without state whatever
    // values it still holds.
    for (auto& slot : store.slots)
        slot.hasState = false;

    const int active = readInt (child, activeSlotId, 0);
    // An active slot out of range falls back to 0, so it can safely index the array later.
    store.activeSlot = juce::isPositiveAndBelow (active, LoudnessABSlots::numSlots) ? active : 0;

    // Whatever their type; a later child for the same slot replaces an earlier one.
    for (const auto& slotChild : child)
    {
        // The fallback of -1 fails the range test below, so a child without a usable slot number
        // is skipped and does not land in slot 0.
        const int s = readInt (slotChild, slotId, -1);
        if (! juce::isPositiveAndBelow (s, LoudnessABSlots::numSlots))
            continue;

        const auto hasState = readNumber (slotChild, hasStateId);
        // A missing flag counts as empty. Such a child is passed over, so it does not erase a slot
        // filled by an earlier child.
        if (hasState && *hasState > 0.5)
            readSlot (store.slots[static_cast<size_t> (s)], slotChild, parameters);
    }
}
