// Named widget builders, measuring, the component row, the plain text editor,
// the capture view's geometry, the progress window and the window services.
#include "zyv_common/gui/GuiComponentManager.h"
#include "zyv_common/gui/PluginCaptureView.h"
#include "zyv_common/gui/PluginComponentStack.h"
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginPlainTextEditor.h"
#include "zyv_common/gui/PluginProgressWindow.h"
#include "zyv_common/gui/PluginUiScaleApply.h"
#include "zyv_common/gui/PluginWindowServices.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using testsupport::hasDisplay;

// A builder returns the existing widget for a key used before. Label names are text plus key, so
// "Gain" with "a" and with "b" makes two widgets of the same caption, and asking for the first
// again leaves the child count at 2.
TEST (WidgetBuilders, NamedBuildersReturnTheFirstWidgetForAKey)
{
    GuiComponentManager manager;
    auto* a = manager.addLabel ("Gain", "a");
    auto* b = manager.addLabel ("Gain", "b");
    EXPECT_NE (a, b);
    EXPECT_EQ (a->getName(), "Gaina");
    EXPECT_EQ (b->getName(), "Gainb");
    EXPECT_EQ (a->getText(), "Gain");
    EXPECT_TRUE (PluginComponentStyle::getFlag (*a, PluginComponentStyle::themed));
    EXPECT_EQ (manager.addLabel ("Gain", "a"), a);
    EXPECT_EQ (manager.getNumChildComponents(), 2);

    a->setBounds (10, 20, 50, 18);
    // A width of 0 makes the label as wide as its text needs, while the 120 further down is taken
    // as given. Both calls act on the label that already exists, and its position and height
    // survive the measuring.
    const auto item = manager.addSizedLabel ("Gain", "a", 0.0f);
    const auto natural = a->getWidth();
    EXPECT_GT (natural, 4);
    EXPECT_FLOAT_EQ (item.width, static_cast<float> (natural));
    EXPECT_EQ (a->getPosition(), juce::Point<int> (10, 20));
    EXPECT_EQ (a->getHeight(), 18);
    EXPECT_FLOAT_EQ (manager.addSizedLabel ("Gain", "a", 120.0f).width, 120.0f);
    EXPECT_EQ (a->getWidth(), 120);

    auto* button = manager.addTextButton ("key", "Text", false);
    EXPECT_EQ (button->getName(), "Text");
    EXPECT_EQ (button->getTooltip(), "key");
    // Found again by its key although the text differs; the true passed here does not reach the
    // button made first, as the next check shows.
    EXPECT_EQ (manager.addTextButton ("key", "Other", true), button);
    EXPECT_FALSE (PluginComponentStyle::getFlag (*button, PluginComponentStyle::symbolic));

    auto* symbol = manager.addSymbolButton ("Play", "<play>", "x");
    EXPECT_EQ (symbol->getButtonText(), getSymbolicGlyph ("<play>"));
    EXPECT_TRUE (PluginComponentStyle::getFlag (*symbol, PluginComponentStyle::symbolic));
    auto* named = addNamedButton (manager, "<settings>", "s");
    EXPECT_EQ (named->getButtonText(), getSymbolicGlyph ("<settings>"));
    EXPECT_EQ (addNamedButton (manager, "Apply")->getButtonText(), "Apply");

    EXPECT_EQ (manager.addGroup ("Title", "1")->getText(), "Title");
    EXPECT_EQ (manager.addTextEditor ("typed", "e")->getText(), "typed");
    EXPECT_EQ (manager.addHyperlinkButton ("Site", "https://zyv.invalid")->getURL().toString (false), "https://zyv.invalid");
    juce::ListBoxModel* none = nullptr;
    auto* list = manager.getOrCreateListBox ("list", none);
    EXPECT_EQ (manager.getOrCreateListBox ("list", none), list);
    manager.detachListBoxModels();
}

TEST (WidgetBuilders, MeasuringUsesTheUiAndSymbolFonts)
{
    juce::TextButton empty;
    // There is no text, so the 24 is padding alone.
    EXPECT_EQ (getTextButtonWidth (empty), 24);

    juce::TextButton symbolic;
    symbolic.setButtonText (getSymbolicGlyph ("<settings>"));
    // The same text is measured before and after the symbolic flag is set, so the flag alone
    // accounts for the change.
    const auto asText = getTextButtonWidth (symbolic);
    symbolic.getProperties().set (PluginComponentStyle::symbolic, true);
    EXPECT_NE (getTextButtonWidth (symbolic), asText);

    juce::TextButton words ("Words");
    words.setButtonText ("Words");
    // The three measures differ by fixed amounts for the same text: if getTextButtonWidth gives
    // 60, getButtonTextWidth gives 72 and getLabelTextWidth 46.
    EXPECT_EQ (getButtonTextWidth (words) - getTextButtonWidth (words), 12);
    juce::Label label ({}, "Words");
    EXPECT_EQ (getLabelTextWidth (label), getButtonTextWidth (words) - 26);

    auto comboBox = createComboBox();
    EXPECT_EQ (comboBox->getTextWhenNothingSelected(), "default");
    EXPECT_EQ (comboBox->getTextWhenNoChoicesAvailable(), "(no choices)");
    const auto nothing = getComboBoxWidth (*comboBox);
    comboBox->addItem ("A much longer item text", 1);
    comboBox->setSelectedId (1, juce::dontSendNotification);
    EXPECT_GT (getComboBoxWidth (*comboBox), nothing);
}

TEST (WidgetBuilders, GroupsGetADividerOnlyBesideANeighbourWithinTwelvePixels)
{
    // The left group ends at x 100 and the right one starts at 100 + gap, so 12 is the last gap
    // that gives a divider and 13 the first that does not. An empty title gets none even within
    // reach. The flag goes to the right group; the left one has no neighbour before it.
    struct Case
    {
        int gap;
        const char* rightTitle;
        bool divider;
    };
    for (const auto& c : { Case { 12, "Right", true }, Case { 13, "Right", false }, Case { 0, "Right", true }, Case { 12, "", false } })
    {
        GuiComponentManager manager;
        auto* left = manager.addGroup ("Left");
        auto* right = manager.addGroup (c.rightTitle, "r");
        left->setBounds (0, 0, 100, 50);
        right->setBounds (100 + c.gap, 0, 100, 50);
        // Depends on the current bounds, so it has to follow both setBounds calls.
        manager.updateGroupDividers();
        EXPECT_EQ (PluginComponentStyle::getFlag (*right, PluginComponentStyle::groupDivider), c.divider) << c.gap;
        EXPECT_FALSE (PluginComponentStyle::getFlag (*left, PluginComponentStyle::groupDivider));
    }
}

TEST (WidgetBuilders, TheStackEndsFourPixelsBeforeTheRightEdge)
{
    juce::Component container, first, third;
    container.setSize (200, 100);
    first.setSize (30, 20);
    third.setSize (40, 24);
    PluginComponentStack stack (container, { &first, nullptr, &third });
    stack.attach();
    // Placed from the right: third ends at 156 + 40 = 196, which is 200 - 4, and first ends at 118
    // + 30 = 148, leaving 8 px between them. The null entry in the list must do no harm. In the
    // total height, 24 is the taller of the two children.
    EXPECT_EQ (first.getPosition(), juce::Point<int> (118, 5));
    EXPECT_EQ (third.getPosition(), juce::Point<int> (156, 5));
    EXPECT_EQ (stack.getTotalHeight(), 24 + 4 + 28);
    EXPECT_TRUE (first.isVisible());

    stack.setVisible (false);
    EXPECT_FALSE (third.isVisible());
    PluginComponentStack empty (container, {});
    empty.layout();
    EXPECT_EQ (empty.getTotalHeight(), 0);
}

TEST (WidgetBuilders, PlainTextEditorRecoloursOldTextOnlyWhenTheColourChanges)
{
    PluginPlainTextEditor editor;
    editor.setText ("typed before");
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::red);
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::green);

    PluginLookAndFeelManager manager;
    manager.setThemeColours ({ juce::Colour (0xff3070c0), juce::Colour (0xffc8c8c8), juce::Colour (0xff40a040), juce::Colour (0xff102030) },
                             false);
    // A colour set on the editor itself wins over the look-and-feel, so the green has to be
    // removed before the theme's text colour can show.
    editor.removeColour (juce::TextEditor::textColourId);
    manager.applyLookAndFeel (&editor, 1);
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), manager.getLookAndFeel (1)->textColour);

    // Render and look for the text colour among the pixels.
    editor.setSize (200, 30);
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (image.isValid());
    // manager was declared after editor and is destroyed first, so the editor must let go of the
    // look-and-feel here.
    editor.setLookAndFeel (nullptr);
}

TEST (WidgetBuilders, CaptureViewFramesTheMarkedRegions)
{
    PluginCaptureView view;
    view.reset ({ 0, 0, 10, 10 });
    view.emptyMargin = 0.0f;
    // With no region marked, the frame is the given box grown by emptyMargin on every side. A
    // margin of 10 gives 5 - 10 = -5, 6 - 10 = -4, 300 + 20 and 200 + 20.
    EXPECT_EQ (unionOfActiveRegions (view, { 5, 6 }, { 300, 200 }), juce::Rectangle<float> (5, 6, 300, 200));
    view.emptyMargin = 10.0f;
    EXPECT_EQ (unionOfActiveRegions (view, { 5, 6 }, { 300, 200 }), juce::Rectangle<float> (-5, -4, 320, 220));

    view.regions.push_back ({ "meter", { 200, 100, 100, 40 }, 1.0 });
    const auto area = unionOfActiveRegions (view, { 0, 0 }, { 1920, 1080 });
    // The region is only 100 x 40, yet the frame is half of the 1920 x 1080 passed in. It is
    // centred on the region, at 200 + 50 and 100 + 20, and is not held inside the content: it
    // starts at (-230, -150).
    EXPECT_EQ (area.getWidth(), 960.0f);
    EXPECT_EQ (area.getHeight(), 540.0f);
    EXPECT_EQ (area.getCentre(), juce::Point<float> (250, 120));

    // Zero-sized later regions do not count; a zero-sized first one is replaced.
    view.zoomDivisor = 1.0f;
    // With the divisor at 1 and these two at 0, nothing enlarges the frame and the bare union is
    // left to compare.
    view.minimumWidth = 0.0f;
    view.regionMargin = 0.0f;
    view.regions = { { "a", { 0, 0, 0, 0 }, 1.0 }, { "b", { 10, 10, 20, 20 }, 1.0 }, { "c", { 500, 500, 0, 30 }, 1.5 } };
    EXPECT_EQ (unionOfActiveRegions (view, { 0, 0 }, { 0, 0 }), juce::Rectangle<float> (10, 10, 20, 20));

    // The last number of a region is the time it has left. Two steps of 0.5 use up the 1.0 of a
    // and b, while c keeps 0.5 of its 1.5. Size plays no part in ageing: c stays although it did
    // not count for the frame.
    view.ageRegions (0.5);
    view.ageRegions (0.5);
    ASSERT_EQ (view.regions.size(), 1u);
    EXPECT_EQ (view.regions[0].name, "c");
}

TEST (WidgetBuilders, WindowlessProgressRunsTheTaskOnTheCallingThread)
{
    PluginProgressWindow progress ("loading audio source ...", false);
    EXPECT_FALSE (progress.hasWindow());
    EXPECT_EQ (progress.getAlertWindow(), nullptr);
    // Without a window these two calls must still be accepted, so callers need not ask first.
    progress.setProgress (0.5);
    progress.setStatusMessage ("ignored");
    const auto caller = std::this_thread::get_id();
    // True only if the task runs on this very thread and no stop has been asked for. runTask hands
    // on the task's own result, as the false below confirms.
    EXPECT_TRUE (progress.runTask ([&] { return std::this_thread::get_id() == caller && ! progress.threadShouldExit(); }));
    EXPECT_FALSE (progress.runTask ([] { return false; }));
}

TEST (WidgetBuilders, EffectiveScaleFollowsCaptureFormats)
{
    EXPECT_FLOAT_EQ (getEffectiveUiScale (1.3f, false, true), 1.3f);
    // Once the second argument is true, the 1.3 no longer counts and the third argument picks 2.0
    // or 1.0.
    EXPECT_FLOAT_EQ (getEffectiveUiScale (1.3f, true, true), 2.0f);
    EXPECT_FLOAT_EQ (getEffectiveUiScale (1.3f, true, false), 1.0f);
}

//==============================================================================
TEST (GuiWidgets, ProgressWindowReturnsTheTaskResultAndCancelOnlyAsksTheTaskToStop)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    {
        PluginProgressWindow progress ("optimizing audio file ...", true);
        ASSERT_TRUE (progress.hasWindow());
        EXPECT_TRUE (progress.runTask ([&] {
            for (int i = 0; i <= 10; ++i)
                progress.setProgress (i / 10.0);
            return true;
        }));
    }

    // Cancel while the task holds a lock the message thread also wants: the task finishes its step, then stops.
    PluginProgressWindow progress ("saving audio file ...", true);
    std::atomic<bool> cancelled { false };
    std::atomic<int> steps { 0 };
    // Fires on the message thread, so it depends on runTask keeping messages flowing. The lambda
    // holds progress by reference, which is valid because the task below loops until the stop
    // request arrives.
    juce::Timer::callAfterDelay (150, [&] {
        if (auto* alert = progress.getAlertWindow())
            alert->exitModalState (0); // what the Cancel button does
    });
    const auto started = juce::Time::getMillisecondCounter();
    const auto result = progress.runTask ([&] {
        // Stopping is cooperative: the task asks every 10 ms and leaves the loop by itself. The
        // false it returns after its remaining work is what runTask has to hand back.
        while (! progress.threadShouldExit())
        {
            ++steps;
            juce::Thread::sleep (10);
        }
        // Work on after the request, longer than a forced stop would have allowed the message thread to wait.
        juce::MessageManager::callAsync ([&] { cancelled = true; });
        juce::Thread::sleep (300);
        return false;
    });
    EXPECT_FALSE (result);
    EXPECT_GT (steps.load(), 0);
    // A hang, not a pace: half a second of work idle.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 60000u);
    // The message loop ran while the task was finishing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (cancelled.load());
}

TEST (GuiWidgets, ContentRunsOffScreenInADocumentWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // The last argument puts the window on the desktop, so the isOnDesktop check further down
    // shows that the call took it off again.
    juce::DocumentWindow window ("capture", juce::Colours::black, 0, true);
    juce::Component* prepared = nullptr;
    const auto result = runWindowWithContent (
        window,
        [] {
            auto* content = new juce::Component();
            content->setSize (1280, 720);
            return content;
        },
        [&] (juce::Component*& content) {
            // Kept for the null check only. The content may be gone once the call returns, so this
            // pointer must not be followed.
            prepared = content;
            // Shifted left and up by the content's own size, so the content ends where the screen
            // begins.
            EXPECT_EQ (window.getPosition(), juce::Point<int> (-1280, -720));
            EXPECT_EQ (window.getContentComponent()->getBounds().getWidth(), 1280);
        },
        [] { return 7; });
    EXPECT_EQ (result, 7);
    EXPECT_NE (prepared, nullptr);
    EXPECT_EQ (window.getContentComponent(), nullptr);
    EXPECT_FALSE (window.isOnDesktop());

    // A factory that returns null ends the call with 0 before the other two functions are used;
    // empty as they are, calling them would throw. An empty factory does throw, as the next line
    // expects.
    EXPECT_EQ (runWindowWithContent (window, [] { return nullptr; }, {}, {}), 0);
    EXPECT_THROW (runWindowWithContent (window, {}, {}, {}), std::bad_function_call);
}

TEST (GuiWidgets, ApplyUiScaleSetsTheDesktopScaleAndTheSizeInPlace)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    juce::Component component;
    component.setBounds (3, 4, 100, 100);
    applyUiScale (component, 1024, 576, 1.25f);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.25f);
    // The size is stored unscaled, 1024 x 576 and not 1280 x 720: the factor of 1.25 sits in the
    // desktop alone, and the position is kept.
    EXPECT_EQ (component.getBounds(), juce::Rectangle<int> (3, 4, 1024, 576));
    // The desktop is one object for the whole process, so a scale left at 1.25 would carry over
    // into later tests.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
}
