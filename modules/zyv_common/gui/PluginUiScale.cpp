#include "zyv_common/gui/PluginUiScale.h"

#include <mutex>

namespace
{
std::mutex& scaleLock()
{
    static std::mutex lock;
    return lock;
}

juce::String& scaleText()
{
    static juce::String text ("100%");
    return text;
}
} // namespace

void PluginUiScale::setScaleText (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (scaleLock());
    scaleText() = text;
}

juce::String PluginUiScale::getScaleText()
{
    const std::lock_guard<std::mutex> lock (scaleLock());
    return scaleText();
}

void PluginUiScale::writeSetting (juce::PropertiesFile& file) const
{
    file.setValue ("scaleFactor", getScaleText());
}
