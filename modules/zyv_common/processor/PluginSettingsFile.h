#pragma once

#include "zyv_common/core/PluginXml.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <utility>
#include <vector>

/** What a settings file's text gave: the values that read, and what was wrong. */
struct PluginSettingsText
{
    /** Every value that read whole, by name (told apart by case, as the framework's settings do); the first of a repeated name. */
    juce::StringPairArray values { false };
    /** The later values of names read already, in file order: damage, since a settings file holds a name once. */
    std::vector<std::pair<juce::String, juce::String>> repeated;
    /** The value the text ended inside, as far as it went, and its name; empty when none. */
    juce::String cutShortName, cutShortValue;
    /** What was wrong with the text, in a user's words; empty when it read whole. */
    juce::String damage;
};

/**
    Reads the framework's XML settings form (<PROPERTIES> holding <VALUE name val/>
    elements, or a value held as a child element) in one linear pass without recursion,
    keeping every value that reads whole when the text is damaged: a stray character,
    a cut, nesting beyond the limits or binary content loses only what it touches.
    A name given twice is damage too: the first value stands and the later ones are kept apart.
    Time is linear in the number of values.
*/
PluginSettingsText parseSettingsText (const char* text, size_t length);

/**
    A per-user settings file in the framework's properties form, read by
    parseSettingsText instead of the framework's recursive XML reader and written
    whole through a temporary file (following a symbolic link to its target).

    Reading tells what was wrong with the file; the owner decides what to do about it
    (keep a copy, tell the user, hold its saves). A file that is missing reads as empty.
*/
class PluginSettingsFile : public juce::PropertySet,
                           private juce::Timer
{
public:
    /** The largest file read; beyond it the file counts as damaged. */
    static constexpr juce::int64 maxFileBytes = 512 * 1024 * 1024;
    /** Deepest nesting of a value held as XML. */
    static constexpr int maxValueDepth = 64;

    /** Reads the file. With a delay of 0 or more, a change is saved after that many
        milliseconds; with a negative one only by save(). */
    explicit PluginSettingsFile (const juce::File& file, int millisecondsBeforeSaving = -1);
    ~PluginSettingsFile() override;

    /** Reads the file afresh into the values (the old ones go); true when it read whole or is missing. */
    bool reload();
    /** Writes every value to the file; false (with getLastSaveError) when it cannot. */
    bool save();
    /** Saves when a value changed since the last read or save. */
    bool saveIfNeeded();
    /** Whether a value changed since the last read or save. */
    bool needsToBeSaved() const;

    /** Whether the values are what a read of the file gives now (as far as this object knows):
        the file read whole, or saved in a form that reads back as written, and nothing changed
        since. An owner may then take them instead of reading the file again. */
    bool holdsWhatTheFileReads() const;

    /** The file. */
    const juce::File& getFile() const noexcept { return file; }
    /** Whether the file existed at the last read, or was saved since. */
    bool existedWhenRead() const noexcept { return existed; }
    /** What was wrong with the file at the last read, in a user's words; empty when nothing. */
    const juce::String& getDamage() const noexcept { return damage; }
    /** The start of the value the file ended inside at the last read, when it was name's. */
    juce::String getCutShortValue (const juce::String& name) const;
    /** The values that the file gave name after its first one at the last read (damage), in file order. */
    juce::StringArray getRepeatedValues (const juce::String& name) const;
    /** Why the last save failed; empty when it did not. */
    const juce::String& getLastSaveError() const noexcept { return lastSaveError; }

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;

    const juce::File file;
    const int saveDelay;
    bool existed = false;
    bool needsWriting = false;
    bool readsBackAsHeld = false;
    juce::String damage;
    juce::String cutShortName, cutShortValue;
    std::vector<std::pair<juce::String, juce::String>> repeated;
    juce::String lastSaveError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginSettingsFile)
};
