/*
 * Frames the standard GUI and the strip, and passes on to them what reaches the frame: new
 * interfaces, registry changes, update messages, resizing and an engine reset. Registering the
 * frame registers the standard GUI as well, and the strip is built once a look-and-feel manager is
 * known. Visibility is settled before the strip is laid out, both on resizing and on updates.
 */
#include "zyv_loudness/editor/LoudnessGui.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

LoudnessGui::LoudnessGui (LoudnessAudioProcessor* processorToUse)
    : LoudnessInterfaceObserver ("LoudnessGui"),
      standard (processorToUse),
      strip (*this, *processorToUse)
{
    standard.setSize (800, 420);
    addAndMakeVisible (standard);
    // This calls resized() at once, so the strip's visibility and layout are worked out here
    // before interfacesChanged() has built it.
    setSize (800, 420);
    standard.setBounds (getLocalBounds());
}

LoudnessGui::~LoudnessGui() = default;

void LoudnessGui::interfacesChanged()
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    auto& controls = *standard.getGuiComponents();
    strip.build (*manager, standard, controls.buttons[static_cast<size_t> (PLUGIN_PARAM_BOOL_PREFER_DARK)].get());
    updateVisibility();
}

void LoudnessGui::managerAttached (LoudnessInterfaceManager* registry)
{
    // Hands the standard GUI the set, lists it and lets it build itself.
    if (registry != nullptr)
        registry->attachObserver (&standard);
}

void LoudnessGui::managerDetached (LoudnessInterfaceManager* registry)
{
    if (registry != nullptr)
        registry->detachObserver (&standard);
}

void LoudnessGui::updateVisibility()
{
    standard.setVisible (true);
    strip.setShown (! standard.isVisualizerMaximised());
}

void LoudnessGui::handleUpdate (int kind)
{
    if (auto* manager = getInterfaces().lookAndFeelManager)
        strip.recolourCaptions (*manager);

    updateVisibility();
    strip.layout();

    if (kind == 0)
        standard.refreshChangedParameters();
    else if (kind == 1)
        standard.updateLayout();
}

void LoudnessGui::handleCommandMessage (int command)
{
    // The posted command number is the update kind; one other than 0 or 1 does only the common
    // part.
    handleUpdate (command);
}

void LoudnessGui::resetViewState()
{
    strip.syncSlotButtons();

    // After a reset the secondary bars show their first-use pages again.
    standard.limiterTabIndex = 5;
    standard.gateTabIndex = 1;
    standard.levelerTabIndex = 0;
    standard.ballisticsTabIndex = 0;

    const std::pair<int, int> bars[] = { { LoudnessGuiStandard::limiterTabBar, standard.limiterTabIndex },
                                         { LoudnessGuiStandard::gateTabBar, standard.gateTabIndex },
                                         { LoudnessGuiStandard::levelerTabBar, standard.levelerTabIndex },
                                         { LoudnessGuiStandard::ballisticsTabBar, standard.ballisticsTabIndex } };
    // A bar that is missing or has too few tabs is left as it is. The tabs switch without a change
    // message, and one layout follows for all of them.
    for (const auto& [bar, index] : bars)
        if (auto* tabs = standard.getTabBar (bar); tabs != nullptr && index < tabs->getNumTabs())
            tabs->setCurrentTabIndex (index, false);

    standard.updateLayout();
}

void LoudnessGui::resized()
{
    standard.setBounds (getLocalBounds());
    updateVisibility();
    strip.layout();
}

void LoudnessGui::buttonClicked (juce::Button*) {}
