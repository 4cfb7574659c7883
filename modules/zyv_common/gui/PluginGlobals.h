#pragma once

#include "zyv_common/gui/PluginUiScale.h"
#include "zyv_common/processor/PluginSettingsFile.h"

#include <memory>

#include <juce_data_structures/juce_data_structures.h>

/** Settings base: the per-user settings file and the values a subclass keeps in it. */
class PluginGlobals
{
public:
    PluginGlobals();
    virtual ~PluginGlobals();

    /** Reads the subclass's values from the opened file. */
    virtual void readSettings (PluginSettingsFile& file);
    /** Writes the subclass's values into the opened file. */
    virtual void writeSettings (PluginSettingsFile& file);
    /** Resets the subclass's values. */
    virtual void resetSettings();

    /** UI scale "100%" and the subclass's reset, then written and saved; false when no file is open or the save fails. */
    bool restoreDefaults();

protected:
    /** The opened per-user file; null until opened. */
    std::unique_ptr<PluginSettingsFile> settingsFile;
    /** The UI scale, whose value is process-wide. */
    PluginUiScale uiScale;

private:
    PluginGlobals (const PluginGlobals&) = delete;
    PluginGlobals& operator= (const PluginGlobals&) = delete;
};
