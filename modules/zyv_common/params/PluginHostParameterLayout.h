#pragma once

#include <limits>

/**
    The order in which the table's entries become host parameters. The position
    in this list is the host parameter index, so the list is part of what a
    host's saved automation refers to: never reorder it, only append.
    Ranges, ids and names come from the parameter catalogue.
*/
struct PluginHostParameterLayout
{
    /** Kind codes of the host bridge: 0 integer, 1 float, 2 boolean. */
    enum Kind : int { intKind = 0, floatKind = 1, boolKind = 2 };

    /** One host parameter. */
    struct Entry
    {
        Kind kind;
        int index;        ///< table index of that kind
        bool automatable;
        bool symmetric;   ///< floats: skew 0.5 mirrored around the middle
        float centre;     ///< floats: value at the middle of the control, or infinity for none
    };

    /** Stands for "no centre value". */
    static constexpr float noCentre = std::numeric_limits<float>::infinity();

    /** The entries in host order. */
    static const Entry* getEntries() noexcept;
    /** Number of entries, plug-in-only ones included. */
    static int getNumEntries() noexcept;

    /** Whether a float entry carries the meta flag. */
    static bool isMetaFloat (int index) noexcept;
    /** Whether an integer entry carries the meta flag. */
    static bool isMetaInt (int index) noexcept;
    /** Whether a boolean entry carries the meta flag. */
    static bool isMetaBool (int index) noexcept;
};
