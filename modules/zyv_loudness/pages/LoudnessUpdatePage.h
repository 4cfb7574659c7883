#pragma once

#include "zyv_common/app/PluginUpdateFeed.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class LoudnessGuiTab;
class LoudnessInterfaceManager;
class LoudnessUpdateChecker;
class PluginLookAndFeelManager;

/**
    The "Update" page: the product logo, the "Check for updates .." button and the table of
    the update rows (product, installed version, latest version, download link). The table
    is built once, so sorting, selection and scrolling survive layouts and a check.
*/
class LoudnessUpdatePage : public juce::Component,
                           public juce::TableListBoxModel
{
public:
    /** A row as the table shows it. */
    using UpdateRow = PluginUpdateFeed::Entry;

    /** The version of this product and the name it is listed under. */
    static constexpr const char* productVersion = "6.0.3";
    static constexpr const char* productTitle = "Kavrel";

    /** Builds the page for an editor's registry (may be null: no engine, no colours). */
    explicit LoudnessUpdatePage (LoudnessInterfaceManager* manager);
    ~LoudnessUpdatePage() override;

    /** Replaces the rows and refreshes the table. */
    void setRows (std::vector<UpdateRow> newRows);
    const std::vector<UpdateRow>& getRows() const noexcept { return rows; }
    /** A finished check's rows: its entries, or the failure row. */
    void showCheckResult (const LoudnessUpdateChecker& checker);

    /** The text of a cell (columns 1..4; other columns give empty text). */
    juce::String getUpdateCellText (int row, int column) const;
    /** Whether a download address may be opened: only http and https. */
    static bool isOpenableLink (const juce::String& address);

    juce::TableListBox& getTable() noexcept { return table; }
    juce::TextButton& getCheckButton() noexcept { return checkButton; }
    LoudnessInterfaceManager* getInterfaceManager() const noexcept { return manager; }

    /** Takes over a checker and launches it. */
    void startCheck (std::unique_ptr<LoudnessUpdateChecker> checker);
    /** Drops a finished checker. */
    void releaseChecker();
    bool isCheckRunning() const noexcept { return runningCheck != nullptr; }

    //==============================================================================
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int column, bool selected, juce::Component* existing) override;
    void sortOrderChanged (int column, bool forwards) override;
    int getColumnAutoSizeWidth (int column) override;

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    PluginLookAndFeelManager* getLookAndFeelManager() const;
    juce::Colour getVariantColour (int variant) const;
    juce::Font getCellFont() const;

    LoudnessInterfaceManager* manager;
    std::vector<UpdateRow> rows;
    juce::ImageComponent logo;
    juce::TextButton checkButton { "Check for updates .." };
    juce::TableListBox table;
    std::unique_ptr<LoudnessUpdateChecker> runningCheck;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessUpdatePage)
};

/** Gives the settings tab its Update page: built on the first layout of the page, then kept (rows, sort and scroll included). */
void installUpdatePage (LoudnessGuiTab& tab);
