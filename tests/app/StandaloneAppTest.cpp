// The product application's window road, driven without its message loop: start-up options
// on a real window, the first show, the reset to defaults and the quit request that keeps
// the state. Needs a display (Gui.StandaloneApp); the quit case runs last, as it stops the
// process's message loop.
#include "zyv_common/app/PluginStandaloneWindow.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/app/LoudnessStandaloneFilterApp.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using testsupport::hasDisplay;

namespace
{
juce::ArgumentList argumentList (juce::StringArray arguments)
{
    return juce::ArgumentList ({}, arguments);
}

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Returns -1 when the block is not a saved state or has no knee, so a broken state fails the
// comparison instead of passing as a default.
double kneeIn (const juce::MemoryBlock& block)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    return xml != nullptr ? xml->getDoubleAttribute ("knee", -1.0) : -1.0;
}

// Takes the full state of a new processor and changes the knee alone, so the file is a complete
// state in the processor's own binary form. The caller deletes the file.
juce::File writeKneeState (double knee)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto block = stateOf (*processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    xml->setAttribute ("knee", knee);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("knee-" + juce::Uuid().toString(), ".state", false);
    file.replaceWithData (changed.getData(), changed.getSize());
    return file;
}

// The tests run no message loop, so timers and posted messages get their turn only in here.
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

// The steps build on each other: a failed start, a good one, the first show, a show after hiding,
// the reset and the shutdown all use the same app object.
TEST (GuiStandaloneApp, WindowRoadLoadsShowsAndResets)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const auto file = writeKneeState (3.0);
    LoudnessStandaloneFilterApp app;
    ASSERT_EQ (juce::JUCEApplicationBase::getInstance(), &app);
    EXPECT_EQ (PluginLookAndFeelManager::getApplicationManager() != nullptr, true);

    // A failed option leaves no window behind.
    EXPECT_EQ (app.createMainWindow (argumentList ({ "--loadPreset=" + file.getFullPathName() + ".missing" })),
               "State file does not exist: " + file.getFullPathName() + ".missing\n");
    // createMainWindow() returns the error text, or an empty string on success. After a failure
    // neither window nor processor exists, so the next call can start from nothing.
    EXPECT_EQ (app.getMainWindow(), nullptr);
    EXPECT_EQ (app.getStandaloneProcessor(), nullptr);

    ASSERT_EQ (app.createMainWindow (argumentList ({ "--loadPreset=" + file.getFullPathName() })), "");
    ASSERT_NE (app.getStandaloneProcessor(), nullptr);
    EXPECT_DOUBLE_EQ (kneeIn (stateOf (*app.getStandaloneProcessor())), 3.0);
    // The default look and feel is already the manager's entry 3 here, before the window is first
    // shown.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(),
               static_cast<juce::LookAndFeel*> (PluginLookAndFeelManager::getApplicationManager()->getLookAndFeel (3)));

    app.showMainWindow (argumentList ({}));
    auto* window = app.getMainWindow();
    EXPECT_TRUE (window->isVisible());
    auto* options = app.findOptionsButton();
    ASSERT_NE (options, nullptr);
    // A property that was never set reads as false, so this fails if the button was not marked.
    EXPECT_TRUE (static_cast<bool> (options->getProperties()["themed"]));
    EXPECT_NE (window->getMaximiseButton(), nullptr);
    EXPECT_NE (window->getMinimiseButton(), nullptr);
    EXPECT_NE (window->getCloseButton(), nullptr);

    // Every later show brings a hidden or minimised window back.
    window->setMinimised (true);
    window->setVisible (false);
    app.showMainWindow (argumentList ({}));
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (window->isMinimised());
    // The same window is shown again, not a new one, so pointers to it stay good.
    EXPECT_EQ (app.getMainWindow(), window);

    auto* settings = app.getUserSettings();
    // Planted so that the reset has keys to remove; without them the checks for missing keys below
    // would prove nothing.
    settings->setValue ("windowX", 12);
    settings->setValue ("windowY", 34);
    settings->setValue ("filterState", stateOf (*app.getStandaloneProcessor()).toBase64Encoding());
    EXPECT_TRUE (app.resetToDefaults());
    // A new processor supplies the default knee, so the test need not be changed along with that
    // default.
    std::unique_ptr<juce::AudioProcessor> reference (createPluginFilter());
    EXPECT_DOUBLE_EQ (kneeIn (stateOf (*app.getStandaloneProcessor())), kneeIn (stateOf (*reference)));
    EXPECT_FALSE (settings->containsKey ("filterState"));
    EXPECT_FALSE (settings->containsKey ("windowX"));
    EXPECT_FALSE (settings->containsKey ("windowY"));

    // The reset removed windowX, so finding the key afterwards shows that the shutdown wrote it.
    // The settings pointer is read after this call and must still be valid then.
    app.shutdown();
    EXPECT_EQ (app.getMainWindow(), nullptr);
    EXPECT_TRUE (settings->containsKey ("windowX")); // the closing window kept its place
    file.deleteFile();
}

// Must stay the last case: once the stop message has arrived, runDispatchLoopUntil() no longer
// dispatches, and a later pump() would do nothing.
TEST (GuiStandaloneApp, ZQuitRequestKeepsTheStateAndWaitsForDialogs)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const auto file = writeKneeState (4.0);
    LoudnessStandaloneFilterApp app;
    ASSERT_EQ (app.createMainWindow (argumentList ({ "--loadPreset=" + file.getFullPathName() })), "");
    app.showMainWindow (argumentList ({}));

    // An open dialog is dismissed first; the quit follows about 100 ms later.
    auto* dialog = new juce::AlertWindow ("Dialog", "open", juce::MessageBoxIconType::NoIcon);
    // The last argument makes the modal manager delete the dialog when it is dismissed, so the
    // test must not delete it or use the pointer after that.
    dialog->enterModalState (true, nullptr, true);
    ASSERT_GT (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    app.systemRequestedQuit();
    // No message has been pumped since the request, so the state must have been saved within the
    // call itself, before the dialog goes and the quit follows.
    auto* settings = app.getUserSettings();
    juce::MemoryBlock saved;
    ASSERT_TRUE (saved.fromBase64Encoding (settings->getValue ("filterState")));
    EXPECT_DOUBLE_EQ (kneeIn (saved), 4.0);
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    // The editor's first frames may hold the message thread on a loaded machine: wait for the quit, not a fixed time.
    for (int waited = 0; waited < 5000 && ! juce::MessageManager::getInstance()->hasStopMessageBeenSent(); waited += 50)
        pump (50);
    // The loop above takes turns of 50 ms, up to 5000 ms in all, and ends early once the stop
    // message is sent. By then the dialog has to be gone as well.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    app.shutdown();
    file.deleteFile();
}
