#pragma once

#include "zyv_loudness/pages/LoudnessGuiComponentManager.h"
#include "zyv_loudness/presets/LoudnessChannelArrangements.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class LoudnessAudioProcessorEditor;
class LoudnessChannelArrangementManager;

/** A line between the preset row and the channel headers; clicks pass through it. */
class SectionDividerComponent : public juce::Component
{
public:
    SectionDividerComponent();
    void paint (juce::Graphics& g) override;
};

/** One channel row of the arrangement window: name, type and the P, S and M switches. */
class ChannelRowComponent : public juce::Component
{
public:
    explicit ChannelRowComponent (LoudnessChannelArrangementManager& owner);

    /** Shows another row (refreshing it when the row changes). */
    void setRow (int row);
    /** Shows the row's entry of the edited arrangement. */
    void refresh();
    /** Refills the type combo box from the owner's choices. */
    void refillTypeChoices();
    /** The chosen type code: the combo box's id minus 1, 0 without a selection. */
    int getSelectedType() const;
    void resized() override;

    int getRow() const noexcept { return rowIndex; }
    juce::Label nameLabel;
    juce::ComboBox typeComboBox;
    juce::TextButton processButton { "P" }, soloButton { "S" }, muteButton { "M" };

private:
    bool rowIsValid() const;

    LoudnessChannelArrangementManager& owner;
    int rowIndex = -1;
    int typeChoiceCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelRowComponent)
};

/**
    The channel arrangement panel: one row per channel of the host's layout, edited
    straight into the engine's per-instance override, with arrangement presets and
    defaults per channel count or for all counts.

    Dialogs are asynchronous and go through the ask* members, which tests replace.
*/
class LoudnessChannelArrangementManager : public LoudnessGuiComponentManager,
                                          public juce::ListBoxModel
{
public:
    /** Registers with the editor's registry, which hands it the engine. */
    explicit LoudnessChannelArrangementManager (LoudnessAudioProcessorEditor* editor);
    /** Detaches the list's model and leaves the registry. */
    ~LoudnessChannelArrangementManager() override;

    void interfacesChanged() override;

    /** Rebuilds the rows from the host layout with the override (or the stored default) laid over it. */
    void refresh();
    /** The choices of every row's type combo box: "Auto", the named types, then the discrete ones. */
    void buildTypeChoices();
    /** Refills the preset combo box from the presets and selects the first. */
    void refreshPresetCombo();
    /** The edited arrangement becomes the engine's override. */
    void commitEdits();
    /** Stores the edited arrangement as the default for its channel count, or for all counts, and saves. */
    void storeDefault (bool forAllCounts);

    void setChannelType (int row, int type);
    void setChannelEnabled (int row, bool enabled);
    void setChannelSolo (int row, bool solo);
    void setChannelMute (int row, bool mute);

    /** "Load": the selected preset's arrangement becomes the override. */
    void loadSelectedPreset();
    /** "Save Preset": asks for a name and stores the edited arrangement under it. */
    void savePreset();
    /** "Clear Override": the engine goes back to the stored default or the host. */
    void clearOverride();
    /** "Save Default (Count)" and "Save Default (All)": asks, then storeDefault. */
    void confirmStoreDefault (bool forAllCounts);

    const LoudnessChannelArrangement& getEditedArrangement() const noexcept { return editedArrangement; }
    const std::vector<std::pair<int, juce::String>>& getTypeChoices() const noexcept { return typeChoices; }
    int getChannelCount() const noexcept { return channelCount; }
    juce::ComboBox& getPresetComboBox() noexcept { return presetComboBox; }
    juce::ListBox* getList();
    juce::TextButton* getButton (const juce::String& buttonName) const;
    /** The engine, or null. */
    Loudness* getEngine() const noexcept { return set.engine; }
    /** The fancy font at a height (the framework's font without a look-and-feel manager). */
    juce::Font getFancyFont (float height) const;

    /** Asks for a name; answer (true, name) on OK. Tests may replace it. */
    std::function<void (const juce::String& message, std::function<void (bool ok, const juce::String& name)> answer)> askForName;
    /** Asks a yes/no question; answer (true) on OK. Tests may replace it. */
    std::function<void (const juce::String& message, std::function<void (bool ok)> answer)> askOkCancel;

    void resized() override;
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;

private:
    void saveUnder (const juce::String& presetName);
    void askName (const juce::String& message);

    LoudnessAudioProcessorEditor* editor;
    juce::ComboBox presetComboBox;
    juce::var presetList;
    std::unique_ptr<SectionDividerComponent> sectionDivider;
    LoudnessChannelArrangement editedArrangement;
    std::vector<std::pair<int, juce::String>> typeChoices;
    int channelCount = 0;
    std::unique_ptr<juce::AlertWindow> dialog;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessChannelArrangementManager)
};

/** The "Channel Arrangement" window, 900 x 520, holding one arrangement panel. */
class LoudnessChannelArrangementManagerHolder : public juce::DocumentWindow
{
public:
    explicit LoudnessChannelArrangementManagerHolder (LoudnessAudioProcessorEditor* editor);
    ~LoudnessChannelArrangementManagerHolder() override;

    void closeButtonPressed() override;
    LoudnessChannelArrangementManager* getPanel() const noexcept { return panel; }

private:
    LoudnessChannelArrangementManager* panel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessChannelArrangementManagerHolder)
};
