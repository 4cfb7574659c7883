#pragma once

#include "zyv_common/params/PluginParamsListener.h"
#include "zyv_loudness/pages/LoudnessGuiComponentManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class LoudnessAudioProcessor;
class LoudnessAudioProcessorEditor;

/** Largest import file read, in bytes; stores hold a few hundred kilobytes at most. */
constexpr juce::int64 maxImportFileBytes = 16 * 1024 * 1024;
/** Deepest nesting of arrays and objects an import file may have. */
constexpr int maxImportJsonDepth = 32;

/** The JSON array of an import file's text, or an error text ("Failed to parse JSON data" for anything else). */
juce::Result parsePresetImportText (const juce::String& text, juce::var& array);

/**
    The panel of the preset and theme manager windows: the store's entries in a
    list and the actions that save the current settings under a name, save them as
    the default and import a file of entries.
*/
class LoudnessPresetManager : public LoudnessGuiComponentManager,
                              public PluginParamsListener,
                              public juce::ListBoxModel
{
public:
    /** Registers with the editor's registry, which hands it the engine. */
    LoudnessPresetManager (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor, int kind);
    /** Detaches its list models, unregisters, then releases the alive token. */
    ~LoudnessPresetManager() override;

    /** 0 presets, 1 themes. */
    int getKind() const noexcept { return kind; }
    /** Store entries the list does not show (the presets' "Full Reset"). */
    int rowOffset = 0;

    /** "Save": asks for a name and stores the current settings under it. */
    void saveCurrentAs();
    /** "Save as Default": asks, then stores the current settings as the default. */
    void confirmSaveAsDefault();
    /** "Import": asks for a file and appends its entries. */
    void importFile();
    /** Appends the entries of a file; false (and the log line) when it is not an array of entries. */
    bool importFrom (const juce::File& file);
    /** Applies list row r. */
    void applyRow (int row);

    /** The store's array; void when there is none. */
    juce::var getStoreArray() const;
    /** Replaces the store's array. */
    void setStoreArray (const juce::var& array);
    /** Saves and reloads the settings, refreshes the list and the GUI's combo box. */
    void storeChanged();
    /** Stores the current settings as the default. */
    void saveAsDefault();
    /** The entry "Save" writes: name, user mark and every host parameter's value. */
    juce::var makeEntry (const juce::String& name) const;
    /** Whether a name may not be used: a factory entry's, or "Full Reset". */
    bool isReservedName (const juce::String& name) const;

    /** Asks for a name (OK: true with the name); the answer is checked after the loop. Tests may replace it. */
    std::function<bool (const juce::String& defaultName, const juce::String& message, juce::String& name)> askForName;
    /** Asks a yes/no question (OK: true). Tests may replace it. */
    std::function<bool (const juce::String& title, const juce::String& message)> askOkCancel;
    /** Asks for a file to import (none: false). Tests may replace it. */
    std::function<bool (juce::File& file)> askForImportFile;

    juce::ListBox* getList();
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    void floatParamChanged (int, bool, float, float) override {}
    void intParamChanged (int, int, int, bool) override {}
    void boolParamChanged (int, bool, bool, bool) override {}

private:
    juce::StringArray rowNames() const;

    LoudnessAudioProcessor* processor;
    LoudnessAudioProcessorEditor* editor;
    int kind;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetManager)
};

/** The "Preset Manager" or "Theme Manager" window: owns its panel and a tooltip window. */
class LoudnessPresetManagerHolder : public juce::DocumentWindow
{
public:
    LoudnessPresetManagerHolder (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor, int kind,
                                 std::function<void()> onClose);
    ~LoudnessPresetManagerHolder() override;

    void closeButtonPressed() override;
    LoudnessPresetManager* getPanel() const noexcept { return panel; }

private:
    LoudnessPresetManager* panel = nullptr;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetManagerHolder)
};
