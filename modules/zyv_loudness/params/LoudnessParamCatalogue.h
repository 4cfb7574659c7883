#pragma once

#include "zyv_common/params/PluginParamCatalogue.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"

/** The product's own property bit beside the table's PluginParamFlag bits. */
enum LoudnessParamFlag : int
{
    LOUDNESS_PARAM_LOOKAHEAD_RANGE = 1 << 4 ///< range maximum follows the look-ahead budget
};

/**
    The one table of every parameter's id, texts, default, range and properties.
    Everything that needs a parameter's metadata indexes this table; nothing copies it.
*/
struct LoudnessParamCatalogue
{
    /** The float entry, or nullptr for an index outside 0..206. */
    static const PluginParamFloatInfo* getFloatInfo (int index) noexcept;
    /** The integer entry, or nullptr for an index outside 0..73. */
    static const PluginParamIntInfo* getIntInfo (int index) noexcept;
    /** The boolean entry, or nullptr for an index outside 0..86. */
    static const PluginParamBoolInfo* getBoolInfo (int index) noexcept;

    /** Index of the float with this id, or -1. */
    static int findFloatIndex (const char* id) noexcept;
    /** Index of the integer with this id, or -1. */
    static int findIntIndex (const char* id) noexcept;
    /** Index of the boolean with this id, or -1. */
    static int findBoolIndex (const char* id) noexcept;

    /** Choice text of an integer entry without its prefix, or nullptr when value is not in its list. */
    static const char* getChoice (int intIndex, int value) noexcept;

    /** The host parameters in host order. */
    static const PluginHostParameterLayout::Entry* getHostEntries() noexcept;
    /** Number of host entries, plug-in-only ones included. */
    static int getNumHostEntries() noexcept;
    /** Whether a float entry carries the host's meta flag. */
    static bool isMetaFloat (int index) noexcept;
    /** Whether an integer entry carries the host's meta flag. */
    static bool isMetaInt (int index) noexcept;
    /** Whether a boolean entry carries the host's meta flag. */
    static bool isMetaBool (int index) noexcept;

    /** This catalogue as the common parameter table reads it. */
    static const PluginParamCatalogue& get() noexcept;
};
