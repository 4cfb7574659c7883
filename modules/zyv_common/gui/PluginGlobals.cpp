/*
 * Supplies empty settings hooks for subclasses and a restore that resets first and writes
 * afterwards, so an open file receives the reset values.
 */
#include "zyv_common/gui/PluginGlobals.h"

PluginGlobals::PluginGlobals() = default;

PluginGlobals::~PluginGlobals() = default;

void PluginGlobals::readSettings (PluginSettingsFile&) {}

void PluginGlobals::writeSettings (PluginSettingsFile&) {}

void PluginGlobals::resetSettings() {}

bool PluginGlobals::restoreDefaults()
{
    PluginUiScale::reset();
    resetSettings();

    // The values in memory are already reset at this point, even without a file.
    if (settingsFile == nullptr)
        return false;

    PluginUiScale::writeSetting (*settingsFile);
    writeSettings (*settingsFile);
    return settingsFile->save();
}
