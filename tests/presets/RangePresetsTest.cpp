// Range preset lists: what choosing an entry writes, which entry the current
// parameters select, and the percentile source range.
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

namespace
{
// Tests pick an entry by name, apply it, then read the parameters back or ask which entry they now
// select. Entries are read with positions from 0, while a match is counted from 1 so that 0 can
// mean none.
struct RangePresets : testing::Test
{
    void SetUp() override
    {
        // Deleted before the engine is built, so that ranges saved by an earlier test cannot
        // decide what matches.
        LoudnessGlobals::getGlobalSettingsFile().deleteFile();
        engine = std::make_unique<Loudness>();
    }

    LoudnessGlobals& globals() { return *engine; }

    // Returns the first entry of that name. A missing name fails the test without ending it, and
    // the void result is harmless to apply, because applying a void entry changes nothing.
    juce::var find (int list, const juce::String& name)
    {
        for (int i = 0; i < globals().getRangePresetCount (list); ++i)
            if (globals().getRangePreset (list, i).getProperty ("name", {}).toString() == name)
                return globals().getRangePreset (list, i);
        ADD_FAILURE() << "no entry " << name;
        return {};
    }

    juce::String matchedName (int list)
    {
        const int n = globals().findMatchingRangePreset (list);
        // The match counts from 1, so one is taken off before the entry is read.
        return n == 0 ? juce::String ("(none)") : globals().getRangePreset (list, n - 1).getProperty ("name", {}).toString();
    }

    float f (int index) const { return engine->getFloat (index); }
    void set (int index, float value) { engine->setFloat (index, false, nullptr, value); }

    std::unique_ptr<Loudness> engine;
};
} // namespace

// The list number decides which parameters an entry writes: target and source entries write their
// own LUFS pair, visual entries the display range or the auto flags.
TEST_F (RangePresets, ApplyingWritesTheLufsPairsAndTheLimiterWithATarget)
{
    using G = LoudnessGlobals;
    // The limiter starts at -0.5, a value that neither target entry below would write, so a change
    // can be told from no change.
    set (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, -0.5f);
    set (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, -0.5f);
    // The name gives centre and half width: -20 with 10 to either side is -30..-10.
    globals().applyRangePreset (find (G::targetRanges, "ZYV Default (-20/10)"), G::targetRanges);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -30.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -10.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LIMITER_CEILING), -0.5f) << "no maxDBTP leaves the limiter alone";

    // Here the second number is the peak limit, not a width. The range is -27 with 2 to either
    // side, -29..-25, and -2 goes to both the threshold and the ceiling.
    globals().applyRangePreset (find (G::targetRanges, "Netflix (-27, -2)"), G::targetRanges);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -29.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -25.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD), -2.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LIMITER_CEILING), -2.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS), 3.0f);

    // The same name exists in the source and target lists; the list passed along is what sends it
    // to the source pair.
    globals().applyRangePreset (find (G::sourceRanges, "ZYV Default (-20/10)"), G::sourceRanges);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -30.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), -10.0f);

    globals().applyRangePreset (find (G::visualRanges, "Standard Reference (>= -60)"), G::visualRanges);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), -60.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX), 0.0f);

    // This entry sets two flags instead of bounds, and matching recognises it by them although the
    // range is still -60..0 from the entry before.
    globals().applyRangePreset (find (G::visualRanges, "Auto Range (Per Panel)"), G::visualRanges);
    EXPECT_TRUE (engine->getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO));
    EXPECT_TRUE (engine->getBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL));
    EXPECT_EQ (matchedName (G::visualRanges), "Auto Range (Per Panel)");

    // Void entries, unknown lists and SPL entries without "spl".
    const auto before = f (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS);
    globals().applyRangePreset ({}, G::targetRanges);
    globals().applyRangePreset (find (G::targetRanges, "Netflix (-27, -2)"), 7);
    globals().applyRangePreset (find (G::targetRanges, "Netflix (-27, -2)"), -1);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), before);
    globals().applyRangePreset (juce::JSON::parse ("{\"name\": \"x\"}"), G::referenceSplValues);
    // 83 is the value from before the call, so an entry without "spl" does not write a zero.
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_REFERENCE_SPL), 83.0f);
    EXPECT_EQ (globals().findMatchingRangePreset (G::referenceSplValues), 0) << "empty SPL lists select nothing";
    EXPECT_EQ (globals().findMatchingRangePreset (9), 0);
}

TEST_F (RangePresets, MatchingFollowsTheParameters)
{
    using G = LoudnessGlobals;
    // low and high go to the pair of the given list; limiterMode and ceiling matter to the target
    // cases, where a peak limit can tell entries apart.
    struct Case
    {
        const char* name;
        int list;
        float low, high;
        int limiterMode;
        float ceiling;
        const char* expected;
    };
    // -15.5..-12.5 has its centre at -14, which several services share. With limiter mode 0 the
    // peak is not compared and the first of them wins, even though the ceiling is -2. With mode 1
    // the ceiling of -2 rules out the entry for -1 and leads to Amazon Music. Deviations of 0.005
    // in range and ceiling still match.
    const Case cases[] = {
        { "visual -60..0", G::visualRanges, -60.0f, 0.0f, 0, 0.0f, "Standard Reference (>= -60)" },
        { "visual -70..0", G::visualRanges, -70.0f, 0.0f, 0, 0.0f, "Full Range (>= -70)" },
        { "target -14 without limiter: first centred -14", G::targetRanges, -15.5f, -12.5f, 0, -2.0f,
          "Spotify/SoundCloud/Tidal/YouTube (-14, -1)" },
        { "target -14, limiter ceiling -2", G::targetRanges, -15.5f, -12.5f, 1, -2.0f, "Amazon Music (-14, -2)" },
        { "target within 0.01", G::targetRanges, -29.005f, -25.0f, 2, -2.005f, "Netflix (-27, -2)" },
        { "source -40..-20 matches nothing", G::sourceRanges, -40.0f, -20.0f, 0, 0.0f, "(none)" },
        { "source -70..0", G::sourceRanges, -70.0f, 0.0f, 0, 0.0f, "Full Range (>= -70)" },
    };
    // Auto range is switched off so that the bounds decide which visual entry is selected.
    engine->setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, false, false);
    for (const auto& c : cases)
    {
        // Picks the lower parameter of the pair. The code below relies on the upper one having the
        // next index in all three pairs.
        const int low = c.list == G::sourceRanges ? PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS
                        : c.list == G::targetRanges ? PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS
                                                    : PLUGIN_PARAM_FLOAT_LOUDNESS_MIN;
        // Raising the upper bound to 0 first keeps the new lower bound from standing above an
        // upper bound left by an earlier case.
        set (low + 1, 0.0f);
        set (low, c.low);
        set (low + 1, c.high);
        engine->setInt (PLUGIN_PARAM_INT_LIMITER_MODE, c.limiterMode, false);
        set (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, c.ceiling);
        EXPECT_EQ (matchedName (c.list), c.expected) << c.name;
    }

    // A custom visual range selects "Custom Range ..." and sticks until another entry is chosen.
    set (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, -45.0f);
    set (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, -5.0f);
    // No named entry spans -45..-5, so the custom entry is selected and manualRanges is set.
    EXPECT_EQ (matchedName (G::visualRanges), "Custom Range ...");
    EXPECT_TRUE (globals().manualRanges);
    set (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, -60.0f);
    set (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, 0.0f);
    // The first case of the table selected "Standard Reference" for these same bounds; now the
    // manual flag outranks them until an entry is applied.
    EXPECT_EQ (matchedName (G::visualRanges), "Custom Range ...");
    globals().applyRangePreset (find (G::visualRanges, "Standard Reference (>= -60)"), G::visualRanges);
    EXPECT_FALSE (globals().manualRanges);
    EXPECT_EQ (matchedName (G::visualRanges), "Standard Reference (>= -60)");
}

// Under a peak type the dBFS pair is the active one, but entries write the LUFS pairs. Matching
// must therefore look at what the entry wrote, or the choice would vanish from the list at once.
TEST_F (RangePresets, UnderAPeakTypeTheChosenEntryStillShows)
{
    using G = LoudnessGlobals;
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 3, false);
    // The test means nothing unless type 3 is a peak type, so this is asserted first.
    ASSERT_TRUE (LoudnessParams::isPeakLoudnessType (engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)));
    // -12..-3 fits neither entry chosen below, so a match cannot come from the dBFS pair by
    // accident.
    set (PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS, -12.0f);
    set (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS, -3.0f);
    // With the limiter on, the peak limit counts as well; applying the Netflix entry sets the
    // ceiling to the -2 it is later compared with.
    engine->setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 1, false);

    globals().applyRangePreset (find (G::targetRanges, "Netflix (-27, -2)"), G::targetRanges);
    EXPECT_EQ (matchedName (G::targetRanges), "Netflix (-27, -2)");
    globals().applyRangePreset (find (G::sourceRanges, "ZYV Default (-20/10)"), G::sourceRanges);
    EXPECT_EQ (matchedName (G::sourceRanges), "ZYV Default (-20/10)");
}

// Without measured data the result is an inverted range, low 0 above high -70, which a caller can
// recognise as empty.
TEST_F (RangePresets, PercentileRangeWithoutDataIsEmptyAndStoredForEveryChannel)
{
    // Both start at 1.0, which is neither expected result, so the first call has to write them.
    float low = 1.0f, high = 1.0f;
    engine->getPercentileRange (low, high, 13, -1, 0.1f, 0.9f);
    EXPECT_FLOAT_EQ (low, 0.0f);
    EXPECT_FLOAT_EQ (high, -70.0f);
    engine->getPercentileRange (low, high, 5, 99, 0.1f, 0.9f); // channel beyond the engine
    EXPECT_FLOAT_EQ (low, 0.0f);

    // Percentiles are passed as fractions and stored as percentages: 0.1 becomes 10 and 0.9
    // becomes 90, even though nothing has been measured yet.
    engine->setSourceRangeFromPercentiles (13, 0.1f, 0.9f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE), 10.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE), 90.0f);
    // A fraction of 0.8 would have stored 80, so the 90 read below shows that the call wrote
    // nothing.
    engine->setSourceRangeFromPercentiles (42, 0.2f, 0.8f); // unknown type: nothing
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE), 90.0f);
    const auto pair = engine->getMeasuredRange (-1, 0);
    EXPECT_FLOAT_EQ (pair.first, -70.0f);
}
