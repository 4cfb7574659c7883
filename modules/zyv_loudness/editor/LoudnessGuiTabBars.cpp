/*
 * Builds the five tab bars of the standard loudness GUI, which carry no pages of their own. Each
 * create method puts a new bar into its tabBars slot through install, sets its depth and adds its
 * tabs. A tab change arrives in currentTabChanged, which writes the new index into the int the bar
 * was bound to and has the GUI lay itself out. Creating a bar runs the same path, because JUCE
 * selects the first tab added to a bar that has no selection.
 */
#include "zyv_loudness/editor/LoudnessGuiStandard.h"

#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"

namespace
{
/** A tab bar without content: a selected tab stores its index in the GUI and lays the GUI out. */
class IndexTabBar : public juce::TabbedComponent
{
public:
    // Both references are kept for the bar's whole life, so the GUI and the int must outlive it.
    IndexTabBar (LoudnessGuiStandard& guiToUse, int& indexToUse, juce::TabbedButtonBar::Orientation orientation)
        : juce::TabbedComponent (orientation), gui (guiToUse), index (indexToUse)
    {
    }

    // JUCE passes -1 when no tab is selected; ignoring it keeps the last real index stored.
    void currentTabChanged (int newIndex, const juce::String&) override
    {
        // The refresh re-selecting the stored tab is inside a pass already.
        if (newIndex == -1 || newIndex == index)
            return;
        // Has to precede updateLayout: if the pass selects this tab again, the check above must
        // already see the new value, or the calls would nest.
        index = newIndex;
        gui.updateLayout();
    }

    // The null content gives a tab without a page, and the order of the names fixes the index each
    // tab stores.
    void addTabs (const juce::StringArray& names)
    {
        setColour (juce::TabbedComponent::backgroundColourId, juce::Colours::transparentBlack);
        for (const auto& name : names)
            addTab (name, juce::Colours::transparentBlack, nullptr, false);
    }

private:
    LoudnessGuiStandard& gui;
    int& index;
};

template <typename Bar>
Bar* install (LoudnessGuiStandard& gui, std::unique_ptr<juce::TabbedComponent>& slot, std::unique_ptr<Bar> bar)
{
    // The old bar is destroyed, and so leaves the GUI, before the new one is added to it.
    slot.reset();
    // Taken before the move, which empties bar. The slot owns the object, so the pointer is good
    // until the slot is next replaced.
    auto* raw = bar.get();
    slot = std::move (bar);
    gui.addAndMakeVisible (*raw);
    return raw;
}
} // namespace

class LoudnessGuiStandard::TabbedComponentMain : public IndexTabBar { public: using IndexTabBar::IndexTabBar; };
class LoudnessGuiStandard::TabbedComponentLimiter : public IndexTabBar { public: using IndexTabBar::IndexTabBar; };
class LoudnessGuiStandard::TabbedComponentGate : public IndexTabBar { public: using IndexTabBar::IndexTabBar; };
class LoudnessGuiStandard::TabbedComponentLeveler : public IndexTabBar { public: using IndexTabBar::IndexTabBar; };
class LoudnessGuiStandard::TabbedComponentLevelerBallistics : public IndexTabBar { public: using IndexTabBar::IndexTabBar; };

void LoudnessGuiStandard::createTabbedComponentMain()
{
    auto* bar = install (*this, tabBars[mainTabBar],
                         std::make_unique<TabbedComponentMain> (*this, mainTabIndex, juce::TabbedButtonBar::TabsAtTop));
    bar->setTabBarDepth (27);
    bar->setCurrentTabIndex (-1, true);
    bar->setBounds (0, 0, 800, 30);
    // The bar still has no selection here, so adding "Compression" selects it and mainTabIndex
    // ends at 0.
    bar->addTabs ({ "Compression", "Loudness", "Limiter", "Visualization", "Theme", "Settings", "Update", "About" });
    bar->setOutline (0);
}

void LoudnessGuiStandard::createTabbedComponentLimiter()
{
    auto* bar = install (*this, tabBars[limiterTabBar],
                         std::make_unique<TabbedComponentLimiter> (*this, limiterTabIndex, juce::TabbedButtonBar::TabsAtTop));
    bar->setTabBarDepth (24);
    bar->setBounds (0, 0, 800, 30);
    juce::StringArray names;
    // Tab positions are not kind numbers: position 0 is kind 5 and position 5 is kind 3.
    for (int kind : { 5, 1, 0, 2, 4, 3 })
        names.add (LoudnessParams::getLoudnessTypeName (LoudnessParams::makeLoudnessType (kind, false)));
    bar->addTabs (names);
    // Selects the last tab, kind 3. The change passes through currentTabChanged, so
    // limiterTabIndex becomes 5.
    bar->setCurrentTabIndex (5, true);
    bar->setOutline (0);
}

void LoudnessGuiStandard::createTabbedComponentGate()
{
    auto* engine = set.engine;
    // A missing engine counts as both modes at sync. One mode away from sync is enough to make
    // this false and open "gate" (0) instead of "comp" (1).
    const bool bothOff = engine == nullptr
                         || (engine->getInt (PLUGIN_PARAM_INT_GATE_ATTACK_MODE) == LOUDNESS_GATE_SYNC && engine->getInt (PLUGIN_PARAM_INT_GATE_RELEASE_MODE) == LOUDNESS_GATE_SYNC);
    auto* bar = install (*this, tabBars[gateTabBar],
                         std::make_unique<TabbedComponentGate> (*this, gateTabIndex, juce::TabbedButtonBar::TabsAtLeft));
    bar->setTabBarDepth (24);
    bar->addTabs ({ "gate", "comp" });
    // Written before the selection below, so that currentTabChanged finds the index already stored
    // and starts no layout pass.
    gateTabIndex = bothOff ? 1 : 0;
    bar->setCurrentTabIndex (gateTabIndex, false);
    bar->setOutline (0);
}

void LoudnessGuiStandard::createTabbedComponentLeveler()
{
    const bool standalone = processor != nullptr && processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    auto* bar = install (*this, tabBars[levelerTabBar],
                         std::make_unique<TabbedComponentLeveler> (*this, levelerTabIndex, juce::TabbedButtonBar::TabsAtLeft));
    bar->setTabBarDepth (32);
    // The same index can mean different tabs: 3 is "LOW-LEVEL" in the standalone and "SIDECHAIN"
    // in a plug-in, where "LOW-LEVEL" is 4. Without a processor the five-tab list is used.
    if (standalone)
        bar->addTabs ({ "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "LOW-LEVEL" });
    else
        bar->addTabs ({ "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "SIDECHAIN", "LOW-LEVEL" });
    levelerTabIndex = juce::jlimit (0, bar->getNumTabs() - 1, levelerTabIndex);
    bar->setCurrentTabIndex (levelerTabIndex, false);
    bar->setOutline (0);
}

void LoudnessGuiStandard::createTabbedComponentLevelerBallistics()
{
    auto* engine = set.engine;
    ballisticsTabIndex = engine != nullptr
                                 && (engine->getInt (PLUGIN_PARAM_INT_GATE_ATTACK_MODE) != LOUDNESS_GATE_SYNC || engine->getInt (PLUGIN_PARAM_INT_GATE_RELEASE_MODE) != LOUDNESS_GATE_SYNC)
                             ? 1
                             : 0;
    auto* bar = install (*this, tabBars[ballisticsTabBar],
                         std::make_unique<TabbedComponentLevelerBallistics> (*this, ballisticsTabIndex, juce::TabbedButtonBar::TabsAtTop));
    bar->setTabBarDepth (24);
    bar->addTabs ({ "COMP", "GATE" });
    bar->setCurrentTabIndex (ballisticsTabIndex, false);
    bar->setOutline (0);
}
