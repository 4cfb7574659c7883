/*
 * Shows the channel arrangement as an editable table and keeps the engine's override in step with
 * it. refresh reads the host's arrangement, lays the override or a stored default over it and
 * fills the list. A change in a row goes through the panel's setters to commitEdits, which hands
 * the whole table back to the engine and updates the list. Presets and defaults store that same
 * table after an asynchronous dialog, whose answer first checks that the panel still exists. The
 * window class owns one such panel.
 */
#include "zyv_loudness/editor/LoudnessChannelArrangementManager.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/engine/Loudness.h"

namespace
{
// Asks the look-and-feel directly instead of Component::findColour, so a colour set on the
// component itself has no effect here; listBack works the same way.
juce::Colour listText (juce::Component& c)
{
    return c.getLookAndFeel().findColour (juce::ListBox::textColourId);
}

juce::Colour listBack (juce::Component& c)
{
    return c.getLookAndFeel().findColour (juce::ListBox::backgroundColourId);
}
} // namespace

//==============================================================================
SectionDividerComponent::SectionDividerComponent()
{
    // The divider is only drawn, so mouse events go to whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
}

void SectionDividerComponent::paint (juce::Graphics& g)
{
    g.setColour (listText (*this).withAlpha (0.12f));
    // The line is one unit thick around the vertical middle: at a height of 12 it runs from 5.5 to
    // 6.5.
    g.fillRect (0.0f, static_cast<float> (getHeight()) * 0.5f - 0.5f, static_cast<float> (getWidth()), 1.0f);
}

//==============================================================================
ChannelRowComponent::ChannelRowComponent (LoudnessChannelArrangementManager& ownerToUse) : owner (ownerToUse)
{
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    nameLabel.setFont (owner.getFancyFont (13.0f));
    typeComboBox.getProperties().set ("popupParentTopLevel", true);
    typeComboBox.setTooltip ("Channel type override (Auto follows host)");
    processButton.setTooltip ("Process channel");
    soloButton.setTooltip ("Solo channel");
    muteButton.setTooltip ("Mute channel output");

    for (auto* button : { &processButton, &soloButton, &muteButton })
    {
        // The button flips its state before onClick runs, so the handlers below read the new state
        // and pass it on as it is.
        button->setClickingTogglesState (true);
        addAndMakeVisible (*button);
    }
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (typeComboBox);

    if (auto* engine = owner.getEngine())
        if (auto* manager = engine->getLookAndFeelManager())
            for (auto* c : std::initializer_list<juce::Component*> { &typeComboBox, &processButton, &soloButton, &muteButton })
                manager->applyLookAndFeel (c, 1);

    // The handlers do not store anything in the row. They report to the owner, whose commit
    // updates the list and so brings the stored values back through refresh.
    processButton.onClick = [this] {
        if (rowIsValid())
            owner.setChannelEnabled (rowIndex, processButton.getToggleState());
    };
    soloButton.onClick = [this] {
        if (rowIsValid())
            owner.setChannelSolo (rowIndex, soloButton.getToggleState());
    };
    muteButton.onClick = [this] {
        if (rowIsValid())
            owner.setChannelMute (rowIndex, muteButton.getToggleState());
    };
    typeComboBox.onChange = [this] {
        if (rowIsValid())
            owner.setChannelType (rowIndex, getSelectedType());
    };
}

// Fails for the initial index -1 and for a row left over after the arrangement has shrunk; the
// handlers and refresh rely on it before they use the index.
bool ChannelRowComponent::rowIsValid() const
{
    return juce::isPositiveAndBelow (rowIndex, static_cast<int> (owner.getEditedArrangement().size()));
}

void ChannelRowComponent::setRow (int row)
{
    // An unchanged row returns without a refresh, so a caller that wants edited values shown must
    // call refresh itself.
    if (row == rowIndex)
        return;
    rowIndex = row;
    refresh();
}

// Item ids are the type code plus 1, because a combo box uses id 0 for "nothing selected": Auto
// (0) becomes 1 and the first discrete channel (128) becomes 129. Clearing also drops the
// selection, which refresh sets again afterwards.
void ChannelRowComponent::refillTypeChoices()
{
    const auto& choices = owner.getTypeChoices();
    typeComboBox.clear (juce::dontSendNotification);
    for (const auto& [code, typeName] : choices)
        typeComboBox.addItem (typeName, code + 1);
    typeChoiceCount = static_cast<int> (choices.size());
}

void ChannelRowComponent::refresh()
{
    // The controls keep their last contents when the row is out of range.
    if (! rowIsValid())
        return;

    // Comparing sizes is enough: the lists differ only in how many discrete types stand at the
    // end, so equal sizes mean equal choices. This must come before the selection below, which a
    // refill would clear.
    if (typeChoiceCount != static_cast<int> (owner.getTypeChoices().size()))
        refillTypeChoices();

    const auto& entry = owner.getEditedArrangement()[static_cast<size_t> (rowIndex)];
    if (auto* engine = owner.getEngine())
        nameLabel.setText (engine->getChannelDisplayName (rowIndex), juce::dontSendNotification);
    // The controls are set without notification; otherwise showing an entry would fire the
    // handlers and commit it as an edit.
    typeComboBox.setSelectedId (entry.type + 1, juce::dontSendNotification);
    processButton.setToggleState (entry.enabled, juce::dontSendNotification);
    soloButton.setToggleState (entry.solo, juce::dontSendNotification);
    muteButton.setToggleState (entry.mute, juce::dontSendNotification);
}

int ChannelRowComponent::getSelectedType() const
{
    // Reverses the id offset of refillTypeChoices: id 129 gives code 128, and an empty selection
    // gives 0, which is Auto.
    const auto id = typeComboBox.getSelectedId();
    return id > 0 ? id - 1 : 0;
}

// Keeps 4 pixels free on the left and right and 1 above and below, and gives the combo box what
// the name and the buttons leave. A row 800 wide has w = 792: name 4 to 174, combo box 179 to 654,
// then the buttons at 659, 708 and 757, the last ending at 796.
void ChannelRowComponent::resized()
{
    const auto b = getLocalBounds();
    const auto w = juce::jmax (b.getWidth() - 8, 0);
    const auto h = juce::jmax (b.getHeight() - 2, 0);
    const auto x = b.getX() + 4;
    const auto y = b.getY() + 1;

    const auto labelWidth = juce::jmin (w, 170);
    nameLabel.setBounds (x, y, labelWidth, h);
    const auto gap = juce::jmin (w - labelWidth, 5);
    typeComboBox.setBounds (x + labelWidth + gap, y, juce::jmax (0, w - labelWidth - gap - 142), h);
    // The 142 pixels for the buttons are three gaps of 5 plus widths of 44, 44 and 39; a change to
    // one of them must also be made in the combo box width above.
    const auto right = x + w - 142;
    processButton.setBounds (right + 5, y, 44, h);
    soloButton.setBounds (right + 54, y, 44, h);
    muteButton.setBounds (right + 103, y, 39, h);
}

//==============================================================================
LoudnessChannelArrangementManager::LoudnessChannelArrangementManager (LoudnessAudioProcessorEditor* editorToUse)
    : LoudnessGuiComponentManager ("LoudnessChannelArrangementManager"),
      editor (editorToUse)
{
    addAndMakeVisible (presetComboBox);
    if (editor != nullptr)
        editor->attachObserver (this);

    // Setting the size already runs resized, which creates the list and the buttons before refresh
    // looks for them further down.
    setSize (900, 520);
    if (auto* manager = set.lookAndFeelManager)
    {
        manager->applyLookAndFeel (this, 1);
        manager->applyLookAndFeel (&presetComboBox, 1);
    }

    // The dialog callbacks hold this weak copy next to the raw this pointer, and test it before
    // they touch a member.
    const std::weak_ptr<bool> alive = aliveToken;
    askForName = [this, alive] (const juce::String& message, std::function<void (bool, const juce::String&)> answer) {
        auto* manager = set.lookAndFeelManager;
        if (manager == nullptr)
            return;
        // The member owns the window, so enterModalState is told not to delete it on dismissal.
        // Assigning a new dialog destroys one that is still open.
        dialog = manager->createAlertWindow (1, juce::MessageBoxIconType::NoIcon, "Enter preset name", message, "OK", "Cancel", this);
        dialog->addTextEditor ("text", {}, "Name:", false);
        dialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, alive, answer] (int result) {
                                     if (alive.expired() || dialog == nullptr)
                                         return;
                                     // Moving the window out leaves the member empty, so the
                                     // answer may open another dialog, while the local keeps the
                                     // text editor alive until its contents have been read.
                                     const auto done = std::move (dialog);
                                     answer (result == 1, done->getTextEditorContents ("text"));
                                 }),
                                 false);
    };
    askOkCancel = [this, alive] (const juce::String& message, std::function<void (bool)> answer) {
        auto* manager = set.lookAndFeelManager;
        if (manager == nullptr)
            return;
        dialog = manager->createAlertWindow (1, juce::MessageBoxIconType::NoIcon, "Save as default?", message, "OK", "Cancel", this);
        dialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, alive, answer] (int result) {
                                     if (alive.expired())
                                         return;
                                     // Takes the window off the member before answering, as in the
                                     // name dialog; it is destroyed when the callback returns.
                                     const auto done = std::move (dialog);
                                     answer (result == 1);
                                 }),
                                 false);
    };

    refresh();
    // Laid out again after refresh because the "Save Default" buttons are enabled from
    // channelCount, which refresh has just filled.
    resized();
}

LoudnessChannelArrangementManager::~LoudnessChannelArrangementManager()
{
    // The list and the registry outlive these members: leave both before they go.
    dialog.reset();
    detachListBoxModels();
    if (editor != nullptr)
        editor->detachObserver (this);
    // Destroying an open dialog ends its modal state, but JUCE delivers the callback later from
    // the message loop; by then the token has expired and the callback returns without using the
    // panel.
    aliveToken.reset();
}

void LoudnessChannelArrangementManager::interfacesChanged()
{
    // Without an engine the last rows stay on display.
    if (set.engine != nullptr)
        refresh();
}

juce::Font LoudnessChannelArrangementManager::getFancyFont (float height) const
{
    if (auto* manager = set.lookAndFeelManager)
        return manager->getFancyFont (height);
    return PluginLookAndFeelManager::makeFancyFont (height);
}

juce::ListBox* LoudnessChannelArrangementManager::getList()
{
    return getOrCreateListBox ("channelArrangementList", this);
}

juce::TextButton* LoudnessChannelArrangementManager::getButton (const juce::String& buttonName) const
{
    // The suffix must match the one resized gives to addNamedButton: "Load" is looked up as
    // "LoadchannelArrangement". The result can be null before the first layout.
    return findTextButton (buttonName + "channelArrangement");
}

//==============================================================================
void LoudnessChannelArrangementManager::buildTypeChoices()
{
    typeChoices.clear();
    typeChoices.emplace_back (0, "Auto");
    // Tries each code from 1 to 99 and keeps those for which JUCE knows a name, so gaps in its
    // numbering do not appear in the list.
    for (int code = 1; code <= 99; ++code)
    {
        const auto typeName = juce::AudioChannelSet::getChannelTypeName (static_cast<juce::AudioChannelSet::ChannelType> (code));
        if (typeName.isNotEmpty() && typeName != "Unknown")
            typeChoices.emplace_back (code, typeName);
    }
    // JUCE numbers discrete channels from 128. Six channels offer codes 128 to 133, no channels
    // still offer one, and 100 channels stop at 64 choices, the last being 191.
    const auto discrete = juce::jmax (1, juce::jmin (channelCount, 64));
    for (int i = 0; i < discrete; ++i)
        typeChoices.emplace_back (128 + i, "Discrete " + juce::String (i + 1));
}

void LoudnessChannelArrangementManager::refresh()
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    // The host decides the number of rows; the overlay below changes the contents of the entries
    // but never their count.
    editedArrangement = engine->getHostArrangement();
    channelCount = static_cast<int> (editedArrangement.size());

    // The instance's override wins over a stored default, and the host's own entries remain only
    // when neither exists.
    auto overlay = engine->getOverrideArrangement();
    if (! overlay.has_value())
        overlay = engine->getDefaultArrangementForChannelCount (channelCount);
    if (overlay.has_value())
        for (size_t i = 0; i < editedArrangement.size(); ++i)
            editedArrangement[i] = i < overlay->size() ? (*overlay)[i] : LoudnessChannelArrangementEntry { 0, false, false, false };

    // The choices depend on channelCount and must be ready before updateContent, which makes the
    // visible rows read them.
    buildTypeChoices();
    refreshPresetCombo();
    if (auto* button = getButton ("Clear Override"))
        button->setEnabled (engine->getOverrideArrangement().has_value());
    if (auto* list = getList())
        list->updateContent();
    repaint();
}

void LoudnessChannelArrangementManager::refreshPresetCombo()
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    presetComboBox.clear (juce::dontSendNotification);
    // The list is kept beside the combo box because an item's id is its index in this array plus
    // 1; loadSelectedPreset relies on both being filled together.
    presetList = engine->getChannelArrangementPresets();
    if (const auto* presets = presetList.getArray())
        for (int i = 0; i < presets->size(); ++i)
            presetComboBox.addItem (presets->getReference (i).getProperty ("name", juce::String()).toString(), i + 1);
    // Clearing has removed the selection, so a refill goes back to the first preset whatever was
    // chosen before.
    if (presetComboBox.getNumItems() > 0 && presetComboBox.getSelectedId() == 0)
        presetComboBox.setSelectedId (1, juce::dontSendNotification);
}

// Hands over the whole table and not just the changed entry. The first edit therefore turns rows
// that were shown from the host or from a default into part of the override as well.
void LoudnessChannelArrangementManager::commitEdits()
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    engine->setOverrideArrangement (editedArrangement);
    if (auto* button = getButton ("Clear Override"))
        button->setEnabled (true);
    // The list asks for its visible rows again, which shows the new values through
    // refreshComponentForRow.
    if (auto* list = getList())
        list->updateContent();
    repaint();
}

void LoudnessChannelArrangementManager::storeDefault (bool forAllCounts)
{
    auto* engine = set.engine;
    if (engine == nullptr || channelCount <= 0)
        return;

    // The engine must hold the new default before its settings are saved.
    engine->saveDefaultArrangement (editedArrangement, channelCount, forAllCounts);
    engine->saveGlobalSettings();
    engine->loadGlobalSettings();
}

// Like the three setters below, changes one field and commits at once, so there is no separate
// step to apply edits. A row out of range is ignored and nothing is committed.
void LoudnessChannelArrangementManager::setChannelType (int row, int type)
{
    if (! juce::isPositiveAndBelow (row, static_cast<int> (editedArrangement.size())))
        return;
    editedArrangement[static_cast<size_t> (row)].type = type;
    commitEdits();
}

void LoudnessChannelArrangementManager::setChannelEnabled (int row, bool enabled)
{
    if (! juce::isPositiveAndBelow (row, static_cast<int> (editedArrangement.size())))
        return;
    editedArrangement[static_cast<size_t> (row)].enabled = enabled;
    commitEdits();
}

void LoudnessChannelArrangementManager::setChannelSolo (int row, bool solo)
{
    if (! juce::isPositiveAndBelow (row, static_cast<int> (editedArrangement.size())))
        return;
    editedArrangement[static_cast<size_t> (row)].solo = solo;
    commitEdits();
}

void LoudnessChannelArrangementManager::setChannelMute (int row, bool mute)
{
    if (! juce::isPositiveAndBelow (row, static_cast<int> (editedArrangement.size())))
        return;
    editedArrangement[static_cast<size_t> (row)].mute = mute;
    commitEdits();
}

//==============================================================================
void LoudnessChannelArrangementManager::loadSelectedPreset()
{
    auto* engine = set.engine;
    // Undoes the id offset of refreshPresetCombo; with nothing selected the index is -1 and the
    // range check returns.
    const auto index = presetComboBox.getSelectedId() - 1;
    if (engine == nullptr || ! juce::isPositiveAndBelow (index, presetList.size()))
        return;

    engine->loadArrangement (presetList[index].getProperty ("arrangement", {}));
    // The table is not filled from the preset directly but read back from the engine, so it shows
    // what the engine now holds, fitted to the host's channel count.
    refresh();
}

void LoudnessChannelArrangementManager::savePreset()
{
    askName ("Please enter the new preset name:");
}

void LoudnessChannelArrangementManager::askName (const juce::String& message)
{
    if (! askForName)
        return;

    // The answer comes after this method has returned, when the panel may already be gone; the
    // pointer then reads as null.
    juce::Component::SafePointer<LoudnessChannelArrangementManager> self (this);
    askForName (message, [self] (bool ok, const juce::String& answer) {
        if (self == nullptr || ! ok || answer.isEmpty())
            return;

        // A user preset of a factory answer would stand beside the factory one under the same answer.
        const auto factory = LoudnessChannelArrangements::makeFactoryPresets();
        if (const auto* presets = factory.getArray())
            for (const auto& preset : *presets)
                if (preset.getProperty ("name", juce::String()).toString() == answer)
                {
                    // The next question waits for the message loop, so the current dialog's
                    // callback has finished and its window is gone before a new one opens. The
                    // name is compared exactly, including upper and lower case.
                    juce::MessageManager::callAsync ([self, answer] {
                        if (self != nullptr)
                            self->askName ("\"" + answer + "\" is the answer of a factory preset. Please enter another answer:");
                    });
                    return;
                }

        self->saveUnder (answer);
    });
}

// Expects a name that is not empty and not a factory preset's; askName checks both before calling.
void LoudnessChannelArrangementManager::saveUnder (const juce::String& presetName)
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    juce::var preset (new juce::DynamicObject());
    preset.getDynamicObject()->setProperty ("name", presetName);
    preset.getDynamicObject()->setProperty ("user", true);
    preset.getDynamicObject()->setProperty ("arrangement", channelArrangementToVar (editedArrangement));

    // Works on a local array, so the engine's presets change only when the finished list is handed
    // back below.
    juce::Array<juce::var> stored;
    if (const auto* presets = engine->getStoredArrangementPresets().getArray())
        stored = *presets;
    bool replaced = false;
    // An existing preset of the same name is replaced without asking and keeps its place: with A,
    // B and C stored, saving B again changes the second entry, while saving D appends a fourth.
    for (auto& existing : stored)
        if (existing.getProperty ("name", juce::String()).toString() == presetName)
        {
            existing = preset;
            replaced = true;
            break;
        }
    if (! replaced)
        stored.add (preset);

    engine->saveChannelArrangementPreset (stored);
    engine->saveGlobalSettings();
    engine->loadGlobalSettings();
    // The refill reads the engine's presets, so it has to follow the saving and loading above.
    refreshPresetCombo();
    // The refill has selected the first preset, so the stored one is selected again by its name,
    // without notification.
    for (int i = 0; i < presetComboBox.getNumItems(); ++i)
        if (presetComboBox.getItemText (i) == presetName)
            presetComboBox.setSelectedItemIndex (i, juce::dontSendNotification);
}

void LoudnessChannelArrangementManager::clearOverride()
{
    if (auto* engine = set.engine)
        engine->clearOverride();
    if (auto* button = getButton ("Clear Override"))
        button->setEnabled (false);
    // With the override gone, refresh rebuilds the rows from the stored default for this channel
    // count or, failing that, from the host.
    refresh();
}

void LoudnessChannelArrangementManager::confirmStoreDefault (bool forAllCounts)
{
    if (! askOkCancel)
        return;

    const auto message = forAllCounts ? juce::String ("Save the current arrangement as the default for all channel counts?")
                                      : "Save the current arrangement as the default for " + juce::String (getNumRows()) + " channels?";
    // The question is answered later, so the panel is held by a pointer that turns null if it is
    // deleted first. Cancelling stores nothing.
    juce::Component::SafePointer<LoudnessChannelArrangementManager> self (this);
    askOkCancel (message, [self, forAllCounts] (bool ok) {
        if (self != nullptr && ok)
            self->storeDefault (forAllCounts);
    });
}

//==============================================================================
int LoudnessChannelArrangementManager::getNumRows()
{
    return static_cast<int> (editedArrangement.size());
}

// Paints only the row's background; the controls on top belong to the row component. Odd rows move
// 3 percent from the background towards the text colour, which gives faint stripes, and a selected
// row is filled with its text colour instead.
void LoudnessChannelArrangementManager::paintListBoxItem (int row, juce::Graphics& g, int, int, bool selected)
{
    const auto text = listText (*this);
    const auto back = listBack (*this);
    const auto odd = (row & 1) != 0;
    const auto t = odd ? text.interpolatedWith (back, 0.03f) : text;
    const auto b = odd ? back.interpolatedWith (text, 0.03f) : back;
    const auto fill = selected ? t : b;
    if (! fill.isTransparent())
        g.fillAll (fill);
    g.setColour (selected ? b : t);
}

// The list gives up ownership of the existing component and takes over the one returned. A
// component of another type must therefore be deleted here, while a matching one is reused for the
// new row.
juce::Component* LoudnessChannelArrangementManager::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    auto* rowComponent = dynamic_cast<ChannelRowComponent*> (existing);
    if (rowComponent == nullptr)
    {
        delete existing;
        rowComponent = new ChannelRowComponent (*this);
    }
    rowComponent->setRow (row);
    // setRow does nothing when the row number is the same, yet its entry may have been edited, so
    // the values are always read again.
    rowComponent->refresh();
    return rowComponent;
}

// Creates the panel's controls as well as placing them, so it must have run before the buttons can
// be found by name. Colours and fonts are applied here too and follow the look-and-feel at the
// next layout.
void LoudnessChannelArrangementManager::resized()
{
    auto* list = getList();
    list->setRowHeight (30);
    list->setMultipleSelectionEnabled (false);
    list->setColour (juce::ListBox::outlineColourId, listText (*this).withAlpha (0.08f));

    auto* group = addGroup ("Channel Arrangement");
    group->setText ({});
    {
        juce::FlexBox frame;
        frame.items.add (juce::FlexItem (*group).withFlex (1.0f));
        // The group is placed first because its bounds define the area of the column laid out at
        // the end.
        frame.performLayout (getLocalBounds());
    }

    // Made once and reused by later layouts.
    if (sectionDivider == nullptr)
    {
        sectionDivider = std::make_unique<SectionDividerComponent>();
        addAndMakeVisible (*sectionDivider);
    }

    auto* manager = set.lookAndFeelManager;
    const auto text = listText (*this);
    const auto back = listBack (*this);

    auto* presetLabel = addLabel ("Preset", "channelArrangement");
    presetLabel->setJustificationType (juce::Justification::centredLeft);
    presetLabel->getProperties().set (PluginComponentStyle::themed, false);
    presetLabel->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    presetLabel->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    presetLabel->setColour (juce::Label::textColourId, text);
    if (manager != nullptr)
        presetLabel->setFont (manager->getFancyFont (14.0f));

    std::array<juce::Label*, 5> headers {};
    const char* headerNames[] = { "Channel", "Type", "Proc", "Solo", "Mute" };
    for (size_t i = 0; i < headers.size(); ++i)
    {
        auto* label = addLabel (headerNames[i], "channelArrangementHeader");
        label->getProperties().set (PluginComponentStyle::themed, false);
        label->getProperties().set ("noshadow", true);
        label->setColour (juce::Label::backgroundColourId, back.interpolatedWith (text, 0.06f));
        label->setColour (juce::Label::outlineColourId, text.withAlpha (0.12f));
        label->setColour (juce::Label::textColourId, text.withAlpha (0.95f));
        if (manager != nullptr)
            label->setFont (manager->getFancyFont (13.0f));
        // "Channel" and "Type" are aligned left like the contents below them; the three switch
        // headers are centred.
        label->setJustificationType (i < 2 ? juce::Justification::centredLeft : juce::Justification::centred);
        headers[i] = label;
    }

    struct ButtonSpec
    {
        const char* name;
        const char* tooltip;
        std::function<void (LoudnessChannelArrangementManager&)> action;
    };
    const ButtonSpec specs[] = {
        { "Load", "Load the selected arrangement preset", [] (auto& m) { m.loadSelectedPreset(); } },
        { "Save Preset", "Save the current arrangement as a preset", [] (auto& m) { m.savePreset(); } },
        { "Clear Override", "Clear the per-instance override and use defaults", [] (auto& m) { m.clearOverride(); } },
        { "Save Default (Count)", "Save as default for the current channel count", [] (auto& m) { m.confirmStoreDefault (false); } },
        { "Save Default (All)", "Save as default for all channel counts", [] (auto& m) { m.confirmStoreDefault (true); } },
    };
    for (const auto& spec : specs)
    {
        auto* button = addNamedButton (*this, spec.name, "channelArrangement");
        button->setTooltip (spec.tooltip);
        // The action is copied into the handler because the table of specs ends with this call,
        // while the button lives on.
        button->onClick = [this, action = spec.action] { action (*this); };
    }

    auto* engine = set.engine;
    // These lookups need no null test, as the loop above has just added the buttons.
    getButton ("Clear Override")->setEnabled (engine != nullptr && engine->getOverrideArrangement().has_value());
    getButton ("Save Default (Count)")->setEnabled (channelCount > 0);
    getButton ("Save Default (All)")->setEnabled (channelCount > 0);

    const auto gap = [] { return juce::FlexItem().withWidth (5.0f); };
    juce::FlexBox presetRow, headerRow, buttonRow, column;
    presetRow.items.addArray ({ juce::FlexItem (*presetLabel).withWidth (170.0f), gap(), juce::FlexItem (presetComboBox).withFlex (1.0f), gap(),
                                juce::FlexItem (*getButton ("Load")).withWidth (60.0f), gap(),
                                juce::FlexItem (*getButton ("Save Preset")).withWidth (96.0f) });
    headerRow.items.addArray ({ juce::FlexItem (*headers[0]).withWidth (170.0f), gap(), juce::FlexItem (*headers[1]).withFlex (1.0f), gap(),
                                juce::FlexItem (*headers[2]).withWidth (44.0f), gap(), juce::FlexItem (*headers[3]).withWidth (44.0f), gap(),
                                juce::FlexItem (*headers[4]).withWidth (44.0f) });
    buttonRow.items.addArray ({ juce::FlexItem (*getButton ("Clear Override")).withWidth (120.0f), juce::FlexItem().withFlex (1.0f),
                                juce::FlexItem (*getButton ("Save Default (Count)")).withWidth (144.0f), gap(),
                                juce::FlexItem (*getButton ("Save Default (All)")).withWidth (132.0f) });
    column.flexDirection = juce::FlexBox::Direction::column;
    const juce::FlexItem::Margin margin (2.0f);
    // The outer column refers to the inner rows and lays them out with itself, so those local
    // boxes must stay alive until performLayout. Only the list is flexible and takes the remaining
    // height.
    column.items.addArray ({ juce::FlexItem (presetRow).withHeight (22.0f).withMargin (margin),
                             juce::FlexItem (*sectionDivider).withHeight (12.1f).withMargin (margin),
                             juce::FlexItem (headerRow).withHeight (22.0f).withMargin (margin),
                             juce::FlexItem (*list).withFlex (1.0f).withMargin (margin),
                             juce::FlexItem (buttonRow).withHeight (22.0f).withMargin (margin) });

    const auto g = group->getBounds().toFloat();
    // Leaves 8 pixels at the sides and the bottom and 16 at the top. At 900 x 520 the column is
    // 884 x 496; the fixed rows take 94.1 with their margins, which leaves the list 397.9, or 13
    // full rows of 30.
    column.performLayout (juce::Rectangle<float> (g.getX() + 8.0f, g.getY() + 16.0f, juce::jmax (0.0f, g.getWidth() - 16.0f),
                                                  juce::jmax (0.0f, g.getHeight() - 24.0f)));
    // Behind the other controls, the group neither paints over them nor takes their clicks.
    group->toBack();
    repaint();
}

//==============================================================================
LoudnessChannelArrangementManagerHolder::LoudnessChannelArrangementManagerHolder (LoudnessAudioProcessorEditor* editor)
    : juce::DocumentWindow ("Channel Arrangement",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (false);
    panel = new LoudnessChannelArrangementManager (editor);
    // The window takes ownership and sizes itself to the panel; the panel member is only a second
    // pointer to it.
    setContentOwned (panel, true);
    if (auto* engine = panel->getEngine())
        if (auto* manager = engine->getLookAndFeelManager())
            manager->applyLookAndFeel (this, 1);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

LoudnessChannelArrangementManagerHolder::~LoudnessChannelArrangementManagerHolder()
{
    // Deletes the panel while the window is still whole, so it can leave the editor's registry;
    // the look-and-feel is detached after that.
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void LoudnessChannelArrangementManagerHolder::closeButtonPressed()
{
    // Closing only hides the window. The panel stays registered and keeps its state until the
    // window is destroyed.
    setVisible (false);
}
