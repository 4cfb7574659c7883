/*
 * Answers style questions from a widget's property set and button state, and turns icon tags into
 * symbol-font characters. The mode-button checks read properties through getFlag, so an absent
 * entry falls back to the default they pass. One constant table feeds both the glyph map and the
 * tag list, so a new entry reaches both.
 */
#include "zyv_common/gui/PluginComponentStyle.h"

#include <unordered_map>

namespace PluginComponentStyle
{
bool getFlag (const juce::Component& component, const juce::Identifier& name, bool defaultValue)
{
    const auto* value = component.getProperties().getVarPointer (name);
    return value != nullptr ? static_cast<bool> (*value) : defaultValue;
}

bool isModeButton (const juce::Component& button)
{
    return getFlag (button, levelerLimiterMode) || getFlag (button, levelerContourMode)
           || getFlag (button, levelerCompensationAction);
}

bool isToggleable (const juce::Button& button)
{
    return button.getClickingTogglesState() || button.isToggleable();
}

bool isModeButtonActive (const juce::Button& button)
{
    bool active = false;

    if (isToggleable (button))
    {
        active = button.getToggleState();
    }
    else
    {
        // A button that cannot toggle is judged by its caption: " Bypass " is trimmed and
        // lowercased to "bypass" and reads as inactive, "Soft" reads as active, and an empty
        // caption is inactive. The words must stay lowercase, because contains compares case here.
        static const juce::StringArray inactiveWords { "off", "byp", "bypass", "out", "disabled", "none" };
        const auto text = button.getButtonText().trim().toLowerCase();
        active = text.isNotEmpty() && ! inactiveWords.contains (text);
    }

    // The state worked out above is only the default, used when the override property is absent.
    // The limiter flag is tested first, so a button carrying both flags follows the limiter
    // override.
    if (getFlag (button, levelerLimiterMode))
        return getFlag (button, levelerLimiterActive, active);

    if (getFlag (button, levelerCompensationAction))
        return getFlag (button, levelerCompensationActionActive, active);

    return active;
}
} // namespace PluginComponentStyle

namespace
{
struct GlyphEntry
{
    const char* tag;
    juce::juce_wchar codePoint;
};

constexpr GlyphEntry glyphTable[] = {
    { "<edit>", 0xe3c9 },          { "<settings>", 0xe8b8 },      { "<reset>", 0xf053 },
    { "<open>", 0xeaf3 },          { "<close>", 0xe5cd },         { "<play>", 0xe037 },
    { "<pause>", 0xe034 },         { "<stop>", 0xe047 },          { "<back>", 0xe5c4 },
    { "<next>", 0xe5c8 },          { "<optimize>", 0xe5c8 },      { "<export>", 0xe2c4 },
    { "<link>", 0xe157 },          { "<link_off>", 0xe16f },      { "<sync>", 0xe627 },
    { "<sync_disabled>", 0xe628 }, { "<check_box>", 0xe834 },     { "<check_box_outline_blank>", 0xe835 },
    { "<timer>", 0xe425 },         { "<last_page>", 0xe5dd },     { "<restart>", 0xf053 },
    { "<flash_on>", 0xe3e7 },      { "<flash_off>", 0xe3e6 },     { "<layers>", 0xe53b },
    { "<layers_clear>", 0xe53c },  { "<tune>", 0xe429 },          { "<graphic_eq>", 0xe1b8 },
    { "<fullscreen>", 0xe5d0 },    { "<fullscreen_exit>", 0xe5d1 }, { "<expand_less>", 0xe5ce },
    { "<expand_more>", 0xe5cf },   { "<lock>", 0xe897 },          { "<lock_open>", 0xe898 },
    { "<visibility>", 0xe8f4 },    { "<search>", 0xe8b6 },
};

// Built once, then only read: safe from any thread.
const std::unordered_map<juce::String, juce::juce_wchar>& glyphMap()
{
    static const auto map = []
    {
        std::unordered_map<juce::String, juce::juce_wchar> m;
        // Two tags may share a code point, as "<reset>" and "<restart>" do, but emplace keeps only
        // the first entry of a repeated tag.
        for (const auto& entry : glyphTable)
            m.emplace (juce::String (entry.tag), entry.codePoint);
        return m;
    }();
    return map;
}
} // namespace

juce::String getSymbolicGlyph (const juce::String& text)
{
    const auto& map = glyphMap();
    const auto found = map.find (text);
    return found != map.end() ? juce::String::charToString (found->second) : text;
}

const juce::StringArray& getSymbolicGlyphTags()
{
    static const auto tags = []
    {
        juce::StringArray list;
        for (const auto& entry : glyphTable)
            list.add (entry.tag);
        return list;
    }();
    return tags;
}
