/*
 * Turns a Ctrl key press into an undo, a redo or a flipped snapshot flag, and reports whether it
 * was used. The letters are tried first and only in the standalone case, then the digits through
 * panelOfDigit(). A press that matches neither returns false with nothing changed.
 */
#include "zyv_loudness/editor/LoudnessEditorShortcuts.h"

#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

namespace
{
/** 0, 1, 2 for the digits 1 to 3 on either keyboard, else -1. */
int panelOfDigit (int keyCode) noexcept
{
    for (int i = 0; i < 3; ++i)
        if (keyCode == '1' + i || keyCode == juce::KeyPress::numberPad1 + i)
            return i;
    return -1;
}
} // namespace

bool handleEditorShortcut (const juce::KeyPress& key, LoudnessAudioProcessor& processor, bool standalone)
{
    const auto mods = key.getModifiers();
    if (! mods.isCtrlDown())
        return false;

    const auto code = key.getKeyCode();
    if (standalone)
    {
        const auto letter = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (code));
        if (letter == 'Z')
        {
            if (mods.isShiftDown())
                processor.redo();
            else
                processor.undo();
            return true;
        }
        if (letter == 'Y')
        {
            processor.redo();
            return true;
        }
    }

    const auto panel = panelOfDigit (code);
    // Shift and Alt together match no flag group, so the press is passed back rather than one
    // modifier winning.
    if (panel < 0 || (mods.isShiftDown() && mods.isAltDown()))
        return false;

    const auto first = mods.isAltDown()     ? PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC
                       : mods.isShiftDown() ? PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC
                                            : PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC;
    auto& engine = processor.getLoudness();
    // A group's three flags must have consecutive indices: Ctrl+Alt+2 gives panel 1 and flips the
    // flag one after the source's fill.
    engine.setBool (first + panel, ! engine.getBool (first + panel), false);
    return true;
}
