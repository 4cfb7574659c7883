/*
 * Turns parameter callbacks into flags and refresh requests. The flag is set before refresh is
 * called, so a refresh that starts at once on another thread already finds the change.
 */
#include "zyv_loudness/editor/LoudnessChangeFlags.h"

LoudnessChangeFlagListener::LoudnessChangeFlagListener (const LoudnessParams& paramsToUse, std::function<void()> refreshToUse,
                                                        std::function<void()> discardToUse)
    : params (paramsToUse), refresh (std::move (refreshToUse)), discard (std::move (discardToUse))
{
}

void LoudnessChangeFlagListener::floatParamChanged (int index, bool, float, float)
{
    // A non-zero group marks a transient setting; its discard request goes out before the flag and
    // the refresh, so pending edits are dropped first.
    if (params.getFloatGroup (index) != 0 && discard)
        discard();

    flags.set (LoudnessChangeFlags::floatKind, index);

    // Written by the audio thread every block: the flag is enough, the next refresh picks it up.
    if (index != PLUGIN_PARAM_FLOAT_GAIN_REDUCTION && index != PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE && refresh)
        refresh();
}

void LoudnessChangeFlagListener::intParamChanged (int index, int, int, bool)
{
    flags.set (LoudnessChangeFlags::intKind, index);
    if (refresh)
        refresh();
}

void LoudnessChangeFlagListener::boolParamChanged (int index, bool, bool, bool)
{
    flags.set (LoudnessChangeFlags::boolKind, index);
    if (refresh)
        refresh();
}
