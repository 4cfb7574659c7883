#pragma once

#include "zyv_loudness/filecheck/LoudnessFileCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PluginLookAndFeelManager;
class PluginProgressWindow;

/**
    The file-check panel: files dropped or chosen are measured one after another on a
    progress window's thread, listed with their values coloured by the status against
    a built-in profile or typed custom limits, and saved as an HTML or CSV report.
    Changing the profile re-evaluates the kept results without measuring again.

    The check runs without a message loop of its own; its results reach the panel only
    while it lives, and destroying the panel cancels the check and waits for it.
*/
class LoudnessFileCheckDialog : public juce::Component,
                                public juce::TableListBoxModel,
                                public juce::FileDragAndDropTarget
{
public:
    /** Table columns. */
    enum Column : int { fileColumn = 1, resultColumn, secondsColumn, firstMetricColumn };
    /** The six buttons, in order. */
    enum Button : int { addButton = 0, recheckButton, removeButton, clearButton, saveHtmlButton, saveCsvButton, numButtons };
    /** The five limit rows, in order. */
    static constexpr int numLimits = 5;

    LoudnessFileCheckDialog (PluginLookAndFeelManager* manager, std::optional<LoudnessFileCheck::Profile> initialProfile = {});
    /** Cancels a running check and waits for it. */
    ~LoudnessFileCheckDialog() override;

    /** Measures the files (named as the system names them: "~/…" in the home folder, other relative
        names in the working folder) and merges the results. */
    void checkFiles (const juce::StringArray& paths);
    /** Recomputes the profile from the controls and refreshes everything that depends on it. */
    void updateProfile();
    /** Asks for WAV or FLAC files and checks them. */
    void chooseFiles();
    /** Asks for a report file and writes the HTML (or CSV) report into it. */
    void saveReport (bool html);
    /** Writes the report into file, refusing the file of any result; the status label says what happened. */
    bool writeReport (const juce::File& file, bool html);
    /** Removes the selected row's result. */
    void removeSelected();
    /** Removes every result. */
    void clearResults();
    /** Stops a running check and waits for it; the results measured so far are dropped, the old ones kept. */
    void cancelCheck();

    /** Whether a check runs. */
    bool isChecking() const noexcept { return checking; }
    /** The progress window of the running check, or null. */
    PluginProgressWindow* getProgressWindow() const noexcept { return progress.get(); }
    const std::vector<LoudnessFileCheck::Result>& getResults() const noexcept { return results; }
    const LoudnessFileCheck::Profile& getProfile() const noexcept { return profile; }
    bool areLimitsValid() const noexcept { return limitsValid; }
    juce::ComboBox& getTargetBox() noexcept { return targetBox; }
    juce::ComboBox& getLoudnessBox() noexcept { return loudnessBox; }
    juce::TextEditor& getLimitEditor (int index) { return *limitEditors[static_cast<size_t> (index)]; }
    juce::TextButton& getButton (int which) { return *buttons[static_cast<size_t> (which)]; }
    juce::TableListBox& getTable() noexcept { return table; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::TextEditor& getNoteEditor() noexcept { return noteEditor; }

    /** The text of a cell, as the table shows it. */
    juce::String getCellText (int row, int column) const;
    /** The status that colours a cell; NotEvaluated for none. */
    LoudnessFileCheck::Status getCellStatus (int row, int column) const;

    /** Asks for audio files to check; answers with the chosen files (none when cancelled). Tests may replace it. */
    std::function<void (std::function<void (const juce::Array<juce::File>&)>)> askForAudioFiles;
    /** Asks for the report file; answers with it, or none when cancelled. Tests may replace it. */
    std::function<void (bool html, std::function<void (const juce::File&)>)> askForReportFile;

    //==============================================================================
    void resized() override;
    void lookAndFeelChanged() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    juce::Component* refreshComponentForCell (int row, int column, bool selected, juce::Component* existing) override;
    juce::String getCellTooltip (int row, int column) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    void finishCheck (std::vector<LoudnessFileCheck::Result> newResults);
    juce::String metricDetail (const LoudnessFileCheck::Result& result, int metric) const;
    bool isCustom() const;
    juce::Font uiFont (float height) const;

    PluginLookAndFeelManager* lookAndFeelManager;
    juce::Label titleLabel, descriptionLabel, targetLabel;
    juce::ComboBox targetBox;
    juce::TextEditor noteEditor;
    juce::Label loudnessLabel;
    juce::ComboBox loudnessBox;
    std::array<std::unique_ptr<juce::Label>, numLimits> limitLabels;
    std::array<std::unique_ptr<juce::TextEditor>, numLimits> limitEditors;
    std::array<std::unique_ptr<juce::TextButton>, numButtons> buttons;
    juce::TableListBox table;
    juce::Label statusLabel;

    std::vector<LoudnessFileCheck::Profile> profiles;
    LoudnessFileCheck::Profile profile;
    std::vector<LoudnessFileCheck::Result> results;
    bool limitsValid = true;
    bool checking = false;
    std::unique_ptr<PluginProgressWindow> progress;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessFileCheckDialog)
};

/** The "ZYV File Check" window: owns its dialog and a tooltip window. */
class LoudnessFileCheckWindow : public juce::DocumentWindow
{
public:
    LoudnessFileCheckWindow (PluginLookAndFeelManager* manager, std::optional<LoudnessFileCheck::Profile> initialProfile = {});
    ~LoudnessFileCheckWindow() override;

    /** Shows the window, brings it to the front and checks the files. */
    void checkFiles (const juce::StringArray& paths);
    /** Ends its modal state when it is the foremost modal component, otherwise hides it; a running check is cancelled. */
    void closeButtonPressed() override;

    LoudnessFileCheckDialog* getDialog() const noexcept { return dialog; }

private:
    LoudnessFileCheckDialog* dialog = nullptr;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessFileCheckWindow)
};
