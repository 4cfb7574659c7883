#include "zyv_loudness/editor/LoudnessPresetManager.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/processor/PluginJson.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessGlobals.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

juce::Result parsePresetImportText (const juce::String& text, juce::var& array)
{
    // The framework's parser recurses once per level: deep nesting is refused before it runs.
    juce::var parsed;
    if (! parseJsonWithinDepth (text, maxImportJsonDepth, parsed) || ! parsed.isArray())
        return juce::Result::fail ("Failed to parse JSON data");

    array = parsed;
    return juce::Result::ok();
}

namespace
{
juce::String storeKey (int kind)
{
    return kind == 0 ? "presets" : "themes";
}

LoudnessGlobals::Slot storeSlot (int kind)
{
    return kind == 0 ? LoudnessGlobals::presetsSlot : LoudnessGlobals::themesSlot;
}
} // namespace

LoudnessPresetManager::LoudnessPresetManager (LoudnessAudioProcessor* processorToUse, LoudnessAudioProcessorEditor* editorToUse, int kindToUse)
    : LoudnessGuiComponentManager ("LoudnessPresetManager"),
      processor (processorToUse),
      editor (editorToUse),
      kind (kindToUse)
{
    if (editor != nullptr)
        editor->attachObserver (this);

    setSize (800, 480);
    if (auto* manager = set.lookAndFeelManager)
        manager->applyLookAndFeel (this, 1);
    rowOffset = kind == 0 ? 1 : 0;

    // The host may close the editor inside a dialog's modal loop, which deletes this panel and these
    // callbacks with it: after each loop only locals are used, and only while the panel lives.
    const std::weak_ptr<bool> aliveWeak = aliveToken;

    askForName = [this, aliveWeak] (const juce::String& defaultName, const juce::String& message, juce::String& answer) {
        const auto alive = aliveWeak;
        auto* manager = set.lookAndFeelManager;
        if (manager == nullptr)
            return false;
        auto window = manager->createAlertWindow (1, juce::MessageBoxIconType::NoIcon, "Enter preset name", message, "OK", "Cancel", this);
        window->addTextEditor ("text", defaultName, "Name:", false);
        auto* textEditor = window->getTextEditor ("text");
        textEditor->setSelectAllWhenFocused (true);
        textEditor->grabKeyboardFocus();
        const auto result = window->runModalLoop();
        if (alive.expired() || result != 1)
            return false;
        answer = window->getTextEditorContents ("text");
        return true;
    };

    askOkCancel = [this, aliveWeak] (const juce::String& title, const juce::String& message) {
        const auto alive = aliveWeak;
        auto* manager = set.lookAndFeelManager;
        if (manager == nullptr)
            return false;
        auto window = manager->createAlertWindow (1, juce::MessageBoxIconType::NoIcon, title, message, "OK", "Cancel", this);
        const auto result = window->runModalLoop();
        return ! alive.expired() && result == 1;
    };

    askForImportFile = [pattern = juce::String (kind == 0 ? "*.preset" : "*.theme"), aliveWeak] (juce::File& file) {
        const auto alive = aliveWeak;
        juce::FileChooser chooser ("Select a file to import", juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                                   pattern, true);
        const auto picked = chooser.browseForFileToOpen();
        if (alive.expired() || ! picked)
            return false;
        file = chooser.getResult();
        return true;
    };

    getOrCreateListBox ("presets", this);
    resized();
}

LoudnessPresetManager::~LoudnessPresetManager()
{
    detachListBoxModels();
    if (editor != nullptr)
        editor->detachObserver (this);
    aliveToken.reset();
}

juce::ListBox* LoudnessPresetManager::getList()
{
    return getOrCreateListBox ("presets", this);
}

juce::var LoudnessPresetManager::getStoreArray() const
{
    auto* engine = set.engine;
    if (engine == nullptr || (kind != 0 && kind != 1))
        return {};
    return engine->getJsonSlotMember (storeSlot (kind));
}

void LoudnessPresetManager::setStoreArray (const juce::var& array)
{
    if (auto* engine = set.engine)
    {
        juce::var slot (new juce::DynamicObject());
        setJsonProperty (slot, storeKey (kind), array);
        engine->setJsonSlot (storeSlot (kind), slot);
    }
}

juce::StringArray LoudnessPresetManager::rowNames() const
{
    juce::StringArray names;
    if (const auto* array = getStoreArray().getArray())
        for (int i = rowOffset; i < array->size(); ++i)
            names.add (array->getReference (i).getProperty ("name", juce::String()).toString());
    return names;
}

int LoudnessPresetManager::getNumRows()
{
    const auto* array = getStoreArray().getArray();
    return array != nullptr ? juce::jmax (0, array->size() - rowOffset) : 0;
}

void LoudnessPresetManager::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto names = rowNames();
    if (row < 0 || row >= names.size())
        return;

    auto* manager = set.lookAndFeelManager;
    const auto text = manager != nullptr ? manager->getColour (0) : juce::Colours::white;
    if (selected)
        g.fillAll (text.withAlpha (0.25f));
    g.setColour (text);
    g.setFont (manager != nullptr ? manager->getFancyFont (15.0f) : juce::Font (15.0f));
    g.drawText (names[row], 6, 0, width - 12, height, juce::Justification::centredLeft, true);
}

void LoudnessPresetManager::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    applyRow (row);
}

void LoudnessPresetManager::applyRow (int row)
{
    auto* gui = set.guiStandard;
    if (row < 0 || gui == nullptr)
        return;

    if (kind == 0)
    {
        const auto id = row + rowOffset + 1;
        if (auto* box = gui->getPresetsComboBox(); box != nullptr && id <= box->getNumItems())
            gui->selectPreset (id);
    }
    else if (auto* box = gui->getThemesComboBox(); box != nullptr && row + rowOffset < box->getNumItems())
    {
        box->setSelectedItemIndex (row + rowOffset, juce::sendNotificationSync);
    }
}

void LoudnessPresetManager::resized()
{
    auto area = getLocalBounds().reduced (8);
    auto buttons = area.removeFromBottom (26);
    area.removeFromBottom (6);

    if (auto* list = getList())
        list->setBounds (area);

    struct ButtonSpec
    {
        const char* text;
        const char* tooltip;
        void (LoudnessPresetManager::*action)();
    };
    static constexpr ButtonSpec specs[] = {
        { "Save", "Save current settings to preset", &LoudnessPresetManager::saveCurrentAs },
        { "Import", "Import preset(s) from external file", &LoudnessPresetManager::importFile },
        { "Save as Default", "Save current settings as default", &LoudnessPresetManager::confirmSaveAsDefault },
    };

    for (const auto& spec : specs)
    {
        auto* button = addTextButton (spec.tooltip, spec.text, false);
        button->setButtonText (spec.text);
        button->onClick = [this, action = spec.action] { (this->*action)(); };
        button->setBounds (buttons.removeFromLeft (juce::jmax (80, getTextButtonWidth (*button))));
        buttons.removeFromLeft (6);
    }
}

//==============================================================================
juce::var LoudnessPresetManager::makeEntry (const juce::String& entryName) const
{
    juce::var entry (new juce::DynamicObject());
    auto* object = entry.getDynamicObject();
    object->setProperty ("name", entryName);
    object->setProperty ("user", true);

    juce::var ints (new juce::DynamicObject()), floats (new juce::DynamicObject()), bools (new juce::DynamicObject());
    if (auto* engine = set.engine; engine != nullptr && processor != nullptr)
    {
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (processor->hasIntParameter (i))
                ints.getDynamicObject()->setProperty (LoudnessParams::getParamIntId (i), engine->getInt (i));
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (processor->hasFloatParameter (i) && i != PLUGIN_PARAM_FLOAT_GAIN_REDUCTION && i != PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE)
                floats.getDynamicObject()->setProperty (LoudnessParams::getParamFloatId (i), engine->getFloat (i));
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (processor->hasBoolParameter (i))
                bools.getDynamicObject()->setProperty (LoudnessParams::getParamBoolId (i), engine->getBool (i));
    }

    object->setProperty ("parametersInt", ints);
    object->setProperty ("parametersFloat", floats);
    object->setProperty ("parametersBool", bools);
    return entry;
}

bool LoudnessPresetManager::isReservedName (const juce::String& candidate) const
{
    if (kind == 0 && candidate == "Full Reset")
        return true;

    // Factory entries carry no user mark; a stored entry of a factory name is dropped on reload.
    if (const auto* array = getStoreArray().getArray())
        for (const auto& entry : *array)
            if (! static_cast<bool> (entry.getProperty ("user", false)) && entry.getProperty ("name", juce::String()).toString() == candidate)
                return true;
    return false;
}

void LoudnessPresetManager::saveCurrentAs()
{
    auto* list = getList();
    const auto selected = list != nullptr ? list->getSelectedRow() : -1;

    juce::String entryName;
    {
        const auto store = getStoreArray();
        const auto* array = store.getArray();
        if (selected >= 0 && array != nullptr && selected + rowOffset < array->size())
            entryName = array->getReference (selected + rowOffset).getProperty ("name", juce::String()).toString();
    }

    const std::weak_ptr<bool> alive = aliveToken;
    juce::String message ("Please enter the new preset name:");

    for (;;)
    {
        juce::String chosen;
        const auto ok = askForName && askForName (entryName, message, chosen);
        if (alive.expired() || ! ok)
            return;

        if (! isReservedName (chosen))
        {
            entryName = chosen;
            break;
        }

        // A factory name would be dropped the next time the settings load: ask again.
        entryName = chosen;
        message = "\"" + chosen + "\" is the name of a factory entry. Please enter another name:";
    }

    auto store = getStoreArray();
    auto* array = store.getArray();
    if (array == nullptr)
        return;

    const auto entry = makeEntry (entryName);

    for (int i = rowOffset; i < array->size(); ++i)
        if (array->getReference (i).getProperty ("name", juce::String()).toString() == entryName)
        {
            array->set (i, entry);
            setStoreArray (store);
            storeChanged();
            return;
        }

    if (selected < 0)
        array->add (entry);
    else
        array->insert (selected + rowOffset + 1, entry);

    setStoreArray (store);
    storeChanged();

    // Reloading re-applies the merge rule, which keeps user entries behind the factory ones:
    // select the row the new entry has now.
    const auto reloaded = getStoreArray();
    if (const auto* entries = reloaded.getArray())
        for (int i = rowOffset; i < entries->size(); ++i)
            if (entries->getReference (i).getProperty ("name", juce::String()).toString() == entryName)
            {
                if (auto* box = getList())
                {
                    box->selectRow (i - rowOffset);
                    box->scrollToEnsureRowIsOnscreen (i - rowOffset);
                }
                break;
            }
}

void LoudnessPresetManager::confirmSaveAsDefault()
{
    const std::weak_ptr<bool> alive = aliveToken;
    const auto ok = askOkCancel && askOkCancel ("Save as default?",
                                               "Save the current settings as the default for all instances? You can always restore the "
                                               "original defaults using the Factory Reset button.");
    if (! alive.expired() && ok)
        saveAsDefault();
}

void LoudnessPresetManager::saveAsDefault()
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    auto entry = makeEntry ("Default");
    if (kind == 1)
    {
        // A theme default keeps only the colours.
        juce::var colours (new juce::DynamicObject());
        for (int i = PLUGIN_PARAM_FLOAT_SOURCE_R; i <= PLUGIN_PARAM_FLOAT_OUTPUT_B; ++i)
            colours.getDynamicObject()->setProperty (LoudnessParams::getParamFloatId (i), engine->getFloat (i));
        entry = juce::var (new juce::DynamicObject());
        entry.getDynamicObject()->setProperty ("name", "Default");
        entry.getDynamicObject()->setProperty ("parametersFloat", colours);
    }

    engine->setDefaultPreset (entry);
    storeChanged();
}

void LoudnessPresetManager::importFile()
{
    juce::File file;
    const std::weak_ptr<bool> alive = aliveToken;
    const auto picked = askForImportFile && askForImportFile (file);
    if (alive.expired() || ! picked)
        return;

    importFrom (file);
}

bool LoudnessPresetManager::importFrom (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return false;

    // A settings store is small: a huge file is no store, and reading it whole would be the harm.
    if (stream.getTotalLength() > maxImportFileBytes)
    {
        juce::Logger::writeToLog ("Failed to parse JSON data");
        return false;
    }

    juce::var entries;
    const auto result = parsePresetImportText (stream.readEntireStreamAsString(), entries);
    if (result.failed())
    {
        juce::Logger::writeToLog (result.getErrorMessage());
        return false;
    }

    auto store = getStoreArray();
    if (! store.isArray())
        store = juce::var (juce::Array<juce::var>());
    for (const auto& entry : *entries.getArray())
        store.getArray()->add (entry);

    setStoreArray (store);
    storeChanged();
    return true;
}

void LoudnessPresetManager::storeChanged()
{
    if (auto* engine = set.engine)
    {
        engine->saveGlobalSettings();
        engine->loadGlobalSettings();
    }

    if (auto* list = getList())
    {
        list->updateContent();
        list->repaint();
    }

    if (auto* gui = set.guiStandard)
    {
        if (kind == 0)
            gui->reloadPresetsCombobox();
        else
            gui->reloadThemesCombobox();
    }

    resized();
}

//==============================================================================
LoudnessPresetManagerHolder::LoudnessPresetManagerHolder (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor,
                                                          int kind, std::function<void()> onCloseToUse)
    : juce::DocumentWindow ("...", juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, true),
      onClose (std::move (onCloseToUse))
{
    setName (kind == 0 ? "Preset Manager" : "Theme Manager");
    setUsingNativeTitleBar (false);
    setResizable (true, false);
    setResizeLimits (800, 480, 1 << 14, 1 << 14);
    centreWithSize (800, 480);

    panel = new LoudnessPresetManager (processor, editor, kind);
    setContentOwned (panel, true);
    panel->setSize (800, 480);
    setResizeLimits (getWidth(), getHeight(), 1 << 14, 1 << 14);

    if (processor != nullptr)
        if (auto* manager = processor->getLoudness().getLookAndFeelManager())
            manager->applyLookAndFeel (this, 1);

    setAlwaysOnTop (true);
    setVisible (true);
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 1500);
}

LoudnessPresetManagerHolder::~LoudnessPresetManagerHolder()
{
    tooltipWindow.reset();
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void LoudnessPresetManagerHolder::closeButtonPressed()
{
    // The owner deletes the window; not from inside its own button's click.
    setVisible (false);
    if (onClose)
        juce::MessageManager::callAsync (onClose);
}
