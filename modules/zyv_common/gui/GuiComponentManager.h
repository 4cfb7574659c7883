#pragma once

#include "zyv_common/gui/PluginPlainTextEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

/**
    A component that builds and owns named widgets, one map per kind. Asking
    twice for a name returns the widget built the first time, so a window can
    run its whole layout code on every resize.
*/
class GuiComponentManager : public juce::Component
{
public:
    /** Kinds passed to styleComponent. */
    enum StyleKind : int { groupKind = 0, textEditorKind = 1, hyperlinkKind = 2, listBoxKind = 3 };

    GuiComponentManager();
    ~GuiComponentManager() override;

    /** The font of labels, text editors and hyperlinks: the fancy font at 13 (other pieces: getTitleFont). */
    virtual juce::Font getComponentFont();
    /** Gives a freshly built widget its look; nothing by default. */
    virtual void styleComponent (juce::Component& component, int kind);

    /** The label keyed name + suffix, showing the name, themed, not editable. */
    juce::Label* addLabel (const juce::String& name, const juce::String& suffix = {});
    /** addLabel, then its width set to width (or its text width + 4 when width is 0); a flex item of that width. */
    juce::FlexItem addSizedLabel (const juce::String& name, const juce::String& suffix, float width);
    /** The group keyed title + suffix with that title, centred. */
    juce::GroupComponent* addGroup (const juce::String& title, const juce::String& suffix = {});
    /** The plain text editor keyed text + suffix, showing the text, centred. */
    PluginPlainTextEditor* addTextEditor (const juce::String& text, const juce::String& suffix = {});
    /** The themed text button keyed key (its tooltip), named and showing text; "symbolic" when asked. */
    juce::TextButton* addTextButton (const juce::String& key, const juce::String& text, bool symbolic);
    /** addTextButton keyed name + suffix with the glyph of a symbol tag. */
    /** The text button of a key, or null when none was built. */
    juce::TextButton* findTextButton (const juce::String& key) const;
    juce::TextButton* addSymbolButton (const juce::String& name, const juce::String& symbolTag, const juce::String& suffix = {});
    /** The hyperlink button keyed name, linking to the address. */
    juce::HyperlinkButton* addHyperlinkButton (const juce::String& name, const juce::String& address);
    /** The list box named name, created with the model; an existing one keeps its model. */
    juce::ListBox* getOrCreateListBox (const juce::String& name, juce::ListBoxModel* model);

    /** Sets every list box's model to none; model owners call it before their models go. */
    void detachListBoxModels();
    /** Marks titled groups that sit right of another titled group (gap 0..12 px, overlapping over half) "groupDivider". */
    void updateGroupDividers();

    const std::map<juce::String, std::unique_ptr<juce::GroupComponent>>& getGroups() const noexcept { return groups; }

private:
    template <typename Widget>
    Widget* findOrAdopt (std::map<juce::String, std::unique_ptr<Widget>>& map, const juce::String& key,
                         std::unique_ptr<Widget> (*make) (const juce::String&), bool& isNew);

    // Destroyed in reverse: list boxes first, labels last.
    std::map<juce::String, std::unique_ptr<juce::Label>> labels;
    std::map<juce::String, std::unique_ptr<juce::GroupComponent>> groups;
    std::map<juce::String, std::unique_ptr<PluginPlainTextEditor>> textEditors;
    std::map<juce::String, std::unique_ptr<juce::TextButton>> textButtons;
    std::map<juce::String, std::unique_ptr<juce::HyperlinkButton>> hyperlinkButtons;
    std::map<juce::String, std::unique_ptr<juce::ListBox>> listBoxes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuiComponentManager)
};

/** A combo box: empty name, wheel changes on, not editable, centred-left, "default" / "(no choices)". */
std::unique_ptr<juce::ComboBox> createComboBox();
/** The width of the shown text in the fancy font at 13, rounded up, plus 30. */
int getComboBoxWidth (const juce::ComboBox& comboBox);
/** The width of the button's text in the symbol (when "symbolic") or fancy font at 13, rounded up, plus 24. */
int getTextButtonWidth (const juce::TextButton& button);
/** A text button keyed text + suffix; a text starting with "<" shows that icon's glyph (other pieces: makeActionButton). */
juce::TextButton* addNamedButton (GuiComponentManager& manager, const juce::String& text, const juce::String& suffix = {});
/** The width of the button's text in the fancy font at 13, rounded up, plus 36 (other pieces: getToggleButtonWidth). */
int getButtonTextWidth (const juce::Button& button);
/** The width of the label's text in the fancy font at 13, rounded up, plus 10. */
int getLabelTextWidth (const juce::Label& label);
