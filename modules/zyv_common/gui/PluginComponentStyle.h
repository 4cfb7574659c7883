#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The style vocabulary of the themed look-and-feel: boolean entries in a
    widget's own property set that the builders write and the drawing reads at
    each paint, and the icon tags of the symbol font.
*/
namespace PluginComponentStyle
{
inline const juce::Identifier themed { "themed" };
inline const juce::Identifier highlight { "highlight" };
inline const juce::Identifier symbolic { "symbolic" };
inline const juce::Identifier accent { "accent" };
inline const juce::Identifier muted { "muted" };
inline const juce::Identifier flat { "flat" };
inline const juce::Identifier noshadow { "noshadow" };
inline const juce::Identifier condensed { "condensed" };
inline const juce::Identifier textboxOnly { "textboxOnly" };
inline const juce::Identifier comboBoxLike { "comboBoxLike" };
inline const juce::Identifier segmented { "segmented" };
inline const juce::Identifier subpage { "subpage" };
inline const juce::Identifier subpageBack { "subpageBack" };
inline const juce::Identifier levelerLimiterMode { "levelerLimiterMode" };
inline const juce::Identifier levelerContourMode { "levelerContourMode" };
inline const juce::Identifier levelerCompensationAction { "levelerCompensationAction" };
inline const juce::Identifier levelerLimiterActive { "levelerLimiterActive" };
inline const juce::Identifier levelerCompensationActionActive { "levelerCompensationActionActive" };
inline const juce::Identifier minRelative { "minRelative" };
inline const juce::Identifier groupDivider { "groupDivider" };
inline const juce::Identifier hideDocumentWindowTitle { "hideDocumentWindowTitle" };
inline const juce::Identifier wordWrap { "wordWrap" };
inline const juce::Identifier multiline { "multiline" };
inline const juce::Identifier lookAndFeelKey { "lookAndFeelKey" };
inline const juce::Identifier lookAndFeelChangeCounter { "lookAndFeelChangeCounter" };

/** The component's own property as a boolean; absent reads as the default. Parents are not consulted. */
bool getFlag (const juce::Component& component, const juce::Identifier& name, bool defaultValue = false);

/** True when the button is a mode switch ("levelerLimiterMode", "levelerContourMode" or "levelerCompensationAction"). */
bool isModeButton (const juce::Component& button);

/** The active look of a mode button: toggle state, else its text, then the explicit overrides. */
bool isModeButtonActive (const juce::Button& button);

/** True for a button whose clicks toggle its state or that is set toggleable. */
bool isToggleable (const juce::Button& button);
} // namespace PluginComponentStyle

/** The one-character symbol-font glyph of an icon tag such as "<settings>"; any other text unchanged. */
juce::String getSymbolicGlyph (const juce::String& text);

/** Every icon tag that getSymbolicGlyph knows, in table order. */
const juce::StringArray& getSymbolicGlyphTags();
