#include "zyv_loudness/presets/LoudnessGlobals.h"

#include <mutex>

namespace
{
// Every instance in the process reads and writes the same file.
std::mutex& settingsFileLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

LoudnessGlobals::LoudnessGlobals (Loudness& owner)
    : LoudnessInterfaceObserver ("LoudnessGlobals")
{
    // Only the engine pointer: the engine's other members are not built yet.
    set.engine = &owner;
}

LoudnessGlobals::~LoudnessGlobals() = default;

juce::PropertiesFile::Options LoudnessGlobals::getGlobalSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZYV Kavrel";
    options.filenameSuffix = "global.settings";
    options.folderName = "~/.config";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

juce::File LoudnessGlobals::getGlobalSettingsFile()
{
    return getGlobalSettingsOptions().getDefaultFile();
}

void LoudnessGlobals::makeGlobalSettingsOptions()
{
    applicationProperties.setStorageParameters (getGlobalSettingsOptions());
}

void LoudnessGlobals::openGlobalSettings()
{
    const std::lock_guard<std::mutex> lock (settingsFileLock());

    settingsFile = nullptr;
    makeGlobalSettingsOptions();
    settingsFile = applicationProperties.getUserSettings();

    if (settingsFile == nullptr)
        return;

    PluginUiScale::setScaleText (settingsFile->getValue ("scaleFactor", "100%"));
    readSettings (*settingsFile);
}

void LoudnessGlobals::loadGlobalSettings()
{
    const std::lock_guard<std::mutex> lock (settingsFileLock());

    if (settingsFile == nullptr)
        return;

    PluginUiScale::setScaleText (settingsFile->getValue ("scaleFactor", "100%"));
    readSettings (*settingsFile);
}

bool LoudnessGlobals::writeAndSave()
{
    if (settingsFile == nullptr)
        return false;

    uiScale.writeSetting (*settingsFile);
    writeSettings (*settingsFile);
    return settingsFile->save();
}

bool LoudnessGlobals::saveGlobalSettings()
{
    const std::lock_guard<std::mutex> lock (settingsFileLock());
    return writeAndSave();
}

bool LoudnessGlobals::saveGlobalSettingsOnExit()
{
    const std::lock_guard<std::mutex> lock (settingsFileLock());

    // Re-read the file, so that what other instances saved meanwhile is kept.
    settingsFile = nullptr;
    makeGlobalSettingsOptions();
    settingsFile = applicationProperties.getUserSettings();
    return writeAndSave();
}
