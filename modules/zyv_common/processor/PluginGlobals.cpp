/*
 * Gives the settings calls empty bodies: reading, writing and resetting them changes nothing.
 */
#include "zyv_common/processor/PluginGlobals.h"

PluginGlobals::PluginGlobals() = default;

PluginGlobals::~PluginGlobals() = default;

void PluginGlobals::readSettings (juce::PropertiesFile&) {}

void PluginGlobals::writeSettings (juce::PropertiesFile&) {}

void PluginGlobals::resetSettings() {}
