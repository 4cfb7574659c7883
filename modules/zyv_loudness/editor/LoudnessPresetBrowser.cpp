#include "zyv_loudness/editor/LoudnessPresetBrowser.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include <cmath>

std::vector<PluginCatalogBrowser::Item> buildPresetCatalogItems (const juce::var& presets)
{
    std::vector<PluginCatalogBrowser::Item> items;
    const auto* array = presets.getArray();
    if (array == nullptr)
        return items;

    items.reserve (static_cast<size_t> (array->size()));
    for (int i = 0; i < array->size(); ++i)
    {
        const auto& entry = array->getReference (i);
        PluginCatalogBrowser::Item item;
        item.id = juce::String (i + 1);
        item.name = entry.getProperty ("name", juce::String()).toString();
        item.category = entry.getProperty ("category", juce::String()).toString();
        const auto tags = entry.getProperty ("tags", juce::var());
        if (const auto* list = tags.getArray())
        {
            juce::StringArray words;
            for (const auto& tag : *list)
                words.add (tag.toString());
            item.tags = words.joinIntoString (", ");
        }
        else
        {
            item.tags = tags.toString();
        }
        item.description = entry.getProperty ("description", juce::String()).toString();
        item.sortOrder = static_cast<int> (entry.getProperty ("categoryOrder", 0));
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
    toggle.onClick = [&toggle, member] {
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        (*settings).*member = toggle.getToggleState();
    };
}

int preferredToggleWidth (const juce::ToggleButton& toggle)
{
    const auto font = PluginLookAndFeelManager::makeFancyFont (13.0f);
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
    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (+1); };
    fullResetButton.onClick = [this] {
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
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        resetOnLoadToggle.setToggleState (settings->resetOnPresetLoad, juce::dontSendNotification);
        loadVisualsToggle.setToggleState (settings->loadPresetVisuals, juce::dontSendNotification);
        loadRangesToggle.setToggleState (settings->loadPresetRanges, juce::dontSendNotification);
    }

    for (auto* toggle : { &resetOnLoadToggle, &loadVisualsToggle, &loadRangesToggle })
        addAndMakeVisible (*toggle);
}

LoudnessPresetBrowser::~LoudnessPresetBrowser() = default;

void LoudnessPresetBrowser::step (int delta)
{
    moveSelection (delta);
    chooseSelectedItem (false);
    syncCurrentItem();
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
    browserOptions.headerExtraWidth = headerActionWidth;
    browserOptions.footerExtraHeight = optionRowHeight;

    juce::var presets;
    {
        const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
        presets = static_cast<LoudnessPresets<PresetType::presets>&> (*engine).getCollection();
    }

    auto* combo = owner.getPresetsComboBox();
    const auto current = combo != nullptr && combo->getSelectedId() > 0 ? juce::String (combo->getSelectedId()) : juce::String();

    juce::Component::SafePointer<LoudnessGuiStandard> gui (&owner);
    showCatalog (browserOptions, buildPresetCatalogItems (presets), current,
                 [gui] (const juce::String& itemId) {
                     if (gui == nullptr)
                         return;
                     const auto n = itemId.getIntValue();
                     auto* box = gui->getPresetsComboBox();
                     if (n > 0 && box != nullptr && box->getNumItems() >= n)
                         gui->selectPreset (n);
                 },
                 {}, {},
                 [gui] {
                     if (gui != nullptr && gui->isShowing())
                         gui->grabKeyboardFocus();
                 });
}

void LoudnessPresetBrowser::resized()
{
    PluginCatalogBrowser::resized();

    {
        auto area = headerExtraArea;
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
            toggle->setBounds (take (preferredToggleWidth (*toggle)));
            take (4);
        }
    }
}
