#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    A page with a table of two rows of one "Download" hyperlink column, whose table can be
    rebuilt while one of its cells holds the accessibility focus.
*/
class LoudnessTest::AccessibilityTable : public juce::Component,
                                         public juce::TableListBoxModel
{
public:
    explicit AccessibilityTable (LoudnessAudioProcessor& owner) : processor (owner) { createTable(); }

    ~AccessibilityTable() override
    {
        if (table != nullptr)
        {
            if (auto* handler = table->getAccessibilityHandler())
                handler->giveAwayFocus();

            table->setModel (nullptr);
        }
    }

    int getNumRows() override { return 2; }
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}

    juce::Component* refreshComponentForCell (int, int, bool, juce::Component* existing) override
    {
        if (existing != nullptr)
            return existing;

        return new juce::HyperlinkButton ("Download", juce::URL ("https://www.example.com/zyv/kavrel/download"));
    }

    /** Replaces the table (the previous one and its cells go) and fills the new one. */
    void createTable()
    {
        // A row destroyed while one of its cells holds the accessibility focus asks its own
        // half-destroyed handler for its state (a pure virtual call): hand the focus back first.
        if (table != nullptr)
            if (auto* handler = table->getAccessibilityHandler())
                handler->giveAwayFocus();

        table = std::make_unique<juce::TableListBox>();
        table->setModel (this);
        table->getHeader().addColumn ("Download", 1, 240, 30, -1, juce::TableHeaderComponent::defaultFlags, -1);
        table->setBounds (0, 0, 300, 140);
        table->setVisible (true);
        table->updateContent();
    }

    juce::TableListBox* getTable() const noexcept { return table.get(); }

private:
    LoudnessAudioProcessor& processor;
    std::unique_ptr<juce::TableListBox> table;
};

void LoudnessTest::buildAccessibilityTableWindow (int* focusedTables)
{
    auto processor = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
    auto host = std::make_unique<juce::Component>();
    host->setSize (300, 140);
    host->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                        | juce::ComponentPeer::windowIgnoresKeyPresses);
    host->setVisible (true);

    auto page = std::make_unique<AccessibilityTable> (*processor);

    for (int pass = 0; pass < 2; ++pass)
    {
        if (pass == 1)
            page->createTable(); // destroys the table whose cell holds the focus

        auto* table = page->getTable();
        host->addAndMakeVisible (table);

        if (auto* viewport = table->getViewport(); viewport != nullptr && viewport->getViewedComponent() != nullptr)
            for (auto* child : viewport->getViewedComponent()->getChildren())
                child->getAccessibilityHandler();

        auto* cell = table->getCellComponent (1, 1);
        auto* handler = cell != nullptr ? cell->getAccessibilityHandler() : nullptr;

        if (handler == nullptr)
            break;

        handler->grabFocus();

        if (handler->hasFocus (false))
            ++*focusedTables;
    }

    page.reset();
    host.reset();
    processor.reset();
}

void LoudnessTest::runTableAccessibilityTeardownTest()
{
    int focusedTables = 0;
    runOnMessageThread ([&focusedTables] { buildAccessibilityTableWindow (&focusedTables); });
    PLUGIN_EXPECT_CONDITION (focusedTables == 2);
}
