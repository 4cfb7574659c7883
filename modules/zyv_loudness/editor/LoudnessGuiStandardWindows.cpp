// The standard GUI's windows: the preset and theme managers, the file check and the theme colour picker.
#include "zyv_loudness/editor/LoudnessGuiStandard.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessPresetManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckWindow.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

void LoudnessGuiStandard::openManagerWindow (int kind)
{
    if (kind != presetManagerWindow && kind != themeManagerWindow)
        return;

    juce::Component::SafePointer<LoudnessGuiStandard> gui (this);
    auto window = std::make_unique<LoudnessPresetManagerHolder> (processor, set.editor, kind, [gui, kind] {
        if (gui != nullptr)
            gui->closeManagerWindow (kind);
    });

    // One window of each kind: the new one replaces the old.
    auto& slot = kind == presetManagerWindow ? presetManager : themeManager;
    slot = std::move (window);
}

void LoudnessGuiStandard::closeManagerWindow (int kind)
{
    if (kind == presetManagerWindow)
        presetManager.reset();
    else if (kind == themeManagerWindow)
        themeManager.reset();
}

void LoudnessGuiStandard::openFileCheck (const juce::StringArray& paths)
{
    if (fileCheckWindow == nullptr)
        fileCheckWindow = std::make_unique<LoudnessFileCheckWindow> (set.lookAndFeelManager);

    if (auto* window = dynamic_cast<LoudnessFileCheckWindow*> (fileCheckWindow.get()))
        window->checkFiles (paths);
}

void LoudnessGuiStandard::editThemeColour (juce::Component* anchor, int variant, const juce::String& variantName)
{
    auto* engine = set.engine;
    auto* manager = set.lookAndFeelManager;
    if (engine == nullptr || manager == nullptr || variant < 0 || variant > 3)
        return;

    auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showColourAtTop | juce::ColourSelector::editableColour
                                                                | juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace,
                                                            4, 7);

    if (engine->getBool (PLUGIN_PARAM_BOOL_PREFER_DARK))
    {
        const std::weak_ptr<bool> alive = aliveToken;
        auto warning = manager->createAlertWindow (variant, juce::MessageBoxIconType::WarningIcon, "Dark mode warning",
                                                   "Dark mode must be disabled in order to create custom themes. Press Ok to disable dark "
                                                   "mode (while retaining the current dark colors), or press Cancel to keep dark mode enabled.",
                                                   "Ok", "Cancel", this);
        const auto result = warning->runModalLoop();
        warning.reset();

        // The host may have closed the editor while the warning was up.
        if (alive.expired() || result != 1)
            return;

        // The user's choice is the switch; the colours it keeps are the plug-in's own to write.
        manager->retainEffectiveColours (*engine);
        PluginAudioParameterState::UserGesture (processor, engine).editBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false);
    }

    selector->setName (variantName);
    selector->setCurrentColour (manager->getThemeColour (variant), juce::sendNotification);
    selector->addChangeListener (this);
    selector->addMouseListener (&colourPressEnd, true);
    colourPressEnd.released = [this] (const juce::MouseEvent& event) {
        // The selector tells its changes asynchronously: take the press's last one into its gesture now.
        auto* pressed = event.originalComponent;
        auto* picker = dynamic_cast<juce::ColourSelector*> (pressed);
        if (picker == nullptr && pressed != nullptr)
            picker = pressed->findParentComponentOfClass<juce::ColourSelector>();
        if (picker != nullptr)
            changeListenerCallback (picker);
        colourGesture.end();
    };
    selector->setColour (juce::ColourSelector::backgroundColourId, juce::Colours::transparentBlack);
    selector->setSize (300, 400);

    // The call-out box owns the selector; the GUI dismisses it before it goes, so the listener never dangles.
    dismissColourPicker();
    const auto area = anchor != nullptr ? anchor->getScreenBounds() : getScreenBounds();
    colourCallOut = &juce::CallOutBox::launchAsynchronously (std::move (selector), area, nullptr);
}

void LoudnessGuiStandard::dismissColourPicker()
{
    auto* callOut = colourCallOut.getComponent();
    if (callOut == nullptr)
        return;

    // The box belongs to the framework's modal callback, which deletes it once its modal state ends;
    // until then its selector must not reach this GUI.
    for (auto* child : callOut->getChildren())
        if (auto* selector = dynamic_cast<juce::ColourSelector*> (child))
        {
            selector->removeChangeListener (this);
            selector->removeMouseListener (&colourPressEnd);
        }

    callOut->exitModalState (0);
    callOut->setVisible (false);
    colourCallOut = nullptr;
    colourGesture.end();
}

void LoudnessGuiStandard::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* selector = dynamic_cast<juce::ColourSelector*> (source);
    auto* engine = set.engine;
    if (selector == nullptr || engine == nullptr)
        return;

    static const juce::StringArray variants { "source", "normal", "target", "output" };
    const auto variant = variants.indexOf (selector->getName());
    if (variant < 0)
        return;

    const auto colour = selector->getCurrentColour();
    const auto first = PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * variant;
    if (! colourGesture.isActive())
        colourGesture.start (processor, engine);

    colourGesture.editFloat (first, static_cast<float> (colour.getRed()));
    colourGesture.editFloat (first + 1, static_cast<float> (colour.getGreen()));
    colourGesture.editFloat (first + 2, static_cast<float> (colour.getBlue()));

    if (! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        colourGesture.end();
}
