// A save keeps the settings file's mode; a write-protected settings file is refused, named, and
// left as it was.
#include "../support/SettingsFileFixtures.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{
juce::File settingsFile() { return LoudnessGlobals::getGlobalSettingsFile(); }

// The mask 07777 drops the file type bits, so the result compares directly with the value given to
// chmod. A failed stat gives 0, which equals none of the modes tested below.
mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : 0;
}

/** Adds one user preset of this name and saves, as the user's save does. */
bool saveWithPreset (Loudness& engine, const juce::String& name)
{
    auto slot = engine.getJsonSlot (LoudnessGlobals::presetsSlot);
    // Copies the array, since getArray() returns a pointer into the var: appending to the copy
    // leaves the engine's own list alone until setJsonSlot.
    juce::Array<juce::var> entries (*engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray());
    auto added = SettingsFileFixtures::userPresets (1);
    added.getReference (0).getDynamicObject()->setProperty ("name", name);
    entries.addArray (added);
    setJsonProperty (slot, "presets", entries);
    engine.setJsonSlot (LoudnessGlobals::presetsSlot, slot);
    return engine.saveGlobalSettings();
}
} // namespace

TEST (SettingsPermissions, ASaveKeepsTheModeAndAWriteProtectedFileIsRefusedByName)
{
    // A home of its own: the runner's settings are not touched.
    const auto home = juce::File::createTempFile ("zyv-home");
    // createTempFile only picks an unused name, so this call also creates the home directory
    // itself.
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    const juce::String previousHome (std::getenv ("HOME"));
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // Stops the test before any save if the settings path does not follow HOME.
    ASSERT_TRUE (settingsFile().isAChildOf (home));
    {
        Loudness engine;
        ASSERT_TRUE (saveWithPreset (engine, "First"));
    }

    struct Case
    {
        mode_t mode;
        bool saved;
    };

    int n = 0;
    for (const auto& c : { Case { 0600, true }, Case { 0640, true }, Case { 0444, false }, Case { 0400, false } })
    {
        // The trace shows the mode in hex: octal 0640 appears as 1a0.
        SCOPED_TRACE (juce::String::toHexString (static_cast<int> (c.mode)));
        ASSERT_EQ (::chmod (settingsFile().getFullPathName().toRawUTF8(), c.mode), 0);
        juce::MemoryBlock before;
        // Taken before the engine exists, so a write by its constructor would also show up in the
        // comparison.
        ASSERT_TRUE (settingsFile().loadFileAsData (before));

        Loudness engine;
        EXPECT_EQ (saveWithPreset (engine, "Next " + juce::String (++n)), c.saved);
        // Checked after successful saves too: a file replaced with default permissions would fail
        // here.
        EXPECT_EQ (modeOf (settingsFile()), c.mode);

        if (! c.saved)
        {
            EXPECT_TRUE (engine.getLastSaveError().contains ("\"" + settingsFile().getFullPathName() + "\" is not written: it is write-protected."))
                << engine.getLastSaveError();
            juce::MemoryBlock after;
            ASSERT_TRUE (settingsFile().loadFileAsData (after));
            EXPECT_EQ (after, before);
        }
    }

    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    // The last case leaves the file at 0400, but deleting it needs write permission on its
    // directory only.
    home.deleteRecursively();
}
