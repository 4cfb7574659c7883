// Applying presets and themes: gates, migration, "Full Reset", the default preset,
// the reset before a load, and values from files that cannot stand.
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
using PresetStore = LoudnessPresets<PresetType::presets>;
using ThemeStore = LoudnessPresets<PresetType::themes>;

// The engine converts to either store, and both offer applyPreset, getLoadedName and
// findMatchingPreset under the same names. Going through presets() or themes() says which store a
// call is meant for.
PresetStore& presets (Loudness& engine) { return engine; }
ThemeStore& themes (Loudness& engine) { return engine; }

// These settings are reached through a static get() and not through an engine, so they outlive any
// one engine and a test has to set them itself. The Access object lives only until this function
// returns, so code under test can take the settings again.
void setLoadSettings (bool visuals, bool ranges, bool resetOnLoad)
{
    const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
    access->loadPresetVisuals = visuals;
    access->loadPresetRanges = ranges;
    access->resetOnPresetLoad = resetOnLoad;
}

// Malformed text gives a void var and no error, so a typo in a test's JSON shows up as a preset
// that changes nothing.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}

// Counts only the whole-table callback; a notification about a single parameter leaves the count
// alone.
struct CountingListener : PluginParamsListener
{
    void allParamsChanged() override { ++wholeTable; }
    int wholeTable = 0;
};

struct ApplyFixture : testing::Test
{
    void SetUp() override
    {
        // The file goes before the engine is made, so nothing an earlier test stored in it can
        // reach the new engine. The load settings come last, so they hold whatever the
        // construction did to them.
        LoudnessGlobals::getGlobalSettingsFile().deleteFile();
        engine = std::make_unique<Loudness>();
        setLoadSettings (true, false, false);
    }

    Loudness& e() { return *engine; }

    std::unique_ptr<Loudness> engine;
};

// A preset touching one parameter of every gated kind, and one that is never gated.
const char* const mixedPreset = R"({ "name": "Mixed", "options": { "version": 2 },
    "parametersInt": { "deltaFieldType": 2, "dynamicsType": 1 },
    "parametersFloat": { "sourceR": 200, "historyLengthSecs": 9, "sourceMinLUFS": -50, "targetLoudness": -30, "knee": 7,
                         "gainReduction": -6, "gainChangeWrite": 3 },
    "parametersBool": { "histogramHold": true } })";
} // namespace

//==============================================================================
TEST_F (ApplyFixture, LoadSettingsGateVisualsAndRanges)
{
    // The last two columns follow from the first four: visuals load when the apply is ungated or
    // the visuals setting is on; ranges load when it is ungated, the ranges setting is on, or the
    // preset forces them. Row four has ranges off but forces on, so its ranges load.
    struct Case { bool visuals, ranges, forces, gated; bool visualsLoad, rangesLoad; };
    const Case cases[] = {
        { true,  false, false, true,  true,  false },
        { false, false, false, true,  false, false },
        { false, true,  false, true,  false, true },
        { true,  false, true,  true,  true,  true },   // the preset forces its ranges
        { false, false, false, false, true,  true },   // ungated (the default preset)
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.visuals << c.ranges << c.forces << c.gated);
        // Each row starts from an engine at its defaults; otherwise values loaded by one row would
        // pass for loaded, or for kept, in the next.
        engine = std::make_unique<Loudness>();
        setLoadSettings (c.visuals, c.ranges, false);
        const auto before = [this] (int i) { return e().getFloat (i); };
        const float sourceR = before (PLUGIN_PARAM_FLOAT_SOURCE_R), history = before (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS);
        const float sourceMin = before (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), target = before (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS);
        const int delta = e().getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE), dynamics = e().getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE);

        auto preset = parse (mixedPreset);
        // A var shares its object, so setting the property through the pointer changes the preset
        // that is applied below.
        if (c.forces)
            preset["options"].getDynamicObject()->setProperty ("forceLoadPresetRanges", true);

        presets (e()).applyPreset (preset, c.gated);

        // The first three checks cover the values behind the visuals setting and the next three
        // those behind the ranges setting. Where a gate is shut, the value read before the apply
        // must still stand.
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), c.visualsLoad ? 200.0f : sourceR);
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS), c.visualsLoad ? 9.0f : history);
        EXPECT_EQ (e().getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE), c.visualsLoad ? 2 : delta);
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), c.rangesLoad ? -50.0f : sourceMin);
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS), c.rangesLoad ? -30.0f : target);
        EXPECT_EQ (e().getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), c.rangesLoad ? 1 : dynamics);
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 7.0f);
        EXPECT_TRUE (e().getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD));
        // The preset asks for -6 and 3 here, yet both stay at 0 in every row, the ungated one
        // included: a preset does not write these two.
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), 0.0f);
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);
        // The store remembers whether the loaded preset itself forces its ranges, not whether the
        // ranges were loaded: rows three and five load them and still leave the flag false.
        EXPECT_EQ (presets (e()).getLoadedPresetForcesLoadPresetRanges(), c.forces);
    }
}

TEST_F (ApplyFixture, OldIndexKeysAreRewrittenInPlace)
{
    // Without an "options" member the preset counts as an old one, whose keys may be parameter
    // indices: "4" stands for attackUnits and "38" for sourceR. The float table names sourceR both
    // ways, to show which of the two values is used.
    auto preset = parse (R"({ "name": "Old", "parametersInt": { "4": 2 }, "parametersFloat": { "38": 100, "sourceR": 101 } })");
    presets (e()).applyPreset (preset, true);

    EXPECT_EQ (e().getInt (PLUGIN_PARAM_INT_ATTACK_UNITS), 2);
    EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 101.0f); // the later member wins
    // The rewrite adds the named key beside the old one and stamps version 2 into the caller's own
    // object, since the var shares it. Applied again, the preset counts as a version-2 one and its
    // digit keys are no longer read.
    EXPECT_TRUE (preset["parametersInt"].hasProperty ("4"));
    EXPECT_EQ (preset["parametersInt"]["attackUnits"], juce::var (2));
    EXPECT_EQ (preset["options"]["version"], juce::var (2));

    // A version-2 preset ignores digit keys.
    e().setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, false);
    presets (e()).applyPreset (parse (R"({ "options": { "version": 2 }, "parametersInt": { "4": 2 } })"), true);
    EXPECT_EQ (e().getInt (PLUGIN_PARAM_INT_ATTACK_UNITS), 0);
}

TEST_F (ApplyFixture, FullResetRestoresDefaultsAndNotifiesOnce)
{
    const auto kneeDefault = e().getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    e().setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, kneeDefault + 3.0f);
    // A name is set first so that the empty name expected after the reset can only come from the
    // reset.
    presets (e()).setLoadedName ("Something");

    CountingListener listener;
    // The listener is added after the setup's own setFloat, so only the reset is counted, and it
    // is removed before it goes out of scope. The qualified call picks the listener list of the
    // parameter table.
    e().LoudnessParams::addListener (&listener);
    presets (e()).applyPreset (presets (e()).findPresetByName ("Full Reset"), true);
    e().LoudnessParams::removeListener (&listener);

    EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_KNEE), kneeDefault);
    EXPECT_EQ (presets (e()).getLoadedName(), ""); // the factory default preset name
    EXPECT_EQ (listener.wholeTable, 1);
    // Whatever the reset suspends it must also resume; a count left above 0 would mean an
    // unbalanced suspension.
    EXPECT_EQ (e().getSuspensionCount(), 0);
    // findMatchingPreset gives a position counted from one, and "Full Reset" is the first entry.
    // Even with the parameters back at their defaults it must not be reported.
    EXPECT_NE (presets (e()).findMatchingPreset(), 1); // never the match itself
}

TEST_F (ApplyFixture, DefaultPresetLoadsUngatedAndMayNotLoopThroughFullReset)
{
    // Both gates are shut, yet the default preset's sourceR of 123 has to arrive, which shows that
    // applyDefaultPreset does not ask them.
    setLoadSettings (false, false, false);
    e().setDefaultPreset (parse (R"({ "name": "Mine", "parametersFloat": { "sourceR": 123, "knee": 4 } })"));
    presets (e()).applyDefaultPreset();
    EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 123.0f);
    EXPECT_EQ (presets (e()).getLoadedName(), "Mine");

    // A default preset that is "Full Reset" itself resets once and stops.
    e().setDefaultPreset (parse (R"({ "name": "Full Reset" })"));
    // "Full Reset" applies the default preset, so a default preset of that name could call itself
    // without end. That sourceR is no longer 123 shows the reset did run, and the suspension count
    // shows that it unwound fully.
    presets (e()).applyDefaultPreset();
    EXPECT_NE (e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 123.0f);
    EXPECT_EQ (e().getSuspensionCount(), 0);

    e().clearDefaultPreset();
    // With no default preset left, applying it must clear both the loaded name and the forcing
    // flag, so each is first given a value that would show if it were kept.
    presets (e()).setLoadedName ("X");
    presets (e()).setLoadedPresetForcesLoadPresetRanges (true);
    presets (e()).applyDefaultPreset();
    EXPECT_EQ (presets (e()).getLoadedName(), "");
    EXPECT_FALSE (presets (e()).getLoadedPresetForcesLoadPresetRanges());
}

TEST_F (ApplyFixture, ThemesApplyColoursOnlyAndAThemeNamedFullResetResetsNothing)
{
    // Two above the default differs from what a reset would give and, as the theme asks for 1,
    // from what a theme applying more than colours would give.
    const auto knee = e().getFloat (PLUGIN_PARAM_FLOAT_KNEE) + 2.0f;
    e().setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, knee);

    // The second pass differs only in the name. To the preset store "Full Reset" is a command; to
    // the theme store it must be a plain name that is recorded like any other and leaves the knee
    // alone.
    for (const char* name : { "Any", "Full Reset" })
    {
        auto theme = parse (R"({ "parametersFloat": { "sourceR": 90, "outputB": 91, "knee": 1 },
                                 "parametersInt": { "rasterType": 1 }, "parametersBool": { "histogramHold": true } })");
        theme.getDynamicObject()->setProperty ("name", name);
        themes (e()).applyPreset (theme, true);

        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 90.0f) << name;
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_B), 91.0f) << name;
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_KNEE), knee) << name;
        EXPECT_FALSE (e().getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD)) << name;
        EXPECT_EQ (themes (e()).getLoadedName(), name);
    }

    // The factory theme of a preset's hint matches once applied.
    themes (e()).applyPreset (themes (e()).findPresetByName ("ZYV Amber"), true);
    // The match is counted from one and the collection from zero, hence the minus one.
    EXPECT_EQ (themes (e()).getCollection()[themes (e()).findMatchingPreset() - 1]["name"].toString(), "ZYV Amber");
}

TEST_F (ApplyFixture, ResetBeforeALoadKeepsWhatTheLoadWouldKeep)
{
    const auto defaultKnee = e().getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    const auto defaultSourceR = e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R);
    const auto defaultSourceMin = e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);

    // The last three columns say what goes back to its default: the knee whenever the reset is on,
    // the colour only if visuals may load as well, and the range in no row, since the ranges
    // setting stays off throughout.
    struct Case { bool resetOnLoad, visuals, forces; bool kneeReset, colourReset, rangeReset; };
    const Case cases[] = {
        { false, true,  false, false, false, false },
        { true,  true,  false, true,  true,  false }, // ranges gated off: kept
        { true,  false, false, true,  false, false }, // visuals gated off: kept
        { true,  true,  true,  true,  true,  false }, // a forcing preset keeps every range
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.resetOnLoad << c.visuals << c.forces);
        setLoadSettings (c.visuals, false, c.resetOnLoad);
        // Each value is moved one step off its default before every row, so a reset and a kept
        // value can be told apart whatever the row before left behind.
        e().setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, defaultKnee + 1.0f);
        e().setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, false, nullptr, defaultSourceR + 1.0f);
        e().setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, defaultSourceMin - 1.0f);

        auto preset = parse (R"({ "name": "P", "options": { "version": 2 } })");
        if (c.forces)
            preset["options"].getDynamicObject()->setProperty ("forceLoadPresetRanges", true);

        // The filter runs under no lock of ours: a re-entry would hang here.
        auto done = std::async (std::launch::async, [&] { presets (e()).applyResetOnPresetLoad (preset); });
        // The reset runs on a thread of its own so that the wait can time out. The test stops here
        // on a timeout, because the checks below would read the engine while the reset still runs.
        ASSERT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready);

        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_KNEE), c.kneeReset ? defaultKnee : defaultKnee + 1.0f);
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), c.colourReset ? defaultSourceR : defaultSourceR + 1.0f);
        EXPECT_EQ (e().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), c.rangeReset ? defaultSourceMin : defaultSourceMin - 1.0f);
    }

    // The filters as functions of (kind, index), taking the lock once each.
    setLoadSettings (false, false, true);
    // True means that the parameter keeps its value through the reset. The first argument is the
    // kind of parameter, with 1 for the float table.
    EXPECT_TRUE (presetLoadResetFilter (1, PLUGIN_PARAM_FLOAT_SOURCE_R));
    EXPECT_TRUE (presetLoadResetFilter (0, 17));
    EXPECT_FALSE (presetLoadResetFilter (2, 5));
    EXPECT_TRUE (forcedRangesResetFilter (1, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS));
    setLoadSettings (true, true, true);
    // With both gates open the ordinary filter lets index 17 of kind 0 be reset, while the filter
    // for forcing presets still keeps it: that one holds on to ranges whatever the ranges setting
    // says.
    EXPECT_FALSE (presetLoadResetFilter (0, 17));
    EXPECT_TRUE (forcedRangesResetFilter (0, 17));
    EXPECT_FALSE (forcedRangesResetFilter (1, PLUGIN_PARAM_FLOAT_SOURCE_R));
}

//==============================================================================
TEST_F (ApplyFixture, ValuesThatCannotStandAreSkipped)
{
    // Numbers beyond double become infinities in the parser; text reads as a number.
    struct Case { const char* key; const char* value; bool applies; float expected; };
    // expected is read only where applies is true. In the other rows its 0 is a filler, and the
    // value from before the apply must stand.
    const Case cases[] = {
        { "knee", "1e999", false, 0 },
        { "knee", "-1e999", false, 0 },
        { "knee", "1e30", false, 0 },              // beyond the parameter's range
        { "knee", "\"abc\"", true, 0 },            // text that is no number reads as 0
        { "knee", "\"6.5\"", true, 6.5f },
        { "knee", "[1, 2]", false, 0 },
        { "knee", "{ \"a\": 1 }", false, 0 },
        { "knee", "null", false, 0 },
        { "historyLengthSecs", "1e9", false, 0 },  // sizes the history
        { "attackBudgetMs", "1e9", false, 0 },     // unranged, sizes the block ring
        { "attackBudgetMs", "-5", false, 0 },
        { "attackBudgetMs", "250", true, 250 },
        { "guardWindowMs", "1e12", false, 0 },
        { "lookaheadBudget", "1e300", false, 0 },
    };

    for (const auto& c : cases)
    {
        const auto idx = presets (e()).parameterIndexForKey (2, c.key, 1);
        // An unknown key would also change nothing, so without this check a misspelt row would
        // pass as a skipped value.
        ASSERT_GE (idx, 0) << c.key;
        // Read anew for each row because the rows share one engine: after "6.5" the knee stays at
        // 6.5, and that is what the array, object and null rows must leave in place.
        const auto before = e().getFloat (idx);
        // The value goes in unquoted, so a row can hold any JSON and text brings its own quotes.
        // The apply is ungated, so a value that does not arrive was refused for itself and not by
        // a load setting.
        presets (e()).applyPreset (parse ((juce::String ("{ \"options\": { \"version\": 2 }, \"parametersFloat\": { \"") + c.key
                                           + "\": " + c.value + " } }").toRawUTF8()),
                                   false);
        EXPECT_EQ (e().getFloat (idx), c.applies ? c.expected : before) << c.key << " " << c.value;
        EXPECT_TRUE (std::isfinite (e().getFloat (idx)));
    }

    // Integers: fractions truncate; non-finite, out-of-range and huge values are skipped.
    struct IntCase { const char* value; int expected; };
    const auto before = e().getInt (PLUGIN_PARAM_INT_ATTACK_UNITS);
    // The rows build on each other: 1.9 truncates to 1, the next three are skipped and leave that
    // 1, 2 is taken, 99 is skipped and leaves 2, and true reads as 1.
    for (const auto& c : { IntCase { "1.9", 1 }, IntCase { "1e999", 1 }, IntCase { "-1e999", 1 }, IntCase { "4e9", 1 },
                           IntCase { "2", 2 }, IntCase { "99", 2 }, IntCase { "true", 1 } })
    {
        presets (e()).applyPreset (parse ((juce::String ("{ \"options\": { \"version\": 2 }, \"parametersInt\": { \"attackUnits\": ")
                                           + c.value + " } }").toRawUTF8()),
                                   false);
        EXPECT_EQ (e().getInt (PLUGIN_PARAM_INT_ATTACK_UNITS), c.expected) << c.value;
    }
    juce::ignoreUnused (before);

    // Odd shapes change nothing and do not crash.
    for (const char* odd : { "[]", "1", "\"text\"", "{ \"parametersFloat\": [1, 2] }", "{ \"options\": 5, \"name\": 7 }",
                             "{ \"options\": { \"version\": 1e999 }, \"parametersInt\": { \"4\": 1 } }",
                             "{ \"options\": { \"version\": \"1\" }, \"parametersBool\": { \"5\": \"yes\" } }" })
    {
        // Both stores get each shape, and the search for a match runs afterwards, so it too has to
        // cope with whatever the apply left behind.
        presets (e()).applyPreset (parse (odd), true);
        themes (e()).applyPreset (parse (odd), true);
        presets (e()).findMatchingPreset();
    }
    // Applies that give up early must resume what they suspended just as complete ones do.
    EXPECT_EQ (e().getSuspensionCount(), 0);
}
