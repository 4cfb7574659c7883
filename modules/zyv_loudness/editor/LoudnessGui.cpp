#include "zyv_loudness/editor/LoudnessGui.h"

#include "zyv_common/gui/PluginComponentStack.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

LoudnessGui::LoudnessGui (LoudnessAudioProcessor* processorToUse)
    : LoudnessInterfaceObserver ("LoudnessGui"),
      processor (processorToUse),
      standard (processorToUse)
{
    standard.setSize (800, 420);
    addAndMakeVisible (standard);
    setSize (800, 420);
    standard.setBounds (getLocalBounds());
}

LoudnessGui::~LoudnessGui()
{
    componentStack.reset();
    labels[1].reset();
    labels[0].reset();
    labels[2].reset();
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

void LoudnessGui::handleUpdate (int kind)
{
    if (auto* manager = getInterfaces().lookAndFeelManager)
    {
        static constexpr int variants[] = { 0, 2, 3 };
        for (size_t i = 0; i < labels.size(); ++i)
            if (labels[i] != nullptr)
                labels[i]->setColour (juce::Label::textColourId, manager->getColour (variants[i]));
    }

    if (layoutMainControls)
        layoutMainControls();

    if (kind == 0)
        standard.refreshChangedParameters();
    else if (kind == 1)
        standard.updateLayout();
}

void LoudnessGui::handleCommandMessage (int command)
{
    handleUpdate (command);
}

void LoudnessGui::resetViewState()
{
    if (processor != nullptr)
    {
        const auto slot = processor->getABSlots().activeSlot;
        for (size_t i = 0; i < slotButtons.size(); ++i)
            if (slotButtons[i] != nullptr)
                slotButtons[i]->setToggleState (slot == static_cast<int> (i), juce::dontSendNotification);
    }

    if (updateCopyButtons)
        updateCopyButtons();

    // After a reset the secondary bars show their first-use pages again.
    standard.limiterTabIndex = 5;
    standard.gateTabIndex = 1;
    standard.levelerTabIndex = 0;
    standard.ballisticsTabIndex = 0;

    const std::pair<int, int> bars[] = { { LoudnessGuiStandard::limiterTabBar, standard.limiterTabIndex },
                                         { LoudnessGuiStandard::gateTabBar, standard.gateTabIndex },
                                         { LoudnessGuiStandard::levelerTabBar, standard.levelerTabIndex },
                                         { LoudnessGuiStandard::ballisticsTabBar, standard.ballisticsTabIndex } };
    for (const auto& [bar, index] : bars)
        if (auto* tabs = standard.getTabBar (bar); tabs != nullptr && index < tabs->getNumTabs())
            tabs->setCurrentTabIndex (index, false);

    standard.updateLayout();
}

void LoudnessGui::resized()
{
    standard.setBounds (getLocalBounds());

    if (layoutMainControls)
        layoutMainControls();

    if (componentStack != nullptr)
        componentStack->layout();
}

void LoudnessGui::buttonClicked (juce::Button*) {}
