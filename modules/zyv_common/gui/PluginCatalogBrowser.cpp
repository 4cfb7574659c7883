/*
 * Shows a pop-up panel in which the user filters a list of items by category and search text, then
 * chooses one or runs an action on it. showCatalog() stores the options and callbacks, fills the
 * lists and opens the panel. Category, text and item changes lead to updateVisibleItems() or
 * updateFooter(), which bring the rows, buttons and details text in line with the selection. Rows
 * are reached through visibleRows, a list of indices into items. Choosing and running an action
 * both close the panel first, so they copy what they need before close() drops the callbacks.
 */
#include "zyv_common/gui/PluginCatalogBrowser.h"

#include "zyv_common/gui/GuiComponentManager.h"
#include "zyv_common/gui/PluginComponentStyle.h"

#include <algorithm>
#include <limits>

namespace
{
// Joins both texts with a divider only when both exist: "Synth" and "warm" give "Synth  |  warm",
// while a missing one leaves the other alone.
juce::String categoryAndTags (const PluginCatalogBrowser::Item& item)
{
    if (item.tags.isEmpty())
        return item.category;
    return item.category.isNotEmpty() ? item.category + "  |  " + item.tags : item.tags;
}
} // namespace

//==============================================================================
class PluginCatalogBrowser::SearchEditor : public PluginPlainTextEditor
{
public:
    explicit SearchEditor (PluginCatalogBrowser& b) : browser (b) {}

    // The search field holds the keyboard focus while the user types, so the arrow keys are caught
    // here to move the item selection without leaving the field. Return is not handled here; it
    // arrives through onReturnKey.
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::escapeKey)
        {
            browser.close();
            return true;
        }
        if (key == juce::KeyPress::upKey)
        {
            browser.moveSelection (-1);
            return true;
        }
        if (key == juce::KeyPress::downKey)
        {
            browser.moveSelection (1);
            return true;
        }
        return PluginPlainTextEditor::keyPressed (key);
    }

private:
    PluginCatalogBrowser& browser;
};

class PluginCatalogBrowser::CategoryListModel : public juce::ListBoxModel
{
public:
    explicit CategoryListModel (PluginCatalogBrowser& b) : browser (b) {}
    int getNumRows() override { return static_cast<int> (browser.categories.size()); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        browser.paintCategoryRow (g, row, width, height, selected);
    }
    void selectedRowsChanged (int row) override
    {
        // Row -1, sent when the selection is cleared, keeps the last category. The comparison with
        // selectedCategory stops a second filter run when rebuildCategories() selects the row it
        // has just stored.
        if (row >= 0 && row < getNumRows() && row != browser.selectedCategory)
        {
            browser.selectedCategory = row;
            browser.updateVisibleItems();
        }
    }

private:
    PluginCatalogBrowser& browser;
};

class PluginCatalogBrowser::ItemListModel : public juce::ListBoxModel
{
public:
    explicit ItemListModel (PluginCatalogBrowser& b) : browser (b) {}
    int getNumRows() override { return browser.getNumVisibleRows(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        browser.paintItemRow (g, row, width, height, selected);
    }
    void listBoxItemClicked (int row, const juce::MouseEvent&) override
    {
        if (row < 0 || row >= getNumRows())
            return;
        // The row has to be selected first, because chooseSelectedItem() reads its item from the
        // list's selection.
        browser.itemList.selectRow (row);
        if (browser.options.chooseOnSingleClick)
            browser.chooseSelectedItem (true);
    }
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override
    {
        // In single-click mode the first click has already closed the browser and cleared
        // onChoose, so the second one finds nothing to call.
        if (row >= 0 && row < getNumRows())
            browser.chooseSelectedItem (true);
    }
    void returnKeyPressed (int) override { browser.chooseSelectedItem (true); }
    void selectedRowsChanged (int) override { browser.updateFooter(); }

private:
    PluginCatalogBrowser& browser;
};

// Listens to the item list and its nested row components. Events carry the coordinates of the
// component they hit, so positions are converted to the list's own before a row is looked up.
class PluginCatalogBrowser::ItemHoverTracker : public juce::MouseListener
{
public:
    explicit ItemHoverTracker (PluginCatalogBrowser& b) : browser (b) {}

    void mouseMove (const juce::MouseEvent& event) override
    {
        const auto position = event.getEventRelativeTo (&browser.itemList).getPosition();
        browser.setHoveredRow (browser.itemList.getRowContainingPosition (position.x, position.y));
    }

    void mouseExit (const juce::MouseEvent& event) override
    {
        const auto position = event.getEventRelativeTo (&browser.itemList).getPosition();
        // Moving from one row to the next also sends an exit; the hover is cleared only when the
        // pointer has really left the list.
        if (! browser.itemList.getLocalBounds().contains (position))
            browser.setHoveredRow (-1);
    }

private:
    PluginCatalogBrowser& browser;
};

//==============================================================================
PluginCatalogBrowser::PluginCatalogBrowser()
    : categoryModel (std::make_unique<CategoryListModel> (*this)),
      itemModel (std::make_unique<ItemListModel> (*this)),
      hoverTracker (std::make_unique<ItemHoverTracker> (*this))
{
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);
    setVisible (false);

    for (auto* list : { &categoryList, &itemList })
    {
        list->setMultipleSelectionEnabled (false);
        list->setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    }
    categoryList.setModel (categoryModel.get());
    itemList.setModel (itemModel.get());
    // The flag includes nested children: the row components cover the list, so moves over them
    // would not reach a listener on the list alone.
    itemList.addMouseListener (hoverTracker.get(), true);

    closeButton.setButtonText (getSymbolicGlyph ("<close>"));
    closeButton.getProperties().set (PluginComponentStyle::symbolic, true);
    closeButton.setTooltip ("Close browser");
    primaryActionButton.setComponentID ("footer-action");
    for (auto* button : { &chooseButton, &primaryActionButton, &manageButton, &closeButton })
        button->getProperties().set (PluginComponentStyle::themed, true);

    chooseButton.onClick = [this] { chooseSelectedItem (true); };
    primaryActionButton.onClick = [this] { runPrimaryAction(); };
    manageButton.onClick = [this] { showActionMenu(); };
    closeButton.onClick = [this] { close(); };

    addAndMakeVisible (chooseButton);
    addAndMakeVisible (categoryList);
    addAndMakeVisible (itemList);
    addAndMakeVisible (manageButton);
    addAndMakeVisible (closeButton);
    // Added hidden; updateFooter() shows it once the actions contain the one named by
    // primaryActionId.
    addChildComponent (primaryActionButton);
}

juce::TextEditor& PluginCatalogBrowser::getSearchEditor()
{
    // A text field keeps the framework's mouse poll running (ten times a second) for as long as it
    // exists, so the field lives only while the browser is open.
    if (searchEditor == nullptr)
    {
        searchEditor = std::make_unique<SearchEditor> (*this);
        searchEditor->setMultiLine (false);
        searchEditor->setReturnKeyStartsNewLine (false);
        searchEditor->setSelectAllWhenFocused (true);
        searchEditor->onReturnKey = [this] { chooseSelectedItem (true); };
        searchEditor->onEscapeKey = [this] { close(); };
        searchEditor->onTextChange = [this] { updateVisibleItems(); };
        searchEditor->getProperties().set (PluginComponentStyle::themed, true);
        addAndMakeVisible (*searchEditor);
        // resized() skips the field while it is null, so the layout has to run again now that it
        // exists.
        resized();
    }
    return *searchEditor;
}

void PluginCatalogBrowser::visibilityChanged()
{
    // Closed from inside the field's own key handler: it goes once that call has returned.
    if (! isVisible() && searchEditor != nullptr)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PluginCatalogBrowser> (this)] {
            // Visibility is tested again when the message runs: if the browser was reopened
            // meanwhile, the field is in use and must stay.
            if (safe != nullptr && ! safe->isVisible())
                safe->searchEditor.reset();
        });
}

PluginCatalogBrowser::~PluginCatalogBrowser()
{
    // The tracker and the models belong to this object, so they are detached before the members
    // are destroyed, and neither list can call one that is already gone.
    itemList.removeMouseListener (hoverTracker.get());
    categoryList.setModel (nullptr);
    itemList.setModel (nullptr);
}

//==============================================================================
void PluginCatalogBrowser::showCatalog (const Options& newOptions, std::vector<Item> newItems, const juce::String& currentId,
                                        ChooseCallback choose, ActionsCallback actions, ActionCallback action, CloseCallback closed)
{
    // Options and callbacks must be in place before setItems(), which ends in updateFooter() and
    // there reads the options, getActions and onChoose.
    options = newOptions;
    onChoose = std::move (choose);
    getActions = std::move (actions);
    onAction = std::move (action);
    onClose = std::move (closed);

    setName (options.title.isNotEmpty() ? options.title : juce::String ("Catalog browser"));
    auto& search = getSearchEditor();
    search.setTextToShowWhenEmpty (options.searchPlaceholder, search.findColour (juce::TextEditor::textColourId).withAlpha (0.55f));

    chooseButton.setButtonText (options.chooseButtonText);
    chooseButton.setVisible (onChoose != nullptr && ! options.chooseOnSingleClick);
    manageButton.setVisible (getActions != nullptr);

    categoryList.setRowHeight (options.categoryRowHeight);
    itemList.setRowHeight (options.itemRowHeight);
    // The text and the category are reset before setItems() filters the rows; otherwise the search
    // from the last opening would still apply.
    search.clear();
    selectedCategory = 0;
    hoveredRow = -1;

    setItems (std::move (newItems), currentId);

    setVisible (true);
    toFront (false);
    // Needed even when the size is unchanged, since the options and the visible buttons affect the
    // layout.
    resized();
    // Keyboard focus can only be taken by a component that is actually on screen.
    if (isShowing())
        search.grabKeyboardFocus();
    repaint();
}

void PluginCatalogBrowser::setItems (std::vector<Item> newItems, const juce::String& currentId)
{
    // The category is remembered by name, as its index may change when the new items bring other
    // categories. It has to be read before rebuildCategories() empties the list.
    const auto kept = selectedCategory >= 0 && selectedCategory < static_cast<int> (categories.size())
                          ? categories[static_cast<std::size_t> (selectedCategory)].first
                          : juce::String();
    items = std::move (newItems);
    currentItemId = currentId;
    rebuildCategories (kept);
    updateVisibleItems();
}

// The group wins over the category, and blank text counts as missing. Both the category list and
// the row filter use this result, so an item is found under exactly the name that was listed for
// it.
juce::String PluginCatalogBrowser::getItemCategory (const Item& item)
{
    const auto group = item.group.trim();
    if (group.isNotEmpty())
        return group;
    const auto category = item.category.trim();
    return category.isNotEmpty() ? category : juce::String ("Uncategorized");
}

// Collects the distinct category names, each with the smallest sortOrder among its items, and
// sorts by that number, then by name. If "Bass" has items with 30 and 10 and "Keys" has one with
// 20, "Bass" counts as 10 and comes first.
void PluginCatalogBrowser::rebuildCategories (const juce::String& keptName)
{
    categories.clear();
    categories.emplace_back ("All", std::numeric_limits<int>::min());

    for (const auto& item : items)
    {
        const auto name = getItemCategory (item);
        // The search and the sort below both start after the first entry, so "All" stays at row 0,
        // where updateVisibleItems() takes it to mean no filter.
        const auto found = std::find_if (categories.begin() + 1, categories.end(), [&] (const auto& c) { return c.first == name; });
        if (found != categories.end())
            found->second = std::min (found->second, item.sortOrder);
        else
            categories.emplace_back (name, item.sortOrder);
    }

    std::stable_sort (categories.begin() + 1, categories.end(), [] (const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second < b.second;
        return a.first.compare (b.first) < 0;
    });

    categoryNames.clear();
    for (const auto& c : categories)
        categoryNames.push_back (c.first);

    // Falls back to "All" when the kept category has no items any more.
    selectedCategory = 0;
    for (std::size_t i = 0; i < categories.size(); ++i)
    {
        if (categories[i].first == keptName)
        {
            selectedCategory = static_cast<int> (i);
            break;
        }
    }

    categoryList.updateContent();
    // selectedCategory already equals this row, so the model does not filter again; setItems()
    // does that next.
    categoryList.selectRow (selectedCategory, false, true);
}

void PluginCatalogBrowser::selectCategory (int row)
{
    // Goes through the list, whose model stores the new category and refills the rows.
    categoryList.selectRow (row);
}

// Rebuilds visibleRows from the category and the search text, then restores a selection. With four
// items of which numbers 1 and 3 match, visibleRows is {1, 3}, and row 1 stands for items[3]. The
// hovered row is dropped because its number may now mean another item.
void PluginCatalogBrowser::updateVisibleItems()
{
    juce::String filter;
    if (selectedCategory > 0 && selectedCategory < static_cast<int> (categories.size()))
        filter = categories[static_cast<std::size_t> (selectedCategory)].first;
    const auto query = searchEditor != nullptr ? searchEditor->getText().trim().toLowerCase() : juce::String();

    visibleRows.clear();
    hoveredRow = -1;

    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        if (filter.isNotEmpty() && getItemCategory (item) != filter)
            continue;
        if (query.isNotEmpty())
        {
            // The query is one piece of text looked for in all fields joined by spaces, ignoring
            // case. It can therefore match across neighbouring fields, but separate words are not
            // searched one by one.
            const auto text = (item.name + " " + item.category + " " + item.group + " " + item.tags + " " + item.description).toLowerCase();
            if (! text.contains (query))
                continue;
        }
        visibleRows.push_back (static_cast<int> (i));
    }

    itemList.updateContent();

    int currentRow = -1;
    for (std::size_t r = 0; r < visibleRows.size(); ++r)
        if (items[static_cast<std::size_t> (visibleRows[r])].id == currentItemId)
        {
            currentRow = static_cast<int> (r);
            break;
        }

    if (currentRow >= 0)
    {
        itemList.selectRow (currentRow);
        itemList.scrollToEnsureRowIsOnscreen (currentRow);
    }
    else
    {
        // The old row number would now point at a different item, so it is cleared before the
        // first row is taken below.
        itemList.deselectAllRows();
    }

    // With a row always selected when there are any, Return in the search field chooses the first
    // match if the current item is filtered out.
    if (itemList.getSelectedRow() < 0 && ! visibleRows.empty())
        itemList.selectRow (0);

    // Called directly because the list reports only a changed row number; the item behind the same
    // number may be a new one.
    updateFooter();
}

// Moves the current mark to another item without calling onChoose. Unlike updateVisibleItems(), it
// leaves nothing selected when the item is filtered out.
void PluginCatalogBrowser::setCurrentItem (const juce::String& id)
{
    currentItemId = id;
    for (auto& item : items)
        item.current = item.id == id;

    int row = -1;
    for (std::size_t r = 0; r < visibleRows.size(); ++r)
        if (items[static_cast<std::size_t> (visibleRows[r])].id == id)
            row = static_cast<int> (r);

    if (row >= 0)
        itemList.selectRow (row);
    else
        itemList.deselectAllRows();

    updateFooter();
    // The bold name and tint of the current item can change while the selected row stays the same,
    // so the rows are redrawn in any case.
    itemList.repaint();
}

void PluginCatalogBrowser::setContentArea (juce::Rectangle<int> area)
{
    // An empty area makes resized() fall back to its own centred panel.
    if (area == contentArea)
        return;
    contentArea = area;
    resized();
    repaint();
}

// Maps a list row to its item, or to nullptr when out of range, which covers the -1 of an empty
// selection. The pointer leads into items and is valid only until setItems() replaces them.
const PluginCatalogBrowser::Item* PluginCatalogBrowser::getVisibleItem (int row) const
{
    if (row < 0 || row >= static_cast<int> (visibleRows.size()))
        return nullptr;
    return &items[static_cast<std::size_t> (visibleRows[static_cast<std::size_t> (row)])];
}

int PluginCatalogBrowser::getSelectedRow() const
{
    return itemList.getSelectedRow();
}

void PluginCatalogBrowser::moveSelection (int step)
{
    const auto count = getNumVisibleRows();
    if (count == 0)
        return;

    const auto selected = itemList.getSelectedRow();
    auto target = selected >= 0 ? selected + step : step;
    // With 5 rows, stepping up from row 0 gives target -1. Wrapping turns it into (-1 + 5) % 5 =
    // 4, the last row; the extra + count is needed because % keeps the minus sign. Without
    // wrapping the target is limited to row 0.
    if (options.wrapSelection)
        target = ((target % count) + count) % count;
    else
        target = juce::jlimit (0, count - 1, target);

    itemList.selectRow (target);
    itemList.scrollToEnsureRowIsOnscreen (target);
}

// Hands the selected item's id to onChoose. An item with an empty id can be listed but not chosen,
// and then the browser stays open.
void PluginCatalogBrowser::chooseSelectedItem (bool closeFirst)
{
    const auto* item = getVisibleItem (itemList.getSelectedRow());
    if (item == nullptr || item->id.isEmpty() || ! onChoose)
        return;

    // Copies are needed because close() clears onChoose and runs the close callback, which may
    // replace the items that the pointer leads into.
    const auto id = item->id;
    auto choose = onChoose;
    if (closeFirst)
        close();
    choose (id);
}

// Hides the browser, drops all callbacks and reports the closing only if it was visible. Hiding
// also leads to visibilityChanged(), which releases the search field later.
void PluginCatalogBrowser::close()
{
    const auto wasVisible = isVisible();
    auto closed = std::move (onClose);
    // A moved-from function has no defined content, so it is emptied explicitly; a nested or
    // repeated close() then cannot report twice.
    onClose = nullptr;
    setVisible (false);
    onChoose = nullptr;
    getActions = nullptr;
    onAction = nullptr;
    // Runs last, so that a callback may open the browser again without its new callbacks being
    // cleared here.
    if (wasVisible && closed)
        closed();
}

//==============================================================================
std::vector<PluginCatalogBrowser::Action> PluginCatalogBrowser::fetchActions() const
{
    if (! getActions)
        return {};
    // The callback is asked afresh on every call, with an empty id when no row is selected;
    // nothing is cached.
    const auto* item = getVisibleItem (itemList.getSelectedRow());
    return getActions (item != nullptr ? item->id : juce::String());
}

// An action that needs a selection is greyed out, for instance, when the search matches no item.
bool PluginCatalogBrowser::isUsable (const Action& action) const
{
    return action.enabled && (! action.needsSelection || getVisibleItem (itemList.getSelectedRow()) != nullptr);
}

// Brings the buttons and the details text in line with the selected item. The primary pointer
// leads into the local list of actions, so that list has to live until the end.
void PluginCatalogBrowser::updateFooter()
{
    const auto* item = getVisibleItem (itemList.getSelectedRow());
    const auto actions = fetchActions();

    const Action* primary = nullptr;
    if (options.primaryActionId.isNotEmpty())
        for (const auto& action : actions)
            if (action.id == options.primaryActionId)
            {
                primary = &action;
                break;
            }

    chooseButton.setEnabled (item != nullptr && onChoose != nullptr);

    // The old state is kept so that the layout runs again only if a button appeared, vanished or
    // changed its text, which may change its width.
    const auto primaryWasVisible = primaryActionButton.isVisible();
    const auto primaryOldText = primaryActionButton.getButtonText();
    const auto manageWasVisible = manageButton.isVisible();

    primaryActionButton.setVisible (primary != nullptr);
    primaryActionButton.setButtonText (primary != nullptr ? primary->text : juce::String());
    primaryActionButton.setTooltip (primary != nullptr ? primary->tooltip : juce::String());
    primaryActionButton.setEnabled (primary != nullptr && isUsable (*primary) && onAction != nullptr);

    bool hasOther = false, otherUsable = false;
    for (const auto& action : actions)
    {
        if (options.primaryActionId.isNotEmpty() && action.id == options.primaryActionId)
            continue;
        hasOther = true;
        otherUsable = otherUsable || isUsable (action);
    }
    // Without a primary action the menu button shows whenever actions can be fetched, even for an
    // empty list, though disabled. With one, it shows only if other actions exist.
    manageButton.setVisible (getActions != nullptr && (options.primaryActionId.isEmpty() || hasOther));
    manageButton.setEnabled (otherUsable);

    if (primaryWasVisible != primaryActionButton.isVisible() || primaryOldText != primaryActionButton.getButtonText()
        || manageWasVisible != manageButton.isVisible())
        resized();

    repaint (detailsArea);
}

// Closes the browser, then passes the action and the selected id to onAction. The action is a
// reference that must outlive close(); both callers keep it in a list of their own.
void PluginCatalogBrowser::runAction (const Action& action)
{
    if (! isUsable (action) || ! onAction)
        return;

    // Id and callback are copied first, since close() empties onAction and its callback may change
    // the items or the selection.
    const auto* item = getVisibleItem (itemList.getSelectedRow());
    const auto id = item != nullptr ? item->id : juce::String();
    auto run = onAction;
    close();
    run (action, id);
}

void PluginCatalogBrowser::runPrimaryAction()
{
    for (const auto& action : fetchActions())
        if (action.id == options.primaryActionId)
        {
            runAction (action);
            return;
        }
}

// Menu ids are positions in the full action list plus one, because a menu returns 0 when
// dismissed. If the first of three actions is the primary one, the others get ids 2 and 3, and 3
// leads back to actions[2].
std::vector<std::pair<int, PluginCatalogBrowser::Action>> PluginCatalogBrowser::getManageMenuEntries() const
{
    std::vector<std::pair<int, Action>> entries;
    const auto actions = fetchActions();
    for (std::size_t k = 0; k < actions.size(); ++k)
    {
        if (options.primaryActionId.isNotEmpty() && actions[k].id == options.primaryActionId)
            continue;
        entries.emplace_back (static_cast<int> (k) + 1, actions[k]);
    }
    return entries;
}

void PluginCatalogBrowser::handleManageMenuResult (int result)
{
    // The list is fetched again, so getActions must keep its order while the menu is open.
    // runAction() then checks once more whether the action is usable.
    const auto actions = fetchActions();
    if (result >= 1 && result <= static_cast<int> (actions.size()))
        runAction (actions[static_cast<std::size_t> (result - 1)]);
}

void PluginCatalogBrowser::showActionMenu()
{
    if (! getActions)
        return;

    juce::PopupMenu menu;
    for (const auto& [id, action] : getManageMenuEntries())
    {
        if (action.separatorBefore)
            menu.addSeparator();
        menu.addItem (id, action.text, isUsable (action), false);
    }

    // Shown asynchronously: the browser may be deleted while the menu is open.
    juce::Component::SafePointer<PluginCatalogBrowser> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&manageButton), [safeThis] (int result) {
        if (auto* browser = safeThis.getComponent())
            browser->handleManageMenuResult (result);
    });
}

void PluginCatalogBrowser::setHoveredRow (int row)
{
    // When followHover is off, every row becomes -1, so the test below returns at once and mouse
    // moves cause no redrawing.
    const auto next = options.followHover && row >= 0 && row < getNumVisibleRows() ? row : -1;
    if (next == hoveredRow)
        return;
    hoveredRow = next;
    updateFooter();
    itemList.repaint();
}

//==============================================================================
bool PluginCatalogBrowser::keyPressed (const juce::KeyPress& key)
{
    // Reached when the browser itself has the focus or a focused child did not use the key.
    // Returning false passes other keys on to the parent.
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        chooseSelectedItem (true);
        return true;
    }
    return false;
}

// Clicks on the lists and buttons go to those components, so this sees only the gaps in the panel,
// which are ignored, and the backdrop around it, which closes the browser.
void PluginCatalogBrowser::mouseDown (const juce::MouseEvent& event)
{
    if (! panelArea.contains (event.getPosition()))
        close();
}

// Lays out the panel from the outside in: header row at the top, footer parts at the bottom, then
// the details above the footer and the two lists in what remains. Each size and gap is limited to
// the space left, so a tiny panel gives zero sizes instead of negative ones.
void PluginCatalogBrowser::resized()
{
    const auto W = getWidth(), H = getHeight();
    auto P = contentArea;
    if (P.getWidth() < 1 || P.getHeight() < 1)
    {
        // The default panel is 620 x 390 and centred, shrinking to keep 24 pixels on each side. In
        // a 1000 x 600 component it lies at 190, 105.
        const auto pw = W < 668 ? juce::jmax (0, W - 48) : 620;
        const auto px = W < 668 ? 24 : (W - 48) / 2 + 24 - 310;
        const auto ph = H < 438 ? juce::jmax (0, H - 48) : 390;
        const auto py = H < 438 ? 24 : (H - 48) / 2 + 24 - 195;
        P = { px, py, pw, ph };
    }
    panelArea = P;

    const auto iw = juce::jmax (0, P.getWidth() - 16), ih = juce::jmax (0, P.getHeight() - 16);
    const auto x0 = P.getX() + 8, y0 = P.getY() + 8;

    const auto hh = juce::jmin (ih, 26);
    const auto cw = juce::jmin (iw, 28);
    // In the 620 x 390 panel iw is 604, so the search field gets 604 - 28 - 6 = 570. With iw at 30
    // only 2 pixels are left, the gap takes them and the width is 0.
    auto sw = iw - cw - juce::jmin (iw - cw, 6);
    closeButton.setBounds (x0 + iw - cw, y0, cw, hh);

    if (options.headerExtraWidth > 0)
    {
        const auto t = juce::jmin (sw, options.headerExtraWidth);
        headerExtraArea = { x0 + sw - t, y0, t, hh };
        sw = sw - t - juce::jmin (sw - t, 6);
    }
    else
    {
        headerExtraArea = {};
    }
    if (searchEditor != nullptr)
        searchEditor->setBounds (x0, y0, sw, hh);

    const auto yc = y0 + hh + juce::jmin (ih - hh, 8);
    auto r = ih - hh - juce::jmin (ih - hh, 8);

    if (options.footerExtraHeight > 0)
    {
        const auto b = juce::jmin (r, options.footerExtraHeight);
        footerExtraArea = { x0, y0 + ih - b, iw, b };
        r = (r - b) - juce::jmin (r - b, 6);
    }
    else
    {
        footerExtraArea = {};
    }

    juce::Rectangle<int> footerRow;
    const bool anyFooter = chooseButton.isVisible() || primaryActionButton.isVisible() || manageButton.isVisible();
    if (anyFooter)
    {
        // If less than a full row is left, the footer takes all of it and the lists get no height.
        // Otherwise 340 pixels become 340 - 26 - 6 = 308.
        if (r < 26)
        {
            footerRow = { x0, yc, iw, r };
            r = 0;
        }
        else
        {
            footerRow = { x0, yc + r - 26, iw, 26 };
            r = (r - 26) - juce::jmin (r - 26, 6);
        }
    }

    // Buttons are placed from the right, and a is the width still free. In 604 pixels, widths of
    // 80 and 60 start at 524 and 456, with 8 between them.
    auto a = iw;
    for (auto* button : { &chooseButton, &primaryActionButton, &manageButton })
    {
        if (! button->isVisible())
        {
            button->setBounds ({});
            continue;
        }
        const auto w = juce::jmin (a, getTextButtonWidth (*button));
        button->setBounds (x0 + a - w, footerRow.getY(), w, footerRow.getHeight());
        a = a - w - juce::jmin (a - w, 8);
    }

    // The details take their height before the lists do: of 308 pixels, a detailsHeight of 60
    // leaves 308 - 60 - 6 = 242 for the lists.
    const auto d = juce::jmin (options.detailsHeight, r);
    detailsArea = { x0, yc + r - d, iw, d };
    const auto lh = (r - d) - juce::jmin (r - d, 6);

    // A set width wins. Otherwise the list takes a quarter of the width, which starts at 484 / 4 =
    // 121 and stops growing at 170; narrower panels use 120.
    auto cw2 = options.categoryListWidth > 0 ? options.categoryListWidth : (iw < 484 ? 120 : juce::jmin (iw / 4, 170));
    cw2 = juce::jmin (cw2, iw);
    categoryList.setBounds (x0, yc, cw2, lh);
    const auto g = juce::jmin (iw - cw2, 8);
    itemList.setBounds (x0 + cw2 + g, yc, iw - cw2 - g, lh);
}

juce::Colour PluginCatalogBrowser::rowTextColour() const
{
    // A theme may leave the list text colour fully transparent; the combo box text colour then
    // keeps the rows readable.
    const auto colour = getLookAndFeel().findColour (juce::ListBox::textColourId);
    return colour.isTransparent() ? getLookAndFeel().findColour (juce::ComboBox::textColourId) : colour;
}

void PluginCatalogBrowser::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    auto background = lf.findColour (juce::ComboBox::backgroundColourId);
    const auto text = lf.findColour (juce::ComboBox::textColourId);
    auto outline = lf.findColour (juce::ComboBox::outlineColourId);
    if (background.isTransparent())
        background = juce::Colours::black.withAlpha (0.94f);
    if (outline.isTransparent())
        outline = text.withAlpha (0.7f);

    if (options.fillBackdrop)
        g.fillAll (juce::Colours::black.withAlpha (0.58f));

    const auto P = panelArea.toFloat();
    g.setColour (juce::Colours::black.withAlpha (0.32f));
    g.fillRoundedRectangle (P.translated (0.0f, 2.0f), 6.0f);
    g.setColour (background.withAlpha (0.98f));
    g.fillRoundedRectangle (P, 6.0f);
    g.setColour (outline.withAlpha (0.96f));
    // A stroke is centred on its path, so moving the path in by half of 1.5 keeps the outline
    // inside the panel. The limit to half the size stops a tiny panel from turning inside out.
    g.drawRoundedRectangle (P.reduced (juce::jmin (0.75f, P.getWidth() * 0.5f), juce::jmin (0.75f, P.getHeight() * 0.5f)), 6.0f, 1.5f);
    g.setColour (text.withAlpha (0.24f));
    g.drawRoundedRectangle (P.reduced (2.0f), 4.0f, 1.0f);

    if (detailsArea.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (detailsArea);
    g.setColour (text.withAlpha (0.9f));
    g.setFont (13.0f);
    const auto area = detailsArea.reduced (8, 3);

    // The hovered row has priority over the selected one, so the details follow the pointer and
    // return to the selection when it leaves.
    const auto activeRow = options.followHover && hoveredRow >= 0 ? hoveredRow : itemList.getSelectedRow();
    if (const auto* item = getVisibleItem (activeRow))
    {
        auto top = area;
        g.drawFittedText (categoryAndTags (*item), top.removeFromTop (juce::jmin (14, top.getHeight())), juce::Justification::topLeft, 1);
        // The name stands in for a missing description, so the details are not left blank under
        // the category line.
        g.drawFittedText (item->description.isNotEmpty() ? item->description : item->name, top, juce::Justification::topLeft, 3);
    }
    else
    {
        g.drawText (options.emptyText, area, juce::Justification::centredLeft, true);
    }
}

void PluginCatalogBrowser::paintItemRow (juce::Graphics& g, int row, int width, int height, bool selected)
{
    // A list may ask for a row beyond the last one, which has no item and is left unpainted.
    const auto* item = getVisibleItem (row);
    if (item == nullptr)
        return;

    const auto colour = rowTextColour();
    const bool hovered = options.followHover && row == hoveredRow;
    const bool current = item->current || item->id == currentItemId;
    // Selection gives the strongest tint, and hovering lifts the current item from 0.11 to 0.14,
    // the same as another hovered row. At 0 no background is drawn.
    float alpha = 0.0f;
    if (selected)
        alpha = 0.20f;
    else if (current)
        alpha = hovered ? 0.14f : 0.11f;
    else if (hovered)
        alpha = 0.14f;
    if (alpha > 0.0f)
    {
        g.setColour (colour.withAlpha (alpha));
        g.fillRoundedRectangle (juce::Rectangle<int> (width, height).toFloat().reduced (2.0f), 4.0f);
    }

    // A row 40 high gives the name 17 pixels from y 3 and the category line the remaining 40 - 6 -
    // 17 = 17. In a row of 20 the name gets 14 and the second line none.
    const auto nameHeight = juce::jmin (juce::jmax (0, height - 6), 17);
    auto nameFont = juce::Font (13.5f);
    if (current)
        nameFont = nameFont.boldened();
    g.setFont (nameFont);
    g.setColour (current ? colour : colour.withAlpha (0.92f));
    g.drawText (item->name, 8, 3, juce::jmax (0, width - 16), nameHeight, juce::Justification::centredLeft, true);

    g.setFont (11.0f);
    g.setColour (colour.withAlpha (0.58f));
    g.drawText (categoryAndTags (*item), 8, 3 + nameHeight, juce::jmax (0, width - 16), juce::jmax (0, height - 6 - nameHeight),
                juce::Justification::centredLeft, true);
}

void PluginCatalogBrowser::paintCategoryRow (juce::Graphics& g, int row, int width, int height, bool selected)
{
    // Guards the index below, since the row number comes from the list and not from categories.
    if (row < 0 || row >= static_cast<int> (categories.size()))
        return;

    const auto colour = rowTextColour();
    if (selected)
    {
        g.setColour (colour.withAlpha (0.18f));
        g.fillRoundedRectangle (juce::Rectangle<int> (width, height).toFloat().reduced (2.0f), 4.0f);
        g.setColour (colour);
        g.setFont (juce::Font (13.0f).boldened());
    }
    else
    {
        g.setColour (colour.withAlpha (0.82f));
        g.setFont (13.0f);
    }
    g.drawText (categories[static_cast<std::size_t> (row)].first, 8, 0, width - 12, height, juce::Justification::centredLeft, true);
}
