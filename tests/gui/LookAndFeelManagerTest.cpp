// Colour variants, palettes, look-and-feel hand-out, fonts and texture slots of
// the themed look-and-feel manager.
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/resources/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace
{
using Colours4 = std::array<juce::Colour, 4>;

// Each channel is 200 of 255, about 0.78, so a theme with this as its normal colour counts as
// light, and dark mode has something to change.
const juce::Colour lightGrey (0xffc8c8c8);
// Index is the variant number used throughout: 0 is the source colour, 1 the normal one. The tests
// swap entry 1 to make a theme light or dark.
const Colours4 lightTheme { juce::Colour (0xff3070c0), lightGrey, juce::Colour (0xff40a040), juce::Colour (0xff202020) };

// Compares the packed 32-bit values, so alpha counts too and no tolerance applies. The label says
// which case failed when the call sits in a loop.
void expectSameColour (juce::Colour a, juce::Colour b, const char* what)
{
    EXPECT_EQ (a.getARGB(), b.getARGB()) << what << ": " << a.toDisplayString (true) << " vs " << b.toDisplayString (true);
}
} // namespace

TEST (LookAndFeelManager, DarkModeDerivesFromTheSourceHueUnlessTheThemeIsAlreadyDark)
{
    // Expected saturation and lightness by variant; only the hue comes from the theme. They are
    // compared to the exact byte after conversion, so a changed constant in the manager needs the
    // same change here.
    const float saturation[] = { 0.6872037649f, 0.0174827594f, 0.2129032314f, 0.1081081107f };
    const float lightness[] = { 0.54f, 0.105f, 0.64f, 0.68f };

    struct Case
    {
        // Printed with each failure, since all the cases share the same assertions.
        const char* name;
        juce::Colour source, normal;
        bool derived;
    };
    // The normal colour alone decides. Pure red has HSL lightness (255 + 0) / 2 / 255 = 0.5 and
    // still derives, so the limit is inclusive. 0xff202428 has (40 + 32) / 2 / 255, about 0.14,
    // and keeps the theme.
    const Case cases[] = {
        { "normal lightness exactly 0.5 derives", juce::Colour (0xff3070c0), juce::Colour (0xffff0000), true },
        { "light normal derives", juce::Colour (0xff3070c0), lightGrey, true },
        { "dark normal keeps the theme", juce::Colour (0xff3070c0), juce::Colour (0xff202428), false },
        { "grey source gives hue 0", juce::Colour (0xff808080), lightGrey, true },
    };

    for (const auto& c : cases)
    {
        // The last two colours stay fixed and differ from any derived result, so a variant that
        // was wrongly left alone or wrongly replaced shows up.
        const Colours4 theme { c.source, c.normal, juce::Colour (0xff40a040), juce::Colour (0xffe0e0e0) };
        const auto effective = PluginLookAndFeelManager::deriveColours (theme, true);
        for (std::size_t v = 0; v < 4; ++v)
        {
            // When the theme is kept, all four entries must come back untouched, not just the
            // normal one.
            const auto expected = c.derived ? juce::Colour::fromHSL (c.source.getHue(), saturation[v], lightness[v], 1.0f) : theme[v];
            expectSameColour (effective[v], expected, c.name);
        }
        // Without dark mode the theme passes unchanged.
        EXPECT_EQ (PluginLookAndFeelManager::deriveColours (theme, false), theme) << c.name;
    }

    // Grey has no hue of its own and JUCE reports 0 for it. At hue 0 green and blue come out
    // equal, so rounding to bytes cannot shift the hue read back below.
    const auto grey = PluginLookAndFeelManager::deriveColours ({ juce::Colour (0xff808080), lightGrey, lightGrey, lightGrey }, true);
    for (const auto& colour : grey)
        EXPECT_FLOAT_EQ (colour.getHue(), 0.0f);
}

TEST (LookAndFeelManager, PaletteIsLightFromBrightnessOneHalfWithTheBackgroundHalfwayToWhite)
{
    PluginLookAndFeelManager manager;
    // Brightness 128/255 is the smallest step at or above one half; 127/255 the largest below.
    manager.setThemeColours ({ lightTheme[0], juce::Colour (0xff804020), lightTheme[2], lightTheme[3] }, false);
    // Taken once and used again after the next theme change: the manager updates its look-and-feel
    // objects in place, so pointers to them stay good while the manager lives.
    auto* lookAndFeel = manager.getLookAndFeel (1);
    EXPECT_TRUE (lookAndFeel->isLightTheme());
    // Each channel goes halfway to 255 and drops the fraction: 0x80 is 128, (128 + 255) / 2 =
    // 191.5, giving 191 or 0xbf. Likewise 64 gives 159 (0x9f) and 32 gives 143 (0x8f).
    expectSameColour (lookAndFeel->backgroundColour, juce::Colour (0xffbf9f8f), "halfway to 255");
    expectSameColour (manager.getBackgroundColour(), juce::Colour (0xffbf9f8f), "manager background");

    // Brightness is the largest channel, here 127 / 255, just under one half. This is a different
    // measure from the lightness that decides dark-mode derivation, so the two limits must not be
    // merged.
    manager.setThemeColours ({ lightTheme[0], juce::Colour (0xff7f4020), lightTheme[2], lightTheme[3] }, false);
    EXPECT_FALSE (lookAndFeel->isLightTheme());
    expectSameColour (lookAndFeel->backgroundColour, juce::Colour (0xff7f4020), "dark background is the colour");
    // The palette must also be written into JUCE's own colour ids, since stock widgets look their
    // colours up there and not in the palette fields.
    EXPECT_EQ (lookAndFeel->findColour (juce::Label::textColourId), lookAndFeel->textColour);
    EXPECT_EQ (lookAndFeel->findColour (juce::Slider::thumbColourId), manager.getColour (1));
}

TEST (LookAndFeelManager, CountersMoveWithPalettesAndApplyingAnUnchangedCounterDoesNothing)
{
    PluginLookAndFeelManager manager;
    manager.setThemeColours (lightTheme, false); // dark mode then changes the colours
    auto* lookAndFeel = manager.getLookAndFeel (2);
    const auto start = lookAndFeel->getChangeCounter();
    // A direct call moves the counter each time, even with the same colours. Skipping unchanged
    // colours is the job of the manager's setters, which a later test checks.
    lookAndFeel->updatePalette();
    lookAndFeel->updatePalette();
    EXPECT_EQ (lookAndFeel->getChangeCounter(), start + 2);

    // Counts the two JUCE callbacks separately, because the manager sends only the colour one when
    // the palette moved but the object stayed the same.
    struct CountingComponent : juce::Component
    {
        int colourChanges = 0, lookAndFeelChanges = 0;
        void colourChanged() override { ++colourChanges; }
        void lookAndFeelChanged() override { ++lookAndFeelChanges; }
    } component;

    manager.applyLookAndFeel (&component, 2);
    EXPECT_EQ (&component.getLookAndFeel(), lookAndFeel);
    // The -1 passed in is no variant number, so a result of 2 can only be the key stored on the
    // component.
    EXPECT_EQ (PluginLookAndFeelManager::getLookAndFeelKey (&component, -1), 2);
    // Baselines are taken after the first application, because setting a look-and-feel sends
    // notifications itself. The checks below count only what later calls add.
    const auto changes = component.lookAndFeelChanges;
    const auto colourChanges = component.colourChanges;

    manager.applyLookAndFeel (&component, 2);
    EXPECT_EQ (component.colourChanges, colourChanges);
    EXPECT_EQ (component.lookAndFeelChanges, changes);

    // The theme is light, so dark mode really changes its colours and moves the counter. Were the
    // theme dark already, the next application would have nothing to send.
    manager.setDarkMode (true);
    manager.applyLookAndFeel (&component, 2);
    // The component already has this look-and-feel object, and JUCE sends nothing when the same
    // pointer is set again. The colour notification therefore has to be sent explicitly.
    EXPECT_EQ (component.colourChanges, colourChanges + 1);
    EXPECT_EQ (component.lookAndFeelChanges, changes);
    // The counter last applied is kept on the component. Comparing it with the look-and-feel's own
    // is how a later call tells whether there is anything to resend.
    EXPECT_EQ (static_cast<int> (component.getProperties()["lookAndFeelChangeCounter"]), lookAndFeel->getChangeCounter());

    // A component does not own its look-and-feel; the manager does. Detach it while the manager
    // still exists.
    component.setLookAndFeel (nullptr);
    // A null component must be accepted and ignored; returning without a crash is the whole check.
    PluginLookAndFeelManager::applyLookAndFeel (nullptr, lookAndFeel, 2, 0);
}

TEST (LookAndFeelManager, RefreshingResendsToTheSubtreeOnlyAfterThePaletteMoved)
{
    struct Counting : juce::Component
    {
        int lookAndFeelChanges = 0;
        void lookAndFeelChanged() override { ++lookAndFeelChanges; }
    };

    PluginLookAndFeelManager manager;
    Counting parent, child;
    parent.addAndMakeVisible (child);
    // The variant is chosen through a plain property on the component, which refreshing reads, so
    // no variant is passed in the calls below.
    parent.getProperties().set ("lookAndFeelKey", 2);

    manager.refreshComponent (&parent); // first time: the look-and-feel is set, which notifies the subtree
    const auto first = child.lookAndFeelChanges;
    // How many notifications the first set sends is left open. The later checks are relative to
    // this number.
    EXPECT_GE (first, 1);

    // Layout passes refresh again and again: nothing is resent while the counter stands.
    for (int i = 0; i < 10; ++i)
        manager.refreshComponent (&parent);
    EXPECT_EQ (child.lookAndFeelChanges, first);
    EXPECT_EQ (parent.lookAndFeelChanges, first);

    // A palette change is resent once, to the component and its children.
    manager.getLookAndFeel (2)->updatePalette();
    // The first of the three passes sees the moved counter, resends and stores it; the other two
    // find it equal. Without the stored value, each pass would notify the whole subtree again.
    for (int i = 0; i < 3; ++i)
        manager.refreshComponent (&parent);
    EXPECT_EQ (child.lookAndFeelChanges, first + 1);
    EXPECT_EQ (parent.lookAndFeelChanges, first + 1);
    EXPECT_EQ (static_cast<int> (parent.getProperties()["lookAndFeelChangeCounter"]), manager.getLookAndFeel (2)->getChangeCounter());

    // A changed key moves the component to that variant.
    parent.getProperties().set ("lookAndFeelKey", 3);
    manager.refreshComponent (&parent);
    EXPECT_EQ (&parent.getLookAndFeel(), manager.getLookAndFeel (3));
    // Moving to another variant costs one notification, not one for the new object and a second
    // for its different counter.
    EXPECT_EQ (child.lookAndFeelChanges, first + 2);
    parent.setLookAndFeel (nullptr);
}

TEST (LookAndFeelManager, RefreshDefaultsToNormalAndVariantsOutsideTheRangeMapToNormal)
{
    PluginLookAndFeelManager manager;
    juce::Component component;
    // With no key set, the component gets variant 1 and the key is written back to its properties.
    manager.refreshComponent (&component);
    EXPECT_EQ (&component.getLookAndFeel(), manager.getLookAndFeel (1));
    EXPECT_EQ (static_cast<int> (component.getProperties()["lookAndFeelKey"]), 1);

    // A stored key outside 0..3 must not index past the four slots.
    for (const int key : { -7, 4, 99 })
    {
        component.getProperties().set ("lookAndFeelKey", key);
        manager.refreshComponent (&component);
        EXPECT_EQ (&component.getLookAndFeel(), manager.getLookAndFeel (1)) << key;
    }
    // Both lookups by variant number have the same fallback. The 1 in the list is the in-range
    // control.
    for (const int v : { -1, 1, 4, 1000 })
    {
        EXPECT_EQ (manager.getLookAndFeel (v), manager.getLookAndFeel (1)) << v;
        EXPECT_EQ (manager.getColour (v), manager.getColour (1)) << v;
    }
    // Guards the comparisons above: they would also pass if every variant returned the same
    // object.
    EXPECT_NE (manager.getLookAndFeel (0), manager.getLookAndFeel (1));
    component.setLookAndFeel (nullptr);
    manager.refreshComponent (nullptr);
}

TEST (LookAndFeelManager, ColourParametersWrapToTheirLowEightBits)
{
    // The fraction is cut towards zero, then the low eight bits are kept: 300.7 becomes 300, and
    // 300 - 256 = 44; -1 becomes 255, while -0.5 becomes 0. C++ leaves the conversion of NaN or
    // infinity to an integer undefined, so their result is pinned to 0.
    const std::pair<float, int> cases[] = { { 0.0f, 0 }, { 255.9f, 255 }, { 256.0f, 0 }, { 300.7f, 44 }, { -1.0f, 255 },
                                            { -0.5f, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
                                            { std::numeric_limits<float>::infinity(), 0 }, { 1.0e9f, 0 } };
    for (const auto& [value, channel] : cases)
        EXPECT_EQ (PluginLookAndFeelManager::colourChannel (value), channel) << value;
}

TEST (LookAndFeelManager, ParametersDriveTheColoursAndRetainingWritesTheDarkColoursBack)
{
    LoudnessParams params;
    PluginLookAndFeelManager manager;
    // The light theme again in decimal, three channels per variant: 48, 112, 192 is 0xff3070c0,
    // and the three 200s are the light grey.
    const float rgb[] = { 48, 112, 192, 200, 200, 200, 64, 160, 64, 32, 32, 32 };
    // Relies on the twelve colour parameters having consecutive indices, ordered by variant and
    // then red, green, blue. Reordering them in the parameter list would break this loop and the
    // stride of 3 further down.
    for (int i = 0; i < 12; ++i)
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R + i, true, nullptr, rgb[i]);
    params.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, true, true);

    // Loads the dark-mode switch along with the colours: the theme colour stays the light grey
    // while the effective colour is already the derived one.
    manager.loadColoursFromParameters (params);
    expectSameColour (manager.getThemeColour (1), lightGrey, "theme");
    const auto dark = PluginLookAndFeelManager::deriveColours (
        { manager.getThemeColour (0), manager.getThemeColour (1), manager.getThemeColour (2), manager.getThemeColour (3) }, true);
    expectSameColour (manager.getColour (1), dark[1], "derived");

    // The new value comes from the argument. The parameter store still holds true here, so reading
    // it back would leave dark mode on.
    manager.boolParameterChanged (params, PLUGIN_PARAM_BOOL_PREFER_DARK, false);
    expectSameColour (manager.getColour (1), lightGrey, "dark mode off");
    // Passes true under the neighbouring index. If the index were not checked, dark mode would
    // come on and the grey would change.
    manager.boolParameterChanged (params, PLUGIN_PARAM_BOOL_PREFER_DARK + 1, true);
    expectSameColour (manager.getColour (1), lightGrey, "other booleans are ignored");
    // Dark mode has to be on again before retaining, since retaining copies the colours in force
    // at that moment.
    manager.boolParameterChanged (params, PLUGIN_PARAM_BOOL_PREFER_DARK, true);

    manager.retainEffectiveColours (params);
    for (int v = 0; v < 4; ++v)
    {
        // Dark mode is still on here, but the retained normal colour has lightness of about 0.105,
        // below 0.5. The new theme is therefore kept as it is and not derived a second time.
        expectSameColour (manager.getThemeColour (v), dark[static_cast<std::size_t> (v)], "retained");
        // The parameters must follow the theme, or the next load from them would bring the old
        // light colours back. Index 3 * v is the red channel of variant v.
        EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * v), dark[static_cast<std::size_t> (v)].getRed());
    }
    // The dark colours are the theme now, so turning dark mode off keeps them.
    manager.setDarkMode (false);
    expectSameColour (manager.getColour (1), dark[1], "kept after dark mode off");
}

TEST (LookAndFeelManager, ColourChangesFromAnotherThreadReachThePalettesOnTheMessageThreadOnly)
{
    PluginLookAndFeelManager manager;
    manager.setThemeColours (lightTheme, false);
    auto* lookAndFeel = manager.getLookAndFeel (1);
    // Palette updates are counted from here, so the checks below can tell one update from none or
    // two.
    const auto counter = lookAndFeel->getChangeCounter();
    manager.holdColourPoll(); // as an editor on screen does

    // Joined before anything is checked, so the change has certainly been made. This thread runs
    // no message loop in between, so no poll can have published it yet.
    std::thread worker ([&] { manager.setDarkMode (true); });
    worker.join();

    // Nothing changed yet: the palette belongs to the message thread.
    EXPECT_EQ (lookAndFeel->getChangeCounter(), counter);
    // The colour getter also answers with the published colours, so it agrees with the palettes
    // and not with the pending change.
    expectSameColour (manager.getColour (1), lightGrey, "not yet published");

    // The message thread's poll picks the change up; allow for a loaded machine.
    for (int i = 0; i < 250 && lookAndFeel->getChangeCounter() == counter; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // The wait above ends as soon as the counter moves, or after 250 rounds of 20 ms, about 5
    // seconds. Exactly one step is expected: one change makes one palette update, however many
    // polls ran.
    EXPECT_EQ (lookAndFeel->getChangeCounter(), counter + 1);
    EXPECT_FALSE (lookAndFeel->isLightTheme());

    // With no editor on screen nothing polls: the change waits, and comes at once when one shows.
    manager.releaseColourPoll();
    std::thread another ([&] { manager.setDarkMode (false); });
    another.join();
    // Runs the message loop long enough for a poll to show itself if one were still active.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (lookAndFeel->getChangeCounter(), counter + 1);
    // The hold itself must publish the waiting change. No message loop runs between this call and
    // the check, so an editor opens with the right colours at once.
    manager.holdColourPoll();
    EXPECT_EQ (lookAndFeel->getChangeCounter(), counter + 2);
    EXPECT_TRUE (lookAndFeel->isLightTheme());
    // Pairs with the second hold; each hold in this test has its release, so polling stops at the
    // end.
    manager.releaseColourPoll();
}

TEST (LookAndFeelManager, TheSameColoursAgainLeaveThePalettesAsTheyWere)
{
    // A moved counter has the editor's next layout resend the look-and-feel through all its components.
    PluginLookAndFeelManager manager;
    manager.setThemeColours (lightTheme, false);
    auto* lookAndFeel = manager.getLookAndFeel (1);
    const auto counter = lookAndFeel->getChangeCounter();

    // Repeats each route that can update palettes: the same colours, the same mode, and a hold
    // with no change waiting. None may move the counter.
    manager.setThemeColours (lightTheme, false);
    manager.setDarkMode (false);
    manager.holdColourPoll();
    manager.releaseColourPoll();
    EXPECT_EQ (lookAndFeel->getChangeCounter(), counter);

    // The counterpart: one differing colour is enough, and the counter moves by one, not once per
    // colour.
    manager.setThemeColours ({ lightTheme[0], juce::Colour (0xff804020), lightTheme[2], lightTheme[3] }, false);
    EXPECT_EQ (lookAndFeel->getChangeCounter(), counter + 1);
}

TEST (GuiLookAndFeel, AlertWindowsAnswerTheirKeysAndTakeTheVariant)
{
    // A JUCE alert window goes onto the desktop when it is constructed, so the test needs a
    // display to connect to.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";
    PluginLookAndFeelManager manager;
    manager.setThemeColours (lightTheme, true);

    // The empty second button text means no second button, not a blank one.
    auto one = manager.createAlertWindow (3, juce::MessageBoxIconType::InfoIcon, "Title", "Message", "OK", {}, nullptr);
    EXPECT_EQ (one->getNumButtons(), 1);
    EXPECT_EQ (&one->getLookAndFeel(), manager.getLookAndFeel (3));

    auto two = manager.createAlertWindow (1, juce::MessageBoxIconType::QuestionIcon, "Title", "Message", "Ok", "Cancel", nullptr);
    EXPECT_EQ (two->getNumButtons(), 2);

    // Text typed before a theme change takes the new colour.
    two->addTextEditor ("field", "typed before");
    auto* editor = two->getTextEditor ("field");
    manager.setDarkMode (false);
    // Changing the mode updates the palettes only. Refreshing is what carries the new colours to
    // the window and to the editor inside it.
    manager.refreshComponent (two.get());
    EXPECT_EQ (editor->findColour (juce::TextEditor::textColourId), manager.getLookAndFeel (1)->textColour);

    one->setLookAndFeel (nullptr);
    two->setLookAndFeel (nullptr);
}

TEST (GuiLookAndFeel, AlertIconsStandWholeInsideTheWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";
    PluginLookAndFeelManager manager;
    manager.setThemeColours (lightTheme, true);

    for (const auto icon : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon, juce::MessageBoxIconType::QuestionIcon })
    {
        // The dark-mode warning of the theme colour picker.
        auto alert = manager.createAlertWindow (1, icon, "Dark mode warning",
                                                "Dark mode must be disabled in order to create custom themes. Press Ok to disable dark mode "
                                                "(while retaining the current dark colors), or press Cancel to keep dark mode enabled.",
                                                "Ok", "Cancel", nullptr);
        // Paints the window into an image at scale 1, so image coordinates equal window
        // coordinates and the pixel limits below hold on scaled displays too.
        const auto image = alert->createComponentSnapshot (alert->getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::ARGB);
        if (icon == juce::MessageBoxIconType::WarningIcon)
        {
            const auto png = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-alert-warning.png");
            // A JUCE file output stream appends to an existing file, so an image left by an
            // earlier run has to go first.
            png.deleteFile();
            juce::FileOutputStream out (png);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }

        // The icon's pixels: what differs from the background left of the text, inside the outline.
        const auto background = alert->findColour (juce::AlertWindow::backgroundColourId);
        juce::Rectangle<int> drawn;
        // Starts 2 px in to leave out the outline, and stops before x = 78 and y = 100 to stay
        // left of the text. A pixel counts once its three channel differences add up to more than
        // 24, which passes over faint shading; the rectangle grows to enclose them all.
        for (int y = 2; y < juce::jmin (100, image.getHeight() - 2); ++y)
            for (int x = 2; x < 78; ++x)
                if (const auto c = image.getPixelAt (x, y);
                    std::abs (c.getRed() - background.getRed()) + std::abs (c.getGreen() - background.getGreen())
                        + std::abs (c.getBlue() - background.getBlue()) > 24)
                    drawn = drawn.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : drawn.getUnion ({ x, y, 1, 1 });

        ASSERT_FALSE (drawn.isEmpty()) << static_cast<int> (icon);
        // The scan starts at 2, so an icon cut off by the window's edge would give a value near 2.
        // Reaching 6 shows clear space before it.
        EXPECT_GE (drawn.getX(), 6) << static_cast<int> (icon) << " " << drawn.toString();
        EXPECT_GE (drawn.getY(), 6) << static_cast<int> (icon) << " " << drawn.toString();
        // The scan covers 76 columns; at least 40 must be spanned, so a sliver of an icon does not
        // pass.
        EXPECT_GE (drawn.getWidth(), 40) << static_cast<int> (icon) << " " << drawn.toString();
        alert->setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeelManager, DestroyingTheManagerOfTheDefaultLookAndFeelClearsTheDefault)
{
    // Held by pointer so that it can be destroyed in the middle of the test, while JUCE still has
    // one of its look-and-feels as the default.
    auto manager = std::make_unique<PluginLookAndFeelManager>();
    juce::LookAndFeel::setDefaultLookAndFeel (manager->getLookAndFeel (3));
    manager.reset();
    // With the default cleared, JUCE falls back to a look-and-feel of its own, so the cast gives
    // null. A default left behind would point to a destroyed object.
    EXPECT_EQ (dynamic_cast<PluginLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST (LookAndFeelManager, FontsAreCachedPerHundredthOfAPixel)
{
    PluginLookAndFeelManager manager;
    // The key cuts off below the hundredth: 12.004 and 12.009 both fall under 12.00. Rounding to
    // the nearest would put 12.009 together with 12.01 instead.
    EXPECT_EQ (PluginLookAndFeelManager::getFontCacheKey (12.004f), PluginLookAndFeelManager::getFontCacheKey (12.009f));
    EXPECT_NE (PluginLookAndFeelManager::getFontCacheKey (12.009f), PluginLookAndFeelManager::getFontCacheKey (12.01f));

    manager.getFancyFont (12.004f);
    manager.getFancyFont (12.009f);
    EXPECT_EQ (manager.getNumCachedFonts(), 1u);
    manager.getFancyFont (12.01f);
    EXPECT_EQ (manager.getNumCachedFonts(), 2u);

    // The height asked for is not the height returned: at 14 the text fonts come out 2 smaller and
    // the symbol font 2 larger, while the title font keeps its size. Callers comparing heights
    // must allow for this.
    EXPECT_FLOAT_EQ (manager.getFont (14.0f).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (manager.getFancyFont (14.0f).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (manager.getSymbolicFont (14.0f).getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (PluginLookAndFeelManager::getTitleFont (20.0f).getHeight(), 20.0f);
}

TEST (LookAndFeelManager, EmbeddedFacesLoadAndEveryIconTagHasAGlyph)
{
    const auto title = PluginLookAndFeelManager::getTitleFont (20.0f);
    EXPECT_TRUE (title.getTypefaceName().isNotEmpty());
    EXPECT_GT (title.getStringWidthFloat ("ZYV Kavrel"), 0.0f);

    const auto symbolic = PluginLookAndFeelManager::makeSymbolicFont (24.0f);
    auto typeface = symbolic.getTypefacePtr();
    ASSERT_NE (typeface, nullptr);

    // Pins the number of tags, so adding or removing an icon means changing this figure too.
    EXPECT_EQ (getSymbolicGlyphTags().size(), 35);
    for (const auto& tag : getSymbolicGlyphTags())
    {
        const auto glyph = getSymbolicGlyph (tag);
        // Must be a single character; the outline check below would otherwise not be about one
        // icon.
        ASSERT_EQ (glyph.length(), 1) << tag;
        juce::GlyphArrangement arrangement;
        arrangement.addLineOfText (symbolic, glyph, 0.0f, 0.0f);
        juce::Path outline;
        arrangement.createPath (outline);
        // An empty outline would mean that the tag maps to a character for which the font draws
        // nothing.
        EXPECT_FALSE (outline.getBounds().isEmpty()) << tag;
    }

    EXPECT_EQ (getSymbolicGlyph ("<next>"), getSymbolicGlyph ("<optimize>"));
    EXPECT_EQ (getSymbolicGlyph ("<reset>"), getSymbolicGlyph ("<restart>"));
    // Only an exact tag is replaced. Other letter case, a leading space or a missing bracket
    // returns the text unchanged, so ordinary button texts pass through.
    for (const char* text : { "<Settings>", " <settings>", "settings", "", "<settings" })
        EXPECT_EQ (getSymbolicGlyph (text), juce::String (text)) << text;

    for (const auto* face : { EmbeddedResources::zyv_ttf, EmbeddedResources::zyvfancy_ttf })
        EXPECT_NE (face, nullptr);
}

TEST (LookAndFeelManager, ModeButtonsFollowToggleStateTextAndOverrides)
{
    struct Case
    {
        const char* text;
        bool toggleable, toggled;
        const char* flag;
        // Three states: with -1 the override property is not set at all, which differs from
        // setting it to false.
        int overrideValue; // -1 none
        bool active;
    };
    // An override wins, as in "On" with 0 being inactive. Next comes the toggle state if the
    // button toggles, so a toggled "Bypass" is active. Otherwise the text decides: blank, "Bypass"
    // and "OFF" mean inactive, whatever the outer spaces or letter case.
    const Case cases[] = {
        { "Bypass ", false, false, "levelerContourMode", -1, false },
        { "On", false, false, "levelerContourMode", -1, true },
        { "", false, false, "levelerContourMode", -1, false },
        { " OFF", false, false, "levelerContourMode", -1, false },
        { "Bypass", true, true, "levelerContourMode", -1, true },
        { "On", true, false, "levelerContourMode", -1, false },
        { "On", false, false, "levelerLimiterMode", 0, false },
        { "none", false, false, "levelerLimiterMode", 1, true },
        { "On", false, false, "levelerCompensationAction", 0, false },
    };
    for (const auto& c : cases)
    {
        juce::TextButton button (c.text);
        button.setButtonText (c.text);
        button.setClickingTogglesState (c.toggleable);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.getProperties().set (c.flag, true);
        if (c.overrideValue >= 0)
        {
            // Each mode flag has an override property of its own; the contour mode has none, and
            // its cases all use -1.
            const auto name = juce::String (c.flag) == "levelerLimiterMode" ? "levelerLimiterActive" : "levelerCompensationActionActive";
            button.getProperties().set (name, c.overrideValue == 1);
        }
        EXPECT_TRUE (PluginComponentStyle::isModeButton (button));
        EXPECT_EQ (PluginComponentStyle::isModeButtonActive (button), c.active) << c.text << " " << c.flag;
    }

    // The limiter override means nothing without its mode flag.
    juce::TextButton plain ("On");
    plain.setButtonText ("On");
    plain.getProperties().set ("levelerContourMode", true);
    plain.getProperties().set ("levelerLimiterActive", false);
    // The text "On" decides here, although the limiter override says false.
    EXPECT_TRUE (PluginComponentStyle::isModeButtonActive (plain));
}

TEST (LookAndFeelManager, TextureSlotsRenderOnceAndFallBackToTheEmbeddedImage)
{
    PluginLookAndFeelManager manager;
    EXPECT_FALSE (manager.getTextureImage (0, false).isValid());
    EXPECT_FALSE (manager.areTexturesReady()); // no OpenGL context on this thread

    const auto folder = juce::File::createTempFile ("textures");
    folder.createDirectory();
    const auto file = folder.getChildFile ("red.png");
    {
        // The inner block closes the output stream, which writes out its buffer, before the
        // texture code reads the file.
        juce::Image red (juce::Image::RGB, 8, 8, false);
        red.clear (red.getBounds(), juce::Colours::red);
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (red, out);
    }

    EXPECT_TRUE (manager.prepareTexture (1, file.getFullPathName(), 64, 36));
    EXPECT_EQ (manager.getTextureVersion (1), 1u);
    // The source is only 8 by 8, so red at (40, 20) shows that the image was scaled to the slot
    // and not just copied into its corner.
    EXPECT_EQ (manager.getTextureImage (1, false).getPixelAt (40, 20), juce::Colours::red);
    EXPECT_FALSE (manager.prepareTexture (1, file.getFullPathName(), 64, 36)); // nothing to re-render
    EXPECT_FALSE (manager.getTextureImage (1, true).isValid());

    manager.releaseTextures();
    EXPECT_TRUE (manager.prepareTexture (1, file.getFullPathName(), 64, 36));
    // Releasing counts as a version too: 1 after the first render, 2 on release, 3 now. Anyone
    // holding version 1 can therefore tell that its copy is out of date.
    EXPECT_EQ (manager.getTextureVersion (1), 3u);

    // A path that does not load falls back to the embedded image and is not retried.
    EXPECT_TRUE (manager.prepareTexture (3, folder.getChildFile ("missing.png").getFullPathName(), 32, 32));
    EXPECT_TRUE (manager.getTextureImage (3, false).isValid());
    // The path that failed is remembered like one that loaded, so repeated calls do not go back to
    // the disk each time.
    EXPECT_FALSE (manager.prepareTexture (3, folder.getChildFile ("missing.png").getFullPathName(), 32, 32));
    // Slots outside 0 to 3 are refused with false, on either side of the range.
    EXPECT_FALSE (manager.prepareTexture (7, {}, 32, 32));
    EXPECT_FALSE (manager.prepareTexture (-1, {}, 32, 32));

    folder.deleteRecursively();
}

TEST (LookAndFeelManager, BuiltInTexturesFillTheirWholeSlot)
{
    // The slots' sizes, whatever the built-in images' own: nothing of a slot stays cleared.
    PluginLookAndFeelManager manager;
    const std::pair<int, juce::Point<int>> slots[] = { { 0, { 1024, 1024 } }, { 1, { 1024, 576 } }, { 2, { 1024, 1024 } }, { 3, { 1024, 1024 } } };

    for (const auto& [slot, size] : slots)
    {
        ASSERT_TRUE (manager.prepareTexture (slot, {}, size.x, size.y)) << slot;
        const auto image = manager.getTextureImage (slot, false);
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (size.x, size.y)) << slot;

        // Each quarter of the slot, right and bottom edges included, holds drawn pixels.
        for (const auto quarter : { juce::Point<int> (0, 0), { 1, 0 }, { 0, 1 }, { 1, 1 } })
        {
            int drawn = 0, total = 0;
            // Samples every seventh pixel to keep the test quick. In a 1024 by 1024 slot a quarter
            // gives 74 by 74 = 5476 samples, from 512 up to 1023 in the right half, so the last
            // column and row are included.
            for (int y = quarter.y * size.y / 2; y < (quarter.y + 1) * size.y / 2; y += 7)
                for (int x = quarter.x * size.x / 2; x < (quarter.x + 1) * size.x / 2; x += 7, ++total)
                    drawn += image.getPixelAt (x, y) != juce::Colours::black ? 1 : 0;
            // Up to a tenth may be black, since the images may hold black pixels themselves. A
            // strip left cleared along an edge of more than that share fails.
            EXPECT_GT (drawn, total * 9 / 10) << "slot " << slot << " quarter " << quarter.toString();
        }
        // The far corner gets its own check, because a single black sample would be lost in the
        // tolerance above.
        EXPECT_NE (image.getPixelAt (size.x - 1, size.y - 1), juce::Colours::black) << slot;
    }
}

TEST (LookAndFeelManager, TexturesAppearOnlyWhileTheNormalColourIsDark)
{
    PluginLookAndFeelManager manager;
    manager.prepareTexture (0, {}, 64, 64);

    auto paint = [&] (juce::Colour normal)
    {
        manager.setThemeColours ({ lightTheme[0], normal, lightTheme[2], lightTheme[3] }, false);
        // Starts fully transparent, so any alpha at the centre afterwards comes from a texture
        // being drawn.
        juce::Image image (juce::Image::ARGB, 64, 64, true);
        juce::Graphics g (image);
        for (const int shape : { 0, 1, 2, 7 })
            manager.drawTexture (g, { 0.0f, 0.0f, 64.0f, 64.0f }, shape == 7, 0, shape, 1.0f, shape == 2);
        return image;
    };

    const auto lightImage = paint (lightGrey);
    const auto darkImage = paint (juce::Colour (0xff202428));
    // All four shapes were drawn over each other, so alpha 0 proves that none of them painted the
    // centre. The dark check only proves that at least one did.
    EXPECT_EQ (lightImage.getPixelAt (32, 32).getAlpha(), 0);
    EXPECT_EQ (darkImage.getPixelAt (32, 32).getAlpha(), 255);
}

TEST (LookAndFeelManager, LayoutAnswersOfTheThemedWidgets)
{
    PluginLookAndFeelManager manager;
    manager.setThemeColours (lightTheme, false);
    auto& lookAndFeel = *manager.getLookAndFeel (1);

    juce::TextButton button;
    // Compared with the manager's own font, so its height adjustment cancels out. A height of 4
    // asks for 3, a height of 100 stops at 13, and a button without height yet also gets 13.
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, 4).getHeight(), manager.getFancyFont (3.0f).getHeight());
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, 100).getHeight(), manager.getFancyFont (13.0f).getHeight());
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, 0).getHeight(), manager.getFancyFont (13.0f).getHeight());

    // A horizontal slider shows its track from 81 px on.
    for (const auto& [width, trackShown] : { std::pair<int, bool> { 80, false }, { 81, true } })
    {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setSize (width, 30);
        // An empty track rectangle is how the layout says there is no room for it: at 80 px it is
        // empty, at 81 px it is not.
        EXPECT_EQ (! lookAndFeel.getSliderLayout (slider).sliderBounds.isEmpty(), trackShown) << width;
        slider.setLookAndFeel (nullptr);
    }
    juce::Slider textOnly;
    textOnly.getProperties().set ("textboxOnly", true);
    textOnly.setSize (60, 20);
    // The property gives the text box the whole component, even though the slider keeps its
    // default style.
    EXPECT_EQ (lookAndFeel.getSliderLayout (textOnly).textBoxBounds, textOnly.getLocalBounds());

    // Tooltips in a narrow parent wrap at 120 px; without a parent area they stay near the pointer.
    const auto narrow = lookAndFeel.getTooltipBounds ("a long tooltip text that must wrap somewhere in the middle", { 10, 10 }, { 0, 0, 80, 400 });
    // The parent is only 80 px wide, narrower than the wrapping width, so the bounds have to be
    // cut to the parent as well.
    EXPECT_LE (narrow.getWidth(), 80);
    const auto free = lookAndFeel.getTooltipBounds ("tip", { 500, 500 }, {});
    // The offset from the pointer is 24 to the right and 6 down. The empty parent area must not be
    // taken for a real one, or the tip would be pulled towards the origin.
    EXPECT_EQ (free.getX(), 524);
    EXPECT_EQ (free.getY(), 506);

    // A tab's extra component takes up to 24 px at the left of the text area.
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.addTab ("Tab", juce::Colours::transparentBlack, -1);
    juce::Component extra;
    juce::Rectangle<int> textArea (10, 5, 100, 20);
    // The call also narrows the text area it is given. The extra component keeps the left edge at
    // 10, with a width of 24, and sits 2 px lower.
    EXPECT_EQ (lookAndFeel.getTabButtonExtraComponentBounds (*bar.getTabButton (0), textArea, extra), juce::Rectangle<int> (10, 7, 24, 20));
    // The left edge moves by 23 and the width falls by 24, so the right edge goes from 110 to 109.
    // The text starts at 33, one pixel inside the extra component's right edge at 34.
    EXPECT_EQ (textArea, juce::Rectangle<int> (33, 6, 76, 20));
}
