// The main strip on its own: placement on a 1024 px GUI, slot switching, copying,
// the copy button's states and hiding while the visualisation is enlarged.
#include "EditorTestSupport.h"

#include "zyv_common/gui/GuiComponentManager.h"
#include "zyv_common/gui/PluginComponentStack.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessMainStrip.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
struct Fixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    juce::Component gui;
    GuiComponentManager registry;
    juce::ToggleButton lightDark { "Dark" };
    LoudnessMainStrip strip { gui, processor };

    Fixture()
    {
        gui.setSize (1024, 576);
        gui.addAndMakeVisible (registry);
        registry.setBounds (gui.getLocalBounds());
        strip.build (*manager(), registry, &lightDark);
    }

    PluginLookAndFeelManager* manager() { return processor.getLoudness().getLookAndFeelManager(); }
    Loudness& engine() { return processor.getLoudness(); }
    float knee() { return engine().getFloat (PLUGIN_PARAM_FLOAT_KNEE); }
    void setKnee (float v) { engine().setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, v); }
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }
};
} // namespace

TEST (GuiMainStrip, RowSpansTheTopRightOfA1024PixelGui)
{
    Fixture f;
    EXPECT_EQ (f.lightDark.getBounds(), juce::Rectangle<int> (609, 5, 100, 18));
    EXPECT_EQ (f.strip.getSlotButton (0)->getBounds(), juce::Rectangle<int> (717, 5, 25, 18));
    EXPECT_EQ (f.strip.getCopyButton()->getBounds(), juce::Rectangle<int> (804, 5, 50, 18));
    EXPECT_EQ (f.strip.getCaption (0)->getBounds(), juce::Rectangle<int> (862, 5, 50, 18));
    EXPECT_EQ (f.strip.getCaption (2)->getRight(), 1020);
    EXPECT_EQ (f.strip.getCaption (2)->getName(), "Output label");
    EXPECT_EQ (f.lightDark.getTooltip(), "switch between light/dark mode");
    EXPECT_EQ (f.strip.getCopyButton()->getButtonText(), juce::String::fromUTF8 ("A \xe2\x80\xba B"));
    EXPECT_TRUE (f.strip.getSlotButton (0)->getToggleState());
    for (auto* c : f.strip.getStack()->components)
    {
        if (c != nullptr)
        {
            EXPECT_EQ (c->getParentComponent(), &f.gui);
        }
    }

    // A rebuild replaces the captions and keeps one row.
    f.strip.build (*f.manager(), f.registry, &f.lightDark);
    EXPECT_EQ (f.strip.getCaption (2)->getRight(), 1020);
    f.gui.setSize (800, 576);
    f.strip.layout();
    EXPECT_EQ (f.lightDark.getX(), 800 - 415);

    // Hidden while the visualisation is enlarged, shown again afterwards.
    f.strip.setShown (false);
    EXPECT_FALSE (f.lightDark.isVisible() || f.strip.getSlotButton (1)->isVisible() || f.strip.getCaption (0)->isVisible());
    f.strip.setShown (true);
    EXPECT_TRUE (f.strip.getCopyButton()->isVisible() && f.strip.getCaption (1)->isVisible());
}

TEST (GuiMainStrip, CaptionsShowInTheirColours)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    Fixture f;
    f.manager()->setThemeColours ({ juce::Colour (0xff3070ff), juce::Colour (0xff101010), juce::Colour (0xff30d030), juce::Colour (0xffff8020) },
                                  false);
    f.strip.recolourCaptions (*f.manager());
    const auto image = f.gui.createComponentSnapshot ({ 600, 0, 424, 30 }, true, 1.0f).convertedToFormat (juce::Image::ARGB);
    savePng (image, "main-strip.png");

    // Each caption's box holds text pixels close to its own colour.
    for (int i = 0; i < 3; ++i)
    {
        const auto box = f.strip.getCaption (i)->getBounds().translated (-600, 0);
        const auto colour = f.manager()->getColour (i == 0 ? 0 : i + 1);
        bool found = false;
        for (int y = box.getY(); y < box.getBottom() && ! found; ++y)
            for (int x = box.getX(); x < box.getRight() && ! found; ++x)
                found = similar (image.getPixelAt (x, y), colour, 40);
        EXPECT_TRUE (found) << i;
    }
}

TEST (GuiMainStrip, SlotButtonsStoreTheActiveSlotAndRecallTheChosenOne)
{
    Fixture f;
    auto& slots = f.processor.getABSlots();
    const float start = f.knee();

    // B holds other values; A is active with the current ones.
    f.setKnee (start + 3.0f);
    f.processor.storeABSlot (1);
    f.setKnee (start + 1.0f);

    f.strip.getSlotButton (1)->triggerClick();
    Fixture::pump();
    EXPECT_EQ (slots.activeSlot, 1);
    EXPECT_FLOAT_EQ (f.knee(), start + 3.0f);
    EXPECT_EQ (f.strip.getCopyButton()->getButtonText(), juce::String::fromUTF8 ("A \xe2\x80\xb9 B"));

    f.strip.getSlotButton (0)->triggerClick();
    Fixture::pump();
    EXPECT_EQ (slots.activeSlot, 0);
    EXPECT_FLOAT_EQ (f.knee(), start + 1.0f); // what A received when B was chosen

    // An empty slot keeps the values and still becomes active; copying is off there.
    slots.slots[2].hasState = false;
    f.strip.getSlotButton (2)->triggerClick();
    Fixture::pump();
    EXPECT_EQ (slots.activeSlot, 2);
    EXPECT_FLOAT_EQ (f.knee(), start + 1.0f);
    EXPECT_FALSE (f.strip.getCopyButton()->isEnabled());
    EXPECT_EQ (f.strip.getCopyButton()->getButtonText(), juce::String::fromUTF8 ("A \xe2\x80\xba B")); // unchanged on C
    f.strip.copyActiveSlot();
    Fixture::pump();
    EXPECT_EQ (slots.activeSlot, 2);

    // Back on A, "A > B" makes B an exact copy and switches to it.
    f.strip.getSlotButton (0)->triggerClick();
    Fixture::pump();
    f.setKnee (start + 2.0f);
    f.strip.getCopyButton()->triggerClick();
    Fixture::pump();
    Fixture::pump();
    EXPECT_EQ (slots.activeSlot, 1);
    EXPECT_FLOAT_EQ (f.knee(), start + 2.0f);
    EXPECT_FLOAT_EQ (slots.slots[0].floatValues[PLUGIN_PARAM_FLOAT_KNEE], start + 2.0f);
    EXPECT_EQ (slots.slots[0].floatValues, slots.slots[1].floatValues);

    // An outside change of the active slot (after an engine reset) re-syncs without switching.
    slots.activeSlot = 0;
    f.strip.syncSlotButtons();
    EXPECT_TRUE (f.strip.getSlotButton (0)->getToggleState());
    EXPECT_FALSE (f.strip.getSlotButton (1)->getToggleState());
    EXPECT_TRUE (f.strip.getCopyButton()->isEnabled());
}
