#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Loudness;

/**
    The five range preset combo boxes of the Settings page (source, target, visual,
    reference SPL, target SPL). A box always shows the entry that matches the
    current parameters, or nothing; a user's choice is applied on the next refresh.
*/
namespace LoudnessRangePresetCombos
{
constexpr int numLists = 5;

/** What the standard GUI keeps per list. */
struct State
{
    bool userChoice = false; ///< the user picked an entry that waits for the refresh
    int shownId = 0;         ///< the item id last applied or shown (0 none)
};

/** "Source range presets", ... for the lists 0 to 4. */
juce::String getListLabel (int list);

/**
    Fills an empty box with the list's entries (ids from 1), gives it the list's label as
    tooltip when the list has entries, selects the matching entry silently and installs
    the change handler: a user's change sets the flag and calls refresh.
*/
void reload (Loudness& engine, int list, juce::ComboBox& box, State& state, std::function<void()> refresh);

/**
    One refresh of a list: a flagged choice is applied (the learn switch of a source or
    target list goes off, the engine's listeners hear of the new appearance); otherwise
    the box follows the matching entry without notification.
*/
void update (Loudness& engine, int list, juce::ComboBox& box, State& state);
} // namespace LoudnessRangePresetCombos
