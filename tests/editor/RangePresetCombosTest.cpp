// The five range preset combo boxes: filling, a user's choice applied on the next
// refresh, and boxes that follow the current ranges.
#include "zyv_loudness/editor/LoudnessRangePresetCombos.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/engine/LoudnessListener.h"

#include <gtest/gtest.h>

namespace
{
namespace Combos = LoudnessRangePresetCombos;

// Runs the range preset functions against a real engine and plain combo boxes, with no editor
// around them. The fixture keeps one box and one state per list; reload() fills a box and
// registers a callback, and the callback answers by calling update() for all lists. update() works
// in both directions: it applies a pending user choice to the engine, and it moves the boxes to
// match the engine's ranges. A synchronous selection therefore passes through callback, engine and
// boxes before the call returns. The counter listens to the engine to show how often an appearance
// refresh is asked for.
struct AppearanceCounter : LoudnessListener
{
    int appearances = 0;
    void refreshAppearance() override { ++appearances; }
};

struct RangePresetCombos : testing::Test
{
    void SetUp() override
    {
        // Deleted before the engine is created, so that settings saved by an earlier run cannot
        // influence it.
        LoudnessGlobals::getGlobalSettingsFile().deleteFile();
        engine = std::make_unique<Loudness>();
        engine->addListener (&counter);
        for (int list = 0; list < Combos::numLists; ++list)
            Combos::reload (*engine, list, boxes[(size_t) list], states[(size_t) list], [this, list] {
                ++refreshes;
                refresh (list);
            });
    }
    // The engine is declared before the counter and so is destroyed after it. The listener has to
    // be removed while both still exist.
    void TearDown() override { engine->removeListener (&counter); }

    // The index is ignored on purpose of the loop: every list is updated, whichever box called.
    void refresh (int)
    {
        for (int list = 0; list < Combos::numLists; ++list)
            Combos::update (*engine, list, boxes[(size_t) list], states[(size_t) list]);
    }

    int idOf (int list, const juce::String& name)
    {
        for (int i = 0; i < boxes[(size_t) list].getNumItems(); ++i)
            if (boxes[(size_t) list].getItemText (i) == name)
                return boxes[(size_t) list].getItemId (i);
        // An unknown name fails the test by name; the 0 returned then selects nothing.
        ADD_FAILURE() << name;
        return 0;
    }

    juce::String shown (int list) { return boxes[(size_t) list].getText(); }
    float f (int index) const { return engine->getFloat (index); }
    void set (int index, float value) { engine->setFloat (index, false, nullptr, value); }

    std::unique_ptr<Loudness> engine;
    AppearanceCounter counter;
    std::array<juce::ComboBox, Combos::numLists> boxes;
    std::array<Combos::State, Combos::numLists> states;
    int refreshes = 0;
};
} // namespace

TEST_F (RangePresetCombos, FilledWithTheListsAndTheirLabels)
{
    EXPECT_EQ (boxes[0].getNumItems(), 2);
    EXPECT_EQ (boxes[1].getNumItems(), 11);
    EXPECT_EQ (boxes[2].getItemText (4), "Custom Range ...");
    // Ids are one-based, so the entry at index 4 has id 5.
    EXPECT_EQ (boxes[2].getItemId (4), 5);
    EXPECT_EQ (boxes[1].getTooltip(), "Target range presets");
    for (int list : { 3, 4 })
    {
        EXPECT_EQ (boxes[(size_t) list].getNumItems(), 0);
        EXPECT_TRUE (boxes[(size_t) list].getTooltip().isEmpty());
        EXPECT_EQ (boxes[(size_t) list].getSelectedId(), 0);
    }
}

TEST_F (RangePresetCombos, AUsersChoiceIsAppliedOnTheNextRefresh)
{
    // Learning is switched on first so that the choice can be seen to switch it off.
    engine->setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, true, false);
    boxes[1].setSelectedId (idOf (1, "Netflix (-27, -2)"), juce::sendNotificationSync);

    EXPECT_EQ (refreshes, 1);
    // "Netflix (-27, -2)" becomes a target range of 2 either side of -27, that is -29 to -25. Its
    // second number sets both the limiter's ceiling and its threshold to -2.
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -29.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -25.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LIMITER_CEILING), -2.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD), -2.0f);
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS), 3.0f);
    EXPECT_FALSE (engine->getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET));
    EXPECT_EQ (counter.appearances, 1);
    // The flag is used up by the update, so later refreshes do not apply the same choice again.
    EXPECT_FALSE (states[1].userChoice);
    EXPECT_EQ (shown (1), "Netflix (-27, -2)");

    // Choosing a source entry turns source learning off.
    engine->setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, true, false);
    boxes[0].setSelectedId (idOf (0, "Full Range (>= -70)"), juce::sendNotificationSync);
    EXPECT_FALSE (engine->getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE));
    EXPECT_FLOAT_EQ (f (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -70.0f);
}

TEST_F (RangePresetCombos, BoxesFollowTheRanges)
{
    // A visual range nobody lists: "Custom Range ...", which then sticks.
    set (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, -45.0f);
    set (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, -5.0f);
    engine->setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, false, false);
    refresh (2);
    EXPECT_EQ (shown (2), "Custom Range ...");
    set (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, -60.0f);
    set (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, 0.0f);
    // The range has changed, but the visual box stays on its custom entry until the user picks
    // another one.
    refresh (2);
    EXPECT_EQ (shown (2), "Custom Range ...");

    // Choosing another visual entry releases it.
    boxes[2].setSelectedId (idOf (2, "Standard Reference (>= -60)"), juce::sendNotificationSync);
    // A second update after the choice shows that the box does not fall back to the custom entry.
    refresh (2);
    EXPECT_EQ (shown (2), "Standard Reference (>= -60)");

    // A source range no entry matches shows nothing.
    set (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, -40.0f);
    set (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, -20.0f);
    refresh (0);
    // Id 0 is an empty selection; the source box does not fall back to a custom entry as the
    // visual box does.
    EXPECT_EQ (boxes[0].getSelectedId(), 0);
    EXPECT_TRUE (shown (0).isEmpty());
    // Just the one user choice above ran the callback. Boxes moved by update() do not report back,
    // which would otherwise call update() again from within itself.
    EXPECT_EQ (refreshes, 1);
}
