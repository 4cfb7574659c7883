/*
 * Writes text to a standard stream and flushes it, so it does not wait in the buffer.
 */
#include "zyv_common/app/PluginConsole.h"

#include <cstdio>
#include <cstring>

void writeConsoleText (const juce::String& text, bool toStandardError)
{
    auto* stream = toStandardError ? stderr : stdout;
    const auto* utf8 = text.toRawUTF8();
    std::fwrite (utf8, 1, std::strlen (utf8), stream);
    std::fflush (stream);
}
