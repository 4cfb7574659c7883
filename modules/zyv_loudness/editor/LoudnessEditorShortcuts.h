#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LoudnessAudioProcessor;

/**
    The editor's keyboard shortcuts; every one needs Ctrl. In the standalone
    application Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo (inside a host they stay
    the host's). Ctrl with 1, 2 or 3 toggles the source, target or output snapshot;
    with Alt its fill, with Shift its display. True when the key was handled.
*/
bool handleEditorShortcut (const juce::KeyPress& key, LoudnessAudioProcessor& processor, bool standalone);
