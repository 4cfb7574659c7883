// Factory data, lookups, matching and applying of the preset and theme stores.
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/presets/LoudnessPresetValues.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using PresetStore = LoudnessPresets<PresetType::presets>;
using ThemeStore = LoudnessPresets<PresetType::themes>;

// The engine derives from both store instantiations, so these upcasts choose one base by name. A
// member that both stores have would otherwise be ambiguous when called on the engine directly.
PresetStore& presets (Loudness& engine) { return engine; }
ThemeStore& themes (Loudness& engine) { return engine; }

/** Makes the engine's preset store hold exactly these entries. */
void setPresets (Loudness& engine, const char* arrayJson)
{
    // arrayJson goes in verbatim as the value of "presets", so callers pass a complete JSON array,
    // brackets included.
    engine.setJsonSlot (LoudnessGlobals::presetsSlot, juce::JSON::parse (juce::String ("{ \"presets\": ") + arrayJson + " }"));
}

// The gates belong to settings shared by the process, not to one engine, and so outlive a test. A
// call that leaves out resetOnLoad also switches that flag off.
void setGates (bool visuals, bool ranges, bool resetOnLoad = false)
{
    const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
    access->loadPresetVisuals = visuals;
    access->loadPresetRanges = ranges;
    access->resetOnPresetLoad = resetOnLoad;
}

// Counts whole-table notifications alone. A load that announced its parameters one by one would
// leave the counter at 0, and one that announced each of its passes would push it past 1.
struct CountingListener : PluginParamsListener
{
    void allParamsChanged() override { ++wholeTable; }
    int wholeTable = 0;
};

/** Engine with a settings file of its own making: the process's settings start from their defaults. */
struct StoreFixture : testing::Test
{
    // The file has to go before the engine is built, or the engine would start from what an
    // earlier test saved. The gates are set last, so they hold whatever the construction left in
    // the shared settings.
    void SetUp() override
    {
        LoudnessGlobals::getGlobalSettingsFile().deleteFile();
        engine = std::make_unique<Loudness>();
        setGates (true, false);
    }

    std::unique_ptr<Loudness> engine;
};
} // namespace

//==============================================================================
TEST_F (StoreFixture, FactoryCollectionsAreCompleteAndEveryKeyNamesAParameter)
{
    // Positions are checked as well as the count, because hosts select programs by index: moving
    // an entry would make a stored program number load another preset.
    const auto all = presets (*engine).getCollection();
    ASSERT_EQ (all.size(), 36);
    EXPECT_EQ (all[0]["name"].toString(), "Full Reset");
    EXPECT_EQ (all[1]["name"].toString(), "Mixing & Mastering - Tight (look-ahead)");
    EXPECT_EQ (all[12]["name"].toString(), "Mixing & Mastering - Tight (low-latency)");
    EXPECT_EQ (all[23]["name"].toString(), "Narration - ACX Chapter");
    EXPECT_EQ (all[35]["name"].toString(), "Broadcast - ATSC A/85 Short Form");
    ASSERT_EQ (themes (*engine).getCollection().size(), 25);
    // The argument is the kind: 0 for int, 1 for float, 2 for bool. Version 1 keys are positions
    // in these lists, so with 25 int names the last valid digit key is "24".
    EXPECT_EQ (engine->getMigrationNames (0).size(), 25);
    EXPECT_EQ (engine->getMigrationNames (1).size(), 103);
    EXPECT_EQ (engine->getMigrationNames (2).size(), 36);

    // The position in this array is the kind number handed to the lookup below. Another order
    // would search float keys among the ints.
    const char* kinds[] = { "parametersInt", "parametersFloat", "parametersBool" };

    for (const auto& collection : { all, themes (*engine).getCollection() })
    {
        for (const auto& entry : *collection.getArray())
        {
            const auto name = entry["name"].toString();
            // Version 2 is required because the lookup below is made for version 2, where a key
            // has to be a parameter id and digit keys find nothing.
            EXPECT_EQ (entry["options"]["version"], juce::var (2)) << name;

            if (entry.hasProperty ("themeNameHint"))
            {
                // A hint refers to a theme by its name alone, so renaming a factory theme without
                // its hints fails here.
                EXPECT_TRUE (themes (*engine).findPresetByName (entry["themeNameHint"].toString()).isObject()) << name;
            }

            for (int kind = 0; kind < 3; ++kind)
            {
                // An entry may leave out a section. The missing property then reads as void, has
                // no dynamic object, and the kind is skipped.
                if (auto* parameters = entry[kinds[kind]].getDynamicObject())
                {
                    for (const auto& member : parameters->getProperties())
                    {
                        const auto idx = presets (*engine).parameterIndexForKey (2, member.name.toString(), kind);
                        // This is an assertion that ends the test, because a negative index must
                        // not go on to the reading functions below.
                        ASSERT_GE (idx, 0) << name << " " << member.name.toString();
                        // A known key is not enough: the value must also convert to the type of
                        // its section, so text under "parametersInt" that is no valid choice would
                        // fail.
                        const bool readable = kind == 0 ? readPresetInt (idx, member.value).has_value()
                                            : kind == 1 ? readPresetFloat (idx, member.value, 1.0f).has_value()
                                                        : readPresetBool (member.value).has_value();
                        EXPECT_TRUE (readable) << name << " " << member.name.toString();
                    }
                }
            }
        }
    }
}

// This test stands outside the fixture because the processor brings its own engine. It therefore
// deletes the settings file itself, before the processor is built.
TEST (PresetStores, HostProgramsAreTheFactoryPresets)
{
    LoudnessGlobals::getGlobalSettingsFile().deleteFile();
    LoudnessAudioProcessor processor ("ZYVTest");
    ASSERT_EQ (processor.getNumPrograms(), 36);
    EXPECT_EQ (processor.getProgramName (0), "Full Reset");
    EXPECT_EQ (processor.getProgramName (35), "Broadcast - ATSC A/85 Short Form");

    // Selecting a program loads it and reports it as current (its name wins any tie).
    processor.setCurrentProgram (24);
    EXPECT_EQ (processor.getCurrentProgram(), 24);
    // The index alone could change without a load. Loudness type 6 shows that the parameters of
    // preset 24 were written too.
    EXPECT_EQ (processor.getLoudness().getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 6);
}

// In version 1 a key of digits is a position in the migration list of its kind, and any other key
// is taken as an id. Thus int key "4" gives attackUnits in version 1 but -1 in versions 2 and 7.
// Float positions 86 and 91 lead to the same parameter, and a number too large for 64 bits must
// not wrap round to a valid position.
TEST_F (StoreFixture, KeysOfOldPresetsGoThroughTheMigrationLists)
{
    struct Case { int version; const char* key; int kind; const char* expectedId; };
    const Case cases[] = {
        { 1, "4", 0, "attackUnits" },
        { 2, "4", 0, nullptr },               // digit keys only in version 1
        { 7, "4", 0, nullptr },
        { 1, "38", 1, "sourceR" },
        { 1, "sourceR", 1, "sourceR" },
        { 1, "91", 1, "limiterLookaheadMomentary" },
        { 1, "86", 1, "limiterLookaheadMomentary" },
        { 1, "2", 0, nullptr },               // "PLUGIN_PARAM_INT_RESERVED_01" is no id
        { 1, "25", 0, nullptr },              // beyond the list
        { 1, "99999999999999999999", 1, nullptr },
        { 1, "", 1, nullptr },
        { 1, "knee", 3, nullptr },            // no such kind
        { 2, "Knee", 1, nullptr },            // case-sensitive
    };

    for (const auto& c : cases)
    {
        const auto idx = presets (*engine).parameterIndexForKey (c.version, c.key, c.kind);
        // Expected indices are looked up by id, so the cases stay right when the catalogue is
        // reordered. A null id stands for -1, which is also how the nonexistent kind 3 avoids the
        // float lookup.
        const int expected = c.expectedId == nullptr ? -1
                           : c.kind == 0 ? LoudnessParamCatalogue::findIntIndex (c.expectedId)
                                         : LoudnessParamCatalogue::findFloatIndex (c.expectedId);
        EXPECT_EQ (idx, expected) << c.version << " '" << c.key << "'";
    }
}

//==============================================================================
TEST_F (StoreFixture, MatchingToleranceAndTies)
{
    // Offsets are taken from the engine's current knee, so the test does not depend on its
    // default.
    const auto knee = engine->getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    struct Case { float offset; int expected; };

    // The tolerance lies between 0.009, which still matches, and 0.011, which does not. Four
    // decimals in the JSON keep the offsets from being rounded away.
    for (const auto& c : { Case { 0.005f, 2 }, Case { -0.009f, 2 }, Case { 0.02f, 0 }, Case { -0.011f, 0 } })
    {
        setPresets (*engine, ("[ { \"name\": \"Full Reset\", \"parametersFloat\": {} },"
                              "  { \"name\": \"A\", \"options\": { \"version\": 2 }, \"parametersFloat\": { \"knee\": "
                              + juce::String (knee + c.offset, 4) + " } } ]").toRawUTF8());
        // Matches are counted from 1, with 0 for none, so the second entry gives 2. "Full Reset"
        // has nothing to compare, yet it is not reported when "A" fails and does not tie with it
        // when "A" fits.
        EXPECT_EQ (presets (*engine).findMatchingPreset(), c.expected) << c.offset;
        // The current index counts from 0 and falls back to 0 without a match: match 2 becomes
        // index 1.
        EXPECT_EQ (presets (*engine).getCurrentIndex(), c.expected == 0 ? 0 : 1);
    }

    // Two entries that match alike: none is chosen unless one was loaded last.
    setPresets (*engine, R"([ { "name": "X", "parametersInt": {} }, { "name": "Y" } ])");
    // Neither entry holds a value that could differ, so both match and the tie stays open until a
    // loaded name settles it.
    EXPECT_EQ (presets (*engine).findMatchingPreset(), 0);
    presets (*engine).setLoadedName ("Y");
    EXPECT_EQ (presets (*engine).findMatchingPreset(), 2);

    // A single match wins whatever was loaded.
    setPresets (*engine, ("[ { \"name\": \"X\", \"parametersFloat\": { \"knee\": " + juce::String (knee + 1.0f)
                          + " } }, { \"name\": \"Y\" } ]").toRawUTF8());
    // X asks for a knee 1.0 away from the current one, so being the loaded preset cannot make it
    // match.
    presets (*engine).setLoadedName ("X");
    EXPECT_EQ (presets (*engine).findMatchingPreset(), 2);
}

// sourceR belongs to the visuals gate. While that gate is open, a difference of 40 rules the entry
// out; once it is closed, the value is skipped and nothing is left to disagree.
TEST_F (StoreFixture, GatedParametersAreNotCompared)
{
    const auto sourceR = engine->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R);
    setPresets (*engine, ("[ { \"name\": \"A\", \"parametersFloat\": { \"sourceR\": " + juce::String (sourceR + 40.0f)
                          + " } } ]").toRawUTF8());
    EXPECT_EQ (presets (*engine).findMatchingPreset(), 0);
    setGates (false, false);
    EXPECT_EQ (presets (*engine).findMatchingPreset(), 1);
}

// The preset's targetSPL is compared through the gain it would produce. With reference 85, a
// target of 83 means 2, the current gain, and matches; a target of 80 would need 5 and does not.
TEST_F (StoreFixture, TargetSplMatchesThroughTheTrueGain)
{
    engine->setInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2, 0, false);
    // The limits are opened to -48..48 first, so that the gain of 2 set below lies well inside
    // them.
    engine->setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MIN, false, nullptr, -48.0f);
    engine->setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MAX, false, nullptr, 48.0f);
    engine->setFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL, false, nullptr, 85.0f);
    engine->setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, false, nullptr, 2.0f);
    setPresets (*engine, R"([ { "name": "A", "parametersFloat": { "targetSPL": 83 } } ])");
    EXPECT_EQ (presets (*engine).findMatchingPreset(), 1);
    setPresets (*engine, R"([ { "name": "A", "parametersFloat": { "targetSPL": 80 } } ])");
    EXPECT_EQ (presets (*engine).findMatchingPreset(), 0);
}

//==============================================================================
TEST_F (StoreFixture, SplPairRule)
{
    // The preset holds one key of the pair; the two expected values tell what both parameters read
    // afterwards.
    struct Case { int mode; const char* key; float value; float expectedTarget; float expectedGain; };
    // Reference is 83 throughout. In mode 0 a target of 80 becomes gain 3 while the target
    // parameter keeps 70; a target of 20 would be 63 and stops at 48. In mode 3 a target of 200
    // would be -117 and stops at -48. In mode 1 a gain of 5 becomes target 88 and the gain stays
    // 0.
    const Case cases[] = {
        { 0, "targetSPL", 80.0f, 70.0f, 3.0f },   // gain = reference - target
        { 0, "targetSPL", 20.0f, 70.0f, 48.0f },  // limited to 48
        { 3, "targetSPL", 200.0f, 70.0f, -48.0f },
        { 0, "trueGainV3", 5.0f, 70.0f, 5.0f },
        { 1, "trueGainV3", 5.0f, 88.0f, 0.0f },   // target = reference + gain
        { 2, "targetSPL", 75.0f, 75.0f, 0.0f },
        { 7, "targetSPL", 75.0f, 70.0f, 0.0f },   // unknown mode: ignored
        { 7, "trueGainV3", 5.0f, 70.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The starting values are written again for each case, since the load before it may have
        // moved them. Target 70 and gain 0 are what remains where the rule leaves a parameter
        // alone.
        engine->setInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2, c.mode, false);
        engine->setFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL, false, nullptr, 83.0f);
        engine->setFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL, false, nullptr, 70.0f);
        engine->setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, false, nullptr, 0.0f);

        auto preset = juce::JSON::parse ("{ \"name\": \"P\", \"options\": { \"version\": 2 }, \"parametersFloat\": { \""
                                         + juce::String (c.key) + "\": " + juce::String (c.value) + " } }");
        presets (*engine).applyPreset (preset, true);
        EXPECT_FLOAT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL), c.expectedTarget) << c.mode << c.key << c.value;
        EXPECT_FLOAT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3), c.expectedGain) << c.mode << c.key << c.value;
    }
}

// The stored budget is a fraction of the loudness window: 0.0625 of the 400 ms momentary window is
// 25 ms. Scaled by the 3 s short-term window active before the load it would be 187.5 ms, so the
// preset's type has to be in place before the budget is worked out.
TEST_F (StoreFixture, LookaheadScalingFollowsThePresetsOwnWindowInTheSecondPass)
{
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 6, false); // short-term active before the load
    const auto preset = juce::JSON::parse (R"({ "name": "T", "options": { "version": 2, "scaleLookahead": true },
        "parametersInt": { "loudnessTypeV2": 5 }, "parametersFloat": { "lookaheadBudgetMs": 0.0625 } })");

    CountingListener listener;
    engine->LoudnessParams::addListener (&listener);
    presets (*engine).applyPreset (preset, true);
    // The listener is a local object and the engine outlives it, so it must be unregistered before
    // the test returns.
    engine->LoudnessParams::removeListener (&listener);

    EXPECT_FLOAT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS), 25.0f);
    // Both passes of the load end in a single notification, so listeners do not see the
    // half-scaled state between them.
    EXPECT_EQ (listener.wholeTable, 1);
    EXPECT_EQ (presets (*engine).getLoadedName(), "T");
    // A load must give back any suspension it takes, or the count would stay above zero after it.
    EXPECT_EQ (engine->getSuspensionCount(), 0);
}
