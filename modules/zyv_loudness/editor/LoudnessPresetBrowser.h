#pragma once

#include "zyv_common/gui/PluginCatalogBrowser.h"

#include <vector>

class LoudnessGuiStandard;

/** One catalog item per entry of a presets array; an item's id is its one-based position. */
std::vector<PluginCatalogBrowser::Item> buildPresetCatalogItems (const juce::var& presets);

/**
    The searchable preset list that the standard GUI shows over itself: the common
    catalog browser with buttons that step through the presets or load the full
    reset, and toggles for the process-wide preset-load settings.
*/
class LoudnessPresetBrowser : public PluginCatalogBrowser
{
public:
    /** Builds the six controls; the toggles show the settings as they are now. */
    explicit LoudnessPresetBrowser (LoudnessGuiStandard& owner);
    ~LoudnessPresetBrowser() override;

    /** Configures the browser with the store's presets and shows it. */
    void showBrowser();
    /** The current item follows the presets combo box's selection (none when nothing is selected). */
    void syncCurrentItem();

    void resized() override;

    /** Header buttons, in order. */
    juce::TextButton previousButton, nextButton, fullResetButton;
    /** Option toggles, in order. */
    juce::ToggleButton resetOnLoadToggle { "Reset on preset load" }, loadVisualsToggle { "Load preset visuals" },
        loadRangesToggle { "Load preset ranges" };

    /** Header action area width and option row height that showBrowser asks the base for. */
    static constexpr int headerActionWidth = 92;
    static constexpr int optionRowHeight = 26;

private:
    void step (int delta);

    LoudnessGuiStandard& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetBrowser)
};
