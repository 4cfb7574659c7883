// The preset browser: the catalog items of the store's entries and their categories,
// the browser button's text, the browser's arrows and "<reset>" on a real editor.
#include "EditorTestSupport.h"

#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/editor/LoudnessPresetBrowser.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

using testsupport::settle;

namespace
{
// Checks the preset browser at two levels. The item tests parse small JSON texts into entries,
// compare the values derived from them, and hand the built catalog items to a bare browser
// component. The editor tests build a real processor and editor, then compare the combo box
// selection, the toolbar button's text and the engine's knee after clicks, wheel moves and key
// presses. The combo box id links the two sides, because a catalog item's id is the same number
// written as text. Clicks made with triggerClick() arrive asynchronously, so settle() has to run
// before their results are read.
juce::var entry (const juce::String& json)
{
    return juce::JSON::parse (json);
}

} // namespace

TEST (PresetBrowserItems, DerivedValuesOfAnEntry)
{
    // The rows fix the fallbacks. A missing, empty or boolean order gives 100000, while text that
    // is no number gives 0. Fractions are cut towards zero (-7.9 becomes -7), and values outside
    // the int range stop at its ends, so 9000000000 becomes the largest int. Tags count as a list
    // only when they are an array: each is trimmed, empty ones are dropped, and the rest are
    // joined with a comma and a space.
    const struct
    {
        const char* json;
        const char* category;
        int order;
        const char* tags;
    } cases[] = {
        { R"({"category": "  Purpose ", "categoryOrder": 100})", "Purpose", 100, "" },
        { R"({"user": true})", "User", 100000, "" },
        { R"({})", "Uncategorized", 100000, "" },
        { R"({"categoryOrder": "250"})", "Uncategorized", 250, "" },
        { R"({"categoryOrder": "x"})", "Uncategorized", 0, "" },
        { R"({"categoryOrder": ""})", "Uncategorized", 100000, "" },
        { R"({"categoryOrder": true})", "Uncategorized", 100000, "" },
        { R"({"categoryOrder": -7.9})", "Uncategorized", -7, "" },
        { R"({"categoryOrder": 1e300})", "Uncategorized", std::numeric_limits<int>::max(), "" },
        { R"({"categoryOrder": -1e300})", "Uncategorized", std::numeric_limits<int>::min(), "" },
        { R"({"categoryOrder": 9000000000})", "Uncategorized", std::numeric_limits<int>::max(), "" },
        { R"({"tags": ["  a ", "", "c"]})", "Uncategorized", 100000, "a, c" },
        { R"({"tags": "a, b"})", "Uncategorized", 100000, "" },
    };

    // The rows have no names, so the JSON text is printed to identify a failing one.
    for (const auto& c : cases)
    {
        const auto e = entry (c.json);
        EXPECT_EQ (getPresetCategory (e), c.category) << c.json;
        EXPECT_EQ (getPresetCategoryOrder (e), c.order) << c.json;
        EXPECT_EQ (getPresetTagsText (e), c.tags) << c.json;
    }

    // NaN cannot come from a JSON text, but a double can hold it.
    juce::var nan (new juce::DynamicObject());
    // NaN is treated like a missing order instead of being limited like 1e300. Converting NaN to
    // an int is undefined in C++, so it has to be caught before the conversion.
    nan.getDynamicObject()->setProperty ("categoryOrder", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (getPresetCategoryOrder (nan), 100000);
    EXPECT_EQ (getPresetDescription (entry (R"({"description": " text  "})")), "text");
}

TEST (PresetBrowserItems, UserEntriesGoUnderUserRightAfterAll)
{
    // The entries cover the special cases: one has an empty name, one is a user entry that also
    // names a factory category, and the last has no order and so takes the 100000 fallback.
    const auto presets = juce::JSON::parse (R"([
        {"name": "Full Reset", "category": "Utility", "categoryOrder": 0},
        {"name": "Loud", "category": "Purpose", "categoryOrder": 100},
        {"name": "", "category": "Mixing & Mastering", "categoryOrder": 300},
        {"name": "Mine", "category": "Purpose", "user": true},
        {"name": "Odd", "category": "Zzz"}
    ])");
    // The second argument is the id of the current preset. Ids are one-based positions, so 2 marks
    // items[1], and the unnamed third entry becomes "Preset 3".
    const auto items = buildPresetCatalogItems (presets, 2);
    ASSERT_EQ (items.size(), 5u);
    EXPECT_EQ (items[0].id, "1");
    EXPECT_EQ (items[2].name, "Preset 3");
    EXPECT_EQ (items[3].group, "User");
    EXPECT_EQ (items[3].category, "Purpose");
    // The user flag decides group and sort order, while the entry's own category stays readable.
    // With -1000 the group sorts ahead of "Utility", whose order is 0.
    EXPECT_EQ (items[3].sortOrder, -1000);
    EXPECT_TRUE (items[1].current);
    EXPECT_FALSE (items[0].current);

    PluginCatalogBrowser browser;
    browser.setSize (620, 390);
    browser.setItems (items, "2");
    // After "All" the names follow ascending order: User -1000, Utility 0, Purpose 100, Mixing &
    // Mastering 300, and Zzz with the fallback 100000.
    const std::vector<juce::String> expected { "All", "User", "Utility", "Purpose", "Mixing & Mastering", "Zzz" };
    EXPECT_EQ (browser.getCategoryNames(), expected);
    // A value that is not an array yields an empty list, not an error.
    EXPECT_TRUE (buildPresetCatalogItems (juce::var ("no array")).empty());
}

TEST (GuiPresetBrowser, ButtonArrowsResetAndPanelOnARealEditor)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessAudioProcessor processor ("ZYVTest");
    auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
    // The GUI, its combo box and its button belong to the editor, so these references and pointers
    // end with editor.reset() below.
    auto& gui = editor->getMainGui()->getStandard();
    auto* presets = gui.getPresetsComboBox();
    auto* button = gui.getToolbarButton (LoudnessGuiStandard::presetBrowserButton);
    ASSERT_NE (presets, nullptr);
    ASSERT_NE (button, nullptr);

    // Id 0 means no selection. The change is silent, so the button's text has to be refreshed by
    // an explicit call; selectPreset() further down needs no such call.
    presets->setSelectedId (0, juce::dontSendNotification);
    gui.updatePresetBrowserButton();
    EXPECT_EQ (button->getButtonText(), "Custom Settings");
    EXPECT_EQ (button->getTooltip(), "Open preset browser");

    gui.selectPreset (1);
    EXPECT_EQ (button->getButtonText(), "Full Reset");
    EXPECT_EQ (button->getTooltip(), "Open preset browser: Full Reset");

    // A 500 x 300 GUI gives a 484 x 284 panel.
    gui.setSize (500, 300);
    button->setBounds (10, 10, 120, 22);
    button->triggerClick();
    settle();
    auto* browser = gui.getPresetBrowser();
    ASSERT_NE (browser, nullptr);
    ASSERT_TRUE (browser->isVisible());
    // The panel is placed again before it is measured. It ends up 16 px smaller than the GUI in
    // each direction: 500 - 16 = 484 and 300 - 16 = 284.
    gui.positionPresetBrowser();
    EXPECT_EQ (browser->getPanelArea().getWidth(), 484);
    EXPECT_EQ (browser->getPanelArea().getHeight(), 284);
    EXPECT_EQ (browser->getCategoryNames().front(), "All");
    editortest::savePng (editortest::snapshot (gui), "zyv-preset-browser.png");

    // The arrows step through the browser's own order, keeping the browser open.
    const auto rows = browser->getNumVisibleRows();
    // idAt() dereferences the visible item without a null check, so enough rows must exist before
    // rows 5 and 6 are used.
    ASSERT_GT (rows, 8);
    const auto idAt = [browser] (int row) { return browser->getVisibleItem (row)->id.getIntValue(); };
    // The silent selection changes the combo box alone. syncCurrentItem() then makes the browser
    // take it as the starting point for its arrows.
    presets->setSelectedId (idAt (5), juce::dontSendNotification);
    browser->syncCurrentItem();
    browser->nextButton.triggerClick();
    settle();
    EXPECT_TRUE (browser->isVisible());
    EXPECT_EQ (presets->getSelectedId(), idAt (6));
    browser->previousButton.triggerClick();
    settle();
    EXPECT_EQ (presets->getSelectedId(), idAt (5));
    EXPECT_EQ (button->getButtonText(), presets->getItemText (presets->indexOfItemId (idAt (5))));

    // The knee is moved to a marker value first, so that a reset which loads nothing would leave
    // 11 behind and fail. Unlike the arrows, the reset button also closes the browser.
    processor.getLoudness().setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 11.0f);
    browser->fullResetButton.triggerClick();
    settle();
    EXPECT_FALSE (browser->isVisible());
    EXPECT_NE (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 11.0f);

    // The editor goes before the processor it refers to, and settle() lets messages still queued
    // run while the processor exists.
    editor.reset();
    settle();
}

// The browser's arrows, the wheel and the arrow keys over the browser button all wrap around the
// ends of the list, through "Full Reset" (the first factory entry), which then loads like any other.
TEST (GuiPresetBrowser, ArrowsWheelAndKeysWrapThroughFullReset)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessAudioProcessor processor ("ZYVTest");
    auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
    auto& gui = editor->getMainGui()->getStandard();
    auto* presets = gui.getPresetsComboBox();
    auto* button = gui.getToolbarButton (LoudnessGuiStandard::presetBrowserButton);
    ASSERT_NE (presets, nullptr);
    ASSERT_NE (button, nullptr);
    // The count doubles as the combo id of the last preset in the wheel and key steps, which
    // relies on ids running from 1 without gaps.
    const auto count = presets->getNumItems();
    ASSERT_GT (count, 2);
    ASSERT_EQ (presets->getItemText (0), "Full Reset");
    auto& engine = processor.getLoudness();
    // Read before any preset is loaded, so it is the value of a fresh processor.
    const auto defaultKnee = engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE);

    // Moves a parameter that "Full Reset" puts back, before the step's starting preset loads.
    const auto disturb = [&engine, defaultKnee] { engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, defaultKnee == 11.0f ? 1.0f : 11.0f); };
    // Selection and button text alone could change without a preset being loaded; the knee shows
    // that the engine received the values.
    const auto fullResetLoaded = [&] { return presets->getSelectedId() == 1 && button->getButtonText() == "Full Reset"
                                              && engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE) == defaultKnee; };

    // The browser's own order: "Full Reset" leads it when there is no user entry.
    button->triggerClick();
    settle();
    auto* browser = gui.getPresetBrowser();
    ASSERT_NE (browser, nullptr);
    ASSERT_TRUE (browser->isVisible());
    const auto rows = browser->getNumVisibleRows();
    ASSERT_GT (rows, 2);
    const auto idAt = [browser] (int row) { return browser->getVisibleItem (row)->id.getIntValue(); };
    // The arrow steps below wrap to row 0 and expect id 1 there. A user entry would sort ahead of
    // it, so the test stops here if that does not hold.
    ASSERT_EQ (idAt (0), 1);

    struct Step
    {
        const char* what;
        std::function<void()> press;
        int from, to; // combo ids
    };
    const auto arrow = [&] (juce::Button& b) { return [&b] { b.triggerClick(); settle(); }; };
    const auto wheel = [&] (float deltaY)
    {
        // deltaY is copied because the step runs long after wheel() has returned.
        return [&gui, button, deltaY]
        {
            juce::MouseWheelDetails details {};
            details.deltaY = deltaY;
            // The event names the button as its component and lies at its centre, so the GUI sees
            // the wheel as turned over the button.
            const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), button->getLocalBounds().getCentre().toFloat(),
                                          {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, button, button, juce::Time::getCurrentTime(),
                                          {}, juce::Time::getCurrentTime(), 0, false);
            gui.mouseWheelMove (event, details);
            settle();
        };
    };
    // The handler is called directly with the button as origin, so the test does not depend on
    // keyboard focus.
    const auto key = [&] (int code) { return [&gui, button, code] { gui.keyPressed (juce::KeyPress (code), button); settle(); }; };

    // The two groups use different orders. The arrow steps take their ids from the browser's rows,
    // while the wheel and key steps take the combo box's first and last ids, 1 and count. A
    // negative wheel delta moves forwards, so it goes from count to 1.
    const Step steps[] = {
        { "next arrow past the end", arrow (browser->nextButton), idAt (rows - 1), 1 },
        { "next arrow after Full Reset", arrow (browser->nextButton), 1, idAt (1) },
        { "previous arrow onto Full Reset", arrow (browser->previousButton), idAt (1), 1 },
        { "previous arrow before the start", arrow (browser->previousButton), 1, idAt (rows - 1) },
        { "wheel down past the end", wheel (-1.0f), count, 1 },
        { "wheel up before the start", wheel (1.0f), 1, count },
        { "down key past the end", key (juce::KeyPress::downKey), count, 1 },
        { "up key before the start", key (juce::KeyPress::upKey), 1, count },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // The knee is disturbed before the starting preset loads, not after it, so that the press
        // is tested from the state that preset leaves.
        disturb();
        settle();
        gui.selectPreset (step.from);
        // The browser's arrows start from its own current item, which has to be brought in line
        // with the combo box first.
        browser->syncCurrentItem();
        ASSERT_EQ (presets->getSelectedId(), step.from);

        step.press();

        EXPECT_EQ (presets->getSelectedId(), step.to);
        if (step.to == 1)
            EXPECT_TRUE (fullResetLoaded()) << "knee " << engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE) << ", button " << button->getButtonText();
        else
            EXPECT_EQ (button->getButtonText(), presets->getItemText (presets->indexOfItemId (step.to)));
    }

    // The arrows keep the browser open through the reset.
    EXPECT_TRUE (browser->isVisible());

    editor.reset();
    settle();
}
