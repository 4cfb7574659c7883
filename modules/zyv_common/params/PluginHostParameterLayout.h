#pragma once

#include <limits>

/**
    The order in which the table's entries become host parameters. The position
    in this list is the host parameter index, so the list is part of what a
    host's saved automation refers to: never reorder it, only append.
    Ranges, ids and names come from the parameter catalogue, which also holds the list.
*/
struct PluginHostParameterLayout
{
    /** Kind codes of the host bridge: 0 integer, 1 float, 2 boolean. */
    enum Kind : int { intKind = 0, floatKind = 1, boolKind = 2 };

    /** What a host is told a float parameter is for. */
    enum Category : int { generic = 0, inputGain, outputGain, gainReductionMeter };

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
};
