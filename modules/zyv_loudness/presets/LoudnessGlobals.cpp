#include "zyv_loudness/presets/LoudnessGlobals.h"

#include "zyv_loudness/resources/EmbeddedResources.h"
#include "zyv_common/core/PluginJsonText.h"
#include "zyv_common/core/PluginStaticTeardown.h"
#include "zyv_common/core/PluginSystemNames.h"
#include "zyv_common/core/PluginSystemPaths.h"
#include "zyv_common/processor/PluginJson.h"
#include "zyv_common/processor/PluginUserFiles.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
// Every instance in the process reads and writes the same file; saves take turns.
std::mutex& settingsFileLock()
{
    static std::mutex lock;
    return lock;
}

/** Stored collections nest a few levels; deeper text in the file is refused rather than parsed. */
constexpr int maxStoredJsonDepth = 64;

constexpr const char* slotKeys[] = { "defaultPreset", "presets", "themes", "shaders", "paramsMigration",
                                     "channelArrangementPresets", "channelArrangementDefaults", "defaultTheme" };

/** The slots a save writes. */
constexpr LoudnessGlobals::Slot writtenSlots[] = { LoudnessGlobals::defaultPresetSlot, LoudnessGlobals::presetsSlot,
                                                   LoudnessGlobals::themesSlot, LoudnessGlobals::channelArrangementPresetsSlot,
                                                   LoudnessGlobals::channelArrangementDefaultsSlot, LoudnessGlobals::defaultThemeSlot };

constexpr const char* rangeKeys[] = { "source", "target", "visual", "spl", "spl" };

juce::String embeddedText (const char* data)
{
    return juce::String::fromUTF8 (data);
}

/** The embedded collection of a slot; empty for the default preset and theme. */
juce::String embeddedSlotText (LoudnessGlobals::Slot slot)
{
    const std::pair<LoudnessGlobals::Slot, const char*> texts[] = {
        { LoudnessGlobals::presetsSlot, EmbeddedResources::presets_json },
        { LoudnessGlobals::themesSlot, EmbeddedResources::themes_json },
        { LoudnessGlobals::shadersSlot, EmbeddedResources::shaders_json },
        { LoudnessGlobals::paramsMigrationSlot, EmbeddedResources::paramsMigration_json },
        { LoudnessGlobals::channelArrangementPresetsSlot, EmbeddedResources::channelArrangementPresets_json },
        { LoudnessGlobals::channelArrangementDefaultsSlot, EmbeddedResources::channelArrangementDefaults_json },
    };

    for (const auto& [which, text] : texts)
        if (which == slot)
            return embeddedText (text);
    return {};
}

// Looked up for every entry of every collection: made once, not per lookup (each making looks the name up in the framework's pool).
const juce::Identifier& nameKey()
{
    static const juce::Identifier key ("name");
    return key;
}

juce::String entryName (const juce::var& entry)
{
    return entry.getProperty (nameKey(), juce::String()).toString();
}

/** A stored entry may stand beside the factory ones: an object whose name, when present, is text. */
bool hasTextName (const juce::var& entry)
{
    auto* object = jsonObjectOf (entry);
    if (object == nullptr)
        return false;

    const auto* name = object->getProperties().getVarPointer (nameKey());
    return name == nullptr || name->isString();
}

/** An object with objects where the members hold settings (its name aside). */
bool hasEntryMembers (const juce::var& entry)
{
    if (! isJsonObject (entry))
        return false;

    static const juce::Identifier members[] = { "options", "parametersInt", "parametersFloat", "parametersBool" };
    for (const auto& member : members)
        if (const auto& value = entry[member]; ! value.isVoid() && ! isJsonObject (value))
            return false;
    return true;
}

/** A stored entry of the form its collection holds: a name of text, and objects where the members hold settings. */
bool hasEntryForm (const juce::var& entry)
{
    return hasTextName (entry) && hasEntryMembers (entry);
}

/** first, with the entries of later's collection under key whose names first does not hold. */
juce::var withEntriesOf (const juce::var& first, const juce::var& later, const juce::String& key)
{
    const juce::Identifier id (key);
    const auto* firstEntries = isJsonObject (first) ? first[id].getArray() : nullptr;
    const auto* laterEntries = isJsonObject (later) ? later[id].getArray() : nullptr;
    if (laterEntries == nullptr)
        return first;
    if (firstEntries == nullptr)
        return later;

    juce::Array<juce::var> merged (*firstEntries);
    std::set<juce::String> names;
    for (const auto& entry : merged)
        names.insert (entryName (entry));
    for (const auto& entry : *laterEntries)
        if (names.insert (entryName (entry)).second)
            merged.add (entry);

    juce::var result (new juce::DynamicObject (*jsonObjectOf (first)));
    jsonObjectOf (result)->setProperty (id, merged);
    return result;
}

bool isUserEntry (const juce::var& entry)
{
    static const juce::Identifier userKey ("user");
    const auto user = entry.getProperty (userKey, false);
    return user.isBool() && static_cast<bool> (user);
}

/** Whether two JSON values hold the same content (objects compared by their members, whatever their order). */
bool sameJson (const juce::var& a, const juce::var& b)
{
    if (auto* objectA = a.getDynamicObject())
    {
        auto* objectB = b.getDynamicObject();
        if (objectB == nullptr || objectA == objectB)
            return objectA == objectB;

        const auto& membersA = objectA->getProperties();
        const auto& membersB = objectB->getProperties();
        if (membersA.size() != membersB.size())
            return false;

        for (const auto& member : membersA)
        {
            const auto* other = membersB.getVarPointer (member.name);
            if (other == nullptr || ! sameJson (member.value, *other))
                return false;
        }
        return true;
    }

    if (const auto* arrayA = a.getArray())
    {
        const auto* arrayB = b.getArray();
        if (arrayB == nullptr || arrayA->size() != arrayB->size())
            return false;

        for (int i = 0; i < arrayA->size(); ++i)
            if (! sameJson (arrayA->getReference (i), arrayB->getReference (i)))
                return false;
        return true;
    }

    return b.getDynamicObject() == nullptr && b.getArray() == nullptr && a.equalsWithSameType (b);
}

/**
    Merges this engine's array (ours) into the file's (theirs), both changed since the
    common read (base): entries this engine added or edited replace the file's entry of
    that name or are appended; names this engine deleted leave the file's array too.
*/
juce::var mergeEntriesByName (const juce::var& base, const juce::var& ours, const juce::var& theirs)
{
    std::map<juce::String, juce::var> baseEntries;
    if (const auto* entries = base.getArray())
        for (const auto& e : *entries)
            baseEntries.emplace (entryName (e), e);

    std::set<juce::String> ourNames;
    if (const auto* entries = ours.getArray())
        for (const auto& e : *entries)
            ourNames.insert (entryName (e));

    juce::Array<juce::var> result;
    // Where each name first stands in the result: looked up once per entry, so that a merge costs what a read costs.
    std::map<juce::String, int> resultIndex;
    const auto addToResult = [&result, &resultIndex] (const juce::var& e, const juce::String& name) {
        resultIndex.emplace (name, result.size());
        result.add (e);
    };

    if (const auto* entries = theirs.getArray())
        for (const auto& e : *entries)
            if (const auto name = entryName (e); ourNames.count (name) != 0 || baseEntries.count (name) == 0)
                addToResult (e, name);

    if (const auto* entries = ours.getArray())
    {
        for (const auto& e : *entries)
        {
            const auto name = entryName (e);
            const auto found = baseEntries.find (name);

            if (found != baseEntries.end() && sameJson (found->second, e))
                continue; // unchanged here: the file's version stands

            if (const auto existing = resultIndex.find (name); existing != resultIndex.end())
                result.set (existing->second, e);
            else
                addToResult (e, name);
        }
    }

    return result;
}
} // namespace

void setJsonProperty (juce::var& value, const juce::String& name, const juce::var& member)
{
    if (! isJsonObject (value))
        value = juce::var (new juce::DynamicObject());

    jsonObjectOf (value)->setProperty (name, member);
}

juce::String toJsonSlotText (const juce::var& value)
{
    return value.isVoid() ? juce::String() : toJsonText (value, false, 15);
}

juce::String toJsonSlotText (const juce::var& value, bool& readsBackSame)
{
    readsBackSame = false;
    return value.isVoid() ? juce::String() : toJsonText (value, false, 15, maxStoredJsonDepth, readsBackSame);
}

//==============================================================================
LoudnessGlobals::LoudnessGlobals (LoudnessParams& parameterTable, LoudnessSourceChannels& channels)
    : table (parameterTable), sourceChannels (channels)
{
    // Both are only kept: the engine that hands them over is still being built.
    const char* rangeTexts[] = { EmbeddedResources::sourceRanges_json, EmbeddedResources::targetRanges_json,
                                 EmbeddedResources::visualRanges_json, EmbeddedResources::splValues_json,
                                 EmbeddedResources::splValues_json };

    for (int i = 0; i < numRangeLists; ++i)
        rangePresetLists[static_cast<size_t> (i)].text = embeddedText (rangeTexts[i]);

    setupFactoryDefaultPreset();
}

void LoudnessGlobals::setupFactoryDefaultPreset()
{
    for (size_t i = 0; i < factoryTexts.size(); ++i)
        factoryTexts[i] = embeddedSlotText (static_cast<Slot> (presetsSlot + static_cast<int> (i)));

    juce::var presets;
    if (juce::JSON::parse (factoryTexts[0], presets).wasOk())
    {
        const auto defaultName = presets.getProperty ("factoryDefaultPreset", {});
        factoryDefaultPresetName = defaultName.isVoid() ? juce::String() : defaultName.toString();
    }
}

juce::String LoudnessGlobals::factoryTextOf (Slot slot) const
{
    return slot == defaultPresetSlot || slot == defaultThemeSlot ? juce::String() : factoryTexts[static_cast<size_t> (slot) - 1];
}

const char* LoudnessGlobals::getSlotKey (Slot slot) noexcept
{
    return slot >= 0 && slot < numSlots ? slotKeys[slot] : "";
}

//==============================================================================
juce::File LoudnessGlobals::getGlobalSettingsFile()
{
    // Never the framework's "~", which takes HOME as it is (a HOME of "~" recurses without end):
    // none without a home folder.
    juce::String why;
    const auto home = getCheckedHomeFolder (why);
    return why.isEmpty() ? home.getChildFile (".config").getChildFile ("ZYV Kavrel.global.settings") : juce::File();
}

//==============================================================================
/** What this engine changed since it last read or saved the file. */
struct LoudnessGlobals::Changes
{
    juce::StringPairArray scalars; ///< every value outside the slots, as now
    juce::StringArray changedKeys;
    std::array<bool, numSlots> slots {};
    bool any = false;
};

/**
    The settings file as the merges of a start left it: what a read of the file gives, so that
    the start takes it instead of reading and parsing the file it has just written.
*/
struct LoudnessGlobals::MergedFile
{
    std::unique_ptr<PluginSettingsFile> file;
    std::array<juce::var, numSlots> stored; ///< each slot's text as a read parses it; void where not known
};

/** A closing engine's save, whole enough to be done once the engine is gone. */
struct LoudnessGlobals::ExitSave
{
    std::unique_ptr<PluginSettingsFile> file;
    Changes changes;
    std::array<juce::var, numSlots> ours, asRead;
    std::array<juce::String, numSlots> factory;
    juce::var record;         ///< its form in the process's pending file
    juce::int64 pendingId = 0; ///< its place there
    juce::StringArray leftOut; ///< the entries of its record that could not be taken for want of a name ("preset 3")
    juce::StringArray leftOutForNumbers; ///< those that hold a number nothing holds, and which ("preset 4 ("A"), holding 1e400, ...")
};

/**
    The one thread that waits for another process's lock, so that no host thread does. It saves
    the live engines that asked (each under its store lock, a moment once the lock is held) and
    the closed engines' saves, and tries again until they land. The closed engines' saves are
    also kept in the process's pending file until they land: the end of the process does not
    wait for them, and the next process to take the lock merges them in.
*/
class LoudnessGlobals::Saver
{
public:
    static Saver& get()
    {
        static Saver saver;
        return saver;
    }

    ~Saver()
    {
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            quitting = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void add (LoudnessGlobals& engine)
    {
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            if (std::find (engines.begin(), engines.end(), &engine) == engines.end())
                engines.push_back (&engine);
            start();
        }
        wake.notify_all();
    }

    /** Queues a closed engine's save; it is in the pending file when this returns. */
    void add (std::unique_ptr<ExitSave> save)
    {
        {
            const std::lock_guard<std::mutex> pending (pendingLock);
            const auto id = nextRecord++;
            unsaved[id] = save->record;
            save->pendingId = id;
            writePendingFile();
        }
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            exitSaves.push_back (std::move (save));
            start();
        }
        wake.notify_all();
    }

    /** Forgets an engine; while its save runs (the lock is held by then) this waits for it. */
    void remove (LoudnessGlobals& engine)
    {
        const std::lock_guard<std::mutex> running (runLock);
        const std::lock_guard<std::mutex> guard (queueLock);
        engines.erase (std::remove (engines.begin(), engines.end(), &engine), engines.end());
    }

    /** Does the closed engines' saves; the caller holds the process's mutex and the shared lock. */
    void runExitSaves (MergedFile* merged = nullptr)
    {
        std::vector<std::unique_ptr<ExitSave>> saves;
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            saves.swap (exitSaves);
        }

        if (saves.empty())
            return;

        std::vector<juce::int64> landed;
        for (auto& save : saves)
            if (runExitSave (*save, merged))
                landed.push_back (save->pendingId);

        // What could not land (a damaged settings file) stays in the pending file for the next start.
        const std::lock_guard<std::mutex> pending (pendingLock);
        for (const auto id : landed)
            unsaved.erase (id);
        writePendingFile();
    }

    /** This process's pending file (it may not exist). */
    juce::File getOwnPendingFile()
    {
        const std::lock_guard<std::mutex> pending (pendingLock);
        return ownPendingFile;
    }

private:
    Saver() = default;

    void start()
    {
        if (! thread.joinable())
            thread = std::thread ([this] { run(); });
    }

    /** Writes what waits into the pending file, or removes the file when nothing does; the caller holds pendingLock. */
    void writePendingFile()
    {
        if (unsaved.empty())
        {
            if (ownPendingFile != juce::File())
            {
                ownPendingFile.deleteFile();
                ownPendingLock.reset();
                PluginUserFileLock::lockFileFor (ownPendingFile).deleteFile();
                ownPendingFile = juce::File();
            }
            return;
        }

        if (ownPendingFile == juce::File())
        {
            // Held while the process lives: another process merges the file only once this one is gone.
            ownPendingFile = getGlobalSettingsFile().getSiblingFile (
                getGlobalSettingsFile().getFileName() + ".pending-" + juce::String (static_cast<int> (::getpid())) + "-"
                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64() & 0x7fffffffffffffffLL));
            ownPendingLock = std::make_unique<PluginUserFileLock> (ownPendingFile, 0);
        }

        juce::Array<juce::var> records;
        for (const auto& [id, record] : unsaved)
            records.add (record);

        auto* content = new juce::DynamicObject();
        content->setProperty ("pendingSettings", 1);
        content->setProperty ("savedAt", juce::Time::currentTimeMillis());
        content->setProperty ("saves", records);
        const auto text = toJsonText (juce::var (content), true, 15);

        const auto written = writeDocument (ownPendingFile, text.toRawUTF8(), text.getNumBytesAsUTF8(), PluginDocumentKind::userFile);
        if (written.failed())
            juce::Logger::writeToLog ("Your settings (presets, themes, arrangements, interface scale) that wait for another process "
                                      "to let go of the settings file could not be kept for the next start: " + written.getErrorMessage()
                                      + " They are lost if this process ends first.");
    }

    void run()
    {
        juce::uint32 busySince = 0;
        bool told = false;

        for (;;)
        {
            bool last = false;
            {
                std::unique_lock<std::mutex> guard (queueLock);
                wake.wait (guard, [this] { return quitting || ! engines.empty() || ! exitSaves.empty(); });
                if (engines.empty() && exitSaves.empty())
                    return;
                last = quitting;
            }

            // Tries of an instant, the process's mutex held for each try alone: a start of this process never
            // finds it held while this thread waits for another process, and the end of the process finds
            // this thread between two tries.
            std::unique_lock<std::mutex> process (settingsFileLock());
            const PluginUserFileLock shared (getGlobalSettingsFile(), 0);

            if (shared.isLocked())
            {
                busySince = 0;
                told = false;
                for (const auto& problem : mergeLeftPendingFiles())
                    juce::Logger::writeToLog (problem);
                runExitSaves();

                const std::lock_guard<std::mutex> running (runLock);
                std::vector<LoudnessGlobals*> batch;
                {
                    const std::lock_guard<std::mutex> guard (queueLock);
                    batch.swap (engines);
                }
                for (auto* engine : batch)
                {
                    engine->writeAndSave (false);
                    engine->notifySaveState();
                }
                continue;
            }

            // At the end of the process the closed engines' saves are in the pending file already.
            if (last)
                return;

            if (shared.isBusy())
            {
                process.unlock();

                // Still waiting: said once after a while, then tried again after a pause (cut short by the end of the process).
                {
                    std::unique_lock<std::mutex> guard (queueLock);
                    wake.wait_for (guard, std::chrono::milliseconds (retryPauseMs), [this] { return quitting; });
                }
                const auto now = juce::Time::getMillisecondCounter();
                if (busySince == 0)
                    busySince = now;
                if (! told && now - busySince >= static_cast<juce::uint32> (saveLockTimeoutMs))
                {
                    juce::Logger::writeToLog ("Your settings (presets, themes, arrangements, interface scale) wait to be saved: another "
                                              "process of the program holds the lock file \""
                                              + PluginUserFileLock::lockFileFor (getGlobalSettingsFile()).getFullPathName()
                                              + "\". They are saved once it lets go.");
                    told = true;
                }
                continue;
            }

            // It never can: every waiting live save says so; the closed engines' stay in the pending file.
            const std::lock_guard<std::mutex> running (runLock);
            std::vector<LoudnessGlobals*> batch;
            std::vector<std::unique_ptr<ExitSave>> saves;
            {
                const std::lock_guard<std::mutex> guard (queueLock);
                batch.swap (engines);
                saves.swap (exitSaves);
            }
            for (auto* engine : batch)
            {
                engine->savePending = false;
                engine->failSave (shared.getError(), false);
                engine->notifySaveState();
            }
            if (! saves.empty())
                juce::Logger::writeToLog (saveFailureText (shared.getError(), false) + " The changes of closed instances are kept in \""
                                          + getOwnPendingFile().getFullPathName() + "\" for the next start.");
        }
    }

    /** The pause between two tries for the lock. */
    static constexpr int retryPauseMs = 20;

    std::mutex queueLock, runLock, pendingLock;
    std::condition_variable wake;
    std::vector<LoudnessGlobals*> engines;
    std::vector<std::unique_ptr<ExitSave>> exitSaves;
    std::map<juce::int64, juce::var> unsaved; ///< the closed engines' saves not landed yet, by id
    juce::int64 nextRecord = 1;
    juce::File ownPendingFile;
    std::unique_ptr<PluginUserFileLock> ownPendingLock;
    bool quitting = false;
    std::thread thread;
};

LoudnessGlobals::~LoudnessGlobals()
{
    // Released from the host's own exit, after the saving thread is gone: nothing of it to leave.
    if (! hasStaticTeardownBegun())
        Saver::get().remove (*this);
}

// The notice that the settings are neither read nor saved, for the reason given; a plug-in also
// writes it to the host's log, where its user may look (the application's window shows it).
static juce::String settingsUnusedNotice (const juce::String& why)
{
    const auto notice = "Your settings (presets, themes, arrangements, interface scale) are neither read nor saved: " + why;

    if (! juce::JUCEApplicationBase::isStandaloneApp())
        juce::Logger::writeToLog (notice);

    return notice;
}

void LoudnessGlobals::openGlobalSettings()
{
    // Without a home folder the settings are neither read nor saved: no file is made anywhere else.
    if (const auto why = whyHomeFolderCannotBeNamed(); why.isNotEmpty())
    {
        const std::lock_guard<std::recursive_mutex> stores (storeLock);
        settingsFile = std::make_unique<PluginSettingsFile> (juce::File());
        slotsParsedForRead = {};
        PluginUiScale::readSetting (*settingsFile);
        readSettings (*settingsFile);
        settingsNotice = settingsUnusedNotice (why + ". The settings live in the home folder; set HOME to the absolute path of a folder whose name is UTF-8 text.");
        noticeTaken = false;
        Saver::get();
        watchStaticTeardown();
        return;
    }

    MergedFile merged;
    {
        // Copies that a process killed while saving left behind, and saves of closed instances that
        // waited (this process's, and those that ended processes left in their pending files): done
        // when the shared lock is free at once (under it no copy is another's save in flight). The
        // process's mutex is waited for: its holders hold it for a try of an instant or for this
        // process's own work under the shared lock, never while waiting for another process, so that
        // a start finds the lock as free as it is and reads the file after that work.
        std::unique_lock<std::mutex> process (settingsFileLock());
        {
            const PluginUserFileLock shared (getGlobalSettingsFile(), 0);
            if (shared.isLocked())
            {
                removeStaleTemporaryCopies (getGlobalSettingsFile());
                pendingProblems = mergeLeftPendingFiles (&merged);
                Saver::get().runExitSaves (&merged);
            }
        }
    }

    // What the merges wrote is what a read gives: taken as it is, its slots as they were parsed.
    const bool taken = merged.file != nullptr && merged.file->holdsWhatTheFileReads();
    auto file = taken ? std::move (merged.file) : std::make_unique<PluginSettingsFile> (getGlobalSettingsFile());

    const std::lock_guard<std::recursive_mutex> stores (storeLock);
    settingsFile = std::move (file);
    slotsParsedForRead = taken ? merged.stored : std::array<juce::var, numSlots> {};
    PluginUiScale::readSetting (*settingsFile);
    readSettings (*settingsFile);
    noteDamage();

    // A home folder whose name is not UTF-8 reads as another folder: nothing is read or saved there.
    if (const auto why = whyPlaceCannotBeNamed (getGlobalSettingsFile()); why.isNotEmpty())
    {
        settingsNotice = settingsUnusedNotice (why + ". Names are read as UTF-8 text.");
        noticeTaken = false;
    }

    // Made after what a save needs (the saving thread's owner, the framework's string pool), the
    // watch ends before any of it is destroyed.
    Saver::get();
    watchStaticTeardown();
}

void LoudnessGlobals::noteDamage()
{
    const auto damage = settingsFile->getDamage();
    juce::String text;

    if (damage.isNotEmpty() || ! slotProblems.isEmpty())
    {
        // What did not read is still in the file: it stays as it is, and a copy beside it.
        savesHeld = true;
        const auto& file = settingsFile->getFile();
        const auto copy = keepDamagedCopy (file, PluginSettingsFile::maxFileBytes);

        text << "The settings file \"" + file.getFullPathName() + "\", which holds your presets, themes and arrangements, "
                "could not be read whole";
        text << (damage.isNotEmpty() ? ": " + damage + "." : juce::String ("."));

        if (slotProblems.size() > 0)
            text << " Left out: " << slotProblems.joinIntoString ("; ") << ".";

        if (copy != juce::File())
            text << " A copy of the file as it was is kept as \"" << copy.getFullPathName() << "\".";

        text << " Everything that could be read is shown. The file stays unchanged until you save a preset, a theme, an arrangement "
                "or the interface scale; it then holds what is shown. To go back to the old file instead, close every instance first"
             << (copy != juce::File() ? " and put the copy in its place." : ".");
    }

    if (! pendingProblems.isEmpty())
    {
        if (! juce::JUCEApplicationBase::isStandaloneApp())
            juce::Logger::writeToLog (pendingProblems.joinIntoString ("\n"));
        text << (text.isEmpty() ? "" : "\n\n") << pendingProblems.joinIntoString ("\n\n");
    }

    if (! slotRenames.isEmpty())
    {
        const auto renamed = "Entries of yours named like factory entries are kept under new names: " + slotRenames.joinIntoString ("; ") + ".";

        // The standalone application shows its notices itself (a window, or standard error); a host has its log.
        if (! juce::JUCEApplicationBase::isStandaloneApp())
            juce::Logger::writeToLog (renamed);
        text << (text.isEmpty() ? "" : "\n\n") << renamed;
    }

    if (text.isEmpty())
        return;

    settingsNotice = text;
    noticeTaken = false;
}

juce::String LoudnessGlobals::takeSettingsNotice()
{
    const std::lock_guard<std::recursive_mutex> stores (storeLock);
    if (noticeTaken)
        return {};

    noticeTaken = true;
    return settingsNotice;
}

void LoudnessGlobals::loadGlobalSettings()
{
    const std::lock_guard<std::recursive_mutex> stores (storeLock);

    // While a save waits for the lock, the file object lags behind this engine's own values.
    if (settingsFile == nullptr || savePending)
        return;

    PluginUiScale::readSetting (*settingsFile);
    readSettings (*settingsFile);
}

bool LoudnessGlobals::saveGlobalSettings()
{
    return saveNowOrLater (false);
}

bool LoudnessGlobals::saveGlobalSettingsOnExit()
{
    // A host that releases the plug-in from its own exit, after the module's static objects are
    // destroyed: the save would need them. A save the user asked for was written when asked, or by
    // the saving thread as it ended; what the close itself would add (changes no save was asked for
    // since) is not written.
    if (hasStaticTeardownBegun())
        return false;

    // A save left to the saving thread is this one's too: the engine is gone before it would run.
    Saver::get().remove (*this);
    savePending = false;
    return saveNowOrLater (true);
}

bool LoudnessGlobals::saveNowOrLater (bool onExit)
{
    if (const auto why = whyHomeFolderCannotBeNamed(); why.isNotEmpty())
    {
        bool saved = false;
        {
            const std::lock_guard<std::recursive_mutex> stores (storeLock);
            saved = settingsFile != nullptr && failSave (why + ".", onExit);
        }
        if (! onExit)
            notifySaveState();
        return saved;
    }

    {
        // Never waits: this process's saving thread may be waiting for another process.
        std::unique_lock<std::mutex> process (settingsFileLock(), std::try_to_lock);
        if (process.owns_lock())
        {
            const PluginUserFileLock shared (getGlobalSettingsFile(), 0);
            if (shared.isLocked())
            {
                for (const auto& problem : mergeLeftPendingFiles())
                    juce::Logger::writeToLog (problem);
                Saver::get().runExitSaves();
                const auto saved = writeAndSave (onExit);
                if (! onExit)
                    notifySaveState();
                return saved;
            }

            if (! shared.isBusy())
            {
                const std::lock_guard<std::recursive_mutex> stores (storeLock);
                const auto saved = settingsFile != nullptr && failSave (shared.getError(), onExit);
                if (! onExit)
                    notifySaveState();
                return saved;
            }
        }
    }

    // Another process holds the lock (or this process's saving thread waits for one).
    if (! onExit)
    {
        {
            const std::lock_guard<std::recursive_mutex> stores (storeLock);
            if (settingsFile == nullptr)
                return false;
            lastSaveError.clear();
        }
        savePending = true;
        Saver::get().add (*this);
        notifySaveState();
        return true;
    }

    // A closing engine does not wait: its changes go to the pending file at once, and land when the lock is free.
    if (auto save = takeExitSave())
    {
        save->record = pendingRecordOf (*save);
        Saver::get().add (std::move (save));
    }
    return lastSaveError.isEmpty();
}

juce::String LoudnessGlobals::getSaveStatus() const
{
    const std::lock_guard<std::recursive_mutex> stores (storeLock);
    if (lastSaveError.isNotEmpty())
        return lastSaveError;

    if (! savePending)
        return {};

    return "Your changes (presets, themes, arrangements, interface scale) wait to be saved: another process of the program holds "
           "the lock on the settings file \"" + getGlobalSettingsFile().getFullPathName() + "\". They are saved as soon as it lets go; "
           "closed before that, they are kept beside the settings file and saved by the next start.";
}

void LoudnessGlobals::setSaveStateListener (std::function<void()> listener)
{
    const std::lock_guard<std::mutex> guard (saveStateListenerLock);
    saveStateListener = std::move (listener);
}

void LoudnessGlobals::notifySaveState()
{
    const std::lock_guard<std::mutex> guard (saveStateListenerLock);
    if (saveStateListener)
        saveStateListener();
}

LoudnessGlobals::Changes LoudnessGlobals::changesHere()
{
    Changes changes;
    changes.scalars = currentScalars();

    for (int i = 0; i < changes.scalars.size(); ++i)
    {
        const auto& key = changes.scalars.getAllKeys()[i];
        if (! scalarsAsRead.containsKey (key) || scalarsAsRead[key] != changes.scalars.getAllValues()[i])
            changes.changedKeys.add (key);
    }

    for (const auto slot : writtenSlots)
        changes.any = (changes.slots[static_cast<size_t> (slot)] = isSlotChangedHere (slot)) || changes.any;

    changes.any = changes.any || ! changes.changedKeys.isEmpty();
    return changes;
}

juce::StringPairArray LoudnessGlobals::currentScalars() const
{
    juce::PropertySet values;
    PluginUiScale::writeSetting (values);
    values.setValue ("exportDirectory", exportDirectory);
    values.setValue ("exportPattern", exportPattern);
    LoudnessVisualSettings::copy().write (values);
    return values.getAllProperties();
}

bool LoudnessGlobals::isSlotChangedHere (Slot slot)
{
    const auto index = static_cast<size_t> (slot);
    return slotsRenamedOnRead[index] || ! sameJson (slots[index], slotAsRead (slot));
}

juce::String LoudnessGlobals::saveFailureText (const juce::String& why, bool onExit)
{
    const auto file = getGlobalSettingsFile();

    if (file == juce::File())
        return "Your settings (presets, themes, arrangements, interface scale) could not be saved: " + why
             + (onExit ? juce::String (" The changes made since the start are lost.") : juce::String());

    return "Your settings (presets, themes, arrangements, interface scale) could not be saved: " + why
         + " The settings file \"" + file.getFullPathName() + "\" is left as it was"
         + (onExit ? juce::String ("; the changes made since the last save are lost.") : juce::String ("."));
}

bool LoudnessGlobals::failSave (const juce::String& why, bool onExit)
{
    const std::lock_guard<std::recursive_mutex> stores (storeLock);
    lastSaveError = saveFailureText (why, onExit);
    juce::Logger::writeToLog (lastSaveError);
    return false;
}

bool LoudnessGlobals::writeAndSave (bool onExit)
{
    // The caller holds the process's mutex and the shared lock. A waiting save of this engine is
    // this one, done or failed once it returns.
    struct Done
    {
        std::atomic<bool>& pending;
        bool cleared = false;
        ~Done()
        {
            if (! cleared)
                pending = false;
        }
    } done { savePending };

    // What changed here is looked at first, only to learn whether the file must be read at all.
    bool held = false, changedHere = false;
    {
        const std::lock_guard<std::recursive_mutex> stores (storeLock);
        if (settingsFile == nullptr)
            return false;

        lastSaveError.clear();
        held = savesHeld;
        changedHere = changesHere().any;
    }

    // A damaged file waits for the user's own save; closing an instance is none.
    if (onExit && held)
        return changedHere ? failSave ("the file could not be read whole when this instance opened it, and it is only "
                                       "written over when you save a preset, a theme, an arrangement or the interface scale.", true)
                           : false;

    const bool exists = getGlobalSettingsFile().existsAsFile();
    if (! held && ! changedHere && exists)
        return true; // nothing of this engine's: the file stays as the last writer left it

    bool whole = held || ! exists; // a first save, or the user's save over a damaged file: everything shown

    // Another engine or process may have saved since this one read the file: start from the file,
    // read without the store lock.
    std::unique_ptr<PluginSettingsFile> fresh;
    if (exists)
    {
        fresh = std::make_unique<PluginSettingsFile> (getGlobalSettingsFile());
        if (fresh->getDamage().isNotEmpty())
        {
            // Damaged since it was read: kept beside itself, and written over only by the user's save.
            const auto copy = keepDamagedCopy (fresh->getFile(), PluginSettingsFile::maxFileBytes);
            if (onExit)
                return failSave ("the file was damaged since this instance read it (" + fresh->getDamage() + ")"
                                 + (copy != juce::File() ? "; a copy is kept as \"" + copy.getFullPathName() + "\"." : juce::String (".")),
                                 true);
            whole = true;
        }
    }

    // The text is built under the store lock, from what changed here by now.
    juce::StringPairArray scalars;
    std::array<juce::var, numSlots> written;
    bool needsWriting = false;
    {
        const std::lock_guard<std::recursive_mutex> stores (storeLock);
        if (fresh != nullptr)
            settingsFile = std::move (fresh);

        const auto changes = changesHere();
        savePending = false; // the file object holds this engine's values from here on
        done.cleared = true;

        if (whole)
        {
            PluginUiScale::writeSetting (*settingsFile);
            writeSettings (*settingsFile);
        }
        else
        {
            adoptChangesFromFile (*settingsFile, changes.slots);

            for (const auto& key : changes.changedKeys)
                settingsFile->setValue (key, changes.scalars[key]);

            for (const auto slot : writtenSlots)
                if (changes.slots[static_cast<size_t> (slot)])
                    settingsFile->setValue (slotKeys[slot], toJsonSlotText (slots[static_cast<size_t> (slot)]));

            if (settingsFile->needsToBeSaved())
                settingsFile->setValue (slotKeys[paramsMigrationSlot], toJsonSlotText (slots[paramsMigrationSlot]));
        }

        // A whole write replaces what could not be read even where the values read are the same.
        needsWriting = whole || settingsFile->needsToBeSaved();
        scalars = changes.scalars;

        // A copy, not text: writing thousands of presets as text at every save would cost more than copying them.
        for (size_t i = 0; i < slots.size(); ++i)
            written[i] = slots[i].clone();
    }

    // Written without the store lock: the host's calls go on meanwhile.
    if (needsWriting && ! settingsFile->save())
        return failSave (settingsFile->getLastSaveError(), onExit);

    const std::lock_guard<std::recursive_mutex> stores (storeLock);
    savesHeld = false;
    slotsRenamedOnRead = {};
    scalarsAsRead = scalars;
    slotsAsRead = written;
    slotTextsAsRead = {};
    return true;
}

std::unique_ptr<LoudnessGlobals::ExitSave> LoudnessGlobals::takeExitSave()
{
    const std::lock_guard<std::recursive_mutex> stores (storeLock);
    if (settingsFile == nullptr)
        return nullptr;

    lastSaveError.clear();
    auto changes = changesHere();

    if (savesHeld)
    {
        if (changes.any)
            failSave ("the file could not be read whole when this instance opened it, and it is only "
                      "written over when you save a preset, a theme, an arrangement or the interface scale.", true);
        return nullptr;
    }

    if (! changes.any && getGlobalSettingsFile().existsAsFile())
        return nullptr;

    auto save = std::make_unique<ExitSave>();
    for (int i = 0; i < numSlots; ++i)
    {
        const auto slot = static_cast<Slot> (i);
        const auto index = static_cast<size_t> (i);
        save->ours[index] = slots[index];
        save->factory[index] = factoryTextOf (slot);
        if (changes.slots[index] && mergesByName (slot))
            save->asRead[index] = slotAsRead (slot);
    }
    save->changes = std::move (changes);
    save->file = std::move (settingsFile);
    return save;
}

bool LoudnessGlobals::runExitSave (ExitSave& save, MergedFile* merged)
{
    const auto& changes = save.changes;
    const bool exists = getGlobalSettingsFile().existsAsFile();
    const juce::String kept (" The changes of the closed instance are kept beside it and saved by a later start.");

    // The file as the start's last merge wrote it is what a read gives: taken instead of read again.
    std::array<juce::var, numSlots> stored;
    bool readWhole = true;
    if (exists && merged != nullptr && merged->file != nullptr && merged->file->holdsWhatTheFileReads())
    {
        save.file = std::move (merged->file);
        stored = merged->stored;
    }
    else if (save.file == nullptr)
    {
        save.file = std::make_unique<PluginSettingsFile> (getGlobalSettingsFile());
        readWhole = save.file->getDamage().isEmpty();
    }
    else if (exists)
    {
        readWhole = save.file->reload();
    }

    if (merged != nullptr)
        *merged = {}; // from here on it is this save's file

    auto& file = *save.file;
    if (exists && ! readWhole)
    {
        const auto copy = keepDamagedCopy (file.getFile(), PluginSettingsFile::maxFileBytes);
        juce::Logger::writeToLog (saveFailureText ("the file was damaged since this instance read it (" + file.getDamage() + ")"
                                                   + (copy != juce::File() ? "; a copy is kept as \"" + copy.getFullPathName() + "\"."
                                                                           : juce::String (".")),
                                                   false)
                                  + kept);
        return false;
    }

    if (! exists)
    {
        for (int i = 0; i < changes.scalars.size(); ++i)
            file.setValue (changes.scalars.getAllKeys()[i], changes.scalars.getAllValues()[i]);
    }
    else
    {
        for (const auto& key : changes.changedKeys)
            file.setValue (key, changes.scalars[key]);
    }

    for (const auto slot : writtenSlots)
    {
        const auto index = static_cast<size_t> (slot);
        if (! exists || changes.slots[index])
        {
            const auto value = exists ? mergedWithFile (file, slot, save.asRead[index], save.ours[index], save.factory[index], stored[index])
                                      : save.ours[index];
            bool readsBack = false;
            file.setValue (slotKeys[slot], toJsonSlotText (value, readsBack));
            stored[index] = readsBack ? value : juce::var();
        }
    }

    if (! exists || file.needsToBeSaved())
    {
        file.setValue (slotKeys[paramsMigrationSlot], toJsonSlotText (save.ours[paramsMigrationSlot]));
        stored[paramsMigrationSlot] = juce::var();
    }

    if ((! exists || file.needsToBeSaved()) && ! file.save())
    {
        juce::Logger::writeToLog (saveFailureText (file.getLastSaveError(), false) + kept);
        return false;
    }

    if (merged != nullptr)
    {
        merged->file = std::move (save.file);
        merged->stored = stored;
    }
    return true;
}

//==============================================================================
namespace
{
constexpr const char* pendingFileMark = ".pending-";

/** The values outside the slots that a pending file may set: those a save writes, and no other. */
bool isPendingScalarKey (const juce::String& key)
{
    juce::PropertySet values;
    PluginUiScale::writeSetting (values);
    values.setValue ("exportDirectory", juce::String());
    values.setValue ("exportPattern", juce::String());
    LoudnessVisualSettings::copy().write (values);
    return key.isNotEmpty() && values.containsKey (key);
}

/** Whether a slot value has the form the slot holds: an object with its collection, or (the defaults) an object or
    nothing. With anyName the entries' names may be of any kind: the caller judges them. */
bool hasSlotForm (LoudnessGlobals::Slot slot, const juce::var& value, bool anyName = false)
{
    const juce::Identifier key (LoudnessGlobals::getSlotKey (slot));
    if (slot == LoudnessGlobals::defaultPresetSlot || slot == LoudnessGlobals::defaultThemeSlot)
        return value.isVoid() || isJsonObject (value);
    if (slot == LoudnessGlobals::channelArrangementDefaultsSlot || slot == LoudnessGlobals::paramsMigrationSlot)
        return isJsonObject (value) && isJsonObject (value[key]);
    if (! isJsonObject (value) || ! value[key].isArray())
        return false;

    // Every entry of a collection has an entry's form.
    for (const auto& entry : *value[key].getArray())
        if (! (anyName ? hasEntryMembers (entry) : hasEntryForm (entry)))
            return false;
    return true;
}

/** A collection (or nothing) without the entries that hold a number that nothing holds. */
juce::var withoutUnholdableEntries (LoudnessGlobals::Slot slot, const juce::var& value)
{
    const juce::Identifier key (LoudnessGlobals::getSlotKey (slot));
    const auto* entries = isJsonObject (value) ? value[key].getArray() : nullptr;
    if (entries == nullptr)
        return value;

    juce::Array<juce::var> kept;
    for (const auto& entry : *entries)
        if (findUnholdableJsonNumber (entry).isEmpty())
            kept.add (entry);
    if (kept.size() == entries->size())
        return value;

    juce::var result (new juce::DynamicObject (*jsonObjectOf (value)));
    jsonObjectOf (result)->setProperty (key, kept);
    return result;
}

/**
    A waiting collection (of the form hasSlotForm checked) without the entries that have no name to
    be merged by (none, an empty one, or one that is not text), except those the file held as they
    are when they were read (asRead); each one left out is described in leftOut. Entries that hold a
    number that nothing holds are left out too, described in leftOutForNumbers.
*/
juce::var withoutNamelessEntries (LoudnessGlobals::Slot slot, const juce::var& value, const juce::var& asRead, juce::StringArray& leftOut,
                                  juce::StringArray& leftOutForNumbers)
{
    const juce::Identifier key (LoudnessGlobals::getSlotKey (slot));
    const auto hasName = [] (const juce::var& entry) {
        const auto* name = jsonObjectOf (entry) != nullptr ? jsonObjectOf (entry)->getProperties().getVarPointer (nameKey()) : nullptr;
        return name != nullptr && name->isString() && name->toString().isNotEmpty();
    };

    // Compared as text, so that many of them cost no more than reading them.
    std::set<juce::String> namelessAsRead;
    if (const auto* entries = isJsonObject (asRead) ? asRead[key].getArray() : nullptr)
        for (const auto& entry : *entries)
            if (! hasName (entry))
                namelessAsRead.insert (toJsonText (entry, true, 15));

    const auto& entries = *value[key].getArray();
    juce::Array<juce::var> kept;
    const auto what = slot == LoudnessGlobals::presetsSlot ? juce::String ("preset")
                    : slot == LoudnessGlobals::themesSlot ? juce::String ("theme") : juce::String ("arrangement preset");

    for (int i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries.getReference (i);
        if (const auto number = findUnholdableJsonNumber (entry); number.isNotEmpty())
            leftOutForNumbers.add (what + " " + juce::String (i + 1)
                                   + (hasName (entry) ? " (\"" + entry[nameKey()].toString().substring (0, 60) + "\")" : juce::String()) + ", holding "
                                   + number);
        else if (hasName (entry) || namelessAsRead.count (toJsonText (entry, true, 15)) != 0)
            kept.add (entry);
        else
            leftOut.add (what + " " + juce::String (i + 1));
    }

    if (kept.size() == entries.size())
        return value;

    juce::var result (new juce::DynamicObject (*jsonObjectOf (value)));
    jsonObjectOf (result)->setProperty (key, kept);
    return result;
}
} // namespace

juce::var LoudnessGlobals::pendingRecordOf (const ExitSave& save)
{
    auto* scalars = new juce::DynamicObject();
    for (int i = 0; i < save.changes.scalars.size(); ++i)
        scalars->setProperty (save.changes.scalars.getAllKeys()[i], save.changes.scalars.getAllValues()[i]);

    juce::Array<juce::var> changedKeys;
    for (const auto& key : save.changes.changedKeys)
        changedKeys.add (key);

    auto* slotRecords = new juce::DynamicObject();
    for (const auto slot : writtenSlots)
    {
        const auto index = static_cast<size_t> (slot);
        auto* slotRecord = new juce::DynamicObject();
        slotRecord->setProperty ("changed", save.changes.slots[index]);
        slotRecord->setProperty ("value", save.ours[index]);
        if (save.changes.slots[index] && mergesByName (slot))
            slotRecord->setProperty ("asRead", save.asRead[index]);
        slotRecords->setProperty (slotKeys[slot], juce::var (slotRecord));
    }

    auto* record = new juce::DynamicObject();
    record->setProperty ("scalars", juce::var (scalars));
    record->setProperty ("changedKeys", changedKeys);
    record->setProperty ("slots", juce::var (slotRecords));
    return juce::var (record);
}

std::unique_ptr<LoudnessGlobals::ExitSave> LoudnessGlobals::exitSaveFromRecord (const juce::var& record)
{
    // Every part is checked before anything is taken: a file that does not have this form is not merged at all.
    const auto scalars = record["scalars"];
    const auto* changedKeys = record["changedKeys"].getArray();
    const auto slotRecords = record["slots"];
    auto* scalarMembers = jsonObjectOf (scalars);
    if (scalarMembers == nullptr || changedKeys == nullptr || ! isJsonObject (slotRecords))
        return nullptr;

    auto save = std::make_unique<ExitSave>();
    for (const auto& member : scalarMembers->getProperties())
    {
        if (! isPendingScalarKey (member.name.toString()) || ! member.value.isString())
            return nullptr;
        save->changes.scalars.set (member.name.toString(), member.value.toString());
    }

    for (const auto& key : *changedKeys)
    {
        if (! key.isString() || ! save->changes.scalars.containsKey (key.toString()))
            return nullptr;
        save->changes.changedKeys.add (key.toString());
    }

    for (const auto slot : writtenSlots)
    {
        const auto index = static_cast<size_t> (slot);
        const auto slotRecord = slotRecords[slotKeys[slot]];
        const auto changed = slotRecord["changed"];
        if (! isJsonObject (slotRecord) || ! changed.isBool() || ! hasSlotForm (slot, slotRecord["value"], mergesByName (slot)))
            return nullptr;

        save->changes.slots[index] = static_cast<bool> (changed);
        save->ours[index] = slotRecord["value"];
        save->factory[index] = embeddedSlotText (slot);

        if (save->changes.slots[index] && mergesByName (slot))
        {
            const auto asRead = slotRecord["asRead"];
            if (! asRead.isVoid() && ! hasSlotForm (slot, asRead, true))
                return nullptr;
            save->asRead[index] = asRead;
        }

        // An entry is merged by its name: one without a usable name is left out (and said so), not stored nameless.
        // One that holds a number that nothing holds is left out too; as read, it stays the file's.
        if (mergesByName (slot))
        {
            save->asRead[index] = withoutUnholdableEntries (slot, save->asRead[index]);
            save->ours[index] = withoutNamelessEntries (slot, save->ours[index], save->asRead[index], save->leftOut, save->leftOutForNumbers);
        }

        // Elsewhere such a number has no entry of its own to cost.
        if (findUnholdableJsonNumber (save->ours[index]).isNotEmpty() || findUnholdableJsonNumber (save->asRead[index]).isNotEmpty())
            return nullptr;
    }

    juce::var migration;
    if (juce::JSON::parse (embeddedSlotText (paramsMigrationSlot), migration).wasOk())
        save->ours[paramsMigrationSlot] = migration;

    save->changes.any = true;
    return save; // the file is read when the save runs
}

juce::Array<juce::File> LoudnessGlobals::findPendingFiles()
{
    const auto settings = getGlobalSettingsFile();
    const auto prefix = settings.getFileName() + pendingFileMark;
    juce::Array<juce::File> found;

    for (const auto& file : settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, prefix + "*"))
    {
        // "<settings>.pending-<pid>-<hex>" only: not its lock file, nor a kept copy of a damaged one.
        const auto id = file.getFileName().substring (prefix.length());
        const auto dash = id.indexOfChar ('-');
        if (dash > 0 && id.substring (0, dash).containsOnly ("0123456789") && id.substring (dash + 1).isNotEmpty()
            && id.substring (dash + 1).containsOnly ("0123456789abcdef"))
            found.add (file);
    }

    return found;
}

juce::StringArray LoudnessGlobals::mergeLeftPendingFiles (MergedFile* merged)
{
    // The caller holds the process's mutex and the shared lock.
    juce::StringArray problems;
    struct Left
    {
        juce::File file;
        juce::int64 savedAt;
        std::vector<std::unique_ptr<ExitSave>> saves;
    };
    std::vector<Left> left;

    // A process killed while it wrote its pending file left the hidden copy it wrote into; one
    // whose writer lives is held by that writer's lock on its pending file.
    const auto settings = getGlobalSettingsFile();
    removeStaleTemporaryCopies (settings, [&settings] (const juce::String& extension) {
        const auto id = extension.substring (juce::String (pendingFileMark).length());
        const auto dash = id.indexOfChar ('-');
        if (! extension.startsWith (pendingFileMark) || dash <= 0 || ! id.substring (0, dash).containsOnly ("0123456789")
            || ! id.substring (dash + 1).containsOnly ("0123456789abcdef") || id.substring (dash + 1).isEmpty())
            return false;

        const auto pending = settings.getSiblingFile (settings.getFileName() + extension);
        const PluginUserFileLock writer (pending, 0);
        if (! writer.isLocked())
            return false;
        if (! pending.exists() && ! pending.isSymbolicLink())
            PluginUserFileLock::lockFileFor (pending).deleteFile(); // its writer never got as far as the file
        return true;
    });

    for (const auto& file : findPendingFiles())
    {
        // A process that lives holds its file's lock and saves it itself; this process's own file is held too.
        const PluginUserFileLock owner (file, 0);
        if (owner.isBusy())
            continue;

        juce::MemoryBlock data;
        juce::String why;
        juce::var content;
        Left entry { file, 0, {} };

        if (const auto read = readUserFile (file, PluginSettingsFile::maxFileBytes, data, UserFileAccess::ownFileOnly); read.failed())
            why = read.getErrorMessage().trimCharactersAtEnd (".");
        else if (! parseJsonMarkingUnholdable (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), static_cast<int> (data.getSize())),
                                               maxStoredJsonDepth + 4, content)
                 || ! content["pendingSettings"].equalsWithSameType (juce::var (1)) || content["saves"].getArray() == nullptr)
            why = "it is not a list of waiting changes";
        else
        {
            entry.savedAt = static_cast<juce::int64> (content["savedAt"]);
            for (const auto& record : *content["saves"].getArray())
            {
                auto save = exitSaveFromRecord (record);
                if (save == nullptr)
                {
                    const auto number = findUnholdableJsonNumber (record);
                    why = "a part of it does not have the form of waiting changes" + (number.isNotEmpty() ? " (it holds " + number + ")" : juce::String());
                    break;
                }
                entry.saves.push_back (std::move (save));
            }
        }

        if (why.isEmpty())
        {
            left.push_back (std::move (entry));
            continue;
        }

        // Damaged: never merged, kept as a copy beside it; the next start does not trip over it again.
        const auto copy = keepDamagedCopy (file, PluginSettingsFile::maxFileBytes, UserFileAccess::ownFileOnly);
        if (copy != juce::File() && file.deleteFile())
            PluginUserFileLock::lockFileFor (file).deleteFile();
        problems.add ("Changes of yours that waited to be saved, in \"" + file.getFullPathName() + "\", could not be read: " + why
                      + ". Nothing of them was taken into your settings"
                      + (copy != juce::File() ? "; the file is kept as \"" + copy.getFullPathName() + "\"." : juce::String (".")));
    }

    // The oldest first: the last save wins, as it would have.
    std::sort (left.begin(), left.end(), [] (const Left& a, const Left& b) {
        return a.savedAt != b.savedAt ? a.savedAt < b.savedAt : a.file.getFileName() < b.file.getFileName();
    });

    for (auto& entry : left)
    {
        bool landed = true;
        juce::StringArray leftOut, leftOutForNumbers;
        for (auto& save : entry.saves)
        {
            landed = runExitSave (*save, merged) && landed;
            leftOut.addArray (save->leftOut);
            leftOutForNumbers.addArray (save->leftOutForNumbers);
        }

        // What was left out stays in a copy of the file; without one the file stays where it is.
        juce::File copy;
        if (! leftOut.isEmpty() || ! leftOutForNumbers.isEmpty())
        {
            copy = keepDamagedCopy (entry.file, PluginSettingsFile::maxFileBytes, UserFileAccess::ownFileOnly);
            juce::StringArray held;
            if (! leftOut.isEmpty())
                held.add ("entries without a name (" + leftOut.joinIntoString (", ") + ")");
            if (! leftOutForNumbers.isEmpty())
                held.add ("entries with a number that cannot be kept (" + leftOutForNumbers.joinIntoString ("; ") + ")");
            problems.add ("Changes of yours that waited to be saved, in \"" + entry.file.getFullPathName() + "\", held "
                          + held.joinIntoString (" and ") + ". They were left out and the rest was taken"
                          + (copy != juce::File() ? "; the file is kept as \"" + copy.getFullPathName() + "\"." : juce::String (".")));
        }

        if (landed && ((leftOut.isEmpty() && leftOutForNumbers.isEmpty()) || copy != juce::File()) && entry.file.deleteFile())
            PluginUserFileLock::lockFileFor (entry.file).deleteFile();
    }

    return problems;
}

bool LoudnessGlobals::mergesByName (Slot slot) noexcept
{
    return slot == presetsSlot || slot == themesSlot || slot == channelArrangementPresetsSlot;
}

juce::var LoudnessGlobals::mergedWithFile (const PluginSettingsFile& file, Slot slot, const juce::var& asRead, const juce::var& ours,
                                           const juce::String& factoryText, const juce::var& stored)
{
    if (! mergesByName (slot))
        return ours; // this engine's value is the newer one

    // The file's text as parsed already, when it is known.
    const auto theirs = stored.isVoid() ? mergeStoredJsonSlot (file, slotKeys[slot], factoryText, false)
                                        : mergeStoredValue (stored, true, slotKeys[slot], factoryText, false, nullptr, nullptr);
    if (sameJson (theirs, asRead))
        return ours; // nobody else changed it

    const juce::Identifier key (slotKeys[slot]);
    auto merged = theirs;
    setJsonProperty (merged, slotKeys[slot], mergeEntriesByName (asRead[key], ours[key], theirs[key]));
    return merged;
}

void LoudnessGlobals::adoptChangesFromFile (const PluginSettingsFile& file, const std::array<bool, numSlots>& changedHere)
{
    for (const auto slot : writtenSlots)
    {
        const auto index = static_cast<size_t> (slot);

        // Unchanged here: whatever the file holds now stands.
        slots[index] = changedHere[index] ? mergedWithFile (file, slot, slotAsRead (slot), slots[index], factoryTextOf (slot), {})
                                          : mergeStoredJsonSlot (file, slotKeys[slot], factoryTextOf (slot),
                                                                 slot == channelArrangementDefaultsSlot);
    }
}

const juce::var& LoudnessGlobals::slotAsRead (Slot slot)
{
    // Read again from the text it was read from: the same text gives the same value.
    auto& source = slotTextsAsRead[static_cast<size_t> (slot)];
    if (source.pending)
    {
        slotsAsRead[static_cast<size_t> (slot)] = mergeStoredText (source.text, source.cutShort, slotKeys[slot], factoryTextOf (slot),
                                                                   slot == channelArrangementDefaultsSlot, nullptr, nullptr);
        source = {};
    }
    return slotsAsRead[static_cast<size_t> (slot)];
}

//==============================================================================
void LoudnessGlobals::readSettings (PluginSettingsFile& file)
{
    readVisualSettings (file, false);
    readJsonSlots (file);

    for (int i = 0; i < numRangeLists; ++i)
    {
        auto& list = rangePresetLists[static_cast<size_t> (i)];
        juce::var parsed;

        if (parseJsonWithinDepth (file.getValue (rangeKeys[i], list.text), maxStoredJsonDepth, parsed))
            list.value = parsed;
    }

    // The music folder is found from the home folder: without one there is no default.
    exportDirectory = file.getValue ("exportDirectory", whyHomeFolderCannotBeNamed().isEmpty()
                                                            ? juce::File::getSpecialLocation (juce::File::userMusicDirectory).getFullPathName()
                                                            : juce::String());
    exportPattern = file.getValue ("exportPattern", "%filename%-optimized");
    scalarsAsRead = currentScalars();
}

void LoudnessGlobals::writeSettings (PluginSettingsFile& file)
{
    file.setValue ("exportDirectory", exportDirectory);
    file.setValue ("exportPattern", exportPattern);
    writeVisualSettings (file);

    for (const auto slot : { defaultPresetSlot, presetsSlot, themesSlot, paramsMigrationSlot,
                             channelArrangementPresetsSlot, channelArrangementDefaultsSlot, defaultThemeSlot })
        file.setValue (slotKeys[slot], toJsonSlotText (slots[static_cast<size_t> (slot)]));
}

void LoudnessGlobals::readVisualSettings (const PluginSettingsFile& file, bool loadPresetRangesDefault)
{
    const bool firstRun = ! file.existedWhenRead()
                       && ! file.containsKey ("loadPresetVisuals") && ! file.containsKey ("loadPresetRanges");

    const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
    access->read (file, firstRun, loadPresetRangesDefault);
}

void LoudnessGlobals::writeVisualSettings (PluginSettingsFile& file) const
{
    const auto settings = LoudnessVisualSettings::copy();
    settings.write (file);
}

float LoudnessGlobals::getScaleFactorAxis()
{
    juce::String text;
    {
        const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
        text = access->scaleFactorAxis;
    }
    return PluginUiScale::parseScale (text);
}

//==============================================================================
void LoudnessGlobals::readJsonSlots (const PluginSettingsFile& file)
{
    slotProblems.clear();
    slotRenames.clear();

    for (int i = 0; i < numSlots; ++i)
    {
        const auto slot = static_cast<Slot> (i);
        const auto cutShort = file.getCutShortValue (slotKeys[i]);
        auto& source = slotTextsAsRead[static_cast<size_t> (i)];
        source = { cutShort.isNotEmpty() ? cutShort : file.getValue (slotKeys[i]), cutShort.isNotEmpty(), true };
        const auto renamesBefore = slotRenames.size();

        // A text the start's merge wrote is taken as it parsed there.
        const auto parsed = std::exchange (slotsParsedForRead[static_cast<size_t> (i)], juce::var());
        slots[static_cast<size_t> (i)] = ! parsed.isVoid() && ! source.cutShort
                                             ? mergeStoredValue (parsed, true, slotKeys[i], factoryTextOf (slot),
                                                                 slot == channelArrangementDefaultsSlot, &slotProblems, &slotRenames)
                                             : mergeStoredText (source.text, source.cutShort, slotKeys[i], factoryTextOf (slot),
                                                                slot == channelArrangementDefaultsSlot, &slotProblems, &slotRenames);
        slotsAsRead[static_cast<size_t> (i)] = juce::var();

        // A collection the file holds more than once (damage, which the notice tells of) shows the entries
        // of every copy, the first of each name: the first copy may hold the user's entries, or a later one.
        if (const auto repeated = file.getRepeatedValues (slotKeys[i]); mergesByName (slot) && ! repeated.isEmpty())
        {
            for (const auto& text : repeated)
            {
                juce::StringArray renames;
                slots[static_cast<size_t> (i)] = withEntriesOf (slots[static_cast<size_t> (i)],
                                                                mergeStoredText (text, false, slotKeys[i], factoryTextOf (slot), false,
                                                                                 &slotProblems, &renames),
                                                                slotKeys[i]);
                for (const auto& rename : renames)
                    slotRenames.addIfNotAlreadyThere (rename);
            }
            slotsAsRead[static_cast<size_t> (i)] = slots[static_cast<size_t> (i)].clone();
            source = {};
        }

        // The new names reach the file with this engine's next save, so that the notice comes once.
        slotsRenamedOnRead[static_cast<size_t> (i)] = slotRenames.size() > renamesBefore;
    }

    loadParamsMigration();
}

juce::var LoudnessGlobals::mergeStoredJsonSlot (const PluginSettingsFile& file, const juce::String& key,
                                                const juce::String& factoryText, bool objectSlot, juce::StringArray* problems,
                                                juce::StringArray* renames)
{
    // A file cut short inside the value still gives the entries before the cut.
    const auto cutShort = file.getCutShortValue (key);
    return mergeStoredText (cutShort.isNotEmpty() ? cutShort : file.getValue (key), cutShort.isNotEmpty(), key, factoryText, objectSlot,
                            problems, renames);
}

juce::var LoudnessGlobals::mergeStoredText (const juce::String& storedText, bool cutShort, const juce::String& key,
                                            const juce::String& factoryText, bool objectSlot, juce::StringArray* problems,
                                            juce::StringArray* renames)
{
    juce::var stored;
    juce::String numberRefusal;
    bool storedOk = storedText.isNotEmpty() && ! cutShort && parseJsonWithinDepth (storedText, maxStoredJsonDepth, stored, &numberRefusal);

    if (! storedOk && storedText.isNotEmpty())
    {
        // One bad entry costs only itself: the others of the collection are kept.
        juce::Array<juce::var> kept;
        juce::StringArray lost;
        const auto what = key == "presets" ? juce::String ("presets") : key == "themes" ? juce::String ("themes") : "\"" + key + "\"";

        if (salvageJsonArray (storedText, key, maxStoredJsonDepth - 2, kept, lost))
        {
            setJsonProperty (stored, key, kept);
            storedOk = true;

            if (problems != nullptr && ! lost.isEmpty())
                problems->add (juce::String (lost.size()) + " of the " + what + " (" + lost.joinIntoString (", ") + ")");
        }
        else if (problems != nullptr)
        {
            problems->add ((key == "defaultPreset" ? juce::String ("the default preset")
                                                   : key == "defaultTheme" ? juce::String ("the default theme") : "all of " + what)
                           + (numberRefusal.isNotEmpty() ? ", holding " + numberRefusal : juce::String()));
        }
    }

    return mergeStoredValue (stored, storedOk, key, factoryText, objectSlot, problems, renames);
}

juce::var LoudnessGlobals::mergeStoredValue (juce::var stored, bool storedOk, const juce::String& key, const juce::String& factoryText,
                                             bool objectSlot, juce::StringArray* problems, juce::StringArray* renames)
{
    if (factoryText.isEmpty())
    {
        // The default preset and theme: one entry, an object or nothing.
        if (! storedOk || stored.isVoid() || isJsonObject (stored))
            return stored;

        if (problems != nullptr)
            problems->add (key == "defaultPreset" ? juce::String ("the default preset, which is not an object")
                                                  : key == "defaultTheme" ? juce::String ("the default theme, which is not an object")
                                                                          : "\"" + key + "\", which is not an object");
        return {};
    }

    juce::var factory;
    if (juce::JSON::parse (factoryText, factory).failed())
        return stored;

    if (! storedOk || ! isJsonObject (factory) || key.isEmpty())
        return factory;

    const juce::Identifier id (key);
    const auto& factoryMember = factory[id];

    // Older files stored the bare collection.
    if ((factoryMember.isArray() && stored.isArray())
        || (isJsonObject (factoryMember) && isJsonObject (stored) && stored[id].isVoid()))
    {
        juce::var wrapped;
        setJsonProperty (wrapped, key, stored);
        stored = wrapped;
    }

    if (isJsonObject (stored) && factoryMember.isArray() && stored[id].isArray())
    {
        juce::Array<juce::var> merged (*factoryMember.getArray());
        std::set<juce::String> factoryNames;

        for (const auto& entry : merged)
            if (const auto name = entryName (entry); name.isNotEmpty())
                factoryNames.insert (name);

        const auto isKept = [] (const juce::var& entry) { return hasEntryForm (entry) && isUserEntry (entry); };
        auto taken = factoryNames;
        for (const auto& entry : *stored[id].getArray())
            if (isKept (entry))
                taken.insert (entryName (entry));

        // An entry of another form (a list, a number, a name that is no text) is left out and named.
        juce::StringArray otherForm;
        int position = 0;

        for (const auto& entry : *stored[id].getArray())
        {
            ++position;
            if (! hasEntryForm (entry))
                otherForm.add ("entry " + juce::String (position) + (hasTextName (entry) && entryName (entry).isNotEmpty()
                                                                         ? " (\"" + entryName (entry) + "\")" : juce::String()));

            if (! isKept (entry))
                continue;

            const auto name = entryName (entry);
            if (factoryNames.count (name) == 0)
            {
                merged.add (entry);
                continue;
            }

            // The user's entry never gives way to the factory one of its name: it stays beside it under a name of its own.
            auto newName = name + " (user)";
            for (int n = 2; taken.count (newName) != 0; ++n)
                newName = name + " (user " + juce::String (n) + ")";
            taken.insert (newName);

            auto renamed = entry.clone();
            jsonObjectOf (renamed)->setProperty ("name", newName); // an object: isKept checked it
            merged.add (renamed);

            if (renames != nullptr)
                renames->add ("\"" + name + "\" as \"" + newName + "\"");
        }

        if (problems != nullptr && ! otherForm.isEmpty())
        {
            const auto what = key == "presets" ? juce::String ("presets") : key == "themes" ? juce::String ("themes") : "\"" + key + "\"";
            problems->add (juce::String (otherForm.size()) + " of the " + what + " (" + otherForm.joinIntoString (", ")
                           + ", not of an entry's form)");
        }

        // A new object: the stored one may be held elsewhere (the value a merge wrote).
        juce::var result (new juce::DynamicObject (*jsonObjectOf (stored)));
        jsonObjectOf (result)->setProperty (id, merged);
        return result;
    }

    if (objectSlot && isJsonObject (factoryMember) && isJsonObject (stored) && isJsonObject (stored[id]))
        return stored;

    return factory;
}

void LoudnessGlobals::loadParamsMigration()
{
    const auto migration = getJsonSlot (paramsMigrationSlot).getProperty ("paramsMigration", {});
    const char* kinds[] = { "parametersInt", "parametersFloat", "parametersBool" };

    for (size_t kind = 0; kind < migrationNames.size(); ++kind)
    {
        auto& names = migrationNames[kind];
        names.clear();

        if (const auto* list = migration.getProperty (kinds[kind], {}).getArray())
            for (const auto& entry : *list)
                names.add (entry.toString());
    }
}

const juce::StringArray& LoudnessGlobals::getMigrationNames (int kind) const noexcept
{
    static const juce::StringArray none;
    return kind >= 0 && kind < 3 ? migrationNames[static_cast<size_t> (kind)] : none;
}

juce::var LoudnessGlobals::getJsonSlotMember (Slot slot) const
{
    if (slot <= defaultPresetSlot || slot >= defaultThemeSlot)
        return {};

    return getJsonSlot (slot).getProperty (slotKeys[slot], {});
}

void LoudnessGlobals::setJsonSlot (Slot slot, const juce::var& value)
{
    const std::lock_guard<std::recursive_mutex> stores (storeLock);
    if (slot == presetsSlot || slot == themesSlot || slot == channelArrangementPresetsSlot
        || slot == channelArrangementDefaultsSlot)
        slots[static_cast<size_t> (slot)] = value;
}

void LoudnessGlobals::setDefaultPreset (const juce::var& preset)
{
    {
        const std::lock_guard<std::recursive_mutex> stores (storeLock);
        slots[defaultPresetSlot] = preset;
    }
    saveGlobalSettings();
}

void LoudnessGlobals::clearDefaultPreset()
{
    {
        const std::lock_guard<std::recursive_mutex> stores (storeLock);
        slots[defaultPresetSlot] = juce::var();
    }
    saveGlobalSettings();
}

void LoudnessGlobals::setDefaultTheme (const juce::var& theme)
{
    {
        const std::lock_guard<std::recursive_mutex> stores (storeLock);
        slots[defaultThemeSlot] = theme;
    }
    saveGlobalSettings();
}

void LoudnessGlobals::clearDefaultTheme()
{
    {
        const std::lock_guard<std::recursive_mutex> stores (storeLock);
        slots[defaultThemeSlot] = juce::var();
    }
    saveGlobalSettings();
}

void LoudnessGlobals::resetSlotToFactory (Slot slot)
{
    const std::lock_guard<std::recursive_mutex> stores (storeLock);
    juce::var factory;
    if (juce::JSON::parse (factoryTextOf (slot), factory).failed())
        return;

    setJsonProperty (slots[static_cast<size_t> (slot)], slotKeys[slot], factory.getProperty (slotKeys[slot], {}));
}

void LoudnessGlobals::resetPresetsToFactory() { resetSlotToFactory (presetsSlot); }
void LoudnessGlobals::resetThemesToFactory()  { resetSlotToFactory (themesSlot); }
void LoudnessGlobals::resetShadersToFactory() { resetSlotToFactory (shadersSlot); }

//==============================================================================
juce::var LoudnessGlobals::getRangePreset (int list, int index) const
{
    if (list < 0 || list >= numRangeLists)
        return {};

    if (const auto* entries = rangePresetLists[static_cast<size_t> (list)].value.getProperty (rangeKeys[list], {}).getArray())
        if (juce::isPositiveAndBelow (index, entries->size()))
            return entries->getReference (index);

    return {};
}

int LoudnessGlobals::getRangePresetCount (int list) const
{
    if (list < 0 || list >= numRangeLists)
        return 0;

    const auto* entries = rangePresetLists[static_cast<size_t> (list)].value.getProperty (rangeKeys[list], {}).getArray();
    return entries != nullptr ? entries->size() : 0;
}
