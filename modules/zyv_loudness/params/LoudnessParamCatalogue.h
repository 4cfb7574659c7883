#pragma once

#include "zyv_common/params/PluginParamIndices.h"

/** Property bits of a catalogue entry. */
enum LoudnessParamFlag : int
{
    LOUDNESS_PARAM_LATENCY_GROUP   = 1 << 0, ///< applied before everything else (group byte 1)
    LOUDNESS_PARAM_DEFERRED        = 1 << 1, ///< edited on staged controls, written on "Apply"
    LOUDNESS_PARAM_TRANSIENT       = 1 << 2, ///< written by the processor for the host, never saved
    LOUDNESS_PARAM_PLUGIN_ONLY     = 1 << 3, ///< host parameter in the plug-in, absent in the standalone app
    LOUDNESS_PARAM_LOOKAHEAD_RANGE = 1 << 4, ///< range maximum follows the look-ahead budget
    LOUDNESS_PARAM_QUIET_RESET     = 1 << 5, ///< the reset writes it without notification
    LOUDNESS_PARAM_BLOCK_SIZE      = 1 << 6  ///< reset only when the block-size group is reset
};

/** Default of a boolean entry. */
enum LoudnessBoolDefault : int
{
    LOUDNESS_BOOL_DEFAULT_NONE,        ///< never written by a reset
    LOUDNESS_BOOL_DEFAULT_OFF,
    LOUDNESS_BOOL_DEFAULT_ON,
    LOUDNESS_BOOL_DEFAULT_ON_IN_PLUGIN ///< on in the plug-in, off in the standalone application
};

/** One float parameter: texts, default, host range and properties. */
struct LoudnessParamFloatInfo
{
    int index;               ///< equals its PluginParamFloat enumerator
    const char* id;          ///< key in state, presets and host
    const char* name;        ///< display name
    const char* shortName;   ///< label beside the editor's control
    const char* description; ///< help text
    bool hasDefault;         ///< false: a reset never writes it
    float defaultValue;
    bool hasRange;           ///< registered as a host parameter with this range
    float minimum;
    float maximum;
    float interval;          ///< host snapping step; the table does not snap
    int flags;               ///< LoudnessParamFlag bits
    int supersededBy;        ///< successor of a legacy entry, else -1
};

/** One integer (choice) parameter. */
struct LoudnessParamIntInfo
{
    int index;
    const char* id;
    const char* name;
    const char* description;
    bool hasDefault;
    int defaultValue;
    bool hasRange;
    int minimum;
    int maximum;
    int flags;
    int supersededBy;
    const char* choicePrefix;   ///< put in front of every choice by the editor ("" for none)
    const char* const* choices; ///< the editor's list, value i is choices[i]; nullptr for none
    int numChoices;
};

/** One boolean parameter. */
struct LoudnessParamBoolInfo
{
    int index;
    const char* id;
    const char* name;
    const char* shortName;
    const char* description;
    int defaultValue;        ///< LoudnessBoolDefault
    bool hasRange;           ///< registered as a host parameter (range 0..1)
    int flags;
};

/**
    The one table of every parameter's id, texts, default, range and properties.
    Everything that needs a parameter's metadata indexes this table; nothing copies it.
*/
struct LoudnessParamCatalogue
{
    /** The float entry, or nullptr for an index outside 0..206. */
    static const LoudnessParamFloatInfo* getFloatInfo (int index) noexcept;
    /** The integer entry, or nullptr for an index outside 0..73. */
    static const LoudnessParamIntInfo* getIntInfo (int index) noexcept;
    /** The boolean entry, or nullptr for an index outside 0..86. */
    static const LoudnessParamBoolInfo* getBoolInfo (int index) noexcept;

    /** Index of the float with this id, or -1. */
    static int findFloatIndex (const char* id) noexcept;
    /** Index of the integer with this id, or -1. */
    static int findIntIndex (const char* id) noexcept;
    /** Index of the boolean with this id, or -1. */
    static int findBoolIndex (const char* id) noexcept;

    /** Choice text of an integer entry without its prefix, or nullptr when value is not in its list. */
    static const char* getChoice (int intIndex, int value) noexcept;
};
