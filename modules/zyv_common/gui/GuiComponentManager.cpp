/*
 * Builds child widgets on first request, keeps them in maps by key and returns the same widget on
 * later requests, so layout code can run again and again. Appearance is set only when a widget is
 * built, partly through the virtual font and style hooks; later calls leave changes made since
 * then alone. Once the groups have their bounds, a separate pass marks those that need a divider.
 * The free functions at the end make combo boxes and work out widget widths from their text.
 */
#include "zyv_common/gui/GuiComponentManager.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"

namespace
{
int measureWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // The -1 takes in every glyph and true counts white space, so trailing spaces add width.
    // Rounding up keeps a fraction from being cut off: 41.2 gives 42.
    return static_cast<int> (std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()));
}

const juce::Font& uiFont13()
{
    // Built on the first call rather than at program start, then shared by all later callers.
    static const auto font = PluginLookAndFeelManager::makeFancyFont (13.0f);
    return font;
}

const juce::Font& symbolFont13()
{
    static const auto font = PluginLookAndFeelManager::makeSymbolicFont (13.0f);
    return font;
}
} // namespace

GuiComponentManager::GuiComponentManager() = default;
// The maps are destroyed before the Component base, and each widget removes itself from its parent
// as it goes.
GuiComponentManager::~GuiComponentManager() = default;

juce::Font GuiComponentManager::getComponentFont()
{
    return uiFont13();
}

// Runs once per widget, while it is being built. Labels and text buttons do not come through here;
// they carry the themed property instead.
void GuiComponentManager::styleComponent (juce::Component&, int)
{
}

template <typename Widget>
Widget* GuiComponentManager::findOrAdopt (std::map<juce::String, std::unique_ptr<Widget>>& map, const juce::String& key,
                                          std::unique_ptr<Widget> (*make) (const juce::String&), bool& isNew)
{
    // The key is the joined string, so "Gain" with suffix "2" and "Gain2" without one mean the
    // same widget. Each kind has its own map, so a label and a group may share a key.
    const auto found = map.find (key);
    isNew = found == map.end();
    if (! isNew)
        return found->second.get();

    auto& slot = map[key];
    slot = make (key);
    // Adding by pointer leaves ownership with the map; the parent only refers to the widget.
    addAndMakeVisible (slot.get());
    return slot.get();
}

juce::Label* GuiComponentManager::addLabel (const juce::String& name, const juce::String& suffix)
{
    bool isNew = false;
    auto* label = findOrAdopt<juce::Label> (labels, name + suffix,
                                            [] (const juce::String& key) { return std::make_unique<juce::Label> (key); }, isNew);
    if (isNew)
    {
        label->setText (name, juce::dontSendNotification);
        label->setFont (getComponentFont());
        label->setJustificationType (juce::Justification::left);
        label->setEditable (false, false, false);
        label->getProperties().set (PluginComponentStyle::themed, true);
    }
    return label;
}

juce::FlexItem GuiComponentManager::addSizedLabel (const juce::String& name, const juce::String& suffix, float width)
{
    auto* label = addLabel (name, suffix);
    // Measures the name passed in, not the label's current text: a name 41.2 wide gives 42 + 4 =
    // 46. This runs on every call, so an existing label is resized too.
    const auto w = width != 0.0f ? width : static_cast<float> (measureWidth (label->getFont(), name) + 4);
    label->setSize (juce::jmax (0, static_cast<int> (w)), label->getHeight());
    return juce::FlexItem (*label).withWidth (w);
}

juce::GroupComponent* GuiComponentManager::addGroup (const juce::String& title, const juce::String& suffix)
{
    bool isNew = false;
    auto* group = findOrAdopt<juce::GroupComponent> (groups, title + suffix,
                                                     [] (const juce::String& key) { return std::make_unique<juce::GroupComponent> (key); },
                                                     isNew);
    if (isNew)
    {
        group->setText (title);
        // The hook comes before the lines below, so a label position or visibility it sets is
        // overwritten.
        styleComponent (*group, groupKind);
        group->setTextLabelPosition (juce::Justification::centred);
        group->setVisible (true);
    }
    return group;
}

PluginPlainTextEditor* GuiComponentManager::addTextEditor (const juce::String& text, const juce::String& suffix)
{
    bool isNew = false;
    auto* editor = findOrAdopt<PluginPlainTextEditor> (textEditors, text + suffix,
                                                       [] (const juce::String& key) { return std::make_unique<PluginPlainTextEditor> (key); },
                                                       isNew);
    if (isNew)
    {
        // Called before the text, font and justification are set, so those calls have the last
        // word over the hook.
        styleComponent (*editor, textEditorKind);
        editor->setText (text, true);
        editor->applyFontToAllText (getComponentFont());
        editor->setJustification (juce::Justification::centred);
    }
    return editor;
}

juce::TextButton* GuiComponentManager::addTextButton (const juce::String& key, const juce::String& text, bool symbolic)
{
    // Only the key decides: a later call with another text or symbolic flag gets the first button
    // unchanged.
    const auto found = textButtons.find (key);
    if (found != textButtons.end())
        return found->second.get();

    auto button = std::make_unique<juce::TextButton> (text, key);
    button->getProperties().set (PluginComponentStyle::themed, true);
    if (symbolic)
        button->getProperties().set (PluginComponentStyle::symbolic, true);
    button->setButtonText (text);
    auto* result = button.get();
    addAndMakeVisible (result);
    textButtons[key] = std::move (button);
    return result;
}

juce::TextButton* GuiComponentManager::findTextButton (const juce::String& key) const
{
    // Looks up with find because indexing the map would insert an empty entry for an unknown key.
    const auto found = textButtons.find (key);
    return found != textButtons.end() ? found->second.get() : nullptr;
}

juce::TextButton* GuiComponentManager::addSymbolButton (const juce::String& name, const juce::String& symbolTag, const juce::String& suffix)
{
    return addTextButton (name + suffix, getSymbolicGlyph (symbolTag), true);
}

juce::HyperlinkButton* GuiComponentManager::addHyperlinkButton (const juce::String& name, const juce::String& address)
{
    // An existing button keeps the address it was built with.
    const auto found = hyperlinkButtons.find (name);
    if (found != hyperlinkButtons.end())
        return found->second.get();

    auto button = std::make_unique<juce::HyperlinkButton> (name, juce::URL (address));
    auto* result = button.get();
    hyperlinkButtons[name] = std::move (button);
    addAndMakeVisible (result);
    styleComponent (*result, hyperlinkKind);
    // Set after the hook, so this font wins. The false keeps its size fixed whatever the button's
    // height.
    result->setFont (getComponentFont().withStyle (juce::Font::underlined), false, juce::Justification::horizontallyCentred);
    return result;
}

juce::ListBox* GuiComponentManager::getOrCreateListBox (const juce::String& name, juce::ListBoxModel* model)
{
    // The model is used only for a new box, so asking again after detachListBoxModels does not
    // attach one.
    const auto found = listBoxes.find (name);
    if (found != listBoxes.end())
        return found->second.get();

    auto listBox = std::make_unique<juce::ListBox> (name, model);
    auto* result = listBox.get();
    listBoxes[name] = std::move (listBox);
    addAndMakeVisible (result);
    styleComponent (*result, listBoxKind);
    return result;
}

void GuiComponentManager::detachListBoxModels()
{
    // A list box holds a plain pointer to its model and does not own it; the boxes themselves stay
    // in place.
    for (auto& [name, listBox] : listBoxes)
        listBox->setModel (nullptr);
}

void GuiComponentManager::updateGroupDividers()
{
    for (auto& [key, group] : groups)
    {
        const auto qualifies = group->isVisible() && group->getText().isNotEmpty();
        bool divider = false;

        if (qualifies)
        {
            const auto g = group->getBounds();
            for (auto& [otherKey, other] : groups)
            {
                if (other == group || ! other->isVisible() || other->getText().isEmpty())
                    continue;
                const auto h = other->getBounds();
                // The groups are added to this same component, so their bounds can be compared
                // directly. With g starting at x 118 and h ending at 110, the gap is 8.
                const auto gap = g.getX() - h.getRight();
                const auto overlap = juce::jmin (g.getBottom(), h.getBottom()) - juce::jmax (g.getY(), h.getY());
                // The overlap must exceed half the smaller height. Heights 80 and 60 overlapping
                // by 50 pass, as 60 < 100; an overlap of exactly 30 fails, as does a negative one.
                if (gap >= 0 && gap <= 12 && juce::jmin (g.getHeight(), h.getHeight()) < 2 * overlap)
                {
                    divider = true;
                    break;
                }
            }
        }

        // Writes and repaints only on a change. A group that was hidden or lost its title arrives
        // here with divider false, which clears an old mark.
        if (PluginComponentStyle::getFlag (*group, PluginComponentStyle::groupDivider) != divider)
        {
            group->getProperties().set (PluginComponentStyle::groupDivider, divider);
            group->repaint();
        }
    }
}

//==============================================================================
std::unique_ptr<juce::ComboBox> createComboBox()
{
    // The caller owns the box; it is not entered in any manager's map.
    auto comboBox = std::make_unique<juce::ComboBox>();
    comboBox->setScrollWheelEnabled (true);
    comboBox->setEditableText (false);
    comboBox->setJustificationType (juce::Justification::centredLeft);
    comboBox->setTextWhenNothingSelected ("default");
    comboBox->setTextWhenNoChoicesAvailable ("(no choices)");
    return comboBox;
}

int getComboBoxWidth (const juce::ComboBox& comboBox)
{
    // An id of 0 means nothing is selected, so the placeholder is measured instead.
    const auto text = comboBox.getSelectedId() != 0 ? comboBox.getText() : comboBox.getTextWhenNothingSelected();
    return measureWidth (uiFont13(), text) + 30;
}

int getTextButtonWidth (const juce::TextButton& button)
{
    // Must match the font the glyph is drawn in, so it follows the flag that addTextButton sets.
    const auto& font = PluginComponentStyle::getFlag (button, PluginComponentStyle::symbolic) ? symbolFont13() : uiFont13();
    return measureWidth (font, button.getButtonText()) + 24;
}

juce::TextButton* addNamedButton (GuiComponentManager& manager, const juce::String& text, const juce::String& suffix)
{
    const bool symbolic = text.startsWith ("<");
    // The key keeps the tag rather than its glyph, so findTextButton expects the original text
    // plus suffix.
    return manager.addTextButton (text + suffix, symbolic ? getSymbolicGlyph (text) : text, symbolic);
}

int getButtonTextWidth (const juce::Button& button)
{
    // Uses the text font even for a button flagged symbolic, unlike getTextButtonWidth.
    return measureWidth (uiFont13(), button.getButtonText()) + 36;
}

int getLabelTextWidth (const juce::Label& label)
{
    // Measures the current text in the shared font, whereas addSizedLabel uses the label's own
    // font.
    return measureWidth (uiFont13(), label.getText()) + 10;
}
