/*
 * Shows the engine's stored presets or themes in a list panel, with the window that holds it, and
 * lets the user change them. One class serves both kinds: presetType picks the store slot, the
 * texts and the GUI's combo box. Saving, committing, deleting, moving and importing take the store
 * array, alter it, hand it to setStoreArray and call storeChanged, which saves, reloads and
 * refreshes. Presets hide store entry 0, so rowOffset must be added to turn a list row into a
 * store index. During an edit the parameter listeners only set bits; the values are copied into
 * the edited entry later.
 */
#include "zyv_loudness/editor/LoudnessPresetManager.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginJsonText.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/processor/PluginJson.h"
#include "zyv_common/processor/PluginUserFiles.h"
#include "zyv_common/gui/PluginTooltipWindow.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessGlobals.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

juce::Result parsePresetImportText (const juce::String& text, juce::var& array)
{
    // The framework's parser recurses once per level: deep nesting is refused before it runs.
    juce::var parsed;
    juce::String numberRefusal;
    // The top level has to be an array: a single entry that is not wrapped in a list fails too.
    // Where the parser names a refused number, its words are added to the message.
    if (! parseJsonWithinDepth (text, maxImportJsonDepth, parsed, &numberRefusal) || ! parsed.isArray())
        return juce::Result::fail (numberRefusal.isEmpty() ? juce::String ("Failed to parse JSON data")
                                                           : "Failed to parse JSON data: it holds " + numberRefusal);

    // Assigned only on success, so a failed parse leaves the caller's value as it was.
    array = parsed;
    return juce::Result::ok();
}

//==============================================================================
void LoudnessParamChangeBits::arm (const std::array<bool, LoudnessParams::numInts>& ints,
                                   const std::array<bool, LoudnessParams::numFloats>& floats,
                                   const std::array<bool, LoudnessParams::numBools>& bools) noexcept
{
    // Packs one flag per parameter into 64-bit words. With a count of 70, word 0 takes flags 0 to
    // 63, word 1 takes flags 64 to 69 in its bits 0 to 5, and later words are 0.
    const auto fill = [this] (int kind, const bool* flags, int count) {
        for (int w = 0; w < maxWords; ++w)
        {
            std::uint64_t bits = 0;
            for (int b = 0; b < 64 && w * 64 + b < count; ++b)
                if (flags[w * 64 + b])
                    bits |= std::uint64_t (1) << b;
            // Cleared before the mask is published with release order: a thread that sees the new
            // mask in note also sees the cleared word, so a change noted from then on is not wiped
            // out.
            changed[static_cast<size_t> (kind)][static_cast<size_t> (w)].store (0, std::memory_order_relaxed);
            wanted[static_cast<size_t> (kind)][static_cast<size_t> (w)].store (bits, std::memory_order_release);
        }
    };
    // The kind numbers are 0 for int, 1 for float and 2 for bool. note, take, isCaptured and the
    // listener callbacks use the same ones.
    fill (0, ints.data(), LoudnessParams::numInts);
    fill (1, floats.data(), LoudnessParams::numFloats);
    fill (2, bools.data(), LoudnessParams::numBools);
}

void LoudnessParamChangeBits::disarm() noexcept
{
    // Only the mask is cleared. Bits already noted stay until they are taken or until the next
    // arm, which is why stopEditing empties them itself.
    for (auto& kind : wanted)
        for (auto& word : kind)
            word.store (0, std::memory_order_release);
}

void LoudnessParamChangeBits::note (int kind, int index) noexcept
{
    // An index the words cannot hold is ignored instead of writing outside the arrays.
    if (kind < 0 || kind > 2 || index < 0 || index >= maxWords * 64)
        return;

    // Index 70 lands in word 1, bit 6.
    const auto w = static_cast<size_t> (index / 64);
    const auto bit = std::uint64_t (1) << (index % 64);
    // Uses atomics only, with no mutex and no allocation, because it runs on whatever thread
    // changes a parameter. fetch_or merges bits that several threads set in one word at the same
    // time.
    if ((wanted[static_cast<size_t> (kind)][w].load (std::memory_order_acquire) & bit) != 0)
        changed[static_cast<size_t> (kind)][w].fetch_or (bit, std::memory_order_acq_rel);
}

void LoudnessParamChangeBits::take (int kind, const std::function<void (int)>& visit) noexcept
{
    if (kind < 0 || kind > 2)
        return;

    for (int w = 0; w < maxWords; ++w)
    {
        // Reading and clearing are one step: a change noted meanwhile is either in this round or
        // left for the next, never lost.
        auto bits = changed[static_cast<size_t> (kind)][static_cast<size_t> (w)].exchange (0, std::memory_order_acq_rel);
        // Stops after the highest set bit, in ascending order: bits 0 and 2 of word 1 visit 64 and
        // 66. The function is noexcept, so a visitor must not throw.
        for (int b = 0; bits != 0; ++b, bits >>= 1)
            if ((bits & 1) != 0)
                visit (w * 64 + b);
    }
}

//==============================================================================
namespace
{
LoudnessGlobals::Slot storeSlot (int presetType)
{
    // Every type other than 0 maps to themes; getStoreArray is the one that refuses values outside
    // 0 and 1.
    return presetType == 0 ? LoudnessGlobals::presetsSlot : LoudnessGlobals::themesSlot;
}

juce::String storeKey (int presetType)
{
    // The member of the slot that holds the array; setStoreArray replaces only this one.
    return presetType == 0 ? "presets" : "themes";
}

juce::String nameOf (const juce::var& entry)
{
    return entry.getProperty ("name", juce::String()).toString();
}

bool isUser (const juce::var& entry)
{
    // Only a real boolean true counts. An entry with "user": 1 is treated as a factory entry and
    // cannot be edited, deleted or moved.
    const auto user = entry.getProperty ("user", false);
    return user.isBool() && static_cast<bool> (user);
}

// Each of these members holds a map from parameter id to value.
constexpr const char* intsKey = "parametersInt";
constexpr const char* floatsKey = "parametersFloat";
constexpr const char* boolsKey = "parametersBool";

const juce::String factoryEntryRefusal ("Factory entries come back unchanged from the factory set: they cannot be changed, "
                                        "deleted or moved. Save your settings under a new name instead.");
} // namespace

LoudnessPresetManager::LoudnessPresetManager (LoudnessAudioProcessor* processorToUse, LoudnessAudioProcessorEditor* editorToUse,
                                              int presetTypeToUse)
    : LoudnessGuiComponentManager ("LoudnessPresetManager"),
      processor (processorToUse),
      editor (editorToUse),
      presetType (presetTypeToUse),
      rowOffset (presetTypeToUse == 0 ? 1 : 0)
{
    // Attached before the rest of the constructor reads set, which carries the interfaces handed
    // to observers. The destructor detaches it again.
    if (editor != nullptr)
        editor->attachObserver (this);

    // The first size calls resized at once, so the list, the group and the buttons already exist
    // before the dialog functions below are assigned.
    setSize (800, 480);
    if (auto* manager = set.lookAndFeelManager)
        manager->applyLookAndFeel (this, 1);

    // The dialogs belong to the panel: closing the window (or the host closing the editor) deletes
    // them, and the framework then answers their callbacks with 0, which reach nothing that is gone.
    const std::weak_ptr<bool> alive = aliveToken;
    // The ask and show functions are replaceable members, so their callers test that they are set
    // before using them. Without a look-and-feel manager no dialog opens and the answer is never
    // called.
    askForName = [this, alive] (const juce::String& defaultName, const juce::String& message, std::function<void (bool, const juce::String&)> answer) {
        auto* manager = set.lookAndFeelManager;
        if (manager == nullptr)
            return;
        dialog = manager->createAlertWindow (1, juce::MessageBoxIconType::NoIcon, "Enter preset name", message, "OK", "Cancel", this);
        dialog->addTextEditor ("text", defaultName, "Name:", false);
        auto* textEditor = dialog->getTextEditor ("text");
        textEditor->setSelectAllWhenFocused (true);
        // The last argument keeps the framework from deleting the window on dismissal: the dialog
        // member owns it.
        dialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, alive, answer] (int result) {
                                     // The token is tested first; when the panel is gone, its
                                     // dialog member must not even be read.
                                     if (alive.expired() || dialog == nullptr)
                                         return;
                                     // The window moves into a local before the answer runs. The
                                     // answer may then open another dialog in the same member,
                                     // while this window lives long enough for its text to be
                                     // read.
                                     const auto done = std::move (dialog);
                                     answer (result == 1, done->getTextEditorContents ("text"));
                                 }),
                                 false);
        textEditor->grabKeyboardFocus();
    };

    askOkCancel = [this, alive] (const juce::String& title, const juce::String& message, std::function<void (bool)> answer) {
        auto* manager = set.lookAndFeelManager;
        if (manager == nullptr)
            return;
        dialog = manager->createAlertWindow (1, juce::MessageBoxIconType::NoIcon, title, message, "OK", "Cancel", this);
        dialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, alive, answer] (int result) {
                                     if (alive.expired())
                                         return;
                                     const auto done = std::move (dialog);
                                     // Only result 1 counts as consent; any other way of closing
                                     // the dialog is a no.
                                     answer (result == 1);
                                 }),
                                 false);
    };

    askForFile = [this, alive] (bool save, std::function<void (const juce::File&)> answer) {
        // launchAsync returns at once and the chooser has to outlive it, so it is kept in a
        // member. Asking again replaces the previous one.
        chooser = std::make_unique<juce::FileChooser> (save ? "Select a file to export" : "Select a file to import",
                                                       juce::File::getSpecialLocation (juce::File::userDesktopDirectory), getFilePattern(), true);
        const auto mode = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                               : juce::FileBrowserComponent::openMode;
        chooser->launchAsync (mode | juce::FileBrowserComponent::canSelectFiles, [alive, answer] (const juce::FileChooser& fc) {
            if (! alive.expired())
                answer (fc.getResult());
        });
    };

    showMessage = [this] (const juce::String& title, const juce::String& message) {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle (title)
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (this),
                                      nullptr);
    };

    // The list goes by the name "presets" for themes too; getList finds it by that name.
    auto* list = getOrCreateListBox ("presets", this);
    list->setMultipleSelectionEnabled (true);
    list->updateContent();
    resized();

    // A settings file that did not read whole is told here, where its presets and themes are missed.
    if (auto* engine = set.engine)
        if (const auto notice = engine->takeSettingsNotice(); notice.isNotEmpty())
            juce::MessageManager::callAsync ([this, alive, notice] {
                // Posted instead of shown directly, so the message comes up after construction;
                // the token covers a panel that was closed before then.
                if (! alive.expired())
                    showMessage ("Settings file", notice);
            });
}

LoudnessPresetManager::~LoudnessPresetManager()
{
    // Listening ends first, so the engine holds no pointer to the panel while its members are
    // taken down.
    stopListening();
    dialog.reset();
    chooser.reset();
    // A list box keeps a plain pointer to its model, which is this panel, so the link is cut
    // before the panel goes.
    detachListBoxModels();
    if (editor != nullptr)
        editor->detachObserver (this);
    editedEntry = juce::var();
    // From here on every pending callback that tests the token does nothing.
    aliveToken.reset();
}

void LoudnessPresetManager::interfacesAboutToChange()
{
    // The old engine is dropped before the interfaces are swapped; interfacesChanged then
    // registers with the new one.
    stopListening();
}

void LoudnessPresetManager::interfacesChanged()
{
    // With no engine nothing is registered, and the list shows no rows because getStoreArray
    // returns an empty value.
    listenTo (set.engine);
    // The list is built in the constructor, after the first hand-over.
    getList()->updateContent();
}

void LoudnessPresetManager::managerDetached (LoudnessInterfaceManager*)
{
    stopListening();
}

void LoudnessPresetManager::listenTo (Loudness* engine)
{
    // Being handed the same engine twice must not register the listener twice.
    if (engine == nullptr || engine == listenedEngine)
        return;
    stopListening();
    engine->LoudnessParams::addListener (this);
    listenedEngine = engine;
}

void LoudnessPresetManager::stopListening()
{
    if (listenedEngine != nullptr)
        listenedEngine->LoudnessParams::removeListener (this);
    // Cleared so that repeated calls, for example from managerDetached and then the destructor,
    // remove the listener only once.
    listenedEngine = nullptr;
}

juce::String LoudnessPresetManager::getKindName() const
{
    return presetType == 0 ? "Preset" : "Theme";
}

juce::String LoudnessPresetManager::getFilePattern() const
{
    return presetType == 0 ? "*.preset" : "*.theme";
}

juce::ListBox* LoudnessPresetManager::getList()
{
    return getOrCreateListBox ("presets", this);
}

juce::TextButton* LoudnessPresetManager::getButton (const juce::String& buttonName) const
{
    return findTextButton (buttonName);
}

//==============================================================================
juce::var LoudnessPresetManager::getStoreArray() const
{
    auto* engine = set.engine;
    // Without an engine the result is an empty value and not an empty array: callers have to test
    // getArray for null.
    if (engine == nullptr || (presetType != 0 && presetType != 1))
        return {};
    const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
    return engine->getJsonSlotMember (storeSlot (presetType));
}

void LoudnessPresetManager::setStoreArray (const juce::var& array)
{
    if (auto* engine = set.engine)
    {
        // Held over the read, the change and the write, so no other holder of the lock can alter
        // the slot in between and have its change overwritten.
        const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
        auto slot = engine->getJsonSlot (storeSlot (presetType));
        setJsonProperty (slot, storeKey (presetType), array);
        engine->setJsonSlot (storeSlot (presetType), slot);
    }
}

bool LoudnessPresetManager::isUserEntryAt (int storeIndex) const
{
    const auto store = getStoreArray();
    const auto* array = store.getArray();
    // An index out of range or a missing store counts as not being a user entry, so callers refuse
    // it as they do a factory entry.
    return array != nullptr && juce::isPositiveAndBelow (storeIndex, array->size()) && isUser (array->getReference (storeIndex));
}

juce::var LoudnessPresetManager::getSelectedEntries() const
{
    juce::Array<juce::var> entries;
    const auto store = getStoreArray();
    const auto* array = store.getArray();
    // The cast is needed because getList creates the list box when there is none yet.
    auto* list = const_cast<LoudnessPresetManager*> (this)->getList();
    if (array == nullptr || list == nullptr)
        return entries;

    const auto rows = list->getSelectedRows();
    // Each row is checked against the array as fetched now, as the list may still hold a selection
    // from a longer store. For presets, row 0 is store entry 1.
    for (int i = 0; i < rows.size(); ++i)
        if (const auto index = rows[i] + rowOffset; rows[i] >= 0 && index < array->size())
            entries.add (array->getReference (index));
    return entries;
}

juce::var LoudnessPresetManager::getUnselectedEntries() const
{
    juce::Array<juce::var> entries;
    const auto store = getStoreArray();
    const auto* array = store.getArray();
    auto* list = const_cast<LoudnessPresetManager*> (this)->getList();
    if (array == nullptr)
        return entries;

    // Entries below rowOffset have no row and are always kept. deleteSelected writes this result
    // back as the whole store, so skipping them here would lose the hidden first preset.
    for (int i = 0; i < array->size(); ++i)
        if (i < rowOffset || list == nullptr || ! list->isRowSelected (i - rowOffset))
            entries.add (array->getReference (i));
    return entries;
}

juce::var LoudnessPresetManager::getOrCreateParameterMap (juce::var& entry, const juce::String& key)
{
    // An entry that is not an object is replaced by a new one, and its former value is lost.
    if (! isJsonObject (entry))
        entry = juce::var (new juce::DynamicObject());

    // A map of another form (a list among them) is replaced: what is returned is always an object.
    auto map = entry.getProperty (key, {});
    if (! isJsonObject (map))
    {
        map = juce::var (new juce::DynamicObject());
        jsonObjectOf (entry)->setProperty (key, map);
    }
    // Objects in a var are reference counted: the returned map is the one inside the entry, so
    // callers write into the entry through it.
    return map;
}

bool LoudnessPresetManager::isCaptured (int kind, int index) const
{
    // Without a processor nothing is captured, and entries are written with empty maps.
    if (processor == nullptr)
        return false;
    switch (kind)
    {
        case 0: return processor->hasIntParameter (index);
        // These two floats are kept out of presets and edits even when the processor has them.
        case 1: return processor->hasFloatParameter (index) && index != PLUGIN_PARAM_FLOAT_GAIN_REDUCTION && index != PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
        case 2: return processor->hasBoolParameter (index);
        default: return false;
    }
}

void LoudnessPresetManager::captureCurrentParameters (juce::var& entry, bool restrict) const
{
    // The maps are made before the engine is tested, so an entry has all three members even if no
    // value can be read.
    auto ints = getOrCreateParameterMap (entry, intsKey);
    auto floats = getOrCreateParameterMap (entry, floatsKey);
    auto bools = getOrCreateParameterMap (entry, boolsKey);

    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    // The restriction matters only for themes: a default theme holds just the colour floats, while
    // a theme saved by name holds every captured parameter. For presets the flag changes nothing.
    const auto coloursOnly = restrict && presetType == 1;
    for (int i = 0; i < LoudnessParams::numInts; ++i)
        if (! coloursOnly && isCaptured (0, i))
            ints.getDynamicObject()->setProperty (LoudnessParams::getParamIntId (i), engine->getInt (i));
    // The colours are chosen by index range, so the parameters from SOURCE_R to OUTPUT_B must stay
    // next to each other, and one added between them becomes part of every default theme.
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        if (isCaptured (1, i) && (! coloursOnly || (i >= PLUGIN_PARAM_FLOAT_SOURCE_R && i <= PLUGIN_PARAM_FLOAT_OUTPUT_B)))
            floats.getDynamicObject()->setProperty (LoudnessParams::getParamFloatId (i), static_cast<double> (engine->getFloat (i)));
    for (int i = 0; i < LoudnessParams::numBools; ++i)
        if (! coloursOnly && isCaptured (2, i))
            bools.getDynamicObject()->setProperty (LoudnessParams::getParamBoolId (i), engine->getBool (i));
}

juce::String LoudnessPresetManager::checkName (const juce::String& candidate) const
{
    // Loading a preset of this name resets the engine; a theme of it would be a trap.
    if (candidate == "Full Reset")
        return "\"Full Reset\" is reserved. Please enter another name:";

    // A stored entry of a factory name is dropped on reload.
    const auto store = getStoreArray();
    // A user entry of the same name is let through, because saveUnder replaces it.
    if (const auto* array = store.getArray())
        for (const auto& entry : *array)
            if (! isUser (entry) && nameOf (entry) == candidate)
                return "\"" + candidate + "\" is the name of a factory entry. Please enter another name:";
    return {};
}

//==============================================================================
int LoudnessPresetManager::getNumRows()
{
    const auto store = getStoreArray();
    const auto* array = store.getArray();
    // For presets, 12 stored entries make 11 rows; the lower limit keeps an empty store at 0
    // instead of -1.
    return array != nullptr ? juce::jmax (0, array->size() - rowOffset) : 0;
}

void LoudnessPresetManager::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    auto& lf = getLookAndFeel();
    const auto text = lf.findColour (juce::ListBox::textColourId);
    const auto back = lf.findColour (juce::ListBox::backgroundColourId);
    const auto odd = (row & 1) != 0;
    // Odd rows bring both colours 3 percent closer together for a faint stripe. A selected row
    // uses the same pair swapped.
    const auto t = odd ? text.interpolatedWith (back, 0.03f) : text;
    const auto b = odd ? back.interpolatedWith (text, 0.03f) : back;

    g.fillAll (selected ? t : b);

    const auto store = getStoreArray();
    const auto* array = store.getArray();
    // A list box may paint rows past the last entry. They get their background above and no text.
    const auto index = row + rowOffset;
    if (array == nullptr || row < 0 || index >= array->size())
        return;

    auto* manager = set.lookAndFeelManager;
    g.setColour (selected ? b : t);
    g.setFont (manager != nullptr ? manager->getFancyFont (13.0f) : juce::Font (13.0f));
    g.drawText (nameOf (array->getReference (index)), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void LoudnessPresetManager::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    // Ignores the clicked row's number and loads the first selected row, as the Load button does.
    loadSelected();
}

void LoudnessPresetManager::resized()
{
    // Besides the layout, this sets what is enabled and visible for the editing state. That is why
    // editSelected, stopEditing and storeChanged call it when no size has changed.
    const auto editing = isEditing();
    const auto title = getKindName() + "s";

    auto* list = getList();
    list->setMultipleSelectionEnabled (true);
    // Locked during an edit: commitEdit writes to the selected row, so the selection must not move
    // by a click.
    list->setEnabled (! editing);
    auto* group = addGroup (title);

    struct ButtonSpec
    {
        const char* name;
        const char* symbol;
        const char* tooltip;
        void (LoudnessPresetManager::*action)();
        int width;
        bool whileEditing;
    };
    // The move buttons show the font's up and down chevrons.
    static constexpr ButtonSpec specs[] = {
        { "Cancel", nullptr, "Cancel preset edit", &LoudnessPresetManager::cancelEdit, 60, true },
        { "Commit", nullptr, "Commit preset edit", &LoudnessPresetManager::commitEdit, 60, true },
        { "Load", nullptr, "Load currently selected preset", &LoudnessPresetManager::loadSelected, 60, false },
        { "Edit", nullptr, "Edit currently selected preset", &LoudnessPresetManager::editSelected, 60, false },
        { "Save", nullptr, "Save current settings to preset", &LoudnessPresetManager::savePreset, 60, false },
        { "Delete", nullptr, "Delete currently selected preset(s)", &LoudnessPresetManager::deleteSelected, 60, false },
        { "moveUp", "<expand_less>", "Move currently selected preset(s) up", &LoudnessPresetManager::moveSelectedUp, 30, false },
        { "moveDown", "<expand_more>", "Move currently selected preset(s) down", &LoudnessPresetManager::moveSelectedDown, 30, false },
        { "Import", nullptr, "Import preset(s) from external file", &LoudnessPresetManager::importPresets, 60, false },
        { "Export", nullptr, "Export currently selected preset(s) to external file", &LoudnessPresetManager::exportSelectedPresets, 60, false },
        { "Save as Default", nullptr, "Save current settings as default", &LoudnessPresetManager::confirmSaveAsDefault, 120, false },
        { "Factory Reset", nullptr, "Reset to factory set of presets", &LoudnessPresetManager::factoryReset, 120, false },
    };

    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    for (const auto& spec : specs)
    {
        auto* button = spec.symbol != nullptr ? addSymbolButton (spec.name, spec.symbol) : addNamedButton (*this, spec.name);
        button->setTooltip (spec.tooltip);
        // The action is copied into the handler, as spec is only the loop's reference.
        button->onClick = [this, action = spec.action] { (this->*action)(); };
        // Cancel and Commit show during an edit, the other ten at all other times. Hidden buttons
        // are not added to the row and take no space.
        const auto shown = spec.whileEditing == editing;
        button->setVisible (shown);
        if (! shown)
            continue;

        const auto buttonName = juce::String (spec.name);
        // The stretching gap pushes Save as Default and Factory Reset to the right edge; other
        // neighbours are 5 pixels apart, with no gap before the first.
        if (buttonName == "Save as Default")
            row.items.add (juce::FlexItem().withFlex (1.0f));
        else if (! row.items.isEmpty())
            row.items.add (juce::FlexItem().withWidth (5.0f));
        row.items.add (juce::FlexItem (*button).withWidth (static_cast<float> (spec.width)));
    }

    juce::FlexBox frame;
    frame.items.add (juce::FlexItem (*group).withFlex (1.0f));
    // Laid out first, because the group's bounds define the space for the list and the buttons
    // below.
    frame.performLayout (getLocalBounds());

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    const juce::FlexItem::Margin margin (2.0f);
    column.items.add (juce::FlexItem (*list).withFlex (1.0f).withMargin (margin));
    // The item only points to row, so row has to live until performLayout has run.
    column.items.add (juce::FlexItem (row).withHeight (22.0f).withMargin (margin));

    const auto g = group->getBounds().toFloat();
    // Leaves 8 pixels at the sides and the bottom and 16 at the top for the title: a group of 800
    // by 480 gives 784 by 456. The limits keep a tiny panel from getting negative sizes.
    column.performLayout (juce::Rectangle<float> (g.getX() + 8.0f, g.getY() + 16.0f, juce::jmax (0.0f, g.getWidth() - 16.0f),
                                                  juce::jmax (0.0f, g.getHeight() - 24.0f)));
    // The group covers the whole panel, so it goes behind the list and the buttons to leave them
    // visible and clickable.
    group->toBack();
    repaint();
}

//==============================================================================
int LoudnessPresetManager::firstSelectedRow()
{
    auto* list = getList();
    // With nothing selected this is -1, which every caller has to handle.
    return list != nullptr ? list->getSelectedRow (0) : -1;
}

void LoudnessPresetManager::refuse (const juce::String& message)
{
    // Serves for plain reports too, such as the outcome of an import.
    if (showMessage)
        showMessage (getKindName() + " Manager", message);
}

void LoudnessPresetManager::loadSelected()
{
    const auto row = firstSelectedRow();
    auto* gui = set.guiStandard;
    if (row < 0 || gui == nullptr)
        return;

    // For presets, row 0 is store index 1 and thus combo id 2, as ids start at 1. Themes use the
    // index directly: row 0 is item 0.
    const auto index = row + rowOffset;
    if (presetType == 0)
    {
        // selectPreset refuses ids beyond the list's items.
        gui->selectPreset (index + 1);
    }
    else if (auto* box = gui->getThemesComboBox(); box != nullptr && index < box->getNumItems())
    {
        // Sent synchronously, so the box's change handlers have run before this returns.
        box->setSelectedItemIndex (index, juce::sendNotificationSync);
    }
}

void LoudnessPresetManager::editSelected()
{
    const auto row = firstSelectedRow();
    if (row < 0)
        return;

    if (! isUserEntryAt (row + rowOffset))
    {
        refuse (factoryEntryRefusal);
        return;
    }

    // Loaded before the bits are armed, so that the parameter changes made by the load itself are
    // not noted as edits.
    loadSelected();
    const auto store = getStoreArray();
    const auto* entries = store.getArray();
    if (entries == nullptr || ! juce::isPositiveAndBelow (row + rowOffset, entries->size())
        || ! isJsonObject (entries->getReference (row + rowOffset)))
        return;
    // A deep copy: the store keeps its entry untouched until commitEdit, which is what makes
    // cancelling possible.
    editedEntry = entries->getReference (row + rowOffset).clone();

    // From here on the listener notes which captured parameters move; nothing else runs on its threads.
    std::array<bool, LoudnessParams::numInts> ints {};
    std::array<bool, LoudnessParams::numFloats> floats {};
    std::array<bool, LoudnessParams::numBools> bools {};
    // The same test as in captureCurrentParameters, so an edit cannot bring in a parameter that
    // saving would leave out.
    for (int i = 0; i < LoudnessParams::numInts; ++i)
        ints[static_cast<size_t> (i)] = isCaptured (0, i);
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        floats[static_cast<size_t> (i)] = isCaptured (1, i);
    for (int i = 0; i < LoudnessParams::numBools; ++i)
        bools[static_cast<size_t> (i)] = isCaptured (2, i);
    changes.arm (ints, floats, bools);

    getList()->setEnabled (false);
    // Swaps the normal buttons for Cancel and Commit.
    resized();
}

void LoudnessPresetManager::takeNotedChanges()
{
    auto* engine = set.engine;
    if (! isEditing() || engine == nullptr)
        return;

    // The latest value is the engine's: a change noted twice is copied once.
    auto ints = getOrCreateParameterMap (editedEntry, intsKey);
    auto floats = getOrCreateParameterMap (editedEntry, floatsKey);
    auto bools = getOrCreateParameterMap (editedEntry, boolsKey);
    // Only parameters that moved are written; the others keep the entry's stored values or stay
    // absent. take clears a bit before the value is read, so a later change sets it again and is
    // copied next time.
    changes.take (0, [&] (int i) { ints.getDynamicObject()->setProperty (LoudnessParams::getParamIntId (i), engine->getInt (i)); });
    changes.take (1, [&] (int i) {
        floats.getDynamicObject()->setProperty (LoudnessParams::getParamFloatId (i), static_cast<double> (engine->getFloat (i)));
    });
    changes.take (2, [&] (int i) { bools.getDynamicObject()->setProperty (LoudnessParams::getParamBoolId (i), engine->getBool (i)); });
}

const juce::var& LoudnessPresetManager::getEditedEntry()
{
    // Pending changes are merged first, so the caller sees the entry as a commit would store it
    // now. The reference is to a member that stopEditing empties.
    takeNotedChanges();
    return editedEntry;
}

void LoudnessPresetManager::stopEditing()
{
    changes.disarm();
    // Taken with visitors that do nothing, just to clear what was noted but not copied.
    changes.take (0, [] (int) {});
    changes.take (1, [] (int) {});
    changes.take (2, [] (int) {});
    editedEntry = juce::var();
    getList()->setEnabled (true);
    resized();
}

void LoudnessPresetManager::cancelEdit()
{
    // Disarmed before the reload, which moves the parameters back and would otherwise be noted as
    // further edits.
    changes.disarm();
    // The stored entry was never altered, so loading it again brings back the state before the
    // edit.
    loadSelected();
    stopEditing();
}

void LoudnessPresetManager::commitEdit()
{
    const auto row = firstSelectedRow();
    if (row < 0 || ! isEditing())
        return;

    // Tested again because the store may have changed since the edit began. A refusal leaves the
    // edit running, so the changes are not lost and Cancel is still there.
    if (! isUserEntryAt (row + rowOffset))
    {
        refuse (factoryEntryRefusal);
        return;
    }

    // Has to come before stopEditing, which discards both the noted bits and the edited entry.
    takeNotedChanges();
    changes.disarm();
    auto store = getStoreArray();
    // The row's entry is replaced as a whole, at its old position.
    if (auto* array = store.getArray(); array != nullptr && row + rowOffset < array->size())
        array->set (row + rowOffset, editedEntry);
    setStoreArray (store);
    stopEditing();
    storeChanged();
}

//==============================================================================
void LoudnessPresetManager::savePreset()
{
    const auto row = firstSelectedRow();
    const auto store = getStoreArray();
    // Suggests the selected entry's name, so confirming it unchanged overwrites a user entry; a
    // factory name is refused by checkName and asked for again.
    const auto defaultName = row >= 0 ? nameOf (store[row + rowOffset]) : juce::String();
    askNameAgain (defaultName, "Please enter the new preset name:", row);
}

void LoudnessPresetManager::askNameAgain (const juce::String& defaultName, const juce::String& message, int firstSelected)
{
    if (! askForName)
        return;

    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    // The row selected when Save was pressed travels through every new attempt, so the place of
    // the new entry does not depend on how often the name was refused.
    askForName (defaultName, message, [self, firstSelected] (bool ok, const juce::String& answer) {
        if (self == nullptr || ! ok)
            return;

        // Asked again from the message loop, not from inside the closing dialog's callback.
        if (const auto why = self->checkName (answer); why.isNotEmpty())
        {
            // The refused name becomes the new suggestion and the reason the new prompt. This
            // repeats until a name is accepted or the dialog is cancelled.
            juce::MessageManager::callAsync ([self, answer, why, firstSelected] {
                if (self != nullptr)
                    self->askNameAgain (answer, why, firstSelected);
            });
            return;
        }
        self->saveUnder (answer, firstSelected);
    });
}

void LoudnessPresetManager::saveUnder (const juce::String& entryName, int firstSelected)
{
    auto store = getStoreArray();
    auto* array = store.getArray();
    if (array == nullptr)
        return;

    juce::var entry (new juce::DynamicObject());
    entry.getDynamicObject()->setProperty ("name", entryName);
    // Without this mark the reload would not keep the entry as one of the user's own.
    entry.getDynamicObject()->setProperty ("user", true);
    captureCurrentParameters (entry, false);

    // Starts at rowOffset, so the hidden first preset is never overwritten. An entry of this name
    // keeps its position and gets the new values.
    for (int i = rowOffset; i < array->size(); ++i)
        if (nameOf (array->getReference (i)) == entryName)
        {
            array->set (i, entry);
            setStoreArray (store);
            storeChanged();
            return;
        }

    // With no selection, or one past the end, the entry goes last; otherwise right behind the
    // selected one. For presets, row 2 is index 3, so the new entry is inserted at 4.
    if (firstSelected < 0 || firstSelected + rowOffset >= array->size())
        array->add (entry);
    else
        array->insert (firstSelected + rowOffset + 1, entry);

    setStoreArray (store);
    storeChanged();

    // The reload keeps user entries behind the factory ones: select the row the entry has now.
    const auto reloaded = getStoreArray();
    if (const auto* entries = reloaded.getArray())
        for (int i = rowOffset; i < entries->size(); ++i)
            if (nameOf (entries->getReference (i)) == entryName)
            {
                getList()->selectRow (i - rowOffset);
                getList()->scrollToEnsureRowIsOnscreen (i - rowOffset);
                break;
            }
}

void LoudnessPresetManager::deleteSelected()
{
    auto* list = getList();
    const auto rows = list->getSelectedRows();
    // One factory entry in the selection refuses the whole deletion, before anything is removed.
    for (int i = 0; i < rows.size(); ++i)
        if (! isUserEntryAt (rows[i] + rowOffset))
        {
            refuse (factoryEntryRefusal);
            return;
        }

    setStoreArray (getUnselectedEntries());
    storeChanged();
    // The remaining selection is only row numbers, which now stand for other entries, so it is
    // dropped.
    list->deselectAllRows();
}

void LoudnessPresetManager::moveSelectedUp()
{
    moveSelected (-1);
}

void LoudnessPresetManager::moveSelectedDown()
{
    moveSelected (+1);
}

void LoudnessPresetManager::moveSelected (int direction)
{
    auto* list = getList();
    auto store = getStoreArray();
    auto* array = store.getArray();
    if (array == nullptr)
        return;

    const auto rows = juce::jmax (0, array->size() - rowOffset);
    // The moves are first worked out on these flags alone; the store is not touched until all of
    // them are accepted.
    std::vector<bool> selected (static_cast<size_t> (rows));
    for (int r = 0; r < rows; ++r)
        selected[static_cast<size_t> (r)] = list->isRowSelected (r);

    // A selected row moves into the neighbouring row only when that one is not selected (after the
    // moves made so far): a selected block at an edge stays where it is, and the selection is kept.
    std::vector<std::pair<int, int>> swaps;
    // Starts next to the edge in the direction of the move and walks away from it, so the row
    // ahead is already settled. Rows 1 and 2 moving up swap 1 with 0, then 2 with 1; rows 0 and 1
    // stay. With fewer than two rows the loop does not run.
    const auto first = direction < 0 ? 1 : rows - 2;
    for (int r = first; r >= 0 && r < rows; r -= direction)
    {
        const auto to = r + direction;
        if (! selected[static_cast<size_t> (r)] || selected[static_cast<size_t> (to)])
            continue;
        swaps.emplace_back (r, to);
        selected[static_cast<size_t> (r)] = false;
        selected[static_cast<size_t> (to)] = true;
    }

    // Both sides of each swap must be user entries, since the displaced one changes place as well.
    // All are tested first, so a refusal leaves the order as it was.
    for (const auto& [from, to] : swaps)
        if (! isUserEntryAt (from + rowOffset) || ! isUserEntryAt (to + rowOffset))
        {
            refuse (factoryEntryRefusal);
            return;
        }

    // Applied in the order they were found, because later swaps build on the positions left by
    // earlier ones.
    for (const auto& [from, to] : swaps)
        array->swap (from + rowOffset, to + rowOffset);

    setStoreArray (store);
    storeChanged();

    juce::SparseSet<int> selection;
    for (int r = 0; r < rows; ++r)
        if (selected[static_cast<size_t> (r)])
            selection.addRange ({ r, r + 1 });
    // The selection follows the moved entries, so the button can be pressed again to move them
    // further.
    list->setSelectedRows (selection, juce::dontSendNotification);
}

//==============================================================================
void LoudnessPresetManager::importPresets()
{
    if (! askForFile)
        return;

    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    // An empty file means the chooser was cancelled.
    askForFile (false, [self] (const juce::File& file) {
        if (self != nullptr && file != juce::File())
            self->importFrom (file);
    });
}

bool LoudnessPresetManager::importFrom (const juce::File& file)
{
    // A settings store is small: a huge file is no store, and reading it whole would be the harm;
    // a FIFO or a device is never opened for a blocking or endless read.
    juce::MemoryBlock data;
    if (readUserFile (file, maxImportFileBytes, data).failed())
    {
        // Only a file over the size limit is logged here; other read failures just return false.
        if (file.existsAsFile() && file.getSize() > maxImportFileBytes)
            juce::Logger::writeToLog ("Failed to parse JSON data");
        return false;
    }

    juce::var entries;
    const auto result = parsePresetImportText (data.toString(), entries);
    // Parsing is all or nothing: on failure the store has not been touched yet.
    if (result.failed())
    {
        juce::Logger::writeToLog (result.getErrorMessage());
        return false;
    }

    auto store = getStoreArray();
    // With no array in the store, the import starts from an empty one.
    if (! store.isArray())
        store = juce::var (juce::Array<juce::var>());
    // Counted before adding, hidden entry included, to compare with what the reload leaves.
    const auto before = store.getArray()->size();
    for (const auto& entry : *entries.getArray())
        store.getArray()->add (entry);

    setStoreArray (store);
    storeChanged();

    // The reload keeps only user entries, one named like a factory entry under a new name: say what it did.
    const auto added = getNumRows() + rowOffset - before;
    const auto dropped = entries.getArray()->size() - juce::jmax (0, added);
    juce::String report;
    if (dropped > 0)
        report << dropped << " of the " << entries.getArray()->size() << " imported entries were not added: only entries marked as your own are kept.";
    if (auto* engine = set.engine; engine != nullptr && ! engine->getSlotRenames().isEmpty())
        report << (report.isEmpty() ? "" : " ") << "Kept under new names, beside the factory entries of their names: "
               << engine->getSlotRenames().joinIntoString ("; ") << ".";
    if (report.isNotEmpty())
        refuse (report);
    // True means that the file was read and handed to the store, even if the reload dropped some
    // or all of its entries.
    return true;
}

juce::Result LoudnessPresetManager::writeEntries (const juce::var& entries, const juce::File& file)
{
    const auto text = toJsonText (entries, false, 15);
    // The size is passed in UTF-8 bytes, not characters: the two differ as soon as a name holds a
    // non-ASCII letter.
    return writeDocument (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), PluginDocumentKind::jsonText);
}

void LoudnessPresetManager::exportSelectedPresets()
{
    // Collected before the chooser opens, so the file gets what was selected when Export was
    // pressed, whatever is selected later.
    const auto entries = getSelectedEntries();
    if (entries.size() == 0 || ! askForFile)
        return;

    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    askForFile (true, [self, entries] (const juce::File& file) {
        if (file == juce::File())
            return;
        if (const auto written = writeEntries (entries, file); written.failed() && self != nullptr)
            self->refuse (written.getErrorMessage());
    });
}

//==============================================================================
void LoudnessPresetManager::confirmSaveAsDefault()
{
    if (! askOkCancel)
        return;

    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    askOkCancel ("Save as default?",
                 "Save the current settings as the default for all instances? You can always restore the original defaults using the "
                 "Factory Reset button.",
                 [self] (bool ok) {
                     if (self != nullptr && ok)
                         self->saveAsDefault();
                 });
}

void LoudnessPresetManager::reloadEditorLists()
{
    // Runs after a default was set or cleared and before storeChanged, which refills the combo
    // boxes.
    if (auto* gui = set.guiStandard)
    {
        if (presetType == 0)
            gui->loadSelectedPreset (true);
        else
            gui->syncThemeComboBox (true);
    }
}

void LoudnessPresetManager::saveAsDefault()
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    juce::var entry (new juce::DynamicObject());
    // This entry goes to the engine's default and not into the list, so it needs no user mark and
    // no name check.
    entry.getDynamicObject()->setProperty ("name", "default");
    // Restricted, so a default theme carries only colours, while a default preset still gets every
    // captured parameter.
    captureCurrentParameters (entry, true);

    // Themes keep a default of their own: the default preset is the preset manager's alone.
    if (presetType == 0)
        engine->setDefaultPreset (entry);
    else
        engine->setDefaultTheme (entry);

    reloadEditorLists();
    storeChanged();
}

void LoudnessPresetManager::factoryReset()
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    // Clears the default and resets the list of this manager's own kind only; the other kind is
    // left alone.
    if (presetType == 0)
    {
        engine->clearDefaultPreset();
        engine->resetPresetsToFactory();
    }
    else
    {
        engine->clearDefaultTheme();
        engine->resetThemesToFactory();
    }

    reloadEditorLists();
    storeChanged();
}

void LoudnessPresetManager::storeChanged()
{
    if (auto* engine = set.engine)
    {
        // Saved before loading, or the reload would bring back the old settings and undo the
        // change. The reload can reorder, rename or drop entries, so callers must fetch the store
        // again and not reuse earlier indices.
        engine->saveGlobalSettings();
        engine->loadGlobalSettings();
    }

    if (auto* list = getList())
    {
        // Comes after the reload, as the row count is read from the reloaded store.
        list->updateContent();
        list->repaint();
    }

    // The combo boxes are refilled as well, because loadSelected and the preset ids rely on their
    // items matching the store's positions.
    if (auto* gui = set.guiStandard)
    {
        if (presetType == 0)
            gui->reloadPresetsCombobox();
        else
            gui->reloadThemesCombobox();
    }

    resized();
}

//==============================================================================
void LoudnessPresetManager::floatParamChanged (int index, bool, float, float)
{
    // The values passed in are ignored on purpose: takeNotedChanges reads the latest ones from the
    // engine. Outside an edit the mask is empty and nothing is recorded.
    changes.note (1, index);
}

void LoudnessPresetManager::intParamChanged (int index, int, int, bool)
{
    changes.note (0, index);
}

void LoudnessPresetManager::boolParamChanged (int index, bool, bool, bool)
{
    changes.note (2, index);
}

//==============================================================================
LoudnessPresetManagerHolder::LoudnessPresetManagerHolder (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor,
                                                          int presetType, std::function<void()> onCloseToUse)
    : juce::DocumentWindow ("...", juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, true),
      onClose (std::move (onCloseToUse))
{
    // Replaces the placeholder title given to the base class.
    setName (presetType == 0 ? "Preset Manager" : "Theme Manager");
    setUsingNativeTitleBar (false);
    setResizable (true, false);
    setResizeLimits (800, 480, 1 << 14, 1 << 14);
    centreWithSize (800, 480);

    panel = new LoudnessPresetManager (processor, editor, presetType);
    // The window takes ownership of the panel and resizes itself to fit it, frame and title bar
    // included.
    setContentOwned (panel, true);
    // Now that the frame is counted in, the size becomes the new minimum, so the panel itself
    // cannot shrink below its 800 by 480. The maximum is 16384 each way.
    setResizeLimits (getWidth(), getHeight(), 1 << 14, 1 << 14);

    if (processor != nullptr)
        if (auto* manager = processor->getLoudness().getLookAndFeelManager())
            manager->applyLookAndFeel (this, 1);

    setAlwaysOnTop (true);
    setVisible (true);
    tooltipWindow = std::make_unique<PluginTooltipWindow> (*this, 1500);
}

LoudnessPresetManagerHolder::~LoudnessPresetManagerHolder()
{
    // The tooltip window was built on this window, so it goes first.
    tooltipWindow.reset();
    // Deletes the owned panel while the window is still whole, so the panel's destructor can
    // detach from the editor and the engine.
    clearContentComponent();
    // Drops the reference to the shared look and feel, which must not be destroyed while a
    // component still uses it.
    setLookAndFeel (nullptr);
}

void LoudnessPresetManagerHolder::closeButtonPressed()
{
    // The owner deletes the window; not from inside its own button's click.
    setVisible (false);
    // The function is copied into the message, so it can still be called if the window has been
    // deleted by then.
    if (onClose)
        juce::MessageManager::callAsync (onClose);
}
