#pragma once

#include "zyv_common/gui/PluginPlainTextEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/**
    An overlay that lets the user pick one named item out of a catalog: a panel
    with a search field, a category list, the matching items, a details area and
    footer buttons over a dimmed backdrop. It hides itself when an item is chosen,
    an action runs or the user closes it; callbacks are copied before it closes
    and called after, so a callback may show it again.
*/
class PluginCatalogBrowser : public juce::Component
{
public:
    struct Item
    {
        juce::String id, name, category, group, tags, description;
        int sortOrder = 0;
        bool current = false;
    };

    struct Action
    {
        juce::String id, text;
        bool enabled = true;
        bool needsSelection = false;
        bool separatorBefore = false;
        juce::String tooltip;
    };

    struct Options
    {
        juce::String title;
        juce::String searchPlaceholder { "Search" };
        juce::String chooseButtonText { "Open" };
        juce::String emptyText { "No matching items" };
        bool chooseOnSingleClick = false;
        bool wrapSelection = false;
        bool fillBackdrop = true;
        bool followHover = false;
        int categoryRowHeight = 24;
        int itemRowHeight = 36;
        int categoryListWidth = 154;
        int detailsHeight = 56;
        int headerExtraWidth = 0;
        int footerExtraHeight = 0;
        juce::String primaryActionId;
    };

    using ChooseCallback = std::function<void (const juce::String& itemId)>;
    using ActionsCallback = std::function<std::vector<Action> (const juce::String& itemId)>;
    using ActionCallback = std::function<void (const Action& action, const juce::String& itemId)>;
    using CloseCallback = std::function<void()>;

    PluginCatalogBrowser();
    ~PluginCatalogBrowser() override;

    /** Configures and opens the browser. */
    void showCatalog (const Options& options, std::vector<Item> items, const juce::String& currentItemId, ChooseCallback onChoose,
                      ActionsCallback getActions, ActionCallback onAction, CloseCallback onClose);
    /** Replaces the items, keeping the selected category by name. */
    void setItems (std::vector<Item> items, const juce::String& currentItemId);
    /** Marks the current item and selects its row (or none when it is not visible). */
    void setCurrentItem (const juce::String& id);
    /** Places the panel; an equal rectangle changes nothing. */
    void setContentArea (juce::Rectangle<int> area);
    /** Moves the item selection by a step, wrapping or clamping. */
    void moveSelection (int step);
    /** Calls the choose callback with the selected item's id (closing first when asked). */
    void chooseSelectedItem (bool closeFirst);
    /** Hides the browser, drops its callbacks and calls the close callback once when it was shown. */
    void close();

    // Read-outs for owners and tests.
    const std::vector<juce::String>& getCategoryNames() const noexcept { return categoryNames; }
    int getSelectedCategory() const noexcept { return selectedCategory; }
    /** Selects a category row as a click would. */
    void selectCategory (int row);
    int getNumVisibleRows() const noexcept { return static_cast<int> (visibleRows.size()); }
    /** The item of a visible row, or null. */
    const Item* getVisibleItem (int row) const;
    int getSelectedRow() const;
    juce::Rectangle<int> getPanelArea() const noexcept { return panelArea; }
    juce::Rectangle<int> getDetailsArea() const noexcept { return detailsArea; }
    /** The search field: it exists only while the browser is visible (made on demand here). */
    juce::TextEditor& getSearchEditor();
    bool hasSearchEditor() const noexcept { return searchEditor != nullptr; }
    juce::ListBox& getCategoryList() noexcept { return categoryList; }
    juce::ListBox& getItemList() noexcept { return itemList; }
    juce::TextButton& getChooseButton() noexcept { return chooseButton; }
    juce::TextButton& getPrimaryActionButton() noexcept { return primaryActionButton; }
    juce::TextButton& getManageButton() noexcept { return manageButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    /** The entries the manage menu offers, as (menu id, action). */
    std::vector<std::pair<int, Action>> getManageMenuEntries() const;
    /** Runs the manage menu's answer: 1..n runs that action; anything else does nothing. */
    void handleManageMenuResult (int result);

    /** The category an item is filed under: trimmed group, else trimmed category, else "Uncategorized". */
    static juce::String getItemCategory (const Item& item);

    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

protected:
    juce::Rectangle<int> headerExtraArea, footerExtraArea;

private:
    class SearchEditor;
    class CategoryListModel;
    class ItemListModel;
    class ItemHoverTracker;

    void updateVisibleItems();
    void rebuildCategories (const juce::String& keptName);
    void updateFooter();
    void runAction (const Action& action);
    void runPrimaryAction();
    void showActionMenu();
    void setHoveredRow (int row);
    std::vector<Action> fetchActions() const;
    bool isUsable (const Action& action) const;
    juce::Colour rowTextColour() const;
    void paintItemRow (juce::Graphics&, int row, int width, int height, bool selected);
    void paintCategoryRow (juce::Graphics&, int row, int width, int height, bool selected);

    Options options;
    std::vector<Item> items;
    std::vector<std::pair<juce::String, int>> categories;
    std::vector<juce::String> categoryNames;
    std::vector<int> visibleRows;
    juce::String currentItemId;
    ChooseCallback onChoose;
    ActionsCallback getActions;
    ActionCallback onAction;
    CloseCallback onClose;

    std::unique_ptr<CategoryListModel> categoryModel;
    std::unique_ptr<ItemListModel> itemModel;
    std::unique_ptr<ItemHoverTracker> hoverTracker;
    std::unique_ptr<SearchEditor> searchEditor;
    juce::ListBox categoryList { "Catalog categories" }, itemList { "Catalog items" };
    juce::TextButton chooseButton { "Open" }, primaryActionButton, manageButton { "Manage..." }, closeButton;

    juce::Rectangle<int> contentArea, panelArea, detailsArea;
    int selectedCategory = 0;
    int hoveredRow = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCatalogBrowser)
};
