/*
 * Ties one combo box to one of the engine's range preset lists. A user's change only raises a flag
 * in the shared State and asks for a refresh; the engine is written when update next runs and
 * finds that flag. The handler keeps State by reference, so State must outlive it.
 */
#include "zyv_loudness/editor/LoudnessRangePresetCombos.h"

#include "zyv_loudness/engine/Loudness.h"

namespace LoudnessRangePresetCombos
{
juce::String getListLabel (int list)
{
    static const char* const labels[] = { "Source range presets", "Target range presets", "Visual range presets",
                                          "Reference SPL presets", "Target SPL presets" };
    return list >= 0 && list < numLists ? labels[list] : "";
}

void reload (Loudness& engine, int list, juce::ComboBox& box, State& state, std::function<void()> refresh)
{
    const auto count = engine.getRangePresetCount (list);
    for (int i = 0; i < count; ++i)
    {
        // Ids are the index plus one because a combo box uses id 0 for no selection: preset 0
        // becomes id 1, and update subtracts the one again.
        box.addItem (engine.getRangePreset (list, i).getProperty ("name", {}).toString(), i + 1);
        box.setTooltip (getListLabel (list));
    }

    const auto matching = engine.findMatchingRangePreset (list);
    if (box.getSelectedId() != matching)
        box.setSelectedId (matching, juce::dontSendNotification);

    box.onChange = [&state, refresh = std::move (refresh)] {
        state.userChoice = true;
        if (refresh)
            refresh();
    };
}

void update (Loudness& engine, int list, juce::ComboBox& box, State& state)
{
    if (state.userChoice)
    {
        const auto chosen = box.getSelectedId();
        engine.applyRangePreset (engine.getRangePreset (list, chosen - 1), list);
        if (list == 0)
            engine.setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, false, false);
        else if (list == 1)
            engine.setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false, false);

        // Remembering the id leaves the box untouched on the next pass if the engine reports the
        // same match.
        state.shownId = chosen;
        state.userChoice = false;
        engine.notifyAppearance();
        return;
    }

    const auto matching = engine.findMatchingRangePreset (list);
    if (matching != state.shownId)
    {
        state.shownId = matching;
        // Silent, because a notification would run onChange and pass the engine's own match off as
        // a user's choice.
        box.setSelectedId (matching, juce::dontSendNotification);
    }
}
} // namespace LoudnessRangePresetCombos
