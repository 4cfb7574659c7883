#pragma once

#include "zyv_common/gui/PluginCatalogBrowser.h"

#include <vector>

class LoudnessGuiStandard;

/** One catalog item per entry of a presets array; an item's id is its one-based position, current the selected id's. */
std::vector<PluginCatalogBrowser::Item> buildPresetCatalogItems (const juce::var& presets, int selectedId = 0);

/** The entry's trimmed "category"; empty: "User" for a user entry, else "Uncategorized". */
juce::String getPresetCategory (const juce::var& entry);
/** The entry's "categoryOrder" as an integer, clamped to the 32-bit range; absent, NaN or not a number: 100000. */
int getPresetCategoryOrder (const juce::var& entry);
/** The entry's trimmed "description". */
juce::String getPresetDescription (const juce::var& entry);
/** The entry's "tags" array, trimmed and joined with ", " (empty ones dropped); empty for anything else. */
juce::String getPresetTagsText (const juce::var& entry);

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
    /** Replaces the catalog's items from the store, keeping the current item. */
    void refreshItems();
    /** Chooses the next (+1) or previous (-1) preset of the list, wrapping, and stays open. */
    void stepPreset (int step);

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
    std::vector<PluginCatalogBrowser::Item> currentItems() const;

    LoudnessGuiStandard& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetBrowser)
};
