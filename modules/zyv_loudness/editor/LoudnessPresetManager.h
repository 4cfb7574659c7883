#pragma once

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_common/params/PluginParamsListener.h"
#include "zyv_loudness/pages/LoudnessGuiComponentManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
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
    Parameter changes noted without locks or allocation, from any thread: one bit per
    parameter, set by the listener and taken on the message thread.
*/
class LoudnessParamChangeBits
{
public:
    /** Which parameters count from now on; clears every noted change. */
    void arm (const std::array<bool, LoudnessParams::numInts>& ints, const std::array<bool, LoudnessParams::numFloats>& floats,
              const std::array<bool, LoudnessParams::numBools>& bools) noexcept;
    /** No parameter counts any more. */
    void disarm() noexcept;
    /** Notes a change of parameter index of kind (0 integer, 1 float, 2 boolean) when it counts. */
    void note (int kind, int index) noexcept;
    /** Takes the noted changes of a kind, clearing them: calls visit (index) for each. */
    void take (int kind, const std::function<void (int)>& visit) noexcept;

private:
    static constexpr int maxWords = (LoudnessParams::numFloats + 63) / 64;
    std::array<std::array<std::atomic<std::uint64_t>, static_cast<size_t> (maxWords)>, 3> wanted {}, changed {};
};

/**
    The panel of the preset and theme manager windows: the store's entries in a list
    and the twelve actions that load, edit, save, delete, reorder, import, export and
    reset them. While an entry is edited, the changes of the parameters it holds are
    noted and copied into the edited entry on the message thread.

    Dialogs and file choosers are asynchronous and go through the ask* members, which
    tests replace; their answers reach the panel only while it lives.
*/
class LoudnessPresetManager : public LoudnessGuiComponentManager,
                              public PluginParamsListener,
                              public juce::ListBoxModel
{
public:
    /** Registers with the editor's registry, which hands it the engine. */
    LoudnessPresetManager (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor, int presetType);
    /** Leaves the engine's listeners, detaches its list models and leaves the registry. */
    ~LoudnessPresetManager() override;

    void interfacesAboutToChange() override;
    void interfacesChanged() override;
    void managerDetached (LoudnessInterfaceManager* registry) override;

    /** 0 presets, 1 themes. */
    int getPresetType() const noexcept { return presetType; }
    /** Store entries the list does not show (the presets' "Full Reset"). */
    int getRowOffset() const noexcept { return rowOffset; }
    /** "Preset" or "Theme". */
    juce::String getKindName() const;
    /** "*.preset" or "*.theme". */
    juce::String getFilePattern() const;

    //==============================================================================
    /** Loads the first selected entry. */
    void loadSelected();
    /** Loads the first selected entry and starts editing a copy of it (user entries only). */
    void editSelected();
    /** Loads the stored entry again and stops editing. */
    void cancelEdit();
    /** Stores the edited entry in place of the selected one and stops editing. */
    void commitEdit();
    /** Asks for a name, then stores the current settings under it. */
    void savePreset();
    /** Deletes the selected entries (user entries only). */
    void deleteSelected();
    /** Moves the selected entries one row up; a block at the top stays. */
    void moveSelectedUp();
    /** Moves the selected entries one row down; a block at the bottom stays. */
    void moveSelectedDown();
    /** Asks for a file and appends its entries. */
    void importPresets();
    /** Appends the entries of a file; false (and the log line) when it is not a bounded array of entries. */
    bool importFrom (const juce::File& file);
    /** Asks for a file and writes the selected entries into it. */
    void exportSelectedPresets();
    /** Writes entries into a file as an exported store, under the rule every written file follows; why not when it is not written. */
    static juce::Result writeEntries (const juce::var& entries, const juce::File& file);
    /** Asks, then stores the current settings as the default. */
    void confirmSaveAsDefault();
    /** Stores the current settings as the default: presets the whole default preset, themes the colours-only default theme. */
    void saveAsDefault();
    /** Puts the factory store back and forgets this kind's default. */
    void factoryReset();

    //==============================================================================
    /** Whether an entry is being edited. */
    bool isEditing() const noexcept { return editedEntry.getDynamicObject() != nullptr; } // a list is no entry
    /** The entry being edited (void while browsing); changes noted since the last look are copied in first. */
    const juce::var& getEditedEntry();
    /** Copies the values of the parameters changed since the last look into the edited entry. */
    void takeNotedChanges();

    /** The store's array; void when there is none. */
    juce::var getStoreArray() const;
    /** Replaces the store's array. */
    void setStoreArray (const juce::var& array);
    /** Saves and reloads the settings, refreshes the list and the GUI's combo box, lays out again. */
    void storeChanged();
    /** The entries of the selected rows, in ascending row order. */
    juce::var getSelectedEntries() const;
    /** The hidden leading entries, then those of the rows not selected. */
    juce::var getUnselectedEntries() const;
    /** The parameter map under key of entry, made (and the entry made an object) when missing. */
    static juce::var getOrCreateParameterMap (juce::var& entry, const juce::String& key);
    /** Writes the current values into the entry's three maps; restricted, a theme takes only the colours. */
    void captureCurrentParameters (juce::var& entry, bool restrict) const;
    /** Whether a parameter is one that "Save" captures. */
    bool isCaptured (int kind, int index) const;
    /** Why a name may not be used ("" when it may): a factory entry's, or "Full Reset". */
    juce::String checkName (const juce::String& name) const;
    /** Whether the store entry at index stays through a reload of the settings (a user entry). */
    bool isUserEntryAt (int storeIndex) const;

    //==============================================================================
    /** Asks for a name; answer (true, name) on OK. Tests may replace it. */
    std::function<void (const juce::String& defaultName, const juce::String& message,
                        std::function<void (bool ok, const juce::String& name)> answer)>
        askForName;
    /** Asks a yes/no question; answer (true) on OK. Tests may replace it. */
    std::function<void (const juce::String& title, const juce::String& message, std::function<void (bool ok)> answer)> askOkCancel;
    /** Asks for a file to open (save false) or to write (save true); answer with the file, or none when cancelled. */
    std::function<void (bool save, std::function<void (const juce::File& file)> answer)> askForFile;
    /** Tells the user something went wrong. Tests may replace it. */
    std::function<void (const juce::String& title, const juce::String& message)> showMessage;

    juce::ListBox* getList();
    juce::TextButton* getButton (const juce::String& buttonName) const;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    void floatParamChanged (int index, bool, float, float) override;
    void intParamChanged (int index, int, int, bool) override;
    void boolParamChanged (int index, bool, bool, bool) override;

private:
    void stopEditing();
    void listenTo (Loudness* engine);
    void stopListening();
    void refuse (const juce::String& message);
    void saveUnder (const juce::String& entryName, int firstSelected);
    void askNameAgain (const juce::String& defaultName, const juce::String& message, int firstSelected);
    void moveSelected (int direction);
    int firstSelectedRow();
    void reloadEditorLists();

    LoudnessAudioProcessor* processor;
    LoudnessAudioProcessorEditor* editor;
    const int presetType;
    const int rowOffset;
    juce::var editedEntry;
    LoudnessParamChangeBits changes;
    Loudness* listenedEngine = nullptr;

    std::unique_ptr<juce::AlertWindow> dialog;
    std::unique_ptr<juce::FileChooser> chooser;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetManager)
};

/** The "Preset Manager" or "Theme Manager" window: owns its panel and a tooltip window. */
class LoudnessPresetManagerHolder : public juce::DocumentWindow
{
public:
    LoudnessPresetManagerHolder (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor, int presetType,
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
