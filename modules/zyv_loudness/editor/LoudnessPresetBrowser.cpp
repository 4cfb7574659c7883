/*
 * Fills the common catalog browser with the presets of the engine's store and turns a choice back
 * into a load through the owning GUI. An item's id is the entry's one-based position in the stored
 * array, which is also the number given to selectPreset and compared with the presets combo box,
 * so the three must stay in the same order. The combo box decides which item is current. The three
 * toggles write to the shared visual settings on each click and are read back from them whenever
 * the browser is shown.
 */
#include "zyv_loudness/editor/LoudnessPresetBrowser.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include <cmath>
#include <limits>

juce::String getPresetCategory (const juce::var& entry)
{
    const auto category = entry.getProperty ("category", juce::String()).toString().trim();
    if (category.isNotEmpty())
        return category;
    // Only a real boolean true marks a user entry: the number 1 or the text "true" ends up as
    // "Uncategorized".
    const auto user = entry.getProperty ("user", false);
    return user.isBool() && static_cast<bool> (user) ? "User" : "Uncategorized";
}

int getPresetCategoryOrder (const juce::var& entry)
{
    constexpr int none = 100000;
    const auto order = entry.getProperty ("categoryOrder", juce::var());

    // A file may hold any number: NaN has no order, and huge values are clamped before truncating.
    if (order.isInt() || order.isInt64() || order.isDouble())
    {
        // Both int limits are exact as doubles, so clamping first keeps the cast defined: 1e12
        // becomes 2147483647, and 2.9 is truncated to 2.
        const auto value = static_cast<double> (order);
        if (std::isnan (value))
            return none;
        return static_cast<int> (juce::jlimit (static_cast<double> (std::numeric_limits<int>::min()),
                                               static_cast<double> (std::numeric_limits<int>::max()), value));
    }
    // Text counts as well, by its leading digits: "12" gives 12, while text without a number gives
    // 0 and not the fallback.
    if (order.isString() && order.toString().isNotEmpty())
        return order.toString().getIntValue();
    return none;
}

juce::String getPresetDescription (const juce::var& entry)
{
    return entry.getProperty ("description", juce::String()).toString().trim();
}

juce::String getPresetTagsText (const juce::var& entry)
{
    juce::StringArray words;
    // getArray is null for anything but an array, so a single tag written as plain text yields
    // nothing. The list " vocal ", "", "live" becomes "vocal, live".
    if (const auto* list = entry.getProperty ("tags", juce::var()).getArray())
        for (const auto& tag : *list)
            if (const auto word = tag.toString().trim(); word.isNotEmpty())
                words.add (word);
    return words.joinIntoString (", ");
}

std::vector<PluginCatalogBrowser::Item> buildPresetCatalogItems (const juce::var& presets, int selectedId)
{
    std::vector<PluginCatalogBrowser::Item> items;
    const auto* array = presets.getArray();
    if (array == nullptr)
        return items;

    items.reserve (static_cast<size_t> (array->size()));
    for (int i = 0; i < array->size(); ++i)
    {
        const auto& entry = array->getReference (i);
        // The same strict boolean test as in getPresetCategory, so that group and category agree
        // on what a user entry is.
        const auto user = entry.getProperty ("user", false);
        const auto isUser = user.isBool() && static_cast<bool> (user);

        PluginCatalogBrowser::Item item;
        // Position 0 gets id "1". The callback in showBrowser turns this text back into a number,
        // so it must stay a plain integer.
        item.id = juce::String (i + 1);
        item.name = entry.getProperty ("name", juce::String()).toString();
        if (item.name.isEmpty())
            item.name = "Preset " + juce::String (i + 1);
        item.category = getPresetCategory (entry);
        // User entries share one group whatever category they name; the category itself stays on
        // the item.
        item.group = isUser ? "User" : item.category;
        item.tags = getPresetTagsText (entry);
        item.description = getPresetDescription (entry);
        // A user entry's own categoryOrder is ignored: they all get -1000, so they sort together.
        item.sortOrder = isUser ? -1000 : getPresetCategoryOrder (entry);
        // A selectedId of 0 marks no item, because ids start at 1.
        item.current = i + 1 == selectedId;
        items.push_back (std::move (item));
    }
    return items;
}

namespace
{
using SettingMember = bool LoudnessVisualSettings::*;

void bindToggle (juce::ToggleButton& toggle, SettingMember member, const juce::String& tooltip)
{
    toggle.setTooltip (tooltip);
    // The handler keeps a reference to the toggle that stores it, so the two live equally long.
    // The member pointer chooses the setting, which lets one function serve all three toggles.
    toggle.onClick = [&toggle, member] {
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        (*settings).*member = toggle.getToggleState();
    };
}

int preferredToggleWidth (const juce::ToggleButton& toggle)
{
    const auto font = PluginLookAndFeelManager::makeFancyFont (13.0f);
    // The text width is rounded up before the fixed 36 pixels are added: 100.2 gives 101 + 36 =
    // 137.
    return static_cast<int> (std::ceil (font.getStringWidthFloat (toggle.getButtonText()))) + 36;
}
} // namespace

LoudnessPresetBrowser::LoudnessPresetBrowser (LoudnessGuiStandard& ownerToUse) : owner (ownerToUse)
{
    const std::pair<juce::TextButton*, const char*> buttons[] = { { &previousButton, "<expand_less>" },
                                                                  { &nextButton, "<expand_more>" },
                                                                  { &fullResetButton, "<reset>" } };
    for (const auto& [button, tag] : buttons)
    {
        button->setButtonText (getSymbolicGlyph (tag));
        button->getProperties().set (PluginComponentStyle::themed, true);
        button->getProperties().set (PluginComponentStyle::symbolic, true);
        addAndMakeVisible (*button);
    }

    previousButton.setTooltip ("Load previous preset");
    nextButton.setTooltip ("Load next preset");
    fullResetButton.setTooltip ("Load Full Reset");
    previousButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (+1); };
    fullResetButton.onClick = [this] {
        // The full reset is the store's first entry, hence id 1. With an empty combo box nothing
        // is loaded, but the browser still closes.
        if (auto* presets = owner.getPresetsComboBox(); presets != nullptr && presets->getNumItems() > 0)
            owner.selectPreset (1);
        close();
    };

    bindToggle (resetOnLoadToggle, &LoudnessVisualSettings::resetOnPresetLoad,
                "Reset parameters before loading ordinary presets, saved with user scope");
    bindToggle (loadVisualsToggle, &LoudnessVisualSettings::loadPresetVisuals,
                "Load associated theme and visualization settings when loading a preset, saved with user scope");
    bindToggle (loadRangesToggle, &LoudnessVisualSettings::loadPresetRanges,
                "Load associated source/target ranges when loading a preset (if available), saved with user scope. "
                "Factory Purpose presets always load their required ranges");

    {
        // Set without notification, so the click handlers bound above do not run and ask for a
        // second access while this one is held.
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        resetOnLoadToggle.setToggleState (settings->resetOnPresetLoad, juce::dontSendNotification);
        loadVisualsToggle.setToggleState (settings->loadPresetVisuals, juce::dontSendNotification);
        loadRangesToggle.setToggleState (settings->loadPresetRanges, juce::dontSendNotification);
    }

    for (auto* toggle : { &resetOnLoadToggle, &loadVisualsToggle, &loadRangesToggle })
        addAndMakeVisible (*toggle);
}

LoudnessPresetBrowser::~LoudnessPresetBrowser() = default;

void LoudnessPresetBrowser::stepPreset (int delta)
{
    moveSelection (delta);
    chooseSelectedItem (false);
    // The current item is read back from the combo box after choosing, so it shows what is
    // selected there and not merely what was asked for.
    syncCurrentItem();
}

std::vector<PluginCatalogBrowser::Item> LoudnessPresetBrowser::currentItems() const
{
    auto* engine = owner.getInterfaces().engine;
    if (engine == nullptr)
        return {};

    juce::var presets;
    {
        // The lock covers only the fetch; the items are built after it is released.
        const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
        presets = static_cast<LoudnessPresets<PresetType::presets>&> (*engine).getCollection();
    }
    auto* combo = owner.getPresetsComboBox();
    return buildPresetCatalogItems (presets, combo != nullptr ? combo->getSelectedId() : 0);
}

void LoudnessPresetBrowser::refreshItems()
{
    auto* combo = owner.getPresetsComboBox();
    const auto id = combo != nullptr ? combo->getSelectedId() : 0;
    // Id 0 means that nothing is selected and is passed on as an empty string.
    setItems (currentItems(), id > 0 ? juce::String (id) : juce::String());
}

void LoudnessPresetBrowser::syncCurrentItem()
{
    auto* presets = owner.getPresetsComboBox();
    const auto id = presets != nullptr ? presets->getSelectedId() : 0;
    setCurrentItem (id > 0 ? juce::String (id) : juce::String());
}

void LoudnessPresetBrowser::showBrowser()
{
    auto* engine = owner.getInterfaces().engine;
    if (engine == nullptr)
        return;

    Options browserOptions;
    browserOptions.title = "Presets";
    browserOptions.searchPlaceholder = "Search presets";
    browserOptions.chooseButtonText = "Load Preset";
    browserOptions.emptyText = "No matching presets";
    // The width matches the layout in resized: three buttons of 28 and two gaps of 4 make 92.
    browserOptions.headerExtraWidth = headerActionWidth;
    browserOptions.footerExtraHeight = optionRowHeight;
    browserOptions.chooseOnSingleClick = true;
    browserOptions.wrapSelection = true;
    browserOptions.fillBackdrop = false;
    browserOptions.followHover = true;

    {
        // The settings are process-wide and may have changed since the constructor read them, so
        // the toggles are set again at each showing.
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        resetOnLoadToggle.setToggleState (settings->resetOnPresetLoad, juce::dontSendNotification);
        loadVisualsToggle.setToggleState (settings->loadPresetVisuals, juce::dontSendNotification);
        loadRangesToggle.setToggleState (settings->loadPresetRanges, juce::dontSendNotification);
    }
    loadRangesToggle.setVisible (true);

    auto* combo = owner.getPresetsComboBox();
    const auto current = combo != nullptr && combo->getSelectedId() > 0 ? juce::String (combo->getSelectedId()) : juce::String();

    // The callbacks hold this pointer instead of a plain one: it turns null when the GUI is
    // deleted, and they then do nothing.
    juce::Component::SafePointer<LoudnessGuiStandard> gui (&owner);
    showCatalog (browserOptions, currentItems(), current,
                 [gui] (const juce::String& itemId) {
                     if (gui == nullptr)
                         return;
                     // An empty or non-numeric id reads as 0 and is refused. The upper bound
                     // refuses an id the combo box does not hold, for instance while it still has
                     // fewer items than the store.
                     const auto n = itemId.getIntValue();
                     auto* box = gui->getPresetsComboBox();
                     if (n > 0 && box != nullptr && box->getNumItems() >= n)
                         gui->selectPreset (n);
                 },
                 {}, {},
                 [gui] {
                     if (gui == nullptr || ! gui->isShowing())
                         return;
                     // Focus goes to the toolbar button if it can be seen, otherwise to the GUI
                     // itself; a component that is not showing cannot take it.
                     if (auto* button = gui->getToolbarButton (LoudnessGuiStandard::presetBrowserButton); button != nullptr && button->isShowing())
                         button->grabKeyboardFocus();
                     else
                         gui->grabKeyboardFocus();
                 });
}

void LoudnessPresetBrowser::resized()
{
    // The base class does its layout first; the extra header and footer areas are read only
    // afterwards.
    PluginCatalogBrowser::resized();

    {
        auto area = headerExtraArea;
        // Cuts from the left and never more than is left, so controls shrink instead of
        // overlapping: with 70 pixels the buttons get 28, 28 and 6.
        auto take = [&area] (int wanted) {
            const auto w = juce::jmin (area.getWidth(), wanted);
            return area.removeFromLeft (w);
        };
        previousButton.setBounds (take (28));
        take (4);
        nextButton.setBounds (take (28));
        take (4);
        fullResetButton.setBounds (take (28));
    }

    {
        auto area = footerExtraArea;
        auto take = [&area] (int wanted) {
            const auto w = juce::jmin (area.getWidth(), wanted);
            return area.removeFromLeft (w);
        };
        take (4);
        for (auto* toggle : { &resetOnLoadToggle, &loadVisualsToggle, &loadRangesToggle })
        {
            // Each toggle is as wide as its own text needs, so a longer label pushes the following
            // ones to the right.
            toggle->setBounds (take (preferredToggleWidth (*toggle)));
            take (4);
        }
    }
}
