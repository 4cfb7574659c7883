#pragma once

#include "zyv_loudness/params/LoudnessInterfaces.h"

#include <juce_data_structures/juce_data_structures.h>

/** Common base of the serializers; holds nothing. */
class LoudnessStateSerializationCommon
{
};

/**
    Copies the engine's parameter table to and from a value tree: one property per
    savable entry, named by its id. Reading applies the latency group first and
    then carries values stored under superseded keys over to their successors.
    With a processor only registered host parameters are savable; without one, all.
    A short-lived value: build one on the stack for each save, load or write.
*/
template <bool flag>
class LoudnessStateSerializationBase : public LoudnessInterfaces<true, false, false, flag>,
                                       public LoudnessStateSerializationCommon
{
public:
    /** Mode of writeParameters that takes values from the host parameters when there is a processor. */
    static constexpr int fromHostMode = 1;

    /** Takes the engine, its look-and-feel manager and its processor; a null engine makes every operation do nothing. */
    explicit LoudnessStateSerializationBase (Loudness* engine) noexcept;

    /** Writes every savable entry into the tree; "gainReduction" and "gainChangeWrite" are removed instead. */
    void writeParameters (juce::ValueTree& tree, int mode, juce::ValueTree::Listener* listenerToExclude,
                          juce::UndoManager* undoManager) const;
    /** Sets the table from the tree, latency group first, then migrates legacy keys. */
    void readParameters (const juce::ValueTree& tree, bool notify) const;
    /**
        Cleans the properties of the entries that are not savable here (the plug-in-only ones in
        the standalone application), which a load keeps for the next save: each becomes what the
        table would make of it, and one that reads as no finite number the table's current value.
    */
    void cleanUnsavedParameters (juce::ValueTree& tree, juce::ValueTree::Listener* listenerToExclude) const;
    /** A new "LoudnessParameterState" tree holding the savable entries. */
    juce::ValueTree toValueTree (int mode) const;

    /** Whether a float entry is saved and restored. */
    bool isFloatSavable (int index) const noexcept;
    /** Whether an integer entry is saved and restored. */
    bool isIntSavable (int index) const noexcept;
    /** Whether a boolean entry is saved and restored. */
    bool isBoolSavable (int index) const noexcept;

private:
    void migrateLegacyKeys (const juce::ValueTree& tree, bool notify) const;
};

extern template class LoudnessStateSerializationBase<false>;
extern template class LoudnessStateSerializationBase<true>;

/** The serializer the processor uses. */
using LoudnessStateSerialization = LoudnessStateSerializationBase<false>;
