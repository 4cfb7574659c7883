#pragma once

#include <juce_core/juce_core.h>

/** Writes text as UTF-8 to standard error (true) or standard output (false) and flushes.
    A closed pipe is not fatal in the standalone application, which ignores SIGPIPE. */
void writeConsoleText (const juce::String& text, bool toStandardError);
