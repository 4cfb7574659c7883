#pragma once

#include "zyv_common/processor/PluginGlobals.h"
#include "zyv_loudness/processor/LoudnessInterfaceObserver.h"

/** The engine's per-user global settings, kept in "~/.config/ZYV Kavrel.global.settings". */
class LoudnessGlobals : public PluginGlobals,
                        public LoudnessInterfaceObserver
{
public:
    /** Nothing is read from the file yet. */
    explicit LoudnessGlobals (Loudness& owner);
    ~LoudnessGlobals() override;

    /** Hands the file options to the settings files object. */
    void makeGlobalSettingsOptions();
    /** Opens the file and reads everything. */
    void openGlobalSettings();
    /** Reads everything again from the opened file object. */
    void loadGlobalSettings();
    /** Writes everything into the opened file and saves it; false when no file is open or the save fails. */
    bool saveGlobalSettings();
    /** Takes the file afresh from disk, then writes and saves it. */
    bool saveGlobalSettingsOnExit();

    /** The file the settings live in. */
    static juce::File getGlobalSettingsFile();

    /** Set while a manual range preset is applied; a parameter reset clears it. */
    bool manualRanges = false;

private:
    static juce::PropertiesFile::Options getGlobalSettingsOptions();
    bool writeAndSave();
};
