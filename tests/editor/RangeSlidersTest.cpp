// The range sliders: thumb, band and fine drags, snapping back, zero-width
// targets and double-click defaults, driven by synthetic mouse events.
#include "zyv_loudness/editor/LoudnessGuiRanges.h"

#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using Ranges = LoudnessGuiRanges;
using Mods = juce::ModifierKeys;

// Drives the range sliders with hand-made mouse events and reads the results back from the
// engine's parameters. The fixture connects a processor, a registry and the slider set, and lays
// the sliders out in rows under a plain parent component. A typical test calls show() to put a
// known range into engine and slider, turns values into pixels with at(), and then calls drag().
// Value changes arrive asynchronously, so the message loop has to run before parameters are
// compared; drag() does this itself, other actions need pump().
struct Fixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    LoudnessInterfaceManager registry { &processor.getLoudness(), &processor, nullptr, nullptr };
    juce::Component parent;
    Ranges ranges { &parent };

    Fixture()
    {
        parent.setSize (420, 200);
        registry.attachObserver (&ranges);
        ranges.updateRangeSliders();
        // Some slots have no slider, hence the null check. Row and width are set by hand because
        // the pixel positions used by the tests depend on them.
        for (int slot = 0; slot < Ranges::numSlots; ++slot)
            if (auto* slider = ranges.getSlider (slot))
                slider->setBounds (0, 20 * slot, 400, 20);
    }

    // Runs before the members are destroyed, so the registry and the slider set both still exist
    // when they are separated.
    ~Fixture() { registry.detachObserver (&ranges); }

    Loudness& engine() { return processor.getLoudness(); }

    // The slot must have a slider, as the pointer is dereferenced unchecked. Engine and slider are
    // both set, and the slider silently, so that no change notification from the set-up mixes with
    // the drag that follows.
    Ranges::RangeSlider& show (int slot, float low, float high)
    {
        auto& slider = *ranges.getSlider (slot);
        engine().setFloat (slider.getMinIndex(), false, nullptr, low);
        engine().setFloat (slider.getMaxIndex(), false, nullptr, high);
        slider.setMinAndMaxValues (low, high, juce::dontSendNotification);
        return slider;
    }

    // The mouse-down position is left at the origin and the dragged flag at false. Code that asks
    // such an event for the distance since the press would measure from (0, 0), not from where
    // drag() pressed.
    static juce::MouseEvent event (juce::Component& c, int x, int y, Mods mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float> ((float) x, (float) y),
                                 mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {}, now, clicks, false);
    }

    // Cut to whole pixels, so a value read back after a drag can differ slightly from the one
    // aimed at.
    static int at (Ranges::RangeSlider& s, double value) { return static_cast<int> (s.getPositionOfValue (value)); }

    /** Press at one x, drag to another (and down by dy), then let the asynchronous value changes arrive. */
    void drag (Ranges::RangeSlider& s, int fromX, int toX, int dy = 0, Mods mods = {})
    {
        // y 10 is the middle of a slider's 20 px row. No mouseUp follows the drag, so
        // getDragMode() is read with the drag still open.
        s.mouseDown (event (s, fromX, 10, mods));
        s.mouseDrag (event (s, toX, 10 + dy, mods));
        pump();
    }

    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    float param (int index) { return engine().getFloat (index); }
};

bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}
} // namespace

TEST (GuiRanges, BuildsSevenSlidersWithHostRanges)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    Fixture f;
    EXPECT_EQ (f.parent.getNumChildComponents(), 7);
    EXPECT_EQ (f.ranges.getSlider (Ranges::sourcePercentile), nullptr);
    EXPECT_EQ (f.ranges.getSlider (Ranges::distribution), nullptr);
    // numSlots is one past the last slot; the lookup answers null for it instead of reading beyond
    // the end.
    EXPECT_EQ (f.ranges.getSlider (Ranges::numSlots), nullptr);
    auto& source = *f.ranges.getSlider (Ranges::sourceLufs);
    EXPECT_EQ (source.getSliderStyle(), juce::Slider::TwoValueHorizontal);
    // The limits are compared just when the host parameter exists.
    if (const auto* host = f.processor.getFloatParameter (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS))
    {
        EXPECT_DOUBLE_EQ (source.getMinimum(), host->getLiveRange().start);
        // If the live range's end lies below its start, the slider's maximum is expected to equal
        // its minimum.
        EXPECT_DOUBLE_EQ (source.getMaximum(), std::max (host->getLiveRange().start, host->getLiveRange().end));
    }
    EXPECT_TRUE (source.getTooltip().isNotEmpty());
}

TEST (GuiRanges, ThumbOntoThumbSnapsBackForSourcesAndStoresZeroWidthTargets)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    Fixture f;

    struct Case
    {
        const char* name;
        int slot;
        float expectedLow, expectedHigh;
    };
    // All four rows make the same move, the minimum from -30 towards -2 past a maximum at -10.
    // Source and visual sliders return to -30 and -10, while target sliders keep the minimum where
    // it met the maximum, giving -10 and -10.
    const Case cases[] = {
        { "source snaps back", Ranges::sourceLufs, -30.0f, -10.0f },
        { "visual snaps back", Ranges::visualLoudness, -30.0f, -10.0f },
        { "target stores zero width", Ranges::targetLufs, -10.0f, -10.0f },
        { "target dBFS stores zero width", Ranges::targetDbfs, -10.0f, -10.0f },
    };
    for (const auto& c : cases)
    {
        auto& s = f.show (c.slot, -30.0f, -10.0f);
        f.drag (s, Fixture::at (s, -30.0), Fixture::at (s, -2.0)); // the minimum runs into the maximum
        EXPECT_FLOAT_EQ (f.param (s.getMinIndex()), c.expectedLow) << c.name;
        EXPECT_FLOAT_EQ (f.param (s.getMaxIndex()), c.expectedHigh) << c.name;
        // The slider is checked as well as the engine, since a snap back has to reach both.
        EXPECT_FLOAT_EQ ((float) s.getMinValue(), c.expectedLow) << c.name;
        EXPECT_FLOAT_EQ ((float) s.getMaxValue(), c.expectedHigh) << c.name;
    }
}

TEST (GuiRanges, BandDragsMoveBothAndCtrlWidens)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    Fixture f;

    // Upward by more than the band's width: both move, nothing stretches.
    auto& s = f.show (Ranges::sourceLufs, -30.0f, -25.0f);
    // -27.5 is the middle of the band from -30 to -25, so the press is meant for the band and not
    // for a thumb.
    const int from = Fixture::at (s, -27.5);
    // The distance is that of 20 units in pixels, which takes the minimum from -30 to about -10.
    // The check for more than -12 leaves room for pixel rounding.
    const int to = from + (Fixture::at (s, -7.5) - Fixture::at (s, -27.5));
    f.drag (s, from, to);
    ASSERT_EQ (s.getDragMode(), Ranges::RangeSlider::band);
    const float low = f.param (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);
    // The width stays 25 - 20 = 5 units, that is -25 minus -30, even though the band travels four
    // times as far.
    EXPECT_NEAR (f.param (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS) - low, 5.0f, 1.0e-4f);
    EXPECT_GT (low, -12.0f);
    EXPECT_NEAR (low * 10.0f, std::round (low * 10.0f), 1.0e-3f) << "a multiple of 0.1";

    // Ctrl held: the band stays put, 10 px down widens by 1 a side, 10 px up narrows.
    auto& t = f.show (Ranges::sourceLufs, -30.0f, -20.0f);
    const int middle = Fixture::at (t, -25.0);
    // The 37 px sideways must have no effect. The 10 px down add 1 on each side, so -30 and -20
    // become -31 and -19.
    f.drag (t, middle, middle + 37, 10, Mods (Mods::ctrlModifier));
    EXPECT_NEAR (f.param (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -31.0f, 1.0e-4f);
    EXPECT_NEAR (f.param (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), -19.0f, 1.0e-4f);
    // The range is set again because the last drag left it widened; t still refers to the same
    // slider.
    f.show (Ranges::sourceLufs, -30.0f, -20.0f);
    f.drag (t, middle, middle, -10, Mods (Mods::ctrlModifier));
    EXPECT_NEAR (f.param (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -29.0f, 1.0e-4f);
    EXPECT_NEAR (f.param (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), -21.0f, 1.0e-4f);
}

TEST (GuiRanges, CoincidingThumbsSplitByTheFirstDragAndDoubleClickRestores)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    Fixture f;

    auto& s = f.show (Ranges::targetLufs, -20.0f, -20.0f);
    const int x = Fixture::at (s, -20.0);
    // Both thumbs lie on the same pixel, so the press cannot tell them apart. Moving left picks
    // the minimum, and moving right, as in the next drag, picks the maximum; the other thumb stays
    // at -20.
    f.drag (s, x, x - 40);
    EXPECT_EQ (s.getDragMode(), Ranges::RangeSlider::minimumThumb);
    EXPECT_LT (f.param (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -20.0f);
    EXPECT_FLOAT_EQ (f.param (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -20.0f);

    f.show (Ranges::targetLufs, -20.0f, -20.0f);
    f.drag (s, x, x + 40);
    EXPECT_EQ (s.getDragMode(), Ranges::RangeSlider::maximumThumb);
    EXPECT_FLOAT_EQ (f.param (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -20.0f);
    EXPECT_GT (f.param (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -20.0f);

    auto& delta = f.show (Ranges::visualDelta, -10.0f, 10.0f);
    // The double click lands between the thumbs at 0, yet both ends return to their defaults of
    // -70 and 70.
    delta.mouseDoubleClick (Fixture::event (delta, Fixture::at (delta, 0.0), 10, {}, 2));
    Fixture::pump();
    EXPECT_FLOAT_EQ (f.param (PLUGIN_PARAM_FLOAT_DELTA_MIN), -70.0f);
    EXPECT_FLOAT_EQ (f.param (PLUGIN_PARAM_FLOAT_DELTA_MAX), 70.0f);

    // A disabled slider ignores presses and drags.
    auto& off = f.show (Ranges::sourceLufs, -30.0f, -10.0f);
    off.setEnabled (false);
    // The press falls inside the band, where an enabled slider would start moving both values.
    f.drag (off, Fixture::at (off, -20.0), Fixture::at (off, -5.0));
    EXPECT_FLOAT_EQ (f.param (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -30.0f);
}

TEST (GuiRanges, CaptureRunsMarkTheChangedPairsSliderOnTheMessageThread)
{
    Fixture f;
    std::vector<std::pair<juce::String, juce::Rectangle<float>>> marks;
    // Replaces the marking callback, so that names and areas are collected for the checks below.
    f.ranges.captureMarks.markRegion = [&marks] (const juce::String& name, juce::Rectangle<float> area) { marks.emplace_back (name, area); };

    f.ranges.captureMarks.setEnabled (false);
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, false, nullptr, -3.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_TRUE (marks.empty()); // outside capture runs

    f.ranges.captureMarks.setEnabled (true);
    // A different value from the -3 set above, so that this is a real change again.
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, false, nullptr, -2.0f);
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 3.0f); // not a range: ignored
    // The mark is delivered through the message loop, so the list must still be empty until that
    // loop runs.
    EXPECT_TRUE (marks.empty()); // nothing on the changing thread
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);

    ASSERT_EQ (marks.size(), 1u);
    // The mark carries the name of the parameter that changed, although the slider it lies on
    // serves the minimum as well.
    EXPECT_EQ (marks[0].first, "loudnessMax");
    const auto& slider = *f.ranges.getSlider (Ranges::visualLoudness);
    // getBounds() is relative to the parent, so the marked area is expected in the parent's
    // coordinates too.
    EXPECT_TRUE (slider.getBounds().toFloat().contains (marks[0].second));
    EXPECT_FALSE (marks[0].second.isEmpty());
}
