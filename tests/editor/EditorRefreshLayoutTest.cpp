// The standard GUI's refresh and layout: coalesced refreshes from other threads,
// the control updates and enabling tables, Apply/Discard of transient settings,
// themes, snapping and the first set-up of the controls.
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiControls.h"
#include "zyv_loudness/editor/LoudnessGuiRanges.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/editor/LoudnessParameterComboBoxes.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <atomic>
#include <thread>
#include <utility>

using testsupport::hasDisplay;
using testsupport::settle;

namespace
{
/** An editor that counts the refresh and layout commands it handles. */
struct CountingEditor : LoudnessAudioProcessorEditor
{
    using LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor;

    // Counts the command before passing it on, so code that runs inside the base class's handler,
    // such as the slider text probe below, finds its own refresh already counted.
    void handleCommandMessage (int commandId) override
    {
        if (commandId == refreshCommand)
            ++refreshes;
        else if (commandId == layoutCommand)
            ++layouts;
        // Keeps the outer command while a nested one is handled and puts it back afterwards.
        // Outside all handling the value kept is -1, so handling returns to -1 when the outermost
        // call ends.
        const auto outer = std::exchange (handling, commandId);
        LoudnessAudioProcessorEditor::handleCommandMessage (commandId);
        handling = outer;
    }

    // Plain ints will do, since commands are handled on the message thread, which is also the
    // thread that runs the tests and reads the counts.
    int refreshes = 0, layouts = 0;
    int handling = -1; ///< the command being handled, -1 outside one
};

/** An editor and its standard GUI's own controls: a slider per float, the product's combo boxes, the toggles. */
struct ControlsFixture
{
    // Declared before the editor, so that it is destroyed after it: the editor is built on a
    // reference to this processor.
    LoudnessAudioProcessor processor { "ZYVTest" };
    std::unique_ptr<CountingEditor> editor;
    // Borrowed from the standard GUI and not owned here. It must not be used once the editor has
    // been reset.
    PluginGuiParameterComponents* controls = nullptr;

    // Opens the editor and lets the message loop run until the commands queued by the opening are
    // handled. Only then are the counters set to zero, so that a test counts just what it causes
    // itself.
    ControlsFixture()
    {
        editor = std::make_unique<CountingEditor> (processor, 1024, 576);
        controls = gui().getGuiComponents();
        settle();
        editor->refreshes = editor->layouts = 0;
    }

    ~ControlsFixture()
    {
        // The editor goes while the processor is still alive. The short turn of the loop then
        // delivers messages that were still queued before the processor is destroyed too.
        editor.reset();
        settle (10);
    }

    LoudnessGuiStandard& gui() { return editor->getMainGui()->getStandard(); }
    Loudness& engine() { return processor.getLoudness(); }
    // Dereferences without a check, and a slot can be null. Where that is in question a test looks
    // at controls->sliders first.
    juce::Slider& slider (int index) { return *controls->sliders[static_cast<size_t> (index)]; }
    juce::ComboBox& combo (int index) { return *controls->comboBoxes[static_cast<size_t> (index)]; }
};
} // namespace

// The test's thread is the message thread and it waits in join, so no refresh can run between the
// writes. All hundred requests are outstanding when settle starts, and they have to merge into
// one.
TEST (EditorRefreshLayout, AHundredChangesFromAnotherThreadGiveOneRefresh)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    std::thread automation ([&f] {
        // The value cycles through 0 to 9. The last pass has i = 99 and writes 99 % 10 = 9, which
        // is what the slider must show after the single refresh.
        for (int i = 0; i < 100; ++i)
            f.engine().setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, static_cast<float> (i % 10));
    });
    automation.join();
    settle();

    EXPECT_EQ (f.editor->refreshes, 1);
    EXPECT_NEAR (f.slider (PLUGIN_PARAM_FLOAT_KNEE).getValue(), 9.0, 1.0e-5);

    // Per-block output values only flag themselves: no refresh is asked for.
    f.editor->refreshes = 0;
    std::thread audio ([&f] {
        for (int i = 0; i < 100; ++i)
            f.engine().setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -0.1f * static_cast<float> (i));
    });
    audio.join();
    settle();
    EXPECT_EQ (f.editor->refreshes, 0);
    // The flag is still set because no refresh has run to take it: the new value waits for
    // whichever reader looks at the flags next.
    EXPECT_TRUE (f.gui().getChangeFlags().isSet (LoudnessChangeFlags::floatKind, PLUGIN_PARAM_FLOAT_GAIN_REDUCTION));
}

// Holds the message thread inside a refresh and counts the blocks the audio thread finishes
// meanwhile. If processBlock needed anything the refresh holds, the count would stand still and
// the hold would end at its deadline with fewer than 100 blocks.
TEST (EditorRefreshLayout, AHeldRefreshNeverStallsAnAudioBlock)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    f.processor.setRateAndBufferSizeDetails (48000.0, 256);
    f.processor.prepareToPlay (48000.0, 256);

    // The audio thread processes blocks, each writing "gainReduction" and telling the editor.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (f.processor.getTotalNumInputChannels(), 256);
        juce::MidiBuffer midi;
        // The sine's phase runs on from block to block: sample i of block n is taken at n * 256 +
        // i, so block 1 starts at 256, just after the last sample of block 0 at 255.
        for (int n = 0; running.load(); ++n)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, 0.3f * std::sin (0.05f * static_cast<float> (n * 256 + i)));
            f.processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    // A probe inside the refresh: the knee slider's text is made while the refresh moves it. It holds the
    // message thread there until the audio thread has finished a number of further blocks.
    auto& knee = f.slider (PLUGIN_PARAM_FLOAT_KNEE);
    // A copy of the slider's own function. The probe calls it for the real text, and it is put
    // back before the test ends.
    const auto plainText = knee.textFromValueFunction;
    // Makes the probe fire once. One refresh may ask for the text several times, and only the call
    // that swaps true for false holds the thread.
    std::atomic<bool> armed { false };
    int heldRefreshes = -1, blocksAtHold = 0, blocksWhileHeld = 0;
    knee.textFromValueFunction = [&] (double value)
    {
        // The order of the two conditions matters. The exchange is reached only inside a refresh
        // command, so a text made at another time, for instance during a layout, does not use up
        // the probe.
        if (f.editor->handling == CountingEditor::refreshCommand && armed.exchange (false))
        {
            heldRefreshes = f.editor->refreshes;
            blocksAtHold = blocks.load();
            const auto deadline = juce::Time::getMillisecondCounter() + 20000; // a guard against hanging, not a measure
            // Waits for 100 blocks beyond those finished at the hold: with 20 done on entry it
            // leaves at 120. Yielding gives the audio thread the processor without giving the
            // message loop a turn, so the refresh stays held.
            while (blocks.load() < blocksAtHold + 100 && juce::Time::getMillisecondCounter() < deadline)
                std::this_thread::yield();
            blocksWhileHeld = blocks.load() - blocksAtHold;
        }
        return plainText != nullptr ? plainText (value) : juce::String (value, 2);
    };

    // The audio thread must be well under way before the probe is armed. Otherwise its start-up
    // would be part of the hold. The message loop keeps turning during this wait.
    while (blocks.load() < 20)
        settle (10);
    // Set to zero before arming, so that the first refresh from here on is number 1, the value
    // expected of heldRefreshes.
    f.editor->refreshes = 0;
    armed = true;
    std::thread host ([&] { f.engine().setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, 7.0f); });
    host.join();
    // Turns the loop until the probe has fired, with a limit of 100 turns so that a refresh that
    // never moves the slider ends in a failed expectation and not in a hang.
    for (int i = 0; i < 100 && armed.load(); ++i)
        settle (20);

    // The order of the shutdown matters. The audio thread is stopped and joined before
    // releaseResources, as it calls processBlock until then. The probe captures this test's locals
    // by reference, and the editor outlives them, so the slider's own function has to be back in
    // place before they go.
    running = false;
    audio.join();
    knee.textFromValueFunction = plainText;
    f.processor.releaseResources();

    EXPECT_FALSE (armed.load()) << "the refresh never moved the knee slider";
    EXPECT_EQ (heldRefreshes, 1); // held inside the refresh command
    EXPECT_GE (blocksWhileHeld, 100) << "blocks waited for the held refresh";
}

// Four phase changes are made while the message thread waits in join, so they must merge into one
// refresh of the editor. A second listener, registered beside the editor, counts the refresh calls
// the engine sends to its listeners, and there must be none.
TEST (EditorRefreshLayout, AnOptimisationPhaseChangeRefreshesWithoutNotifyingInsideTheNotification)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    // The engine's listeners are not notified again from inside the phase notification.
    struct NestedRefreshes : LoudnessListener
    {
        void refresh() override { ++count; }
        // Atomic, because a nested notification would arrive on the worker's thread while the test
        // reads the count on its own.
        std::atomic<int> count { 0 };
    } nested;
    f.engine().addListener (&nested);

    std::thread worker ([&f] {
        for (int phase : { 1, 2, 3, 0 })
            f.engine().setOptimizationState (phase);
    });
    worker.join();
    settle();
    EXPECT_EQ (f.editor->refreshes, 1);
    EXPECT_EQ (nested.count.load(), 0);
    // The listener lives on this test's stack, and the engine, which belongs to the fixture,
    // outlives it. It must be taken off the list before it goes out of scope.
    f.engine().removeListener (&nested);
}

TEST (EditorRefreshLayout, AnEmptyHostRangeDisablesItsSlider)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    auto* parameter = f.processor.getFloatParameter (PLUGIN_PARAM_FLOAT_KNEE);
    ASSERT_NE (parameter, nullptr);
    const auto saved = parameter->getLiveRange();

    struct Case
    {
        float start, end;
        bool enabled;
    };
    // One range has no width at all, the other is only 0.005 wide. Both must leave the slider
    // disabled.
    for (const auto& c : { Case { 3.0f, 3.0f, false }, Case { 3.0f, 3.005f, false } })
    {
        parameter->setLiveRange (c.start, c.end);
        // The flag is set by hand because a changed range is not a changed value. The direct call
        // to refreshChangedParameters then handles it at once, without a turn of the message loop.
        f.gui().getChangeFlags().set (LoudnessChangeFlags::floatKind, PLUGIN_PARAM_FLOAT_KNEE);
        f.gui().refreshChangedParameters();
        auto& slider = f.slider (PLUGIN_PARAM_FLOAT_KNEE);
        EXPECT_EQ (slider.isEnabled(), c.enabled);
        const auto interval = static_cast<double> (parameter->getLiveRange().interval);
        EXPECT_NEAR (slider.getMinimum(), c.start, 1.0e-6);
        // The slider is given one interval of width above the start, not the host's own end. With
        // an interval of 0.01, for example, both cases would give a slider from 3 to 3.01. Without
        // an interval the maximum equals the start.
        EXPECT_NEAR (slider.getMaximum(), interval > 0.0 ? c.start + interval : c.start, 1.0e-6);
    }

    parameter->setLiveRange (saved.start, saved.end);

}

// Each mode is written to the engine, and the sliders and unit boxes are read after the refresh it
// causes. Mode 2 leaves only the rates enabled, mode 0 only the times, and mode 1 both.
TEST (EditorRefreshLayout, RateModeEnablesTimesOrRates)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    const int timed[] = { PLUGIN_PARAM_FLOAT_ATTACK, PLUGIN_PARAM_FLOAT_ATTACK_MS, PLUGIN_PARAM_FLOAT_RELEASE_MS,
                          PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS, PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT };
    const int rates[] = { PLUGIN_PARAM_FLOAT_ATTACK_RATE, PLUGIN_PARAM_FLOAT_RELEASE_RATE };

    // The order makes each step change something: going from 2 to 0 flips both groups, and going
    // from 0 to 1 turns the rates on while the times stay enabled.
    const struct
    {
        int mode;
        bool timedOn, ratesOn;
    } cases[] = { { 2, false, true }, { 0, true, false }, { 1, true, true } };

    for (const auto& c : cases)
    {
        f.engine().setInt (PLUGIN_PARAM_INT_RATE_MODE, c.mode, true);
        settle();
        for (const auto i : timed)
        {
            ASSERT_NE (f.controls->sliders[static_cast<size_t> (i)], nullptr) << i;
            EXPECT_EQ (f.slider (i).isEnabled(), c.timedOn) << "mode " << c.mode << " float " << i;
        }
        for (const auto i : rates)
        {
            ASSERT_NE (f.controls->sliders[static_cast<size_t> (i)], nullptr) << i;
            EXPECT_EQ (f.slider (i).isEnabled(), c.ratesOn) << "mode " << c.mode << " float " << i;
        }
        EXPECT_EQ (f.combo (PLUGIN_PARAM_INT_ATTACK_UNITS).isEnabled(), c.timedOn);
        EXPECT_EQ (f.combo (PLUGIN_PARAM_INT_RELEASE_UNITS).isEnabled(), c.timedOn);
    }
}

TEST (EditorRefreshLayout, BooleansEnableTheirControls)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    // The rows with false are the inverted ones, where switching the boolean on takes the control
    // away from the user. For these, on == enabledWhenOn gives false when on and true when off. In
    // the first row both sides use the offset 2, so the switch and the gain belong to the same
    // band.
    const struct
    {
        int boolean;
        int dependentFloat;
        bool enabledWhenOn;
    } cases[] = {
        { PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED + 2, LoudnessParams::getBandParamIndex (2, PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN), true },
        { PLUGIN_PARAM_BOOL_EQ_UTIL_LP_ENABLED, PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_Q, true },
        { PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED, PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_Q, true },
        { PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false },
        { PLUGIN_PARAM_BOOL_RANGE_AUTO, PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, false },
    };

    for (const auto& c : cases)
    {
        // A slot without a slider is passed over, since f.slider would dereference a null pointer.
        if (f.controls->sliders[static_cast<size_t> (c.dependentFloat)] == nullptr)
            continue;
        for (const auto on : { true, false })
        {
            f.engine().setBool (c.boolean, on, true);
            settle();
            EXPECT_EQ (f.slider (c.dependentFloat).isEnabled(), on == c.enabledWhenOn) << "bool " << c.boolean << " " << on;
        }
    }
}

TEST (EditorRefreshLayout, RangeSlidersFollowTheirParametersAndTheLoudnessKind)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    auto& ranges = *f.gui().getGuiRanges();
    auto& engine = f.engine();
    auto& lufs = *ranges.getSlider (LoudnessGuiRanges::sourceLufs);
    auto& dbfs = *ranges.getSlider (LoudnessGuiRanges::sourceDbfs);
    auto& visual = *ranges.getSlider (LoudnessGuiRanges::visualLoudness);
    const auto pairOf = [] (juce::Slider& s) { return std::pair<double, double> (s.getMinValue(), s.getMaxValue()); };

    // Both thumbs move even when the new minimum lies above the old maximum.
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, true);
    // Both ends are written before the loop turns, so one refresh has to move both thumbs. A
    // two-value slider keeps its minimum at or below its maximum, so thumbs moved one by one in
    // the wrong order would be clipped.
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, true, nullptr, -8.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, true, nullptr, -12.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, true, nullptr, -50.0f);
    settle();
    EXPECT_NEAR (pairOf (lufs).first, -12.0, 1.0e-4);
    EXPECT_NEAR (pairOf (lufs).second, -8.0, 1.0e-4);
    EXPECT_NEAR (visual.getMinValue(), -50.0, 1.0e-4);

    // Under a LUFS type the dBFS pair stays put; a peak type brings it up to date.
    const auto dbfsBefore = pairOf (dbfs);
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, true, nullptr, -20.0f);
    settle();
    // Compared exactly and not within a tolerance, because the thumbs must not have been touched.
    // The engine already holds -20 here, and it reaches the slider only with the change to type 4
    // below.
    EXPECT_EQ (pairOf (dbfs), dbfsBefore);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 4, true);
    settle();
    EXPECT_NEAR (dbfs.getMinValue(), -20.0, 1.0e-4);

    // Automatic ranges disable the visual sliders.
    for (const auto on : { true, false })
    {
        engine.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, on, true);
        settle();
        EXPECT_EQ (visual.isEnabled(), ! on);
    }
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, true);
}

// A range's own value boxes keep the pair ordered as the range slider's drags do: a value typed
// past the other one (or onto it, except for a target) is refused, the box shows the value in force
// and the range menu keeps its choice; a value that keeps the order is taken.
TEST (EditorRefreshLayout, ATypedRangeValueThatCrossesTheOtherIsRefused)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    auto& engine = f.engine();
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, true);
    settle();

    // Each row starts from the pair low and high and types one text. Typing -9 as the minimum
    // under a maximum of -10 would cross it, so -30 stays, while -12.5 keeps the order and is
    // taken. In the last row -40 typed as the maximum lies below the minimum of -10, so 10 stays.
    const struct
    {
        int typedInto, other;
        float low, high; // the pair before, minimum then maximum
        const char* typed;
        float expectedTyped; // the typed float's value after
    } cases[] = {
        { PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, -30.0f, -10.0f, "-9", -30.0f },
        { PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, -30.0f, -10.0f, "-10", -30.0f },
        { PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, -30.0f, -10.0f, "-12.5", -12.5f },
        { PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, -30.0f, -10.0f, "-31", -10.0f },
        { PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, -30.0f, -10.0f, "-29", -29.0f },
        { PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, -30.0f, -10.0f, "-9", -30.0f },
        { PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, -30.0f, -10.0f, "-10", -10.0f }, // zero width
        { PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS, -40.0f, -3.0f, "0", -40.0f },
        { PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, -70.0f, -20.0f, "-5", -70.0f },
        { PLUGIN_PARAM_FLOAT_DELTA_MAX, PLUGIN_PARAM_FLOAT_DELTA_MIN, -10.0f, 10.0f, "-40", 10.0f },
    };

    auto* menu = f.gui().getRangeComboBox (LoudnessGuiStandard::sourceRanges);
    ASSERT_NE (menu, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << LoudnessParams::getParamFloatId (c.typedInto) << " typed \"" << c.typed << "\"");
        // Tells the minimum from the maximum by their parameter indices. This needs each pair in
        // the table to have its minimum at the lower index; for a pair numbered the other way, low
        // and high would be written to the wrong ends.
        const bool typingMinimum = c.typedInto < c.other;
        const auto minimum = typingMinimum ? c.typedInto : c.other, maximum = typingMinimum ? c.other : c.typedInto;
        engine.setFloat (minimum, true, nullptr, c.low);
        engine.setFloat (maximum, true, nullptr, c.high);
        settle();
        // Read after the refresh, when the menu has already followed the starting pair, so that a
        // later difference can come only from the typed text.
        const auto menuBefore = menu->getText();

        // Typed as a user types: the box's editor, the text, Return.
        auto& box = f.slider (c.typedInto);
        box.showTextBox();
        juce::TextEditor* typing = nullptr;
        // The text editor belongs to the slider's label and exists only while the text is being
        // edited, so it is looked up after showTextBox and would be null before it.
        for (auto* child : box.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                typing = label->getCurrentTextEditor();
        ASSERT_NE (typing, nullptr);
        typing->setText (c.typed, true);
        // The key goes straight to the text editor, so the test does not depend on the window
        // having the keyboard focus. Return ends the editing and the label may delete its editor,
        // so typing is not used after this line.
        typing->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        settle();

        EXPECT_NEAR (engine.getFloat (c.typedInto), c.expectedTyped, 1.0e-4);
        EXPECT_NEAR (engine.getFloat (c.other), typingMinimum ? c.high : c.low, 1.0e-4);
        EXPECT_NEAR (box.getValue(), c.expectedTyped, 1.0e-4);
        EXPECT_LE (engine.getFloat (minimum), engine.getFloat (maximum));
        // The menu belongs to the source ranges, so only the source LUFS pair is looked at, and
        // only where the typed value was refused, which shows as an expected value equal to the
        // one before. The row with -31 qualifies, since its maximum stays at -10; the row with
        // -12.5 does not.
        if (minimum == PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS && c.expectedTyped == (typingMinimum ? c.low : c.high))
        {
            EXPECT_EQ (menu->getText(), menuBefore);
        }
    }
}

// Calls the refresh directly with the link on and the two values apart. The ceiling of -1 must
// take the threshold's -3, so the copy goes from the threshold to the ceiling and not back.
TEST (EditorRefreshLayout, ThresholdLinkCopiesTheThresholdOnEveryRefresh)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    f.engine().setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, true, false);
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, false, nullptr, -3.0f);
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, false, nullptr, -1.0f);
    f.gui().refreshChangedParameters();
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING), -3.0f);
}

TEST (EditorRefreshLayout, AColourChangeQueuesOneLayoutAndOneRefresh)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    // The theme's own colours, not the dark ones derived from its hue: a channel moves the palette.
    // (Set as a user's change is, which the palettes hear.)
    f.engine().setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, false);
    settle (100);
    auto* manager = f.engine().getLookAndFeelManager();
    const auto palette = manager->getLookAndFeel (1)->getChangeCounter();
    // Set to zero only after the theme change above has been worked off, so that its own layout
    // and refresh are not counted.
    f.editor->refreshes = f.editor->layouts = 0;

    const auto old = f.engine().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R);
    // Picks a value far from the present one, so that the channel really moves: 150 becomes 20 and
    // 90 becomes 200. The step is never less than 80.
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, false, nullptr, old > 100.0f ? 20.0f : 200.0f);
    settle (100);
    EXPECT_NE (manager->getLookAndFeel (1)->getChangeCounter(), palette);
    EXPECT_EQ (f.editor->layouts, 1);
    EXPECT_GE (f.editor->refreshes, 1);
    EXPECT_LE (f.editor->refreshes, 2);
}

// A program that leaves the colours as they were rebuilds no palette and resends nothing through
// the window: each resend makes every slider's and combo box's text anew, seconds with several
// editors open in a host.
TEST (EditorRefreshLayout, AProgramWithTheSameColoursRebuildsNoPalette)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    const auto find = [&f] (const juce::String& name) {
        for (int i = 0; i < f.processor.getNumPrograms(); ++i)
            if (f.processor.getProgramName (i) == name)
                return i;
        return -1;
    };
    const auto ebu = find ("Broadcast - EBU R 128 Programme");
    const auto deep = find ("Mixing & Mastering - Deep (look-ahead)");
    ASSERT_GE (ebu, 0);
    ASSERT_GE (deep, 0);
    // Brings the first program in and lets it settle before the counters are read, so that a
    // palette change caused by leaving the start-up state is part of the baseline.
    f.processor.setCurrentProgram (ebu);
    settle (300);

    auto* manager = f.engine().getLookAndFeelManager();
    auto* top = f.editor->getTopLevelComponent();
    const auto palette = manager->getLookAndFeel (1)->getChangeCounter();
    const auto resent = top->getProperties()[PluginComponentStyle::lookAndFeelChangeCounter];

    // Starts with the program that is not loaded, so that each of the three calls is a real change
    // of program.
    for (const auto program : { deep, ebu, deep })
    {
        f.processor.setCurrentProgram (program);
        settle (300);
        EXPECT_EQ (manager->getLookAndFeel (1)->getChangeCounter(), palette);
        EXPECT_EQ (top->getProperties()[PluginComponentStyle::lookAndFeelChangeCounter], resent);
    }
}

// Follows one deferred setting through its ways out: discarded by the button, written by Apply,
// and dropped because the host changed the setting itself. In between, the engine keeps the stored
// value and only the slider shows the edit.
TEST (EditorRefreshLayout, TransientEditsWaitForApplyOrDiscard)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    auto& gui = f.gui();
    ASSERT_TRUE (f.engine().isDeferredParamFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE));
    ASSERT_FALSE (gui.getApplyButton()->isEnabled());
    ASSERT_FALSE (gui.getDiscardButton()->isEnabled());

    auto& blockSize = f.slider (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    const auto stored = f.engine().getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    // Takes the far end of the slider, or the minimum when the stored value already is the
    // maximum, so that the edit always differs from what is stored.
    const auto edited = stored == static_cast<float> (blockSize.getMaximum()) ? blockSize.getMinimum() : blockSize.getMaximum();
    // The synchronous notification runs the slider's change handling before the call returns, so
    // the buttons can be checked without a turn of the loop.
    blockSize.setValue (edited, juce::sendNotificationSync);

    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), stored);
    EXPECT_TRUE (gui.getApplyButton()->isEnabled());
    EXPECT_TRUE (gui.getDiscardButton()->isEnabled());

    // triggerClick only posts the click. It takes effect while settle runs the message loop.
    gui.getDiscardButton()->triggerClick();
    settle();
    EXPECT_DOUBLE_EQ (blockSize.getValue(), stored);
    EXPECT_FALSE (gui.getApplyButton()->isEnabled());
    EXPECT_FALSE (gui.getDiscardButton()->isEnabled());

    // Apply writes the edit.
    blockSize.setValue (edited, juce::sendNotificationSync);
    gui.getApplyButton()->triggerClick();
    settle();
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), static_cast<float> (edited));
    EXPECT_FALSE (gui.getApplyButton()->isEnabled());

    // A host change of a grouped setting drops pending edits at the next refresh: a flag, not a click from the host's thread.
    blockSize.setValue (stored, juce::sendNotificationSync);
    EXPECT_TRUE (gui.getDiscardButton()->isEnabled());
    std::thread host ([&f, edited] { f.engine().setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, static_cast<float> (edited) - 1.0f); });
    host.join();
    // Still pending, since the message loop has not turned since the host's write. The settle that
    // follows performs the discard, and the slider then shows the host's value and not the dropped
    // edit.
    EXPECT_TRUE (gui.isDiscardPending());
    settle();
    EXPECT_FALSE (gui.isDiscardPending());
    EXPECT_FALSE (gui.getDiscardButton()->isEnabled());
    EXPECT_DOUBLE_EQ (blockSize.getValue(), f.engine().getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE));
}

TEST (EditorRefreshLayout, AChosenThemeIsAppliedOnceThenFollowed)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    auto* themes = f.gui().getThemesComboBox();
    ASSERT_NE (themes, nullptr);
    ASSERT_GT (themes->getNumItems(), 2);

    themes->setSelectedId (3, juce::sendNotificationSync);
    settle();
    EXPECT_EQ (f.gui().lastThemeId, 3);
    EXPECT_FALSE (f.gui().themeComboChanged);
    auto* manager = f.engine().getLookAndFeelManager();
    const auto picked = manager->getThemeColour (0);

    // The parameters moved to another theme's colours: the box follows without applying anything.
    {
        // The store lock is held over both the look into the collection and the applying of the
        // preset. The cast picks the themes' store among the engine's bases, so that getCollection
        // and applyPreset mean themes.
        const std::lock_guard<std::recursive_mutex> stores (f.engine().getStoreLock());
        auto& store = static_cast<LoudnessPresets<PresetType::themes>&> (f.engine());
        store.applyPreset (store.getCollection()[1], true);
    }
    f.gui().refreshChangedParameters();
    // Item ids count from 1 and the collection from 0, so the theme at index 1 is shown as id 2.
    EXPECT_EQ (themes->getSelectedId(), 2);
    EXPECT_NE (manager->getThemeColour (0), picked);
}

TEST (EditorRefreshLayout, MiniModeLaysOutNoPage)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    int pages = 0, lastPage = -1;
    // Takes the place of the page layout and records what updateLayout asks for. A normal layout
    // passes the tab's index, 4 here. Mini mode passes -1, which leaves the count of pages at 1.
    f.gui().layoutPage = [&] (int page) {
        // -1 lays out no page: it only hides the page controls.
        pages += page >= 0 ? 1 : 0;
        lastPage = page;
    };
    f.gui().mainTabIndex = 4;
    f.gui().updateLayout();
    EXPECT_EQ (pages, 1);
    EXPECT_EQ (lastPage, 4);

    f.engine().setBool (PLUGIN_PARAM_BOOL_MINI_MODE, true, false);
    f.gui().updateLayout();
    EXPECT_EQ (pages, 1);
    EXPECT_EQ (lastPage, -1);
    f.engine().setBool (PLUGIN_PARAM_BOOL_MINI_MODE, false, false);
    // The hook captures this test's locals by reference and the GUI outlives them, so it is
    // cleared before they go out of scope.
    f.gui().layoutPage = nullptr;
}

// Needs no display, as it opens no editor. A value is rounded to a tenth only during a drag and
// only with a level suffix: -3.06 dB is -30.6 tenths, rounds to -31 and gives -3.1, while the same
// kind of value in ms, or one not being dragged, passes unchanged.
TEST (EditorRefreshLayout, DraggedLevelsSnapToATenth)
{
    const struct
    {
        double value;
        const char* suffix;
        bool dragging;
        double expected;
    } cases[] = {
        { -3.04, " dB", true, -3.0 },      { -3.06, " dB", true, -3.1 },   { 2.449, " LU", true, 2.4 },
        { -3.04, " dB", false, -3.04 },    { -3.04, " ms", true, -3.04 },  { 0.06, " dB", true, 0.1 },
        { -0.15, " dB", true, -0.1 }, // 0.1f is a little above 0.1: the quotient lies just under 1.5
    };
    for (const auto& c : cases)
        EXPECT_NEAR (snapDragValue (c.value, c.suffix, c.dragging), c.expected, 1.0e-6) << c.value << c.suffix << c.dragging;

    LoudnessDragSnapSlider slider;
    // The interval of 0 makes the slider continuous, so it does no rounding of its own and -12.34
    // could be altered only by the snapping.
    slider.setRange (-60.0, 0.0, 0.0);
    slider.setTextValueSuffix (" dB");
    // A typed value stays as typed.
    slider.setValue (-12.34, juce::dontSendNotification);
    EXPECT_DOUBLE_EQ (slider.getValue(), -12.34);
}

// Checks the controls as the opening left them, without changing a parameter first, so the values
// must come from the set-up and the refreshes it queued.
TEST (EditorRefreshLayout, FirstSetUpGivesTheControlsTheirValuesAndLooks)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlsFixture f;
    settle();
    for (const auto i : { PLUGIN_PARAM_FLOAT_KNEE, PLUGIN_PARAM_FLOAT_SOURCE_R })
    {
        auto& slider = f.slider (i);
        EXPECT_NEAR (slider.getValue(), f.engine().getFloat (i), 1.0e-5);
        EXPECT_TRUE (slider.getWantsKeyboardFocus());
        EXPECT_EQ (static_cast<int> (slider.getProperties()["lookAndFeelKey"]), 0);
    }
    EXPECT_TRUE (static_cast<bool> (f.slider (PLUGIN_PARAM_FLOAT_SOURCE_R).getProperties()["condensed"]));
    EXPECT_EQ (static_cast<int> (f.combo (PLUGIN_PARAM_INT_RATE_MODE).getProperties()["lookAndFeelKey"]), 3);
}
