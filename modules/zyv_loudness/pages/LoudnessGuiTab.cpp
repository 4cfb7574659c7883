/*
 * Builds the controls of the loudness pages, ties them to parameters and arranges the selected
 * page. setup() makes the shared controls, runs one setup step per page and hands the standard GUI
 * its layout callbacks. A layout pass rewinds a pool of flex boxes, lets the page fill it, then
 * shows the tracked components the boxes hold and hides the others. Parameter reads come from the
 * engine, while edits go through user gestures. A slider lent to a popup menu is remembered until
 * the menu's callback returns it, and the layout leaves its visibility alone for that time.
 */
#include "zyv_loudness/pages/LoudnessGuiTab.h"
#include "zyv_loudness/pages/LoudnessUpdatePage.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginUiScale.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_loudness/resources/EmbeddedResources.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

namespace
{
// A missing or empty resource gives a null image, so makeLogo still returns a component, only with
// nothing to draw.
juce::Image loadEmbeddedImage (const char* identifier)
{
    int size = 0;
    const char* data = EmbeddedResources::getResource (identifier, size);
    return data != nullptr && size > 0 ? juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size)) : juce::Image();
}

std::unique_ptr<juce::ImageComponent> makeLogo (const char* identifier)
{
    auto logo = std::make_unique<juce::ImageComponent>();
    logo->setImage (loadEmbeddedImage (identifier), juce::RectanglePlacement::xMid);
    logo->setAlpha (0.6f);
    return logo;
}

/** One row of the parameter popup: shows a component it does not own, 300 x 26, never triggering the menu. */
class PopupRow : public juce::PopupMenu::CustomComponent
{
public:
    explicit PopupRow (juce::Component& shownToUse) : juce::PopupMenu::CustomComponent (false), shown (&shownToUse)
    {
        // Adding the component here takes it away from its present parent, which is why
        // showSliderPopup records the slider's parent and bounds first.
        addAndMakeVisible (shownToUse);
    }

    ~PopupRow() override
    {
        // The owner's parent takes it back in the menu's callback; never delete it here.
        if (shown != nullptr && shown->getParentComponent() == this)
            removeChildComponent (shown.getComponent());
    }

    void getIdealSize (int& width, int& height) override
    {
        width = 300;
        height = 26;
    }

    void resized() override
    {
        if (shown != nullptr)
            shown->setBounds (getLocalBounds());
    }

private:
    // Becomes null when the component is deleted while the menu is open, so the row does not touch
    // a dead pointer.
    juce::Component::SafePointer<juce::Component> shown;
};

/** Limiter tab order: base kinds integrated, short-term, momentary, RMS, peak, true peak. */
constexpr int limiterKinds[] = { 5, 1, 0, 2, 4, 3 };
} // namespace

// The pool gets its full size up front. Flex items keep plain pointers to nested boxes, and
// growing the pool during a layout could move the boxes away from under them.
LoudnessGuiTab::LoudnessGuiTab (const char* observerName)
    : LoudnessGuiComponentManager (observerName),
      flexBoxPool (poolSize)
{
}

LoudnessGuiTab::~LoudnessGuiTab()
{
    // The token expires before the menus are dismissed, so a menu callback that runs late returns
    // at once and does not use the destroyed tab.
    aliveToken.reset();
    // An open popup may still show a slider it borrowed; closing it hands the slider back.
    juce::PopupMenu::dismissAllActiveMenus();
    // The menu may not have destroyed its rows yet, so the slider is taken out of any holder other
    // than its recorded parent.
    if (auto* shown = popupSlider.getComponent())
        if (auto* holder = shown->getParentComponent(); holder != nullptr && holder != popupSliderParent.getComponent())
            holder->removeChildComponent (shown);

    loudnessTypeComboBox.reset();
    for (auto& button : outputTypeButtons)
        button.reset();
    asioLogo.reset();
    vstLogo.reset();
    aboutLogo.reset();
    flexBoxPool.clear();
}

//==============================================================================
LoudnessGuiStandard& LoudnessGuiTab::gui()
{
    // The cast below is valid only when this object really is a LoudnessGuiStandard. Release
    // builds drop the assertion, and the derived part does not exist during this class's
    // constructor and destructor, so gui() must not be called from either.
    jassert (dynamic_cast<LoudnessGuiStandard*> (this) != nullptr);
    return static_cast<LoudnessGuiStandard&> (*this);
}

PluginGuiParameterComponents* LoudnessGuiTab::controls() const
{
    return static_cast<const LoudnessGuiStandard&> (*this).getParameterControls();
}

// Null stands for controls that do not exist or an index outside the float parameters, so callers
// test the result before using it.
juce::Slider* LoudnessGuiTab::slider (int index) const
{
    auto* c = controls();
    return c != nullptr && index >= 0 && index < LoudnessParams::numFloats ? c->sliders[static_cast<size_t> (index)].get() : nullptr;
}

juce::ComboBox* LoudnessGuiTab::combo (int index) const
{
    auto* c = controls();
    return c != nullptr && index >= 0 && index < LoudnessParams::numInts ? c->comboBoxes[static_cast<size_t> (index)].get() : nullptr;
}

juce::ToggleButton* LoudnessGuiTab::toggle (int index) const
{
    auto* c = controls();
    return c != nullptr && index >= 0 && index < LoudnessParams::numBools ? c->buttons[static_cast<size_t> (index)].get() : nullptr;
}

bool LoudnessGuiTab::isStandaloneApp() const
{
    return set.processor != nullptr && set.processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

int LoudnessGuiTab::getOptimizationPhase() const
{
    return set.engine != nullptr ? static_cast<int> (set.engine->getPhase()) : 0;
}

// With no engine attached the three readers give 0, 0 and false, so page code can ask for a value
// without testing the engine first.
float LoudnessGuiTab::floatParam (int index) const { return set.engine != nullptr ? set.engine->getFloat (index) : 0.0f; }
int LoudnessGuiTab::intParam (int index) const { return set.engine != nullptr ? set.engine->getInt (index) : 0; }
bool LoudnessGuiTab::boolParam (int index) const { return set.engine != nullptr && set.engine->getBool (index); }

// The user's edits: through the host parameter where one stands for the entry, so that the
// host records them as the user's; the table directly for entries the host does not see.
void LoudnessGuiTab::setFloatParam (int index, float value)
{
    // The gesture object is a temporary that ends with this statement, so each edit gets a gesture
    // of its own.
    PluginAudioParameterState::UserGesture (set.processor, set.engine).editFloat (index, value);
}

void LoudnessGuiTab::setIntParam (int index, int value)
{
    PluginAudioParameterState::UserGesture (set.processor, set.engine).editInt (index, value);
}

void LoudnessGuiTab::setBoolParam (int index, bool value)
{
    PluginAudioParameterState::UserGesture (set.processor, set.engine).editBool (index, value);
}

juce::Label* LoudnessGuiTab::findLabel (const juce::String& text, const juce::String& suffix)
{
    return addLabel (text, suffix);
}

//==============================================================================
juce::FlexBox& LoudnessGuiTab::acquirePooledItem (juce::FlexBox::Direction direction)
{
    // An exhausted pool hands out its last box again with its contents uncleared, so poolSize has
    // to cover the largest number of boxes one page takes.
    if (poolCursor >= flexBoxPool.size())
        return flexBoxPool.back();

    auto& box = flexBoxPool[poolCursor++];
    // The box still carries the settings and items of an earlier pass. They are replaced here so
    // that a page does not inherit another page's layout.
    box.flexWrap = juce::FlexBox::Wrap::noWrap;
    box.alignContent = juce::FlexBox::AlignContent::stretch;
    box.alignItems = juce::FlexBox::AlignItems::stretch;
    box.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    box.items.clear();
    box.flexDirection = direction;
    return box;
}

juce::FlexBox& LoudnessGuiTab::acquirePooledItemDefault (juce::Component& component)
{
    auto& box = acquirePooledItem (juce::FlexBox::Direction::row);
    // A single item with flex 1 makes the component fill the whole area the box is given.
    box.items.add (juce::FlexItem (component).withFlex (1.0f));
    return box;
}

juce::FlexBox& LoudnessGuiTab::addGroupFlexItem (const juce::String& title, const juce::String& suffix)
{
    return acquirePooledItemDefault (*addGroup (title, suffix));
}

// Starts a page column with the tab bar row and a gap, and on request the header row with another
// gap. The caller appends its own rows to the returned box and lays it out.
juce::FlexBox& LoudnessGuiTab::getPageFrame (bool withHeader)
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    if (auto* tabs = gui().getTabBar (LoudnessGuiStandard::mainTabBar))
        column.items.add (juce::FlexItem (acquirePooledItemDefault (*tabs)).withHeight (27.0f));
    else
        column.items.add (juce::FlexItem().withHeight (27.0f));
    column.items.add (juce::FlexItem().withHeight (8.0f));

    if (withHeader)
    {
        // A flex item only points to a nested box, so the header has to come from the pool; a
        // local box would be gone by the time the layout runs. The flex factors 1.5, 1 and 1 split
        // a row 700 wide into 300, 200 and 200.
        auto& header = acquirePooledItem (juce::FlexBox::Direction::row);
        header.items.add (juce::FlexItem (addGroupFlexItem ("Presets")).withFlex (1.5f).withMinHeight (52.0f));
        header.items.add (juce::FlexItem (addGroupFlexItem ("Loudness type")).withFlex (1.0f).withMinHeight (52.0f));
        header.items.add (juce::FlexItem (addGroupFlexItem ("Output type")).withFlex (1.0f).withMinHeight (52.0f));
        column.items.add (juce::FlexItem (header).withMinHeight (52.0f).withMargin (marginAll));
        column.items.add (juce::FlexItem().withHeight (8.0f));
    }
    return column;
}

// Gives the distance between a group's edge and its content for each kind of group. A negative
// inset pushes the content area past the group's edge on that side, and an unlisted kind leaves
// the group's bounds unchanged.
LoudnessGuiTab::GroupInsets LoudnessGuiTab::getGroupInsets (int kind) noexcept
{
    switch (kind)
    {
        case 0: return { 8.0f, 8.0f, 16.0f, -8.0f };
        case 1: return { 8.0f, 8.0f, 16.0f, -16.0f };
        case 2: return { 8.0f, 8.0f, 20.0f, -12.0f };
        case 3: return { 8.0f, 8.0f, 16.0f, 0.0f };
        default: return { 0.0f, 0.0f, 0.0f, 0.0f };
    }
}

juce::Rectangle<float> LoudnessGuiTab::getContentBounds (juce::Rectangle<float> group, int kind) noexcept
{
    const auto in = getGroupInsets (kind);
    // The size is clamped after each subtraction. A height of 50 with top 8 and bottom -8 gives
    // 42, then 50; a height of 4 gives 0 after the top inset, then 8.
    const auto width = juce::jmax (juce::jmax (group.getWidth() - in.left, 0.0f) - in.right, 0.0f);
    const auto height = juce::jmax (juce::jmax (group.getHeight() - in.top, 0.0f) - in.bottom, 0.0f);
    return { group.getX() + in.left, group.getY() + in.top, width, height };
}

// Uses the bounds the group has at this moment, so the layout that places the group has to run
// before its content is laid out.
juce::Rectangle<float> LoudnessGuiTab::getGroupBounds (const juce::String& title, int kind)
{
    return getContentBounds (addGroup (title)->getBounds().toFloat(), kind);
}

juce::Rectangle<float> LoudnessGuiTab::getGroupBoundsShifted (const juce::String& title, float dy)
{
    const auto b = addGroup (title)->getBounds().toFloat();
    // The rectangle moves down by dy and keeps its height as long as dy fits: a height of 40 with
    // dy 10 gives 30, then 40 again. A height of 5 with dy 10 gives 0, then 10.
    return { b.getX(), b.getY() + dy, juce::jmax (b.getWidth(), 0.0f),
             juce::jmax (juce::jmax (b.getHeight() - dy, 0.0f) + dy, 0.0f) };
}

// Turns the given box into a column holding just this item at height 22; whatever the box held
// before is dropped.
void LoudnessGuiTab::setupGroupRow (juce::FlexBox& box, juce::FlexItem contentItem)
{
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.clear();
    box.items.add (contentItem.withHeight (22.0f).withMargin (marginAll));
}

void LoudnessGuiTab::layoutGroupContent (juce::FlexBox& box, const juce::String& group, int kind, float dy)
{
    auto area = getGroupBounds (group, kind);
    // The trim is capped at the available height: with 30 left and dy 50, 30 is removed and the
    // area ends up empty rather than negative.
    area = area.withTrimmedTop (juce::jmin (dy, area.getHeight()));
    box.performLayout (area);
}

void LoudnessGuiTab::setupIntegratedResetButton (juce::FlexBox& row, const juce::String& buttonName, bool enable)
{
    auto* button = addNamedButton (*this, "<reset>", buttonName);
    button->setTooltip ("Reset integrated loudness");
    button->onClick = [this] {
        if (set.engine != nullptr)
            set.engine->restartMeasurements();
    };
    // The phase is sampled when the row is set up, so a phase change reaches the button with the
    // next call. The button stays disabled during an optimisation, when a restart would discard
    // measurements in use.
    button->setEnabled (enable && getOptimizationPhase() == LOUDNESS_OPTIMIZATION_IDLE);
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (5.0f));
    row.items.add (juce::FlexItem (*button).withHeight (22.0f).withWidth (60.0f));
}

// Lends a label and a slider to an asynchronous popup menu. The call returns while the menu is
// still open, and the callback below puts both components back.
void LoudnessGuiTab::showSliderPopup (juce::Slider& popupTarget, juce::Label& label, const juce::String& suffix, juce::Component* target)
{
    popupTarget.lookAndFeelChanged();
    popupTarget.setTextValueSuffix (suffix);

    // The menu re-parents the slider while it shows; its own parent takes it back when the menu closes.
    popupSliderParent = popupTarget.getParentComponent();
    popupSlider = &popupTarget;
    // Parent and bounds have to be read before the rows are built, because PopupRow takes the
    // slider over and resizes it.
    popupSliderBounds = popupTarget.getBounds();

    juce::PopupMenu menu;
    for (auto* component : std::initializer_list<juce::Component*> { &label, &popupTarget })
    {
        juce::PopupMenu::Item item;
        // The menu item holds the row by reference count and frees it, while the row does not own
        // the component it shows. Item IDs start at 1 because a popup menu reports 0 for a
        // dismissal.
        item.customComponent = new PopupRow (*component);
        item.itemID = component == &label ? 1 : 2;
        menu.addItem (item);
    }

    if (set.lookAndFeelManager != nullptr)
        PluginLookAndFeelManager::setMenuLookAndFeel (&menu, set.lookAndFeelManager->getLookAndFeel (1));

    // The callback may run after the tab is gone, so it tests this token before it touches any
    // member. The label has its own safe pointer, as it can be deleted separately.
    std::weak_ptr<bool> alive = aliveToken;
    juce::Component::SafePointer<juce::Label> safeLabel (&label);
    menu.showMenuAsync (getPopupMenuOptions (target), [this, alive, safeLabel] (int) {
        if (alive.expired())
            return;
        // Does nothing when the slider or its parent has been deleted, or when the slider is
        // already back. The bounds are restored because the row had stretched the slider to its
        // own size.
        if (popupSlider != nullptr && popupSliderParent != nullptr && popupSlider->getParentComponent() != popupSliderParent)
        {
            popupSliderParent->addChildComponent (popupSlider.getComponent());
            popupSlider->setBounds (popupSliderBounds);
        }
        // The label goes back to this tab and not to a recorded parent, so the label passed in
        // should be a direct child of the tab.
        if (safeLabel != nullptr && safeLabel->getParentComponent() != this)
            addChildComponent (safeLabel.getComponent());
        // Cleared before the editor is asked to update, so the next layout pass treats the slider
        // like any other page control again.
        popupSlider = nullptr;
        popupSliderParent = nullptr;
        if (auto* editor = set.editor)
            editor->triggerPendingUpdates (true);
    });
}

//==============================================================================
void LoudnessGuiTab::applyComponentLookAndFeel (juce::Component& component, int kind)
{
    auto* manager = set.lookAndFeelManager;
    if (manager == nullptr)
        return;

    // Kinds 0 and 1 share one look and kinds 2 and 3 another; kind 3 also gets list box colours. A
    // kind outside 0 to 3 leaves the component unchanged.
    if (kind == 0 || kind == 1)
        manager->applyLookAndFeel (&component, 1);
    else if (kind == 2)
        manager->applyLookAndFeel (&component, 3);
    else if (kind == 3)
    {
        component.setColour (juce::ListBox::outlineColourId, manager->getColour (3));
        component.setColour (juce::ListBox::textColourId, manager->getColour (3));
        component.setColour (juce::ListBox::backgroundColourId, manager->getColour (1).withAlpha (0.6f));
        manager->applyLookAndFeel (&component, 3);
    }
}

void LoudnessGuiTab::styleComponent (juce::Component& component, int kind)
{
    applyComponentLookAndFeel (component, kind);
}

juce::Font LoudnessGuiTab::getComponentFont()
{
    return set.lookAndFeelManager != nullptr ? set.lookAndFeelManager->getFancyFont (13.0f) : GuiComponentManager::getComponentFont();
}

juce::String LoudnessGuiTab::getIconText (const juce::String& text)
{
    return getSymbolicGlyph (text);
}

//==============================================================================
void LoudnessGuiTab::setup()
{
    // The page steps below read parameters and existing GUI controls as they are now, so the
    // engine and those controls should be in place before this runs.
    auto& standard = gui();
    auto* engine = set.engine;

    // Loudness type: the base kind from the combo box, the channel link from the current value.
    loudnessTypeComboBox.reset();
    loudnessTypeComboBox = createComboBox();
    loudnessTypeComboBox->setName ("Loudness type combo box");
    if (const auto* info = LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2))
        loudnessTypeComboBox->setTooltip (info->description);
    // IDs are kind + 1 because a combo box uses 0 for no selection. The order is for display only:
    // the third entry is kind 5 and has ID 6.
    for (int kind : { 0, 1, 5, 2, 4, 3 })
        loudnessTypeComboBox->addItem (LoudnessParams::getMeasurementName (kind), kind + 1);
    loudnessTypeComboBox->addSeparator();
    addAndMakeVisible (*loudnessTypeComboBox);

    auto baseFromCombo = [this] {
        const auto id = loudnessTypeComboBox != nullptr ? loudnessTypeComboBox->getSelectedId() : 0;
        const auto current = intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
        // IDs 1 to 6 map back to kinds 0 to 5. With nothing selected the base kind of the current
        // parameter is kept, so the link button still works.
        return id >= 1 && id <= 6 ? id - 1 : LoudnessParams::getBaseLoudnessType (current);
    };
    loudnessTypeComboBox->onChange = [this, baseFromCombo] {
        const auto linked = LoudnessParams::isChannelLinked (intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
        setIntParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LoudnessParams::makeLoudnessType (baseFromCombo(), linked));
    };

    channelLinkButton = addNamedButton (*this, "<link_off>", "channelLink");
    channelLinkButton->setTooltip ("Enable/disable channel-link");
    channelLinkButton->onClick = [this, baseFromCombo] {
        const auto linked = LoudnessParams::isChannelLinked (intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
        // Kind and link share one parameter, so flipping the link writes the base kind again with
        // it.
        setIntParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LoudnessParams::makeLoudnessType (baseFromCombo(), ! linked));
    };

    // Output type: Normal, Bypass and Delta in one radio group; Bypass and Delta toggle back to Normal.
    static constexpr const char* outputNames[] = { "Normal", "Bypass", "Delta" };
    const auto* outputInfo = LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_OUTPUT_TYPE);
    for (size_t i = 0; i < outputTypeButtons.size(); ++i)
    {
        outputTypeButtons[i].reset();
        auto button = std::make_unique<juce::ToggleButton> (outputNames[i]);
        if (outputInfo != nullptr)
            button->setTooltip (outputInfo->description);
        button->setSize (getButtonTextWidth (*button), 22);
        button->setRadioGroupId (2);
        // The click writes the parameter and the buttons follow it: a button the radio group turned
        // off would otherwise run its own click too, and the host would hear two edits for one.
        button->setClickingTogglesState (false);
        // The button's position is also the parameter value: 0 for Normal, 1 for Bypass, 2 for
        // Delta. The order of outputNames must match.
        const auto value = static_cast<int> (i);
        button->onClick = [this, value] {
            // Read before the bypass switch is cleared below. With the host's bypass on, a click
            // on Bypass then still counts as a second click and returns to Normal.
            const auto current = getShownOutputType();
            // The host's bypass switch shows as "Bypass" here, so a choice here also switches it off.
            if (boolParam (PLUGIN_PARAM_BOOL_BYPASS))
                setBoolParam (PLUGIN_PARAM_BOOL_BYPASS, false);
            // With Delta shown, a click on Delta finds 2 equal to 2 and writes 0, while a click on
            // Bypass writes 1.
            setIntParam (PLUGIN_PARAM_INT_OUTPUT_TYPE, value == 0 || current == value ? 0 : value);
            updateOutputTypeButtons();
        };
        addAndMakeVisible (*button);
        outputTypeButtons[i] = std::move (button);
    }
    if (set.lookAndFeelManager != nullptr)
    {
        set.lookAndFeelManager->applyLookAndFeel (loudnessTypeComboBox.get(), 1);
        for (auto& button : outputTypeButtons)
            set.lookAndFeelManager->applyLookAndFeel (button.get(), 1);
    }

    setupPageAbout();
    setupPageLimiting();
    setupPageLimiter();
    setupPageVisualization();
    setupPageTheme();
    setupPageSettings();
    installUpdatePage (*this);

    // The standard GUI is this same object seen as its derived class, so the captured pointer does
    // not outlive the callbacks' owner.
    standard.layoutPage = [this] (int mainTab) { layoutSelectedPage (mainTab); };
    standard.wasPlaced = [this] (const juce::Component* component) { return wasPlacedLastPass (component); };
    juce::ignoreUnused (engine);
}

void LoudnessGuiTab::setupPageAbout()
{
    aboutLogo = makeLogo ("zyv256x256_png");
    addAndMakeVisible (*aboutLogo);

    // Both are cleared first, so running the setup again cannot leave a logo behind; at most one
    // of the two is made below.
    vstLogo.reset();
    asioLogo.reset();
    if (isVstWrapper (set.processor))
    {
        vstLogo = makeLogo ("licensing_3_png");
        addAndMakeVisible (*vstLogo);
    }
    else if (isStandaloneApp())
    {
        asioLogo = makeLogo ("ASIOcompatiblelogoSteinbergTMBW_png");
        addAndMakeVisible (*asioLogo);
    }
}

void LoudnessGuiTab::setupPageLimiting()
{
    auto& standard = gui();
    // The position is the tab index and the kind selects the parameters: position 2 holds kind 0,
    // for example.
    for (size_t position = 0; position < std::size (limiterKinds); ++position)
    {
        const auto kind = limiterKinds[position];
        const auto channelParam = LoudnessParams::getChannelLinkParam (kind);
        const auto thresholdParam = LoudnessParams::getThresholdLinkParam (kind);

        const auto* channelInfo = LoudnessParamCatalogue::getBoolInfo (channelParam);
        const auto* thresholdInfo = LoudnessParamCatalogue::getBoolInfo (thresholdParam);
        // A kind with an incomplete catalogue entry is skipped as a whole: no link buttons, no
        // unit suffixes, and it cannot become the selected tab.
        if (channelInfo == nullptr || thresholdInfo == nullptr)
            continue;

        auto* channelButton = addSymbolButton (channelInfo->shortName, "<link_off>", "channel");
        auto* thresholdButton = addSymbolButton (thresholdInfo->shortName, "<sync_disabled>", "threshold");

        const auto unit = juce::String (LoudnessParams::getLoudnessTypeUnitsStr (LoudnessParams::makeLoudnessType (kind, false)));
        if (auto* s = slider (LoudnessParams::getLimiterThresholdParam (kind)))
            s->setTextValueSuffix (unit);
        if (auto* s = slider (LoudnessParams::getLimiterCeilingParam (kind)))
            s->setTextValueSuffix (unit);
        if (auto* s = slider (LoudnessParams::getLimiterAttackParam (kind)))
            s->setTextValueSuffix (" ms");

        channelButton->setTooltip (channelInfo->description);
        thresholdButton->setTooltip (thresholdInfo->description);
        // The current value is read at the click and not captured, so the toggle also works after
        // the parameter was changed elsewhere.
        channelButton->onClick = [this, channelParam] { setBoolParam (channelParam, ! boolParam (channelParam)); };
        thresholdButton->onClick = [this, thresholdParam] { setBoolParam (thresholdParam, ! boolParam (thresholdParam)); };
        channelButton->setButtonText (getIconText (boolParam (channelParam) ? "<link>" : "<link_off>"));
        thresholdButton->setButtonText (getIconText (boolParam (thresholdParam) ? "<sync>" : "<sync_disabled>"));

        // The last enabled limiter in tab order wins: with kinds 5 and 0 enabled the index is
        // first 0, then 2. With none enabled it keeps its earlier value.
        if (boolParam (LoudnessParams::getEnableParam (kind)))
            standard.limiterTabIndex = static_cast<int> (position);
    }
}

void LoudnessGuiTab::setupPageLimiter()
{
    const auto* info = LoudnessParamCatalogue::getBoolInfo (PLUGIN_PARAM_BOOL_THRESHOLD_LINK);
    if (info == nullptr)
        return;
    auto* button = addSymbolButton (info->shortName, "<sync_disabled>");
    button->setTooltip (info->description);
    button->onClick = [this] { setBoolParam (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, ! boolParam (PLUGIN_PARAM_BOOL_THRESHOLD_LINK)); };
    button->setButtonText (getIconText (boolParam (PLUGIN_PARAM_BOOL_THRESHOLD_LINK) ? "<sync>" : "<sync_disabled>"));
}

void LoudnessGuiTab::setupPageVisualization()
{
    auto* box = gui().getBitsPerPixelComboBox();
    if (box == nullptr)
        return;
    if (set.lookAndFeelManager != nullptr)
        set.lookAndFeelManager->applyLookAndFeel (box, 1);

    box->onChange = [this, box] {
        // IDs 2 and 3 give 16 and 32; any other ID, including 0 for no selection, gives 8. The
        // inner scope ends the settings access before updateLayout runs, so the layout can open
        // its own.
        const auto id = box->getSelectedId();
        {
            const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
            settings->renderBPP = id == 2 ? 16 : id == 3 ? 32 : 8;
        }
        gui().updateLayout();
    };

    std::int32_t depth = 8;
    {
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        depth = settings->renderBPP;
    }
    // Must mirror the handler above: 16 selects index 1, which the handler expects to carry ID 2.
    // Without a notification the setup does not write the value back or start a layout.
    box->setSelectedItemIndex (depth == 16 ? 1 : depth == 32 ? 2 : 0, juce::dontSendNotification);
}

void LoudnessGuiTab::setupPageTheme()
{
    auto* button = addNamedButton (*this, "<edit>", "theme");
    button->setTooltip ("Open Preset Manager");
    button->onClick = [this] { gui().openManagerWindow (LoudnessGuiStandard::themeManagerWindow); };
}

void LoudnessGuiTab::setupPageSettings()
{
    auto& standard = gui();
    auto* manager = set.lookAndFeelManager;
    for (auto* component : std::initializer_list<juce::Component*> { standard.getVelocityToggle(), standard.getUiScaleComboBox(),
                                                                      standard.getAxisScaleComboBox() })
        if (component != nullptr && manager != nullptr)
            manager->applyLookAndFeel (component, 1);

    if (auto* velocity = standard.getVelocityToggle())
        velocity->setTooltip ("Enable/disable velocity-sensitive knobs, saved with user scope");

    // The editor stores, saves and re-applies the scales.
    if (auto* uiScale = standard.getUiScaleComboBox())
        PluginUiScale::bindComboBox (*uiScale, [this] {
            if (auto* editor = set.editor)
                editor->onUiScaleChanged();
        });

    if (auto* axis = standard.getAxisScaleComboBox())
    {
        // The handler is stored in the box it captures, so the raw pointer is valid whenever the
        // handler runs.
        axis->onChange = [this, axis] {
            if (auto* editor = set.editor)
                editor->onAxisScaleChanged (*axis);
        };
        juce::String current;
        {
            // The text is copied out in this scope, so the settings are no longer held while the
            // box is updated.
            const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
            current = settings->scaleFactorAxis;
        }
        axis->setSelectedId (PluginUiScale::getScaleChoiceIndex (current), juce::dontSendNotification);
    }
}

//==============================================================================
void LoudnessGuiTab::layoutSelectedPage (int mainTab)
{
    // Makes the boxes of the previous page available again. It has to happen before the page is
    // laid out, because the cursor later tells hideUnplacedPageComponents which boxes belong to
    // this pass.
    poolCursor = 0;

    switch (mainTab)
    {
        case 0: layoutPageCompression(); break;
        case 1: layoutPageLoudness(); break;
        case 2: layoutPageLimiter(); break;
        case 3: layoutPageVisualization(); break;
        case 4: layoutPageTheme(); break;
        case 5: layoutPageSettings(); break;
        case 6: layoutPageUpdate(); break;
        case 7: layoutPageAbout(); break;
        default: layoutPageId = pageNone; break;
    }

    // An index outside 0 to 7 leaves the placed set empty, so the previous page's controls are
    // hidden instead of staying on screen.
    hideUnplacedPageComponents (mainTab >= 0 && mainTab <= 7);
}

// Tracks a component before any box has held it, so that the next pass can hide it. Adding one
// twice is harmless, since the pass removes duplicates.
void LoudnessGuiTab::adoptPageComponent (juce::Component* component)
{
    if (component != nullptr)
        pageComponents.emplace_back (component);
}

// Answers for the last finished pass: the set is rebuilt after the page is laid out, so page code
// that asks during a layout still sees the previous result.
bool LoudnessGuiTab::wasPlacedLastPass (const juce::Component* component) const
{
    return placedLastPass.count (component) > 0;
}

void LoudnessGuiTab::hideUnplacedPageComponents (bool layingOut)
{
    placedLastPass.clear();
    if (layingOut)
        for (std::size_t i = 0; i < juce::jmin (poolCursor, flexBoxPool.size()); ++i)
            for (const auto& item : flexBoxPool[i].items)
                if (item.associatedComponent != nullptr)
                    placedLastPass.insert (item.associatedComponent);

    // Everything a page ever placed, the bars no page places and the shared controls are page controls.
    std::unordered_set<const juce::Component*> known;
    std::vector<juce::Component::SafePointer<juce::Component>> live;
    // The list is rebuilt on each pass: deleted components have turned into null pointers and drop
    // out, and the set lets each remaining one in once.
    auto keep = [&known, &live] (juce::Component* component) {
        if (component != nullptr && known.insert (component).second)
            live.emplace_back (component);
    };
    for (auto& pointer : pageComponents)
        keep (pointer.getComponent());
    for (auto* component : placedLastPass)
        keep (const_cast<juce::Component*> (component));
    for (int bar = LoudnessGuiStandard::mainTabBar; bar < LoudnessGuiStandard::numTabBars; ++bar)
        keep (gui().getTabBar (bar));
    keep (loudnessTypeComboBox.get());
    for (auto& button : outputTypeButtons)
        keep (button.get());
    for (auto* logo : { aboutLogo.get(), vstLogo.get(), asioLogo.get() })
        keep (logo);
    keep (gui().getToolbarButton (LoudnessGuiStandard::analyzeAllButton));
    pageComponents = std::move (live);

    for (auto& pointer : pageComponents)
    {
        auto* component = pointer.getComponent();
        // A slider shown in an open popup belongs to the menu for now; hiding it here would leave
        // its row empty.
        if (component == nullptr || component == popupSlider.getComponent())
            continue;
        // These two groups only give the pages their geometry; the layout keeps them hidden.
        if (auto* group = dynamic_cast<juce::GroupComponent*> (component))
            if (group->getText() == "Visualization" || group->getText() == "Dynamics")
                continue;
        // Visibility is set both ways, so a control hidden on one page comes back as soon as a
        // page places it again.
        component->setVisible (placedLastPass.count (component) > 0);
    }
}
