#pragma once

#include "zyv_common/gui/PluginGlobals.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class LoudnessParams;
class LoudnessSourceChannels;

/**
    The engine's per-user global settings, kept in "~/.config/ZYV Kavrel.global.settings":
    the JSON slots (the user's presets and themes merged after the factory ones, the
    default preset, the migration lists, the arrangement presets and defaults), the
    range preset lists, the export folder and pattern, the UI scale and the
    process-wide LoudnessVisualSettings.

    Every engine has its own object and file object. A save writes only what this engine
    changed, under a lock that every process of the program shares: it re-reads the file
    and keeps what other engines and processes saved since this one last read it (slots
    and values this engine left alone are the file's, and the entries of the presets,
    themes and arrangement presets are merged by name), so closing one instance never
    discards another's new presets.

    No caller waits for another process: a save that cannot take the shared lock at once is
    done later on a thread of its own (or by the next save or opening that can), and one
    that never can is reported in the log. What a closing instance could not save is kept
    in a file of its process beside the settings ("<settings>.pending-<pid>-<id>", written
    without the shared lock), which the next opening or save that takes the lock merges in
    and removes once the process is gone; so the end of a process never waits for the lock.
*/
class LoudnessGlobals : public PluginGlobals
{
public:
    /** The JSON slots, in file order. */
    enum Slot : int
    {
        defaultPresetSlot = 0,
        presetsSlot,
        themesSlot,
        shadersSlot,
        paramsMigrationSlot,
        channelArrangementPresetsSlot,
        channelArrangementDefaultsSlot,
        defaultThemeSlot,
        numSlots
    };

    /** The range preset lists: source, target, visual, reference SPL, target SPL. */
    enum RangeList : int
    {
        sourceRanges = 0,
        targetRanges,
        visualRanges,
        referenceSplValues,
        targetSplValues,
        numRangeLists
    };

    /**
        Nothing is read from the file yet: every slot is void. The range presets write into
        the parameter table and read the source channels' percentiles; both are only kept here.
    */
    LoudnessGlobals (LoudnessParams& parameterTable, LoudnessSourceChannels& channels);
    ~LoudnessGlobals() override;

    //==============================================================================
    /**
        Opens the file and reads everything. A file that does not read whole (damaged,
        cut short, too deep, not a regular file, a value given twice, or a collection with
        entries that do not parse or hold a number nothing holds) is kept as it was: a copy
        is left beside it, a notice tells the user, and nothing is written to it until the
        user saves (saveGlobalSettings).
    */
    void openGlobalSettings();
    /** Reads everything again from the opened file object (not from disk). */
    void loadGlobalSettings();
    /**
        Saves what this engine changed since it last read or saved the file, as the user asked:
        under the lock every process of the program shares, the file is read afresh, this
        engine's changes are merged into it (named entries one by one) and it is written
        whole; nothing is written when nothing changed here. While another process holds the
        lock the save is left to the saving thread and this returns true at once. False when
        no file is open or the save fails (getLastSaveError says why; the file is left as it was).
    */
    bool saveGlobalSettings();
    /** The same when the engine closes; nothing while a damaged file is held (a change then fails, and says so).
        A save left to the saving thread takes what it needs with it. */
    bool saveGlobalSettingsOnExit();
    /** Whether a save of this engine waits for another process's lock. */
    bool isSavePending() const noexcept { return savePending.load(); }
    /** What the user should know of this engine's saves: that one waits, or why the last failed; empty when neither. */
    juce::String getSaveStatus() const;
    /** Called on any thread when a save starts to wait, lands or fails; null for none. Set before saves happen,
        cleared before the owner goes (no call runs once this returns). */
    void setSaveStateListener (std::function<void()> listener);
    /** Why the last save failed, for the user (also written to the log); empty when it did not. */
    const juce::String& getLastSaveError() const noexcept { return lastSaveError; }

    /** What went wrong reading the file, for the user; empty when it read whole. */
    const juce::String& getSettingsNotice() const noexcept { return settingsNotice; }
    /** The notice the first time it is asked for (so that it is shown once), else empty. */
    juce::String takeSettingsNotice();
    /** The user entries the last read kept under new names ("\"Full Reset\" as \"Full Reset (user)\""). */
    const juce::StringArray& getSlotRenames() const noexcept { return slotRenames; }
    /** Whether a damaged file is held unwritten until the user saves. */
    bool areSavesHeld() const noexcept { return savesHeld; }

    /** The file the settings live in. */
    static juce::File getGlobalSettingsFile();
    /** The files of closed instances' changes that wait to be merged into the settings file, of every process. */
    static juce::Array<juce::File> findPendingFiles();

    void readSettings (PluginSettingsFile& file) override;
    void writeSettings (PluginSettingsFile& file) override;

    /** Reads the process-wide visual settings; "resetOnPresetLoad" defaults on only on the first run. */
    void readVisualSettings (const PluginSettingsFile& file, bool loadPresetRangesDefault);
    /** Writes the process-wide visual settings. */
    void writeVisualSettings (PluginSettingsFile& file) const;
    /** "scaleFactorAxis" as a factor: 0.7 to 1.5, else 1. */
    static float getScaleFactorAxis();

    //==============================================================================
    /** Fills every slot from the file merged with the embedded collections, then the migration lists. */
    void readJsonSlots (const PluginSettingsFile& file);
    /**
        The slot value of key: the file's text merged with the factory text. Factory entries
        come first; stored entries follow only with "user": true and a text name (or none); one
        named like a factory entry follows as "<name> (user)" (or "(user 2)" ..., a name no
        other entry has), and renames tells of it. A bare stored array is wrapped into {key: [...]}; with
        objectSlot a stored object of the right form is kept. Of a collection that does not
        parse whole (or that the file ended inside) every entry that parses is kept, and
        the lost ones are added to problems; other unparsable text gives the factory value
        (and a problem); without a factory text the stored value is the result.
    */
    static juce::var mergeStoredJsonSlot (const PluginSettingsFile& file, const juce::String& key,
                                          const juce::String& factoryText, bool objectSlot,
                                          juce::StringArray* problems = nullptr, juce::StringArray* renames = nullptr);
    /** Fills the migration name lists from the "paramsMigration" slot. */
    void loadParamsMigration();

    /** A slot's value: an object with one member named like the slot, or the default preset or theme (may be void). */
    const juce::var& getJsonSlot (Slot slot) const noexcept { return slots[static_cast<size_t> (slot)]; }
    /** The array or object member of a slot ("presets" of the presets slot); void when absent. */
    juce::var getJsonSlotMember (Slot slot) const;
    /** Replaces the collection of the presets, themes or arrangement slots (other slots are left alone). */
    void setJsonSlot (Slot slot, const juce::var& value);
    /** The file key of a slot. */
    static const char* getSlotKey (Slot slot) noexcept;

    /** Stores the user's default preset and saves. */
    void setDefaultPreset (const juce::var& preset);
    /** Forgets the user's default preset and saves. */
    void clearDefaultPreset();
    /** Stores the user's default theme (colours only, applied when an instance starts) and saves. */
    void setDefaultTheme (const juce::var& theme);
    /** Forgets the user's default theme and saves. */
    void clearDefaultTheme();
    /** Puts the embedded presets back into the presets slot; nothing is saved. */
    void resetPresetsToFactory();
    /** Puts the embedded themes back into the themes slot; nothing is saved. */
    void resetThemesToFactory();
    /** Puts the embedded shaders back into the shaders slot; nothing is saved. */
    void resetShadersToFactory();

    /** The factory default preset name: empty with the embedded presets. */
    const juce::String& getFactoryDefaultPresetName() const noexcept { return factoryDefaultPresetName; }
    /** The old-index names of a kind (0 integer, 1 float, 2 boolean); empty for another kind. */
    const juce::StringArray& getMigrationNames (int kind) const noexcept;

    //==============================================================================
    /** Entry index of a range preset list; void when either is out of range. */
    juce::var getRangePreset (int list, int index) const;
    /** Entries in a range preset list; 0 for an unknown list. */
    int getRangePresetCount (int list) const;

    /** Writes a range preset entry of a list into the engine's range parameters; a void entry changes nothing. */
    void applyRangePreset (const juce::var& entry, int list);
    /** The 1-based position of the first entry of a list matching the current parameters; 0 for none. */
    int findMatchingRangePreset (int list);

    /** The export folder. */
    const juce::String& getExportDirectory() const noexcept { return exportDirectory; }
    /** Sets the export folder (saved with the next save). */
    void setExportDirectory (const juce::String& folder) { exportDirectory = folder; }
    /** The export file name pattern. */
    const juce::String& getExportPattern() const noexcept { return exportPattern; }
    /** Sets the export file name pattern (saved with the next save). */
    void setExportPattern (const juce::String& pattern) { exportPattern = pattern; }

    /** Set while a manual range preset is applied; a parameter reset clears it. */
    bool manualRanges = false;

    /**
        Guards the slots and the stores built on them against edits from two threads at once:
        the host changes programs on its own thread while the manager windows edit on the
        message thread. Taken before the settings file's lock; never on the audio thread.
    */
    std::recursive_mutex& getStoreLock() const noexcept { return storeLock; }

private:
    LoudnessParams& table;
    LoudnessSourceChannels& sourceChannels;

    struct RangePresetList
    {
        juce::String text;
        juce::var value;
    };

    class Saver;
    struct ExitSave;
    struct MergedFile;

    bool saveNowOrLater (bool onExit);
    bool writeAndSave (bool onExit);
    std::unique_ptr<ExitSave> takeExitSave();
    static bool runExitSave (ExitSave& save, MergedFile* merged = nullptr);
    static juce::var pendingRecordOf (const ExitSave& save);
    static std::unique_ptr<ExitSave> exitSaveFromRecord (const juce::var& record);
    static juce::StringArray mergeLeftPendingFiles (MergedFile* merged = nullptr);
    void notifySaveState();
    bool failSave (const juce::String& why, bool onExit);
    static juce::String saveFailureText (const juce::String& why, bool onExit);
    struct Changes;
    Changes changesHere();
    juce::StringPairArray currentScalars() const;
    bool isSlotChangedHere (Slot slot);
    void noteDamage();
    void adoptChangesFromFile (const PluginSettingsFile& file, const std::array<bool, numSlots>& changedHere);
    static bool mergesByName (Slot slot) noexcept;
    static juce::var mergedWithFile (const PluginSettingsFile& file, Slot slot, const juce::var& asRead, const juce::var& ours,
                                     const juce::String& factoryText, const juce::var& stored);
    const juce::var& slotAsRead (Slot slot);
    static juce::var mergeStoredText (const juce::String& storedText, bool cutShort, const juce::String& key,
                                      const juce::String& factoryText, bool objectSlot, juce::StringArray* problems,
                                      juce::StringArray* renames);
    /** mergeStoredText for a value already parsed (storedOk false: nothing was). */
    static juce::var mergeStoredValue (juce::var stored, bool storedOk, const juce::String& key, const juce::String& factoryText,
                                       bool objectSlot, juce::StringArray* problems, juce::StringArray* renames);
    void setupFactoryDefaultPreset();
    void resetSlotToFactory (Slot slot);
    juce::String factoryTextOf (Slot slot) const;

    std::array<RangePresetList, numRangeLists> rangePresetLists;
    juce::String exportDirectory;
    juce::String exportPattern;
    std::array<juce::String, 6> factoryTexts;
    juce::String factoryDefaultPresetName;
    std::array<juce::var, numSlots> slots;
    mutable std::recursive_mutex storeLock;
    std::array<juce::var, numSlots> slotsAsRead; ///< copies of what the file gave, to tell this engine's changes from others'
    /** What a slot was read from, while its copy is not made yet: a start with thousands of presets makes none. */
    struct StoredText
    {
        juce::String text;
        bool cutShort = false;
        bool pending = false;
    };
    std::array<StoredText, numSlots> slotTextsAsRead;
    /** The slot texts of the file about to be read as the start's merge parsed them (void where it did not): taken by the next read. */
    std::array<juce::var, numSlots> slotsParsedForRead;
    std::array<juce::StringArray, 3> migrationNames;
    juce::StringArray slotProblems; ///< entries and collections of the last read that did not parse
    juce::StringArray slotRenames;  ///< user entries of the last read kept under a new name
    std::array<bool, numSlots> slotsRenamedOnRead {}; ///< slots whose new names the file does not hold yet
    juce::StringPairArray scalarsAsRead; ///< the values outside the slots as last read or saved
    juce::String lastSaveError;
    /** How long the saving thread waits for another process's lock before it says so (and tries again). */
    static constexpr int saveLockTimeoutMs = 10000;
    /** Set while a save waits on the saving thread: the file object lags behind this engine's values. */
    std::atomic<bool> savePending { false };
    juce::String settingsNotice;
    juce::StringArray pendingProblems; ///< other processes' waiting changes that could not be merged at opening
    std::mutex saveStateListenerLock;
    std::function<void()> saveStateListener;
    bool noticeTaken = false;
    bool savesHeld = false;
};

/** Makes value an object (a fresh one unless it is one) and sets its member name. */
void setJsonProperty (juce::var& value, const juce::String& name, const juce::var& member);

/** The framework's multi-line JSON text with at most 15 decimal places; "" for void. */
juce::String toJsonSlotText (const juce::var& value);
/** The same, telling whether the text read back as a slot gives exactly the value (never for void). */
juce::String toJsonSlotText (const juce::var& value, bool& readsBackSame);
