/*
 * Builds the loudness editor's control surface and keeps it in step with the engine. Controls are
 * created in managerAttached(), not in the constructor, then filled from the engine's parameters
 * and preset stores before the final layout. User input then either changes the engine directly or
 * sets a flag and runs a refresh, while requests from elsewhere arrive as command messages, 0 for
 * refresh and 1 for layout. The preset and theme combo boxes mirror stores guarded by the engine's
 * store lock, and the browser button, wheel and arrow keys all work through the preset box. The
 * engine registrations have to be undone before the engine is swapped or this object goes.
 */
#include "zyv_loudness/editor/LoudnessGuiStandard.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginUiScale.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_common/gui/PluginTooltipWindow.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGuiControls.h"
#include "zyv_loudness/editor/LoudnessPresetBrowser.h"
#include "zyv_loudness/editor/LoudnessPresetManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <cmath>

namespace
{
// Fixed texts of one combo box. The members are plain pointers, so a spec is built from string
// literals or other text that outlives the makeComboBox() call.
struct ComboSpec
{
    const char* name;
    const char* nothingSelected;
    const char* tooltip;
};

// The order matters: createPresetComboBoxes() uses one index for this table and for
// rangeComboBoxes, and managerAttached() passes that same index to the preset reload. Moving a row
// alone would put, say, the target texts on the box that holds source ranges.
constexpr ComboSpec rangeComboSpecs[] = {
    { "Source range combo box", "Source ranges ..", "Source ranges .." },
    { "Target range combo box", "Target ranges ..", "Target ranges .." },
    { "Visual range combo box", "Visual ranges ..", "Visual ranges .." },
    { "Reference SPL combo box", "Reference SPL presets ..", "Reference SPL presets .." },
    { "Target SPL combo box", "Target SPL presets ..", "Target SPL presets .." },
};

// The box comes back without a parent or items; the caller owns it and has to add it to a
// component.
std::unique_ptr<juce::ComboBox> makeComboBox (const ComboSpec& spec)
{
    auto box = std::make_unique<juce::ComboBox> (spec.name);
    box->setTextWhenNothingSelected (spec.nothingSelected);
    box->setTextWhenNoChoicesAvailable ("(no choices)");
    box->setTooltip (spec.tooltip);
    box->setEditableText (false);
    box->setJustificationType (juce::Justification::centredLeft);
    return box;
}
} // namespace

// The processor must not be null, since the initialisers dereference it. The helpers receive this
// GUI as their parent while it is still under construction, so they may attach children but not
// count on its other members.
LoudnessGuiStandard::LoudnessGuiStandard (LoudnessAudioProcessor* processorToUse)
    : LoudnessGuiTab ("LoudnessGuiStandard"),
      processor (processorToUse),
      guiComponents (*processorToUse, this),
      guiRanges (this),
      changeFlagListener (
          processorToUse->getLoudness(),
          // Any thread: the engine's listeners turn this into one coalesced refresh command per editor.
          // The processor's engine is fixed for the GUI's life, so nothing the message thread rewrites is read here.
          [engine = &processorToUse->getLoudness()] { engine->notifyRefresh(); },
          // Any thread: only a flag; the next refresh drops the transient edits on the message thread.
          [this] { discardPending.store (true); })
{
    // JUCE calls resized() from inside setSize(), so updateLayout() already runs here, before
    // managerAttached() has created the combo boxes and buttons.
    setSize (800, 420);
}

// The order of the steps is deliberate: first whatever can still call in, then the controls, then
// the helper windows, and the engine registrations last.
LoudnessGuiStandard::~LoudnessGuiStandard()
{
    transportTimer.stopTimer();
    // A colour picker on the desktop listens to this GUI: dismiss it before anything goes.
    dismissColourPicker();
    aliveToken.reset();

    // Moving the pointer out first leaves the slot null, so code that runs while the tabs are
    // cleared finds no bar instead of one half taken down. The bar itself is deleted at the end of
    // each pass.
    for (auto& bar : tabBars)
        if (auto tabs = std::move (bar))
            tabs->clearTabs();

    presetBrowser.reset();

    presetsComboBox.reset();
    themesComboBox.reset();
    bitsPerPixelComboBox.reset();
    for (auto& box : rangeComboBoxes)
        box.reset();
    uiScaleComboBox.reset();
    axisScaleComboBox.reset();

    // The button holds a plain pointer to this GUI as key listener, so it has to be taken off
    // while toolbarButtons still knows the button.
    if (auto* button = toolbarButtons[presetBrowserButton])
        button->removeKeyListener (this);
    applyButton.reset();
    discardButton.reset();
    for (auto& button : colourButtons)
        button.reset();
    velocityToggle.reset();
    // This array holds plain pointers, so filling it with null only forgets the buttons and
    // deletes nothing.
    toolbarButtons.fill (nullptr);
    fileLabel.reset();

    visualizer.reset();

    fileCheckWindow.reset();
    themeManager.reset();
    presetManager.reset();
    tooltipWindow.reset();

    // Uses the remembered engine instead of the interface set, because listenedEngine records what
    // listenTo() really registered with. It is null when nothing is registered, and the call then
    // does nothing.
    stopListeningTo (listenedEngine);
}

//==============================================================================
void LoudnessGuiStandard::listenTo (Loudness* engine)
{
    // A repeated call with the same engine adds nothing. Only the latest engine is remembered, so
    // a former one has to be released with stopListeningTo() before a different one comes in.
    if (engine == nullptr || engine == listenedEngine)
        return;

    engine->addListener (this);
    // A second, separate registration: the qualified name picks the listener list of the engine's
    // LoudnessParams base, while the line above registers this GUI with the engine itself.
    // stopListeningTo() has to undo both.
    engine->LoudnessParams::addListener (&changeFlagListener);
    listenedEngine = engine;
}

void LoudnessGuiStandard::stopListeningTo (Loudness* engine)
{
    if (engine == nullptr)
        return;

    // Removal takes every entry, so a double registration is undone completely.
    engine->LoudnessParams::removeListener (&changeFlagListener);
    engine->removeListener (this);
    // Releasing some other engine must not make the GUI forget the one it still listens to.
    if (engine == listenedEngine)
        listenedEngine = nullptr;
}

// This and interfacesChanged() read the same set.engine, so the pair works only if the set is
// replaced between the two calls: the old engine is released here, the new one joined there.
void LoudnessGuiStandard::interfacesAboutToChange()
{
    stopListeningTo (set.engine);
}

void LoudnessGuiStandard::interfacesChanged()
{
    listenTo (set.engine);
}

void LoudnessGuiStandard::managerDetached (LoudnessInterfaceManager* registry)
{
    // Undoes the two attachments made in managerAttached(). The engine is released below even when
    // no registry is given.
    if (registry != nullptr)
    {
        registry->detachObserver (&guiComponents);
        registry->detachObserver (&guiRanges);
    }
    stopListeningTo (set.engine);
}

void LoudnessGuiStandard::optimizationStateChanged (std::int32_t, std::int32_t)
{
    // Called inside the engine's notification, under its listener read lock: asking the engine to
    // notify again would take that lock a second time on this thread. The processor's own refresh
    // reaches every open editor without it.
    if (set.processor != nullptr)
        set.processor->refresh();
}

//==============================================================================
void LoudnessGuiStandard::managerAttached (LoudnessInterfaceManager* registry)
{
    // The control holders receive the set (and the range sliders their value handlers) first.
    if (registry != nullptr)
    {
        registry->attachObserver (&guiComponents);
        registry->attachObserver (&guiRanges);
    }

    createPresetComboBoxes();
    createSettingsButtons();
    createPresetBrowser();
    createTabbedComponentMain();
    createTabbedComponentLimiter();
    createTabbedComponentGate();
    createTabbedComponentLeveler();
    createTabbedComponentLevelerBallistics();
    createToolbar();
    guiRanges.updateRangeSliders();
    setup();

    isBuilt = true;

    // The lists are filled before the onChange handlers are installed further down, so filling
    // them cannot load a preset or apply a theme.
    reloadPresetsCombobox();
    reloadThemesCombobox();

    // A user's choice of range preset waits for the refresh, which applies it.
    if (auto* engine = set.engine)
        for (int p = 0; p < numRangeCombos; ++p)
            if (auto& box = rangeComboBoxes[static_cast<size_t> (p)])
            {
                // The box has just been created, so a state kept from an earlier box is cleared
                // before the reload receives it.
                rangeComboStates[static_cast<size_t> (p)] = {};
                LoudnessRangePresetCombos::reload (*engine, p, *box, rangeComboStates[static_cast<size_t> (p)],
                                                   [this] { refreshChangedParameters(); });
            }

    presetsComboBox->onChange = [this] { loadSelectedPreset (true); };
    // The flag is set before the refresh runs. It marks a user's choice, since the silent
    // selection in reloadThemesCombobox() never gets here.
    themesComboBox->onChange = [this] {
        themeComboChanged = true;
        refreshChangedParameters();
    };

    if (auto* engine = set.engine)
    {
        // Change notifications only report later edits, so the present value of each float, int
        // and bool is pushed into its control once.
        for (int i = 0; i < LoudnessParams::numFloats; ++i)
            updateFloatControl (i, engine->getFloat (i));
        for (int i = 0; i < LoudnessParams::numInts; ++i)
            updateIntControl (i, engine->getInt (i));
        for (int i = 0; i < LoudnessParams::numBools; ++i)
            updateBoolControl (i, engine->getBool (i));
    }

    if (auto* manager = set.lookAndFeelManager)
    {
        // The index doubles as the colour variant: 0 source, 1 normal, 2 target, 3 output, in the
        // order createSettingsButtons() uses. The plain 1 passed for other components here is
        // therefore the normal variant.
        for (size_t v = 0; v < colourButtons.size(); ++v)
            if (colourButtons[v] != nullptr)
            {
                colourButtons[v]->getProperties().set (PluginComponentStyle::themed, true);
                manager->applyLookAndFeel (colourButtons[v].get(), static_cast<int> (v));
            }

        // Collected as plain pointers that may be null, for instance for a tab bar that was not
        // made; the loop below skips those.
        std::vector<juce::Component*> normal { presetsComboBox.get(), themesComboBox.get(), applyButton.get(), discardButton.get() };
        for (auto& box : rangeComboBoxes)
            normal.push_back (box.get());
        for (auto& bar : tabBars)
            normal.push_back (bar.get());
        for (auto* component : normal)
            if (component != nullptr)
                manager->applyLookAndFeel (component, 1);
    }

    guiRanges.applyLookAndFeel();
    if (auto* engine = set.engine)
    {
        initialiseParameterControls (*parameterControls, *engine, set.lookAndFeelManager);
        guiComponents.updateParameterAttachments (*processor, *engine);
        guiComponents.listenTo (*engine);
    }

    // The editor's mouse events reach this GUI: double-clicks on the visualiser, the wheel on the preset button.
    if (auto* editor = set.editor)
        editor->addMouseListener (this, true);

    installTransientCallbacks();

    // The tooltip window polls the mouse: only while the GUI can be seen.
    if (screenShown)
        tooltipWindow = std::make_unique<PluginTooltipWindow> (*this, 1500);

    // A new visualiser replaces the old one; it joins the editor's registry and render loop itself.
    visualizer.reset();
    // Without an editor there is no render loop to draw in, so visualizer stays null and code that
    // uses it has to check.
    if (auto* editor = set.editor)
    {
        visualizer = std::make_unique<LoudnessVisualizationComponent> (editor->getRenderLoop(), editor);
        addAndMakeVisible (*visualizer);
        if (auto* manager = set.lookAndFeelManager)
            manager->applyLookAndFeel (visualizer.get(), 1);
        visualizer->setBounds (getLocalBounds());
        visualizer->setVisibleArea (visualizer->getLocalBounds().toFloat());
        // The visualiser is added after the controls and spans the whole GUI, so it would cover
        // them if it stayed in front.
        visualizer->toBack();
        visualizer->setScreenState (screenShown, screenEvents);
        // The pages show the visualiser's meter where they place it.
        addChildComponent (visualizer->getPeakGRMeter());
    }

    if (auto* manager = set.lookAndFeelManager)
        manager->applyLookAndFeel (this, 1);

    // The layout runs twice: this pass gives the controls bounds before the refresh, and the
    // second takes in whatever the refresh and the button update changed.
    updateLayout();
    refreshChangedParameters();
    updateApplyDiscardButtons();
    updateLayout();

    // Comes after updateApplyDiscardButtons() so that a freshly built GUI starts with both buttons
    // disabled, whatever that call decided.
    applyButton->setEnabled (false);
    discardButton->setEnabled (false);
}

void LoudnessGuiStandard::createPresetComboBoxes()
{
    auto install = [this] (std::unique_ptr<juce::ComboBox>& slot, const ComboSpec& spec) {
        slot.reset(); // a box of the same role made before goes first
        slot = makeComboBox (spec);
        addAndMakeVisible (*slot);
    };

    install (presetsComboBox, { "Preset combo box", "Presets ...", "Parameter presets" });
    install (themesComboBox, { "Color scheme combo box", "Color schemes ...", "Theme presets (changes color scheme only)" });
    install (bitsPerPixelComboBox, { "Bits per pixel combo box", "Default Quality", "Rendering bits per pixel, saved with user scope" });
    // Ids start at 1 because JUCE reserves 0 for "nothing selected".
    bitsPerPixelComboBox->addItem ("8-Bit Int", 1);
    bitsPerPixelComboBox->addItem ("16-Bit Float", 2);
    bitsPerPixelComboBox->addItem ("32-Bit Float", 3);
    bitsPerPixelComboBox->addSeparator();

    for (size_t p = 0; p < rangeComboBoxes.size(); ++p)
        install (rangeComboBoxes[p], rangeComboSpecs[p]);

    install (uiScaleComboBox, { "Scale factor combo box", "UI scale factor ...", "User interface scaling factor" });
    PluginUiScale::fillComboBox (*uiScaleComboBox, "UI Scaling");
    install (axisScaleComboBox, { "Scale factor axis combo box", "Axis scale factor ...", "Axis scaling factor" });
    PluginUiScale::fillComboBox (*axisScaleComboBox, "Axis Scaling");

    // The preset-browser button shows the selection in its place.
    presetsComboBox->setVisible (false);
}

void LoudnessGuiStandard::createSettingsButtons()
{
    applyButton = std::make_unique<juce::TextButton> ("Settings apply");
    applyButton->setButtonText ("Apply");
    applyButton->setTooltip ("Apply settings changes");
    applyButton->onClick = [this] { applyTransientChanges(); };

    discardButton = std::make_unique<juce::TextButton> ("Settings discard");
    discardButton->setButtonText ("Discard");
    discardButton->setTooltip ("Discard settings changes");
    discardButton->onClick = [this] { discardTransientChanges(); };

    static constexpr const char* names[] = { "m_sourceColorPicker", "m_normalColorPicker", "m_targetColorPicker", "m_outputColorPicker" };
    static constexpr const char* tooltips[] = { "Source color picker", "Normal color picker", "Target color picker", "Output color picker" };
    static constexpr const char* variantNames[] = { "source", "normal", "target", "output" };
    // One index runs through the three text tables and colourButtons, and is also the variant
    // handed to editThemeColour(), so all four have to keep the same order.
    for (size_t v = 0; v < colourButtons.size(); ++v)
    {
        auto button = std::make_unique<juce::TextButton> (names[v]);
        button->setTooltip (tooltips[v]);
        // The handler needs the button after ownership has moved into the array, hence the plain
        // pointer. It cannot dangle there, because the button owns the handler.
        auto* raw = button.get();
        button->onClick = [this, raw, v] { editThemeColour (raw, static_cast<int> (v), variantNames[v]); };
        colourButtons[v] = std::move (button);
    }

    velocityToggle = std::make_unique<juce::ToggleButton> ("Velocity sensitive knobs");
    {
        // The braces end the access to the shared settings as soon as the value is read. The
        // toggle is set silently, so showing the stored state does not count as a click.
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        velocityToggle->setToggleState (settings->velocitySensitiveKnobs, juce::dontSendNotification);
    }
    // parameterControls is dereferenced at the click, not now, so the handler works on the
    // controls that exist at that moment.
    velocityToggle->onClick = [this] {
        onVelocitySensitiveKnobsChanged (*velocityToggle, *parameterControls);
    };

    // Pages place these; they exist as children so that the layout only has to give them bounds.
    for (auto* component : std::initializer_list<juce::Component*> { applyButton.get(), discardButton.get(), velocityToggle.get() })
        addChildComponent (component);
    for (auto& button : colourButtons)
        addChildComponent (button.get());
}

// The browser starts hidden and without a position; the handler of the toolbar's browser button
// places and shows it.
void LoudnessGuiStandard::createPresetBrowser()
{
    auto browser = std::make_unique<LoudnessPresetBrowser> (*this);
    presetBrowser = std::move (browser);
    addChildComponent (*presetBrowser);
    if (auto* manager = set.lookAndFeelManager)
        manager->applyLookAndFeel (presetBrowser.get(), 1);
}

void LoudnessGuiStandard::createToolbar()
{
    auto* browserButton = addNamedButton (*this, "Presets ...", "browser");
    browserButton->setTooltip ("Open preset browser");
    browserButton->getProperties().set (PluginComponentStyle::comboBoxLike, true);
    browserButton->onClick = [this] {
        if (presetBrowser == nullptr)
            return;
        // Placed before it is shown, so that it does not appear with old bounds, and again
        // afterwards because showBrowser() runs in between. Each call also brings it to the front.
        positionPresetBrowser();
        presetBrowser->showBrowser();
        positionPresetBrowser();
    };
    // keyPressed() only hears the arrow keys while this button has the keyboard focus, so a click
    // has to give it the focus.
    browserButton->setWantsKeyboardFocus (true);
    browserButton->setMouseClickGrabsKeyboardFocus (true);
    // Removing first keeps this GUI registered once, however often the toolbar is created.
    browserButton->removeKeyListener (this);
    browserButton->addKeyListener (this);

    auto* managerButton = addNamedButton (*this, "<edit>", "preset");
    managerButton->setTooltip ("Open Preset Manager");
    managerButton->onClick = [this] { openManagerWindow (presetManagerWindow); };

    auto* openFile = addNamedButton (*this, "Open file ...");
    auto* closeFile = addNamedButton (*this, "Close file");
    auto* play = addNamedButton (*this, "<play>");
    auto* stop = addNamedButton (*this, "<stop>");
    auto* resetMeters = addNamedButton (*this, "Reset meters");
    auto* analyzeAll = addSymbolButton ("analyzeAll", "<layers_clear>");
    for (auto* button : { openFile, closeFile, resetMeters, analyzeAll })
        button->getProperties().set (PluginComponentStyle::highlight, true);

    analyzeAll->setTooltip (LoudnessParams::getParamBoolDescription (PLUGIN_PARAM_BOOL_ANALYZE_ALL));
    analyzeAll->onClick = [this] {
        // Inverts the engine's value and not a state kept in the button, so the click is right
        // even after the parameter was changed elsewhere.
        if (auto* engine = set.engine)
            engine->setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, ! engine->getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL), false);
        updateLayout();
    };

    auto* fileCheck = addNamedButton (*this, "File Check ...");
    fileCheck->getProperties().set (PluginComponentStyle::highlight, true);

    // The positions are the indices used by getToolbarButton() and presetBrowserButton, so the
    // order has to match the toolbar's index names. Index 2, for example, hands out openFile.
    toolbarButtons = { browserButton, managerButton, openFile, closeFile, play, stop, resetMeters, analyzeAll, fileCheck };
    createTransportControls();
}

//==============================================================================
void LoudnessGuiStandard::handleUpdate (int kind)
{
    if (kind == 0)
        refreshChangedParameters();
    else if (kind == 1)
        updateLayout();
}

// JUCE delivers posted commands on the message thread. The number is the kind of update: the 1
// posted by requestLayout() ends in updateLayout(), and numbers other than 0 and 1 are ignored.
void LoudnessGuiStandard::handleCommandMessage (int command)
{
    handleUpdate (command);
}

void LoudnessGuiStandard::resized()
{
    updateLayout();
}

void LoudnessGuiStandard::paint (juce::Graphics& g)
{
    auto* engine = set.engine;
    auto* manager = set.lookAndFeelManager;
    // Outside mini mode nothing is painted here, and the background is left to the components.
    if (engine == nullptr || manager == nullptr || ! engine->getBool (PLUGIN_PARAM_BOOL_MINI_MODE))
        return;

    g.fillAll (manager->getBackgroundColour());
    const auto outline = manager->getColour (3);
    g.setColour (outline.withMultipliedAlpha (0.18f));
    // The inset of half a pixel keeps the one-pixel stroke inside the component: at a width of 800
    // the path runs from 0.5 to 799.5 and the stroke covers 0 to 800.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 4.0f, 1.0f);
}

void LoudnessGuiStandard::relayout()
{
    updateLayout();
}

void LoudnessGuiStandard::requestRefresh()
{
    // Takes the engine's notification route instead of refreshing directly, so repeated requests
    // can be merged. Before the set has an engine, the processor's own is used.
    if (auto* engine = set.engine)
        engine->notifyRefresh();
    else if (processor != nullptr)
        processor->getLoudness().notifyRefresh();
}

// Only posts the request, so the layout runs after the current call has returned to the message
// loop; relayout() does it at once.
void LoudnessGuiStandard::requestLayout()
{
    postCommandMessage (1);
}

//==============================================================================
juce::ComboBox* LoudnessGuiStandard::getRangeComboBox (int position) const noexcept
{
    // Null for a position out of range, and also while the box has not been created, so callers
    // check the result in either case.
    return position >= 0 && position < numRangeCombos ? rangeComboBoxes[static_cast<size_t> (position)].get() : nullptr;
}

juce::TextButton* LoudnessGuiStandard::getToolbarButton (int which) const noexcept
{
    return which >= 0 && which < numToolbarButtons ? toolbarButtons[static_cast<size_t> (which)] : nullptr;
}

juce::Button* LoudnessGuiStandard::getColourButton (int variant) const noexcept
{
    return variant >= 0 && variant < 4 ? colourButtons[static_cast<size_t> (variant)].get() : nullptr;
}

LoudnessPresetManagerHolder* LoudnessGuiStandard::getManagerWindow (int kind) const noexcept
{
    return kind == presetManagerWindow ? presetManager.get() : kind == themeManagerWindow ? themeManager.get() : nullptr;
}

juce::TabbedComponent* LoudnessGuiStandard::getTabBar (int which) const noexcept
{
    return which >= 0 && which < numTabBars ? tabBars[static_cast<size_t> (which)].get() : nullptr;
}

//==============================================================================
void LoudnessGuiStandard::selectPreset (int id)
{
    // Comparing the id with the item count works because fillFromStore() numbers the items from 1
    // without gaps: with 12 presets, 0 and 13 are refused.
    if (presetsComboBox == nullptr || id < 1 || id > presetsComboBox->getNumItems())
        return;

    // Selected silently, because onChange would load the preset on the spot. The pending flag is
    // set before the refresh so that the refresh can find it.
    presetsComboBox->setSelectedId (id, juce::dontSendNotification);
    presetLoad.presetLoadPending = true;
    refreshChangedParameters();
    updatePresetBrowserButton();
}

// Only the sign of delta counts: a delta of 3 still moves by one preset.
void LoudnessGuiStandard::stepPreset (int delta)
{
    if (presetsComboBox == nullptr)
        return;

    const auto count = presetsComboBox->getNumItems();
    if (count <= 0 || delta == 0)
        return;

    // Wraps at both ends; adding count before the second remainder keeps the index from going
    // negative. With 5 presets, index 4 forward gives 5 % 5 = 0, and index 0 back gives -1, then
    // 4. With nothing selected, a step back starts at the last preset and a step forward at the
    // first.
    const auto selected = presetsComboBox->getSelectedItemIndex();
    int index;
    if (selected < 0)
        index = delta < 0 ? count - 1 : 0;
    else
        index = ((selected + (delta < 0 ? -1 : 1)) % count + count) % count;

    selectPreset (presetsComboBox->getItemId (index));
}

int LoudnessGuiStandard::wheelStep (const juce::MouseWheelDetails& wheel) noexcept
{
    // The axis with the larger movement wins, and the vertical one on a tie. A deltaX of 0.1 with
    // a deltaY of -0.4 uses -0.4 and returns 1, the next preset. The size is dropped, so one event
    // moves at most one preset.
    const auto amount = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    if (amount == 0.0f || ! std::isfinite (amount))
        return 0;
    // Wheel up moves to the previous preset.
    return amount > 0.0f ? -1 : 1;
}

void LoudnessGuiStandard::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // As a listener on the editor, this GUI gets wheel events of other components too. JUCE also
    // passes an unused event up to the parents with a different event component, so this check
    // keeps one movement from stepping twice.
    auto* button = toolbarButtons[presetBrowserButton];
    if (button == nullptr || event.eventComponent != button)
        return;

    if (const auto step = wheelStep (wheel); step != 0)
        stepPreset (step);
}

bool LoudnessGuiStandard::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // Returning false passes the key on to other handlers; only up and down on the browser button
    // are consumed. Up means the previous preset, as it does for the wheel.
    if (originatingComponent == nullptr || originatingComponent != toolbarButtons[presetBrowserButton])
        return false;

    if (key.getKeyCode() == juce::KeyPress::upKey)
    {
        stepPreset (-1);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::downKey)
    {
        stepPreset (+1);
        return true;
    }
    return false;
}

// Puts the browser below the button if it fits there, otherwise above, with a margin of 8 pixels
// to the edges. In 800 x 420 the size is 620 x 390.
juce::Rectangle<int> LoudnessGuiStandard::presetBrowserArea (int width, int height, juce::Rectangle<int> button) noexcept
{
    const auto w = juce::jmin (width - 16, 620);
    const auto h = juce::jmin (height - 16, 390);
    // Aligned with the button unless that runs past the right margin: at width 800 a button at x =
    // 300 would end at 920, so left becomes 800 - 8 - 620 = 172.
    auto left = button.getX() + w < width - 7 ? button.getX() : width - 8 - w;
    const auto below = button.getBottom() + 4;
    // For a button from y = 10 to 34 in a height of 420, below is 38 and 38 + 390 = 428 does not
    // fit. Above would be -384, which the clamp turns into 8, so the browser then overlaps the
    // button.
    auto top = below + h < height - 7 ? below : button.getY() - h - 4;
    left = juce::jmax (8, left);
    top = juce::jmax (8, top);
    return { left, top, w, h };
}

void LoudnessGuiStandard::positionPresetBrowser()
{
    auto* button = toolbarButtons[presetBrowserButton];
    if (presetBrowser == nullptr || button == nullptr)
        return;

    // The component covers the whole GUI and only its content area sits by the button. The
    // button's bounds count as this GUI's coordinates, which holds while the button is its direct
    // child.
    presetBrowser->setBounds (getLocalBounds());
    presetBrowser->setContentArea (presetBrowserArea (getWidth(), getHeight(), button->getBounds()));
    // Comes to the front without asking for the keyboard focus.
    presetBrowser->toFront (false);
}

void LoudnessGuiStandard::setVisualizerMaximised (bool maximised)
{
    if (maximised == visualizerMaximised)
        return;

    // Set before the calls below, so that a layout they cause already sees the new state.
    visualizerMaximised = maximised;
    if (auto* editor = set.editor)
        editor->triggerPendingUpdates (true);
    updateLayout();
}

void LoudnessGuiStandard::visualizerDoubleClicked (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || visualizer == nullptr || event.eventComponent != visualizer.get())
        return;

    // The event is in the visualiser's coordinates, while getBounds() is in this GUI's, so the
    // position is converted before the comparison. When maximised, the bounds are not consulted
    // and a double-click restores the layout.
    const auto position = event.getEventRelativeTo (this).getPosition();
    if (visualizerMaximised || visualizer->getBounds().contains (position))
        setVisualizerMaximised (! visualizerMaximised);
}

void LoudnessGuiStandard::mouseDoubleClick (const juce::MouseEvent& event)
{
    visualizerDoubleClicked (event);
}

//==============================================================================
int LoudnessGuiStandard::getSelectedPresetItemId() const
{
    return presetsComboBox != nullptr ? presetsComboBox->getSelectedId() : 0;
}

// Takes a zero-based index, unlike the id from getSelectedPresetItemId(): the preset with id 1 has
// index 0.
juce::String LoudnessGuiStandard::getPresetItemText (int itemIndex) const
{
    return presetsComboBox != nullptr ? presetsComboBox->getItemText (itemIndex) : juce::String();
}

void LoudnessGuiStandard::selectPresetItemSilently (int itemId)
{
    // Silent, because onChange would start another forced load.
    if (presetsComboBox != nullptr)
        presetsComboBox->setSelectedId (itemId, juce::dontSendNotification);
}

void LoudnessGuiStandard::programChanged()
{
    // Called inside the preset store's lock: the host hears of it from the message thread afterwards.
    if (processor != nullptr)
        processor->markProgramChangeForHost();
}

void LoudnessGuiStandard::loadSelectedPreset (bool force)
{
    // The store lock is handed over and not taken here, so locking is up to presetLoad. Without an
    // engine the call does nothing.
    if (auto* engine = set.engine)
        presetLoad.loadSelectedPreset (force, { *engine, engine->getStoreLock(), *engine }, *this);
}

void LoudnessGuiStandard::notifyAppearance()
{
    if (auto* engine = set.engine)
        engine->notifyAppearance();
}

namespace
{
void fillFromStore (juce::ComboBox& box, const juce::var& collection)
{
    // Cleared silently, since a reload may meet a box whose onChange is already installed. A
    // collection that is not an array leaves the box empty; otherwise the entry at index 2 gets id
    // 3.
    box.clear (juce::dontSendNotification);
    if (const auto* array = collection.getArray())
        for (int i = 0; i < array->size(); ++i)
            box.addItem (array->getReference (i).getProperty ("name", juce::String()).toString(), i + 1);
}
} // namespace

void LoudnessGuiStandard::reloadPresetsCombobox()
{
    auto* engine = set.engine;
    if (engine == nullptr || presetsComboBox == nullptr)
        return;

    int match = 0;
    {
        // One lock spans both the listing and the search, so the match belongs to the items just
        // filled in. It is released before the button and browser are updated.
        const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
        auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (*engine);
        fillFromStore (*presetsComboBox, presets.getCollection());
        match = presetLoad.keepFullReset (presets.findMatchingPreset(), *engine);
    }

    // A match of 0 selects nothing, and updatePresetBrowserButton() then shows "Custom Settings".
    // That call has to follow the selection because it reads it back from the box.
    presetsComboBox->setSelectedId (match, juce::dontSendNotification);
    presetLoad.selectedPresetId = match;
    updatePresetBrowserButton();
    if (presetBrowser != nullptr)
        presetBrowser->refreshItems();
}

void LoudnessGuiStandard::reloadThemesCombobox()
{
    auto* engine = set.engine;
    if (engine == nullptr || themesComboBox == nullptr)
        return;

    int match = 0;
    {
        const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
        auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (*engine);
        fillFromStore (*themesComboBox, themes.getCollection());
        match = themes.findMatchingPreset();
    }

    // Silent, so themeComboChanged is not raised and a reload is not taken for a user's choice.
    themesComboBox->setSelectedId (match, juce::dontSendNotification);
    lastThemeId = match;
}

void LoudnessGuiStandard::updatePresetBrowserButton()
{
    auto* button = toolbarButtons[presetBrowserButton];
    if (button == nullptr)
        return;

    const auto id = presetsComboBox != nullptr ? presetsComboBox->getSelectedId() : 0;
    // getItemText() wants an index, so the id is converted first. An id of 0 gives an empty name
    // and with it the "Custom Settings" text.
    const auto presetName = id > 0 ? presetsComboBox->getItemText (presetsComboBox->indexOfItemId (id)) : juce::String();
    button->setButtonText (presetName.isNotEmpty() ? presetName : juce::String ("Custom Settings"));
    button->setTooltip (presetName.isNotEmpty() ? "Open preset browser: " + presetName : juce::String ("Open preset browser"));

    if (presetBrowser != nullptr && presetBrowser->isVisible())
        presetBrowser->syncCurrentItem();
}

void LoudnessGuiStandard::selectTheme (const juce::String& themeName)
{
    auto* engine = set.engine;
    if (engine == nullptr || themeName.isEmpty())
        return;

    // Held over both lookup and application, so the preset found by name cannot move or vanish
    // before it is applied. The theme box is not touched here.
    const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
    auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (*engine);
    themes.applyPreset (themes.findPresetByName (themeName), true);
}
