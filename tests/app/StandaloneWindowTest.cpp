// The standalone main window with its settings file: the remembered processor state,
// one "Options" button at the title bar's left, the close button's action and the
// position kept when the window goes. Needs a display (Gui.StandaloneWindow).
#include "../support/NativeWindowSupport.h"

#include "zyv_common/app/PluginStandaloneWindow.h"
#include "zyv_common/gui/PluginUiScale.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using testsupport::hasDisplay;

namespace
{
// A properties file of its own for each test, so the user's real settings are neither read nor
// written.
struct Settings
{
    Settings()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "ZYV Kavrel";
        options.filenameSuffix = ".settings";
        file = std::make_unique<juce::PropertiesFile> (folder.getFile().getChildFile ("ZYV Kavrel.settings"), options);
    }

    // Declared before file because the constructor builds the file's path from it. Members go in
    // reverse order, so the properties file is destroyed first and can still save to that path.
    juce::TemporaryFile folder;
    std::unique_ptr<juce::PropertiesFile> file;
};

// A processor state whose "knee" differs from the default.
juce::MemoryBlock stateWithKnee (double knee)
{
    // A throwaway processor supplies a complete state, so the one changed attribute is all that
    // sets it apart from the defaults.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    xml->setAttribute ("knee", knee);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

// Goes through the serialised state rather than a parameter object. The fallback -1.0 stands for a
// state that does not parse or lacks the attribute.
double kneeOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    return xml != nullptr ? xml->getDoubleAttribute ("knee", -1.0) : -1.0;
}

// Looks for the label among the window's direct children instead of asking for the known button,
// so a second visible button with the same text would be counted too.
std::vector<juce::TextButton*> visibleOptionsButtons (juce::Component& window)
{
    std::vector<juce::TextButton*> found;
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == "Options" && button->isVisible())
                found.push_back (button);
    return found;
}
} // namespace

TEST (GuiStandaloneWindow, RestoresTheRememberedStateAndShowsOneOptionsButton)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // Must outlive the window, which holds a plain pointer to the properties and writes to them
    // when it is destroyed.
    Settings settings;
    // Set before the window is built, because the window takes up the remembered state while it is
    // being constructed.
    settings.file->setValue ("filterState", stateWithKnee (3.0).toBase64Encoding());
    int closes = 0;
    {
        PluginStandaloneFilterWindow window ("ZYV Kavrel", juce::Colours::black, settings.file.get(), [] {}, [&closes] { ++closes; });
        ASSERT_NE (window.getAudioProcessor(), nullptr);
        EXPECT_DOUBLE_EQ (kneeOf (*window.getAudioProcessor()), 3.0);
        EXPECT_EQ (juce::AudioProcessor::wrapperType_Standalone, window.getAudioProcessor()->wrapperType);

        auto buttons = visibleOptionsButtons (window);
        ASSERT_EQ (buttons.size(), 1u);
        EXPECT_EQ (buttons.front(), &window.getOptionsButton());
        // The height follows the title bar: a bar of 30 would give a button of 22.
        EXPECT_EQ (buttons.front()->getBounds(), juce::Rectangle<int> (8, 6, 60, window.getTitleBarHeight() - 8));
        // Resizing makes the window lay itself out again, which must neither move the button nor
        // bring up another one.
        window.setSize (window.getWidth() + 100, window.getHeight() + 50);
        EXPECT_EQ (window.getOptionsButton().getPosition(), juce::Point<int> (8, 6));
        EXPECT_EQ (visibleOptionsButtons (window).size(), 1u);

        // The close button only asks: the window stays until the application quits.
        window.closeButtonPressed();
        EXPECT_EQ (closes, 1);
        // The last move before the window goes, so the saved position can only be 40, 50 if it is
        // taken at the end.
        window.setTopLeftPosition (40, 50);
    }
    // The fallback -100 differs from both expected values, so a key that was not written fails the
    // check.
    EXPECT_EQ (settings.file->getIntValue ("windowX", -100), 40);
    EXPECT_EQ (settings.file->getIntValue ("windowY", -100), 50);
    // Either key is enough to show that the audio settings were saved as well.
    EXPECT_TRUE (settings.file->containsKey ("audioSetup") || settings.file->containsKey ("shouldMuteInput"));
}

TEST (GuiStandaloneWindow, UnusableRememberedStateLeavesTheDefaults)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    std::unique_ptr<juce::AudioProcessor> reference (createPluginFilter());
    const auto defaultKnee = kneeOf (*reference);

    // Each value fails at a different point. The first has no dot between a byte count and the
    // data, which MemoryBlock's own format needs; "0." has one but decodes to a block without
    // bytes.
    for (const juce::String value : { "not base 64 at all", "", "0." })
    {
        Settings settings;
        settings.file->setValue ("filterState", value);
        PluginStandaloneFilterWindow window ("ZYV Kavrel", juce::Colours::black, settings.file.get(), [] {}, [] {});
        // A state that cannot be used must not cost the window its processor.
        ASSERT_NE (window.getAudioProcessor(), nullptr);
        EXPECT_DOUBLE_EQ (kneeOf (*window.getAudioProcessor()), defaultKnee) << value;
    }
}

TEST (GuiStandaloneWindow, TheWindowFollowsTheEditorUpAndDownTheUiScale)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    Settings settings;
    // The scale applies to the whole process, so a value left by an earlier test would change the
    // start of this one.
    PluginUiScale::reset();
    PluginStandaloneFilterWindow window ("ZYV Kavrel", juce::Colours::black, settings.file.get(), [] {}, [] {});
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    // The native window's size changes arrive as messages, so the loop has to run for a while
    // before sizes can be compared.
    auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (150); };
    settle();

    // The editor is not the content component itself but one of its children, so it is found by
    // its type.
    LoudnessAudioProcessorEditor* editor = nullptr;
    if (auto* content = window.getContentComponent())
        for (auto* child : content->getChildren())
            if (auto* e = dynamic_cast<LoudnessAudioProcessorEditor*> (child))
                editor = e;
    ASSERT_NE (editor, nullptr);
    auto* scaleBox = editor->getMainGui()->getStandard().getUiScaleComboBox();
    ASSERT_NE (scaleBox, nullptr);

    // The combo box's items run 70 % (id 1) to 150 % (id 9) in steps of 10 %.
    for (const auto percent : { 70, 100, 150, 100, 70 })
    {
        // The box's own handler, also when the box already shows the choice (a remembered setting).
        scaleBox->setSelectedId ((percent - 60) / 10, juce::dontSendNotification);
        // The selection is made without a notification, so the handler is called by hand; calling
        // an empty std::function would throw.
        ASSERT_TRUE (scaleBox->onChange != nullptr);
        scaleBox->onChange();
        settle();

        const auto scale = static_cast<float> (percent) / 100.0f;
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), scale);
        // The editor in the window's device pixels, against the native window's size.
        const auto inWindow = window.getLocalArea (editor, editor->getLocalBounds()).toFloat() * scale;
        // The native size is already in device pixels, which is why the editor's bounds were
        // multiplied by the scale first.
        const auto device = nativewindow::getDeviceBounds (window);
        EXPECT_FALSE (device.isEmpty()) << percent;
        // One pixel is allowed for rounding. An editor whose right edge is at 800 reaches 1200 at
        // 150 %, so the native window must be at least 1199 wide.
        EXPECT_LE (inWindow.getRight(), static_cast<float> (device.getWidth()) + 1.0f) << percent << " % " << device.toString();
        EXPECT_LE (inWindow.getBottom(), static_cast<float> (device.getHeight()) + 1.0f) << percent << " % " << device.toString();
        // And not much more than the editor in its frame: the window shrinks too.
        const auto frame = static_cast<float> (window.getContentComponentBorder().getRight()) * scale;
        // The upper limit to go with it: with the same 1200 and a frame of 4, scaled to 6, the
        // window may be at most 1207 wide.
        EXPECT_LE (static_cast<float> (device.getWidth()), inWindow.getRight() + frame + 1.0f) << percent;
    }

    // The loop ends at 70 %, which would otherwise stay in force for the tests that follow in this
    // process.
    PluginUiScale::reset();
    editor->onUiScaleChanged();
}
