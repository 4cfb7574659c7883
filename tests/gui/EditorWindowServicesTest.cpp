// The editor's window services: resize limits and the size the editor state remembers.
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_common/gui/PluginWindowServices.h"
#include "zyv_common/processor/PluginAudioProcessor.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using testsupport::hasDisplay;

TEST (GuiWidgetsEditorWindow, SetEditorResizableOpensTheLimitsAboveTheMinimum)
{
    PluginAudioProcessor processor (LoudnessParamCatalogue::get());
    juce::GenericAudioProcessorEditor editor (processor);

    setEditorResizable (editor, 240, 120);
    EXPECT_TRUE (editor.isResizable());
    auto* limits = editor.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 240);
    EXPECT_EQ (limits->getMinimumHeight(), 120);
    EXPECT_EQ (limits->getMaximumWidth(), std::numeric_limits<int>::max());
    EXPECT_EQ (limits->getMaximumHeight(), std::numeric_limits<int>::max());
    // Not a standalone application: a plug-in's editor gets the corner resizer.
    EXPECT_NE (editor.resizableCorner, nullptr);

    // A standalone processor's editor has none: its window has a border of its own.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    PluginAudioProcessor standaloneProcessor (LoudnessParamCatalogue::get());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::GenericAudioProcessorEditor standalone (standaloneProcessor);
    setEditorResizable (standalone, 300, 200);
    EXPECT_TRUE (standalone.isResizable());
    EXPECT_EQ (standalone.resizableCorner, nullptr);
}

TEST (GuiWidgetsEditorWindow, StoreEditorSizeOnlyFromAWindowedEditor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    PluginAudioProcessor processor (LoudnessParamCatalogue::get());
    juce::Component component;
    component.setSize (400, 300);

    // No native window: nothing stored.
    storeEditorSize (processor, component);
    EXPECT_EQ (processor.getEditorWidth(), 1024);
    EXPECT_EQ (processor.getEditorHeight(), 576);

    // In a window: stored.
    component.addToDesktop (0);
    storeEditorSize (processor, component);
    EXPECT_EQ (processor.getEditorWidth(), 400);
    EXPECT_EQ (processor.getEditorHeight(), 300);

    // Full screen: the screen size is not kept as the editor's.
    auto* peer = component.getPeer();
    ASSERT_NE (peer, nullptr);
    peer->setFullScreen (true);
    ASSERT_TRUE (peer->isFullScreen());
    storeEditorSize (processor, component);
    EXPECT_EQ (processor.getEditorWidth(), 400);
    EXPECT_EQ (processor.getEditorHeight(), 300);
    component.removeFromDesktop();
}
