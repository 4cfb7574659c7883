#pragma once

#include "zyv_common/params/PluginHostParameterLayout.h"

/** Property bits of a catalogue entry that the table and its host side act on.
    Bits the table does not name are the product's own. */
enum PluginParamFlag : int
{
    PLUGIN_PARAM_FLAG_LATENCY_GROUP = 1 << 0, ///< applied before everything else (group byte 1)
    PLUGIN_PARAM_FLAG_DEFERRED      = 1 << 1, ///< edited on staged controls, written on "Apply"
    PLUGIN_PARAM_FLAG_TRANSIENT     = 1 << 2, ///< written by the processor for the host, never saved
    PLUGIN_PARAM_FLAG_PLUGIN_ONLY   = 1 << 3, ///< host parameter in the plug-in, absent in the standalone app
    PLUGIN_PARAM_FLAG_QUIET_RESET   = 1 << 5, ///< the reset writes it without notification
    PLUGIN_PARAM_FLAG_BLOCK_SIZE    = 1 << 6  ///< reset only when the block-size group is reset
};

/** Default of a boolean entry. */
enum PluginBoolDefault : int
{
    PLUGIN_BOOL_DEFAULT_NONE,        ///< never written by a reset
    PLUGIN_BOOL_DEFAULT_OFF,
    PLUGIN_BOOL_DEFAULT_ON,
    PLUGIN_BOOL_DEFAULT_ON_IN_PLUGIN ///< on in the plug-in, off in the standalone application
};

/** One float parameter: texts, default, host range and properties. */
struct PluginParamFloatInfo
{
    int index;               ///< its position in the table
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
    int flags;               ///< PluginParamFlag bits
    int supersededBy;        ///< successor of a legacy entry, else -1
};

/** One integer (choice) parameter. */
struct PluginParamIntInfo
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
struct PluginParamBoolInfo
{
    int index;
    const char* id;
    const char* name;
    const char* shortName;
    const char* description;
    int defaultValue;        ///< PluginBoolDefault
    bool hasRange;           ///< registered as a host parameter (range 0..1)
    int flags;
};

/**
    Everything the parameter table and its host side know of a product's parameters:
    the table's sizes, each entry's texts, default, range and properties, the host
    order, and the few entries the common code acts on by role. The product implements
    it once and hands it to the table at construction; it must outlive every table.
*/
class PluginParamCatalogue
{
public:
    virtual ~PluginParamCatalogue() = default;

    /** Number of float entries. */
    virtual int getNumFloats() const noexcept = 0;
    /** Number of integer entries. */
    virtual int getNumInts() const noexcept = 0;
    /** Number of boolean entries. */
    virtual int getNumBools() const noexcept = 0;

    /** The float entry, or nullptr for an index outside the table. */
    virtual const PluginParamFloatInfo* getFloatInfo (int index) const noexcept = 0;
    /** The integer entry, or nullptr for an index outside the table. */
    virtual const PluginParamIntInfo* getIntInfo (int index) const noexcept = 0;
    /** The boolean entry, or nullptr for an index outside the table. */
    virtual const PluginParamBoolInfo* getBoolInfo (int index) const noexcept = 0;

    /** The host parameters in host order. */
    virtual const PluginHostParameterLayout::Entry* getHostEntries() const noexcept = 0;
    /** Number of host entries, plug-in-only ones included. */
    virtual int getNumHostEntries() const noexcept = 0;
    /** Whether a float entry carries the host's meta flag. */
    virtual bool isMetaFloat (int index) const noexcept = 0;
    /** Whether an integer entry carries the host's meta flag. */
    virtual bool isMetaInt (int index) const noexcept = 0;
    /** Whether a boolean entry carries the host's meta flag. */
    virtual bool isMetaBool (int index) const noexcept = 0;
    /** What a host is told a float is for. */
    virtual PluginHostParameterLayout::Category getFloatCategory (int index) const noexcept = 0;

    /** Float index of the first theme colour (red, green, blue for each variant), or -1 for none. */
    virtual int getFirstColourFloat() const noexcept = 0;
    /** Number of theme colour floats after the first. */
    virtual int getNumColourFloats() const noexcept = 0;
    /** Boolean index of the dark-mode switch, or -1 for none. */
    virtual int getDarkModeBool() const noexcept = 0;

    /** The host's texts for an integer entry whose editor shows its value otherwise than by the
        entry's list (numChoices texts, value i at position i, no prefix); nullptr: the list's. */
    virtual const char* const* getHostChoices (int index) const noexcept
    {
        (void) index;
        return nullptr;
    }
};
