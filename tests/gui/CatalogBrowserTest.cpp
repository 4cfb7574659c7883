// The catalog browser: layout numbers, categories, search, keyboard, footer
// actions and closing, driven by synthetic input.
#include "zyv_common/gui/PluginCatalogBrowser.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using Browser = PluginCatalogBrowser;

std::vector<Browser::Item> catalog()
{
    return {
        { "id-a", "Broadcast", "Speech", "", "dialog news", "For the news", 5, false },
        { "id-b", "Music master", "Music", " Mastering ", "loud", "", 1, false },
        { "id-c", "Podcast", "  Speech ", "", "", "Spoken word", 3, false },
        { "id-d", "Raw", "", "", "", "", 9, false },
        { "id-e", "Stream", "Music", "", "LOUDNESS", "", 1, false },
    };
}

struct Fixture
{
    Browser browser;
    juce::Component parent;
    juce::String chosen;
    int closes = 0;
    std::vector<juce::String> ran;

    Fixture (Browser::Options options = {}, int width = 800, int height = 600)
    {
        parent.setSize (width, height);
        parent.addAndMakeVisible (browser);
        browser.setBounds (parent.getLocalBounds());
        show (options);
    }

    void show (const Browser::Options& options, Browser::ActionsCallback actions = {})
    {
        browser.showCatalog (
            options, catalog(), "id-c", [this] (const juce::String& id) { chosen = id; }, std::move (actions),
            [this] (const Browser::Action& action, const juce::String& id) { ran.push_back (action.id + ":" + id); },
            [this] { ++closes; });
    }

    void type (const juce::String& text)
    {
        browser.getSearchEditor().setText (text, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    bool press (int keyCode)
    {
        return browser.getSearchEditor().keyPressed (juce::KeyPress (keyCode));
    }
};
} // namespace

TEST (CatalogBrowser, DefaultLayoutKeepsThePanelNumbers)
{
    Fixture f;
    EXPECT_EQ (f.browser.getPanelArea(), juce::Rectangle<int> (90, 105, 620, 390));
    EXPECT_EQ (f.browser.getSearchEditor().getBounds().getWidth(), 570);
    EXPECT_EQ (f.browser.getCloseButton().getBounds().getWidth(), 28);
    EXPECT_EQ (f.browser.getDetailsArea().getWidth(), 604);
    EXPECT_EQ (f.browser.getDetailsArea().getHeight(), 56);
    EXPECT_EQ (f.browser.getCategoryList().getWidth(), 154);
    EXPECT_EQ (f.browser.getItemList().getWidth(), 442);
    EXPECT_EQ (f.browser.getItemList().getHeight(), 246);

    Fixture small ({}, 500, 300);
    EXPECT_EQ (small.browser.getPanelArea(), juce::Rectangle<int> (24, 24, 452, 252));

    f.browser.setContentArea ({ 10, 10, 300, 200 });
    EXPECT_EQ (f.browser.getPanelArea(), juce::Rectangle<int> (10, 10, 300, 200));
}

TEST (CatalogBrowser, CategoriesSortBySmallestOrderThenNameWithAllFirst)
{
    Fixture f;
    const std::vector<juce::String> expected { "All", "Mastering", "Music", "Speech", "Uncategorized" };
    EXPECT_EQ (f.browser.getCategoryNames(), expected);

    // The current item is selected; "Speech" keeps its selection across setItems.
    EXPECT_EQ (f.browser.getVisibleItem (f.browser.getSelectedRow())->id, "id-c");
    f.browser.selectCategory (3);
    EXPECT_EQ (f.browser.getNumVisibleRows(), 2);
    f.browser.setItems (catalog(), "id-c");
    EXPECT_EQ (f.browser.getSelectedCategory(), 3);

    auto fewer = catalog();
    fewer.erase (fewer.begin());
    fewer.erase (fewer.begin() + 1);
    f.browser.setItems (fewer, "");
    EXPECT_EQ (f.browser.getSelectedCategory(), 0);
}

TEST (CatalogBrowser, SearchMatchesTextsButNeverTheId)
{
    Fixture f;
    f.type ("  LOUD ");
    ASSERT_EQ (f.browser.getNumVisibleRows(), 2);
    EXPECT_EQ (f.browser.getVisibleItem (0)->id, "id-b");
    EXPECT_EQ (f.browser.getVisibleItem (1)->id, "id-e");
    EXPECT_EQ (f.browser.getSelectedRow(), 0);

    f.type ("id-");
    EXPECT_EQ (f.browser.getNumVisibleRows(), 0);
    EXPECT_EQ (f.browser.getSelectedRow(), -1);
}

TEST (CatalogBrowser, KeysMoveWrapChooseAndCloseOnce)
{
    Browser::Options wrapping;
    wrapping.wrapSelection = true;
    Fixture f (wrapping);
    f.browser.getItemList().selectRow (0);
    EXPECT_TRUE (f.press (juce::KeyPress::upKey));
    EXPECT_EQ (f.browser.getSelectedRow(), 4);

    Fixture clamped;
    clamped.browser.getItemList().selectRow (0);
    clamped.press (juce::KeyPress::upKey);
    EXPECT_EQ (clamped.browser.getSelectedRow(), 0);
    clamped.browser.getItemList().deselectAllRows();
    clamped.browser.moveSelection (1);
    EXPECT_EQ (clamped.browser.getSelectedRow(), 1);

    EXPECT_TRUE (f.browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (f.chosen, f.browser.getVisibleItem (4)->id);
    EXPECT_FALSE (f.browser.isVisible());
    EXPECT_EQ (f.closes, 1);

    f.browser.close(); // already hidden: nothing
    EXPECT_EQ (f.closes, 1);

    Fixture escape;
    escape.press (juce::KeyPress::escapeKey);
    escape.press (juce::KeyPress::escapeKey);
    EXPECT_EQ (escape.closes, 1);
    EXPECT_TRUE (escape.chosen.isEmpty());

    // Closed, the field goes once its own key handler has returned: a text field keeps the framework's
    // mouse poll running. Opened again, the field is back and empty.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (escape.browser.hasSearchEditor());
    escape.type ("x");
    escape.browser.close();
    escape.show ({});
    EXPECT_TRUE (escape.browser.hasSearchEditor());
    EXPECT_TRUE (escape.browser.getSearchEditor().isVisible());
    EXPECT_TRUE (escape.browser.getSearchEditor().isEmpty());
    EXPECT_EQ (escape.browser.getNumVisibleRows(), 5);
}

TEST (CatalogBrowser, PrimaryActionHasItsButtonAndTheMenuListsTheRest)
{
    Browser::Options options;
    options.primaryActionId = "load";
    Fixture f;
    f.show (options, [] (const juce::String&) {
        return std::vector<Browser::Action> { { "load", "Load", true, true, false, "Load it" },
                                              { "delete", "Delete", true, true, true, "Delete it" } };
    });
    EXPECT_TRUE (f.browser.getPrimaryActionButton().isVisible());
    EXPECT_EQ (f.browser.getPrimaryActionButton().getButtonText(), "Load");
    EXPECT_EQ (f.browser.getPrimaryActionButton().getTooltip(), "Load it");
    const auto entries = f.browser.getManageMenuEntries();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].first, 2);
    EXPECT_EQ (entries[0].second.id, "delete");

    f.browser.handleManageMenuResult (0); // dismissed
    EXPECT_TRUE (f.ran.empty());
    f.browser.handleManageMenuResult (2);
    ASSERT_EQ (f.ran.size(), 1u);
    EXPECT_EQ (f.ran[0], "delete:id-c");
    EXPECT_EQ (f.closes, 1);
}

TEST (GuiWidgetsCatalog, TheManageMenuOutlivingItsBrowserDoesNothing)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    juce::DocumentWindow window ("browser", juce::Colours::black, 0, true);
    auto fixture = std::make_unique<Fixture>();
    fixture->show ({}, [] (const juce::String&) { return std::vector<Browser::Action> { { "delete", "Delete", true, false, false, {} } }; });
    window.setContentNonOwned (&fixture->parent, true);
    window.setVisible (true);

    fixture->browser.getManageButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (fixture->ran.empty()); // dismissed: no action

    fixture->browser.getManageButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    window.clearContentComponent();
    fixture.reset(); // the browser goes while its menu is open
    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    SUCCEED();
}
