/*
 * Loads presets and themes into the parameter table and finds the stored entry that the table
 * currently agrees with. applyPreset remembers the entry's name, rewrites index-keyed parameters
 * under their ids and runs applyGroup over the parameter groups; findMatchingPreset later tries
 * that name first. matches repeats the skipping, scaling and SPL pair rules of applyGroup, so a
 * change to one usually needs the same change in the other. The template argument selects the
 * store and decides whether load gates and the host's reset take part.
 */
#include "zyv_loudness/presets/LoudnessPresets.h"

#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/presets/LoudnessGlobals.h"
#include "zyv_loudness/presets/LoudnessPresetValues.h"
#include "zyv_common/processor/PluginJson.h"

#include <cmath>
#include <map>
#include <optional>

namespace
{
constexpr const char* fullResetName = "Full Reset";
// The values also index Keys::parameters and are passed to getMigrationNames, so their order must
// stay in step with both.
constexpr int kindInt = 0, kindFloat = 1, kindBool = 2;

// The program search reads these from every preset inside a host's program call: each name is
// pooled once, not looked up in the framework's shared string pool at every read.
struct Keys
{
    const juce::Identifier name { "name" }, version { "version" }, options { "options" };
    const juce::Identifier scaleLookahead { "scaleLookahead" }, forceLoadPresetRanges { "forceLoadPresetRanges" };
    const juce::Identifier parameters[3] { "parametersInt", "parametersFloat", "parametersBool" };
};

const Keys& keys()
{
    // Built at the first call; the language makes the initialisation of a local static
    // thread-safe.
    static const Keys k;
    return k;
}

/** The SPL pair rule limits the computed "trueGainV3" to this magnitude. */
constexpr float maxComputedTrueGain = 48.0f;

juce::String textOf (const juce::var& value)
{
    return value.isVoid() ? juce::String() : value.toString();
}

// An entry without a name, or one that is no object, has the empty name.
juce::String nameOf (const juce::var& entry)
{
    return textOf (entry.getProperty (keys().name, {}));
}

/** "version" of the options: 1 when absent or no number, 0 for a number that is no whole one. */
int readVersion (const juce::var& options)
{
    const auto value = options.getProperty (keys().version, {});

    // A version written as text, such as "2", is no number here and so counts as 1.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return 1;

    const auto number = static_cast<double> (value);

    // The magnitude limit keeps the cast within int. A version of 2.5 gives 0, which neither
    // starts the migration nor lets digit keys resolve.
    if (! std::isfinite (number) || number != std::trunc (number) || std::abs (number) > 1.0e9)
        return 0;

    return static_cast<int> (number);
}

// Only a real bool counts: a stored 1 or a text reads as false.
bool readOption (const juce::var& options, const juce::Identifier& name)
{
    const auto value = options.getProperty (name, {});
    return value.isBool() && static_cast<bool> (value);
}

// With the preset's scaleLookahead option on, these are stored as multiples of the loudness
// window: 0.5 with a window of 400 ms stands for 200.
bool isScaledLookahead (int index) noexcept
{
    return index == PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS || index == PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS
        || index == PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2 || index == PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS;
}

// Skipped by both loading and matching, so a stored value of these neither reaches the table nor
// spoils a match.
bool isNeverApplied (int index) noexcept
{
    return index == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION || index == PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
}

// Relies on the colour indices being contiguous. An index inserted between the two ends would
// count as a colour and load with gated themes.
bool isColour (int index) noexcept
{
    return index >= PLUGIN_PARAM_FLOAT_SOURCE_R && index <= PLUGIN_PARAM_FLOAT_OUTPUT_B;
}

// The preset's number is narrowed to float first, so it is compared at the table's own precision.
// A stored 0.5 agrees with 0.505 but not with 0.52.
bool agrees (double presetValue, float current) noexcept
{
    return std::abs (static_cast<float> (presetValue) - current) < 0.01f;
}

// The index must be one the catalogue knows, as the info pointer is used unchecked; the migration
// passes only indices that parameterIndexForKey found.
const char* parameterId (int kind, int index)
{
    switch (kind)
    {
        case kindInt:   return LoudnessParamCatalogue::getIntInfo (index)->id;
        case kindFloat: return LoudnessParamCatalogue::getFloatInfo (index)->id;
        default:        return LoudnessParamCatalogue::getBoolInfo (index)->id;
    }
}

/** A value written back by the migration, in its kind's type; nothing for a value that cannot load. */
std::optional<juce::var> migratedValue (int kind, int index, const juce::var& value)
{
    switch (kind)
    {
        case kindInt:
            if (const auto v = readPresetInt (index, value))
                return juce::var (*v);
            return std::nullopt;
        // The parameter's range is not tested yet, because a look-ahead value may still be waiting
        // for its scale. applyGroup tests the product when it loads the value.
        case kindFloat:
            if (const auto v = readPresetNumber (value))
                return juce::var (static_cast<double> (static_cast<float> (*v)));
            return std::nullopt;
        default:
            if (const auto v = readPresetBool (value))
                return juce::var (*v);
            return std::nullopt;
    }
}

} // namespace

bool presetForcesLoadPresetRanges (const juce::var& preset)
{
    const auto options = preset.getProperty (keys().options, {});
    return isJsonObject (options) && readOption (options, keys().forceLoadPresetRanges);
}

// A missing name is accepted, but a name that is a number or an object is not.
bool isStorablePresetEntry (const juce::var& entry)
{
    auto* object = jsonObjectOf (entry);
    if (object == nullptr)
        return false;

    const auto* name = object->getProperties().getVarPointer ("name");
    return name == nullptr || name->isString();
}

//==============================================================================
template <PresetType type>
LoudnessPresets<type>::LoudnessPresets (LoudnessGlobals& settings, LoudnessParams& parameterTable, LoudnessPresetLoadHost& host)
    : globalSettings (settings), table (parameterTable), loadHost (host)
{
}

template <PresetType type>
LoudnessPresets<type>::~LoudnessPresets() = default;

template <PresetType type>
juce::var LoudnessPresets<type>::getCollection() const
{
    // The slot may hold something other than an array; users of this go through getArray and treat
    // that as an empty store.
    return globalSettings.getJsonSlotMember (type == PresetType::presets ? LoudnessGlobals::presetsSlot : LoudnessGlobals::themesSlot);
}

template <PresetType type>
juce::var LoudnessPresets<type>::findPresetByName (const juce::String& name) const
{
    const auto collection = getCollection();

    // The comparison is exact, including case, and the first of several equal names wins. A name
    // not found gives void, which applyPreset ignores.
    if (const auto* entries = collection.getArray())
        for (const auto& entry : *entries)
            if (nameOf (entry) == name)
                return entry;

    return {};
}

template <PresetType type>
int LoudnessPresets<type>::parameterIndexForKey (int version, const juce::String& key, int kind) const
{
    if (kind < kindInt || kind > kindBool)
        return -1;

    auto id = key;

    // Digit keys are positions in the migration list of their kind: in a version 1 preset "12"
    // stands for names[12]. Other versions refuse them. A position past the end of the list leaves
    // the digits as the id for the catalogue search.
    if (key.containsOnly ("0123456789"))
    {
        if (version != 1)
            return -1;

        // containsOnly is also true for an empty key, hence the isNotEmpty test below. Six digits
        // at most keep getIntValue well inside int.
        const auto& names = globalSettings.getMigrationNames (kind);

        // Longer digit runs lie beyond any list.
        if (key.isNotEmpty() && key.length() <= 6)
            if (const auto n = key.getIntValue(); n < names.size())
                id = names[n];
    }

    // raw points into id's own text, so id must stay alive and unchanged through the search.
    const auto* raw = id.toRawUTF8();

    switch (kind)
    {
        case kindInt:   return LoudnessParamCatalogue::findIntIndex (raw);
        case kindFloat: return LoudnessParamCatalogue::findFloatIndex (raw);
        default:        return LoudnessParamCatalogue::findBoolIndex (raw);
    }
}

//==============================================================================
template <PresetType type>
int LoudnessPresets<type>::findMatchingPreset()
{
    // Returns a position counted from one, with 0 for no match, while currentIndex counts from
    // zero and falls back to 0. A caller cannot tell "none" from "first" by currentIndex alone.
    const auto collection = getCollection();
    const auto gates = LoudnessPresetLoadGates::current(); // one read for the whole search
    const auto windowMs = table.getWindowMs (table.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), false);
    const auto trueGainMode = table.getInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2);

    int hint = -1, matchCount = 0, last = -1;
    const auto* entries = collection.getArray();

    // The preset loaded last wins wherever it still matches, whatever else does: tried alone
    // first, since a host's program call (under a lock of the host's) ends here.
    if (entries != nullptr && loadedName.isNotEmpty() && loadedName != fullResetName)
    {
        // There is no early exit, so of several matching entries with the loaded name the last one
        // is taken.
        for (int i = 0; i < entries->size(); ++i)
            if (const auto& entry = entries->getReference (i); nameOf (entry) == loadedName && matches (entry, windowMs, trueGainMode, gates))
                hint = i;

        if (hint >= 0)
        {
            currentIndex = hint;
            return hint + 1;
        }
    }

    if (entries != nullptr)
    {
        for (int i = 0; i < entries->size(); ++i)
        {
            const auto& entry = entries->getReference (i);
            const auto name = nameOf (entry);

            // "Full Reset" is never reported as a match, whatever values it holds.
            if (name == fullResetName || ! matches (entry, windowMs, trueGainMode, gates))
                continue;

            ++matchCount;
            last = i;

            // The search above skips an empty loadedName, so a nameless entry can still be
            // preferred here.
            if (name == loadedName)
                hint = i;
        }
    }

    // Without a hint the answer must be unique: one match at index 4 returns 5, but matches at 2
    // and 5 are ambiguous and return 0.
    const auto result = hint >= 0 ? hint : (matchCount == 1 ? last : -1);
    currentIndex = result >= 0 ? result : 0;
    return result + 1;
}

template <PresetType type>
bool LoudnessPresets<type>::matches (const juce::var& entry, float windowMs, int trueGainMode,
                                     const LoudnessPresetLoadGates& gates) const
{
    // The entry is only read, never migrated: index keys of a version 1 entry are resolved as they
    // stand. Unknown keys, gated parameters and unreadable values do not count against it, so an
    // entry with nothing to compare matches.
    const auto options = entry.getProperty (keys().options, {});
    const auto version = isJsonObject (options) ? readVersion (options) : 1;
    const auto scaleLookahead = readOption (options, keys().scaleLookahead);
    const auto forcesRanges = presetForcesLoadPresetRanges (entry);

    if (type == PresetType::presets)
    {
        if (auto* ints = entry.getProperty (keys().parameters[kindInt], {}).getDynamicObject())
        {
            for (const auto& member : ints->getProperties())
            {
                const auto idx = parameterIndexForKey (version, member.name.toString(), kindInt);

                if (idx < 0 || isIntParameterExcludedFromPresetLoad (idx, forcesRanges, gates))
                    continue;

                // A value that cannot be read would not load either, so it is no disagreement.
                if (const auto value = readPresetInt (idx, member.value); value.has_value() && *value != table.getInt (idx))
                    return false;
            }
        }
    }

    if (auto* floats = entry.getProperty (keys().parameters[kindFloat], {}).getDynamicObject())
    {
        float trueGain = table.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3);
        // The comparison uses the gain held within its limits, not the raw table value: with a
        // minimum of -20, a table gain of -25 is compared as -20.
        if (trueGain < table.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MIN))
            trueGain = table.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MIN);
        else if (trueGain > table.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MAX))
            trueGain = table.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MAX);
        // A residue below the tolerance counts as no gain at all.
        if (std::abs (trueGain) < 0.01f)
            trueGain = 0.0f;

        const auto referenceSpl = table.getFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL);
        const auto targetSpl = table.getFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL);
        // Modes 1 and 2 take the target as the leading value of the SPL pair, modes 0 and 3 the
        // gain. In another mode neither key is compared.
        const bool pairFollowsTarget = trueGainMode == 1 || trueGainMode == 2;
        const bool pairFollowsGain = trueGainMode == 0 || trueGainMode == 3;

        for (const auto& member : floats->getProperties())
        {
            const auto idx = parameterIndexForKey (version, member.name.toString(), kindFloat);

            if (idx < 0)
                continue;

            // A theme is judged by its colours alone, even if it holds other parameters.
            if (type == PresetType::themes)
            {
                if (isColour (idx))
                    if (const auto value = readPresetFloat (idx, member.value, 1.0f); value.has_value()
                                                                                       && ! agrees (*value, table.getFloat (idx)))
                        return false;
                continue;
            }

            if (isNeverApplied (idx) || isFloatParameterExcludedFromPresetLoad (idx, forcesRanges, gates))
                continue;

            if (idx == PLUGIN_PARAM_FLOAT_TARGET_SPL || idx == PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3)
            {
                // Read as a plain number, because the stored key may belong to the half of the
                // pair that is not leading and then has to be compared with a derived value.
                const auto value = readPresetNumber (member.value);
                if (! value.has_value() || ! (pairFollowsTarget || pairFollowsGain))
                    continue;

                const bool isTarget = idx == PLUGIN_PARAM_FLOAT_TARGET_SPL;
                // With a reference of 80 and a leading target of 85, a stored gain must be 5. With
                // a leading gain of -5, a stored target must be 85.
                const float expected = isTarget ? (pairFollowsTarget ? targetSpl : referenceSpl - trueGain)
                                                : (pairFollowsTarget ? targetSpl - referenceSpl : trueGain);
                if (! agrees (*value, expected))
                    return false;

                continue;
            }

            // The stored multiple is brought to milliseconds before it is compared, so the 0.01
            // tolerance applies to the scaled value.
            const auto scale = scaleLookahead && isScaledLookahead (idx) ? windowMs : 1.0f;

            if (const auto value = readPresetFloat (idx, member.value, scale); value.has_value() && ! agrees (*value, table.getFloat (idx)))
                return false;
        }
    }

    if (type == PresetType::presets)
    {
        // Bools have no load gate here, just as in applyGroup, so each readable one has to agree.
        if (auto* bools = entry.getProperty (keys().parameters[kindBool], {}).getDynamicObject())
        {
            for (const auto& member : bools->getProperties())
            {
                const auto idx = parameterIndexForKey (version, member.name.toString(), kindBool);

                if (idx < 0)
                    continue;

                if (const auto value = readPresetBool (member.value); value.has_value() && *value != table.getBool (idx))
                    return false;
            }
        }
    }

    return true;
}

//==============================================================================
template <PresetType type>
void LoudnessPresets<type>::applyPreset (const juce::var& preset, bool gated)
{
    // A void preset, such as a failed lookup or an empty default slot, leaves the table and
    // loadedName alone.
    if (preset.isVoid())
        return;

    constexpr bool isPresetStore = type == PresetType::presets;

    // Set before anything is applied, since the "Full Reset" branch tests it and
    // findMatchingPreset later prefers it.
    loadedName = nameOf (preset);
    const auto forcesRanges = isPresetStore && presetForcesLoadPresetRanges (preset);

    if (isPresetStore)
        loadedForcesRanges = forcesRanges;

    // The hold lasts until the function returns, so it covers the reset, the passes and the
    // notification. A "Full Reset" with a default preset enters applyPreset again, so holds can
    // nest. Themes pass no host.
    const LoudnessPresetLoadHold suspension (isPresetStore ? &loadHost : nullptr);

    // Only the preset store knows "Full Reset": a theme of that name is just colours.
    if (isPresetStore && loadedName == fullResetName)
    {
        // The reset takes no filter and must come first, or it would wipe the default preset's
        // values. applyDefaultPreset then replaces loadedName, so "Full Reset" does not remain as
        // the loaded name.
        loadHost.resetForPresetLoad ({});
        applyDefaultPreset();
        table.notifyAll();
        return;
    }

    auto options = preset.getProperty (keys().options, {});

    // Options of another form (a list among them) count as none.
    if (! isJsonObject (options))
    {
        // The fresh object is attached to the preset so that the version mark set below stays with
        // it. It also ensures that jsonObjectOf finds an object there when the preset itself is
        // none.
        options = juce::var (new juce::DynamicObject());

        if (auto* object = jsonObjectOf (preset))
            object->setProperty ("options", options);
    }

    const auto scaleLookahead = readOption (options, keys().scaleLookahead);
    auto version = readVersion (options);

    // Old presets key parameters by index: rewrite them in place under their ids.
    if (version == 1)
    {
        // juce::var holds objects by reference, so these changes reach the caller's preset as well
        // as this copy.
        for (int kind = kindInt; kind <= kindBool; ++kind)
        {
            auto* parameters = preset.getProperty (keys().parameters[kind], {}).getDynamicObject();

            if (parameters == nullptr)
                continue;

            // Collected first, because adding properties during the loop would change the set
            // being iterated. If an index key and an id name the same parameter, the later
            // readable one wins.
            std::map<juce::String, juce::var> renamed;

            for (const auto& member : parameters->getProperties())
                if (const auto idx = parameterIndexForKey (1, member.name.toString(), kind); idx >= 0)
                    if (auto value = migratedValue (kind, idx, member.value))
                        renamed[parameterId (kind, idx)] = std::move (*value);

            // The old digit keys stay in the object. Once the version is 2 they no longer resolve,
            // so they do no harm beside the ids.
            for (const auto& [id, value] : renamed)
                parameters->setProperty (id, value);
        }

        // Without this mark the next load would migrate again, and the old digit values could
        // replace newer ones stored under the ids.
        jsonObjectOf (options)->setProperty ("version", 2);
        version = 2;
    }

    // One read of the load settings, so the passes agree even if the user changes them meanwhile.
    const auto gates = LoudnessPresetLoadGates::current();

    // The groups run in the order 1, 0, 1, 0. Scaled look-aheads and the SPL pair are worked out
    // from the window, the true gain mode and the reference SPL in the table, which this same
    // preset may change. The second pass works them out again from the values the first one left.
    for (int pass = 0; pass < 2; ++pass)
        for (const int group : { 1, 0 })
            applyGroup (preset, group, gated, forcesRanges, scaleLookahead, version, gates);

    // Called after both passes, so listeners see the finished table rather than values from the
    // first pass.
    table.notifyAll();
}

template <PresetType type>
void LoudnessPresets<type>::applyGroup (const juce::var& preset, int group, bool gated, bool forcesRanges,
                                        bool scaleLookahead, int version, const LoudnessPresetLoadGates& gates)
{
    constexpr bool isPresetStore = type == PresetType::presets;
    // gated has two meanings: a gated theme loads its colours only, while a gated preset leaves
    // out what the user's load settings exclude. Ungated, as for the default preset, both
    // restrictions fall away.
    const bool coloursOnly = ! isPresetStore && gated;
    const bool honourGates = isPresetStore && gated;

    if (! coloursOnly)
    {
        // Integers go first, because the float step below reads the loudness type and true gain
        // mode that they may have just set.
        if (auto* ints = preset.getProperty (keys().parameters[kindInt], {}).getDynamicObject())
        {
            for (const auto& member : ints->getProperties())
            {
                const auto idx = parameterIndexForKey (version, member.name.toString(), kindInt);

                if (idx < 0 || table.getIntGroup (idx) != group
                    || (honourGates && isIntParameterExcludedFromPresetLoad (idx, forcesRanges, gates)))
                    continue;

                // A value that does not fit leaves the parameter as it is, and the rest of the
                // preset still loads.
                if (const auto value = readPresetInt (idx, member.value))
                    table.setInt (idx, *value, false);
            }
        }
    }

    if (auto* floats = preset.getProperty (keys().parameters[kindFloat], {}).getDynamicObject())
    {
        // Read after the integers of this group; a mode set by a later group takes effect in the
        // next pass.
        const auto windowMs = table.getWindowMs (table.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), false);
        const auto trueGainMode = table.getInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2);
        const bool pairFollowsTarget = trueGainMode == 1 || trueGainMode == 2;
        const bool pairFollowsGain = trueGainMode == 0 || trueGainMode == 3;

        for (const auto& member : floats->getProperties())
        {
            const auto idx = parameterIndexForKey (version, member.name.toString(), kindFloat);

            if (idx < 0 || table.getFloatGroup (idx) != group || isNeverApplied (idx)
                || (coloursOnly && ! isColour (idx))
                || (honourGates && isFloatParameterExcludedFromPresetLoad (idx, forcesRanges, gates)))
                continue;

            // The two keys describe one setting seen from either side, so whichever is present is
            // converted to the leading parameter and only that one is written. If both are
            // present, the later one in the object wins.
            if (idx == PLUGIN_PARAM_FLOAT_TARGET_SPL || idx == PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3)
            {
                const auto value = readPresetNumber (member.value);

                // readPresetFloat's range test is bypassed for the pair, so this limit keeps
                // absurd numbers out of the arithmetic.
                if (! value.has_value() || std::abs (*value) > 1.0e6)
                    continue;

                const auto v = static_cast<float> (*value);
                // Read for each pair member, not before the loop, since an earlier member may have
                // just changed the reference.
                const auto referenceSpl = table.getFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL);
                const bool isTarget = idx == PLUGIN_PARAM_FLOAT_TARGET_SPL;

                // With a reference of 80, a stored gain of 5 sets the target to 85 when the target
                // leads. When the gain leads, a stored target of 20 gives 60, limited to 48,
                // whereas a stored gain is passed on without this limit. In other modes the value
                // is dropped.
                if (pairFollowsTarget)
                    table.setFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL, false, nullptr, isTarget ? v : referenceSpl + v);
                else if (pairFollowsGain)
                    table.setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, false, nullptr,
                                     isTarget ? juce::jlimit (-maxComputedTrueGain, maxComputedTrueGain, referenceSpl - v) : v);
                continue;
            }

            // Example: a stored 0.5 with a window of 400 ms is tested and set as 200.
            const auto scale = scaleLookahead && isScaledLookahead (idx) ? windowMs : 1.0f;

            if (const auto value = readPresetFloat (idx, member.value, scale))
                table.setFloat (idx, false, nullptr, *value);
        }
    }

    if (! coloursOnly)
    {
        // Bools follow only the group filter; the load gates are not consulted for them.
        if (auto* bools = preset.getProperty (keys().parameters[kindBool], {}).getDynamicObject())
        {
            for (const auto& member : bools->getProperties())
            {
                const auto idx = parameterIndexForKey (version, member.name.toString(), kindBool);

                if (idx < 0 || table.getBoolGroup (idx) != group)
                    continue;

                if (const auto value = readPresetBool (member.value))
                    table.setBool (idx, *value, false);
            }
        }
    }
}

//==============================================================================
template <PresetType type>
void LoudnessPresets<type>::applyDefaultPreset()
{
    // The choice is made at compile time. For themes an empty slot simply does nothing, since
    // applyPreset returns on void.
    if constexpr (type == PresetType::presets)
    {
        const auto preset = globalSettings.getJsonSlot (LoudnessGlobals::defaultPresetSlot);

        // A default preset that is itself "Full Reset" would come back here for good.
        if (preset.isVoid() || applyingDefaultPreset)
        {
            // With no default preset the table keeps what the reset left, which goes by the
            // factory default's name.
            loadedName = globalSettings.getFactoryDefaultPresetName();
            loadedForcesRanges = false;
            return;
        }

        // For a default preset named "Full Reset" the call below resets and comes back here, finds
        // the flag set, takes the factory name and returns. The flag is then cleared for the next
        // load.
        applyingDefaultPreset = true;
        // Ungated: the user's settings for visuals and ranges do not hold back the default preset.
        applyPreset (preset, false);
        applyingDefaultPreset = false;
    }
    else
    {
        // The user's default theme: its colours only.
        applyPreset (globalSettings.getJsonSlot (LoudnessGlobals::defaultThemeSlot), true);
    }
}

template <PresetType type>
void LoudnessPresets<type>::applyResetOnPresetLoad (const juce::var& preset)
{
    // Only resets; the values themselves come from applyPreset, which has to follow or the reset
    // would undo them. For themes it does nothing.
    if constexpr (type == PresetType::presets)
    {
        // "Full Reset" is left out because applyPreset does its own unfiltered reset for that
        // name.
        if (preset.isVoid() || nameOf (preset) == fullResetName)
            return;

        // One read of the settings: the filter below runs once per parameter without the lock.
        const auto settings = LoudnessVisualSettings::copy();

        if (! settings.resetOnPresetLoad)
            return;

        // Taken from the same copy as resetOnPresetLoad, so the switch and the gates belong to one
        // moment.
        const LoudnessPresetLoadGates gates { settings.loadPresetVisuals, settings.loadPresetRanges };
        const auto forces = presetForcesLoadPresetRanges (preset);

        // The lambda captures by value, so it does not depend on these locals. A preset that
        // forces its ranges is given a different filter from the ordinary one.
        loadHost.resetForPresetLoad ([gates, forces] (int kind, int index)
                                     {
                                         return forces ? forcedRangesResetFilter (gates, kind, index)
                                                       : presetLoadResetFilter (gates, kind, index);
                                     });
    }
}

// The member templates are defined in this source file, so other sources can link only to what is
// instantiated here. A new PresetType needs its own line.
template class LoudnessPresets<PresetType::presets>;
template class LoudnessPresets<PresetType::themes>;
