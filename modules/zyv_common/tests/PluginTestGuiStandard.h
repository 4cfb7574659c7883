#pragma once

#include "zyv_common/tests/PluginTests.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <string>
#include <vector>

/**
    The results table of a self-test run: one row per queued test with its category, name
    and status ("Queued", "Running...", "Success", "Failure"). It is the run's runner too:
    workers change the rows under testsMutex and wake the message thread with command
    message 0, at most one outstanding however many tests report.

    Rows are kept by test id; sorting reorders only the display, so a worker's later report
    still reaches its own test's row. Destruction stops waiting for the message thread and
    joins the pool before the rows go away.
*/
class PluginTestGuiStandard : public juce::Component,
                              public juce::TableListBoxModel,
                              public PluginTests
{
public:
    struct Row
    {
        std::string test;    ///< the category
        std::string subtest; ///< the test's name
        std::string status;
    };

    /** Options from the process command line. */
    PluginTestGuiStandard();
    /** Options from the given arguments (without the program name). */
    explicit PluginTestGuiStandard (const juce::StringArray& arguments);
    ~PluginTestGuiStandard() override;

    //==============================================================================
    std::int32_t registerTest (const std::string& category, const std::string& name) override;
    void testStarted (const std::string& category, const std::string& name, std::int32_t id) override;
    void testFinished (const std::string& category, const std::string& name, std::int32_t id,
                       bool passed, std::int64_t elapsedMs, const std::string& failureText) override;

    //==============================================================================
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    int getColumnAutoSizeWidth (int columnId) override;
    /** Orders the rows by the column's text, descending, as bytes; column 0 does nothing. */
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

    //==============================================================================
    /** The table component. */
    juce::TableListBox& getTable() noexcept { return table; }
    /** A copy of the row shown at a display position (empty when out of range). */
    Row getRowAt (int rowNumber) const;
    /** True while a refresh message is outstanding. */
    bool isUpdatePending() const noexcept { return updatePending.load(); }

private:
    void setUp();
    void setStatusLocked (std::int32_t id, const char* status);
    void requestUpdateLocked();
    const Row& rowAtLocked (int rowNumber) const;

    juce::TableListBox table;
    std::vector<Row> rows;               // by test id
    std::vector<std::int32_t> order;     // display position -> test id
    std::atomic<int> rowCount { 0 };
    juce::Font cellFont;
    std::atomic<bool> updatePending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestGuiStandard)
};
