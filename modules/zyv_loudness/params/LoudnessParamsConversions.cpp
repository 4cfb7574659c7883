/*
 * Turns stored settings into numbers an audio engine can use: whole sample counts, loudness type
 * and contour codes, filter orders, and table indices for per-kind parameters. A time setting goes
 * from its unit code to a float sample count, is in some cases capped by getMaxBudgetSamples, and
 * is then rounded up by ceilToSamples. A value with no usable size leaves that step as the most
 * negative integer, which many getters then raise to 0 or, for the block size, to 32. The results
 * build on each other: the look-ahead is limited by its budget, and the block size feeds both the
 * legacy block count and some window lengths. No result is cached here.
 */
#include "zyv_loudness/params/LoudnessParams.h"

#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The product's reading of its table: user times in whole samples, the loudness types,
// and the families of per-kind parameters.

namespace
{
// Time units of "blockSizeUnits", "attackUnits" and "releaseUnits".
enum TimeUnits { unitsSamples = 0, unitsMs = 1, unitsBeats = 2, unitsPercent = 3 };

// One beat at 128 bpm: 60000 / 128 = 468.75 ms. It stands in when the tempo reads as infinite,
// where the plain division would give a beat of 0 ms.
constexpr float msPerBeatWithoutTempo = 468.75f;

/** Whole samples from a time in samples: ceiling, then truncation to 32 bits.
    NaN and magnitudes beyond the 32-bit range give the most negative integer. */
int ceilToSamples (float v) noexcept
{
    // Floats of magnitude 2^23 and above are whole already.
    if (std::abs (v) < 8388608.0f)
        v = std::ceil (v);

    // Written as a negated range test so that NaN, which fails both comparisons, lands here too.
    // Casting such a value to int would be undefined behaviour. The upper bound is exclusive
    // because 2^31 itself does not fit.
    if (! (v >= -2147483648.0f && v < 2147483648.0f))
        return std::numeric_limits<int>::min();

    // Ceiling moves towards positive infinity, so 22.05 becomes 23 while -10.5 becomes -10.
    return static_cast<int> (v);
}

// Finite values only: an infinite or undefined time keeps reading as no time at all.
// The longest budget or block in any unit, ms.
constexpr double maxBudgetMs = 10000.0;

float boundToBudget (float v, int maximum) noexcept
{
    // Without the finite test, std::min would turn an infinite time into the full maximum. Left
    // alone, it reaches ceilToSamples as out of range and the callers' floor makes it 0 or 32.
    // Negative times pass unchanged, as the limit works upwards only.
    return std::isfinite (v) ? std::min (v, static_cast<float> (maximum)) : v;
}
} // namespace

//==============================================================================
int LoudnessParams::getBlockSizeSamples() const noexcept
{
    // Sample rates are in Hz and the settings in ms, so the product of this factor and a time is
    // in samples.
    const float samplesPerMs = getSampleRate() / 1000.0f;
    float v;

    switch (getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS))
    {
        case unitsMs:
            v = samplesPerMs * getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS);
            break;

        case unitsBeats:
        {
            const float currentTempo = getTempo();
            // A tempo of 0 makes the beat infinitely long, and the block then falls back to the
            // minimum of 32.
            const float msPerBeat = std::isinf (currentTempo) ? msPerBeatWithoutTempo : 60000.0f / currentTempo;
            // The beat length is scaled by numerator over denominator: 1/4 of a beat at 120 bpm is
            // 500 / 4 = 125 ms, or 6000 samples at 48 kHz.
            v = getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM)
                  * (msPerBeat / getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN)) * samplesPerMs;
            break;
        }

        // The plain block size field doubles as a percentage of the look-ahead time. The
        // look-ahead may be negative, hence the absolute value: 50 percent of -20 ms is 10 ms, or
        // 480 samples at 48 kHz.
        case unitsPercent:
            v = std::abs (getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE) * 0.01f * getLookaheadMs()) * samplesPerMs;
            break;

        default:
            v = getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
            break;
    }

    // Beat units reach far past any sane block: bound it like the budgets.
    const int samples = ceilToSamples (boundToBudget (v, getMaxBudgetSamples()));
    // The floor of 32 also catches the most negative integer, so code that divides by the block
    // size does not meet a zero.
    return samples > 32 ? samples : 32;
}

// Shared by the attack and release holds. Unlike the block size, the result is not capped by the
// budget limit; negative and unusable times become 0.
int LoudnessParams::getHoldSamples (int units, int samplesIndex, int msIndex, int percentIndex) const noexcept
{
    // Hold times have no beat form.
    if (units == unitsBeats)
        return 0;

    const float samplesPerMs = getSampleRate() / 1000.0f;
    float v;

    if (units == unitsMs)
        v = samplesPerMs * getFloat (msIndex);
    else if (units == unitsPercent)
        v = std::abs (getFloat (percentIndex) * 0.01f * getLookaheadMs()) * samplesPerMs;
    else
        v = getFloat (samplesIndex);

    const int samples = ceilToSamples (v);
    return samples > 0 ? samples : 0;
}

int LoudnessParams::getAttackHoldSamples() const noexcept
{
    // The hold has no unit setting of its own. It follows the attack's, so switching the attack to
    // beats also sets its hold to 0.
    return getHoldSamples (getInt (PLUGIN_PARAM_INT_ATTACK_UNITS), PLUGIN_PARAM_FLOAT_ATTACK_HOLD,
                           PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT);
}

int LoudnessParams::getReleaseHoldSamples() const noexcept
{
    // Tied to the release's unit setting in the same way.
    return getHoldSamples (getInt (PLUGIN_PARAM_INT_RELEASE_UNITS), PLUGIN_PARAM_FLOAT_RELEASE_HOLD,
                           PLUGIN_PARAM_FLOAT_RELEASE_HOLD_MS, PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT);
}

//==============================================================================
bool LoudnessParams::isLufsLoudnessType (int type) noexcept
{
    // Type 13 is not resolved here and gives false, so look up the current type before asking.
    return type == 0 || type == 1 || type == 5 || type == 6 || type == 10 || type == 11;
}

bool LoudnessParams::isIntegratedLoudnessType (int type) noexcept
{
    return type == 10 || type == 11;
}

bool LoudnessParams::isUnlinkedLoudnessType (int type) noexcept
{
    // 13 (the current type) counts as per-channel; callers resolve it first.
    return (type >= 0 && type <= 4) || type == 10 || type == 13;
}

bool LoudnessParams::isAxisLabelShown (bool second) const noexcept
{
    // The inequality acts as an exclusive or. With orientation 0 the first axis reads the main
    // switch and the second the alternative one; any other orientation swaps the two.
    const auto main = (getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 0) != second;
    return getBool (main ? PLUGIN_PARAM_BOOL_SHOW_AXIS : PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS);
}

bool LoudnessParams::isAxisLineShown (bool second) const noexcept
{
    // Must pick the axis by the same rule as isAxisLabelShown, or lines and labels would follow
    // different switches.
    const auto main = (getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 0) != second;
    return getBool (main ? PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES : PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES);
}

// Maps a type to its per-channel counterpart: 5 to 9 drop by five, so 7 becomes 2, and 11 becomes
// 10. Types 0 to 4 and 10 stay as they are. Anything else, including an unresolved 13, gives 0.
int LoudnessParams::getUnlinkedLoudnessType (int type) noexcept
{
    if (type >= 1 && type <= 4)  return type;
    if (type >= 5 && type <= 9)  return type - 5;
    if (type == 10 || type == 11) return 10;
    return 0;
}

// The three contour functions translate separate settings into one shared set of codes, so a code
// must keep the same meaning in each of them. Unknown settings take the default case.
int LoudnessParams::getWeightingContourType (int weighting) noexcept
{
    switch (weighting)
    {
        case 1:  return 2; // ECMA-418
        case 2:  return 6; // ITU-R 468
        case 3:  return 7; // A-weighting
        case 4:  return 8; // C-weighting
        default: return 1; // K-weighting
    }
}

int LoudnessParams::getSPLContourType (int splContour) noexcept
{
    switch (splContour)
    {
        case 1:  return 4; // ISO 226:2023
        case 2:  return 5; // Fletcher-Munson
        default: return 3; // ISO 226:2003
    }
}

int LoudnessParams::getLegacyContourType (int legacyContour) noexcept
{
    // Legacy settings 1, 2 and 3 become contours 2, 3 and 4. Everything else gives 0, a code the
    // two functions above do not return.
    return (legacyContour >= 1 && legacyContour <= 3) ? legacyContour + 1 : 0;
}

bool LoudnessParams::isDitheredBallistics (int ballisticsType) noexcept
{
    // Tests for the two exceptions, so an unknown type counts as dithered.
    return ballisticsType != 1 && ballisticsType != 3;
}

// The setting is a list position and not an order: orders 5 and 7 have no entry, so position 4
// gives 6. Unknown positions give a first-order filter.
int LoudnessParams::getFilterOrderForSlope (int slope) noexcept
{
    switch (slope)
    {
        case 1:  return 2;
        case 2:  return 3;
        case 3:  return 4;
        case 4:  return 6;
        case 5:  return 8;
        default: return 1;
    }
}

// The same list without its first-order entry, so positions 0 to 4 here match 1 to 5 above.
// Passing a setting to the wrong one of the two shifts the order by one entry.
int LoudnessParams::getFilterOrderForSlopeFrom12 (int slope) noexcept
{
    switch (slope)
    {
        case 1:  return 3;
        case 2:  return 4;
        case 3:  return 6;
        case 4:  return 8;
        default: return 2;
    }
}

//==============================================================================
// User times in whole samples. Every conversion reads the table afresh; beats use the
// host tempo for attack and release and the latched tempo for anything that fixes the
// latency or the history, so those change only when the engine reconfigures.

float LoudnessParams::getMsPerBeat (float bpm) noexcept
{
    // 120 bpm gives 500 ms. A tempo of 0 gives an infinite beat, which the sample conversions
    // later treat as unusable.
    return std::isinf (bpm) ? msPerBeatWithoutTempo : 60000.0f / bpm;
}

// Returns the time unrounded, so that callers can cap it before the ceiling. The caller also
// chooses the tempo, which matters for beats only. Unit codes outside 1 to 3 read the plain sample
// field.
float LoudnessParams::getTimeInSamples (int units, int samplesIndex, int msIndex, int beatsNumIndex, int beatsDenIndex,
                                      int percentIndex, float bpm) const noexcept
{
    const float samplesPerMs = getSampleRate() / 1000.0f;

    switch (units)
    {
        case unitsMs:
            return samplesPerMs * getFloat (msIndex);
        case unitsBeats:
            return getFloat (beatsNumIndex) * (getMsPerBeat (bpm) / getFloat (beatsDenIndex)) * samplesPerMs;
        case unitsPercent:
            return std::abs (getFloat (percentIndex) * 0.01f * getLookaheadMs()) * samplesPerMs;
        default:
            return getFloat (samplesIndex);
    }
}

namespace
{
int atLeast (int samples, int floor) noexcept
{
    // Also replaces the most negative integer from ceilToSamples, so an unusable time becomes the
    // floor.
    return samples > floor ? samples : floor;
}
} // namespace

int LoudnessParams::getAttack() const noexcept
{
    // Uses the host tempo, so an attack in beats follows tempo changes. No budget cap applies
    // here. For example, 0.5 ms at 44.1 kHz is 22.05 samples and gives 23.
    return atLeast (ceilToSamples (getTimeInSamples (getInt (PLUGIN_PARAM_INT_ATTACK_UNITS),
                                                     PLUGIN_PARAM_FLOAT_ATTACK, PLUGIN_PARAM_FLOAT_ATTACK_MS,
                                                     PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN,
                                                     PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, getHostTempo())), 0);
}

int LoudnessParams::getRelease() const noexcept
{
    return atLeast (ceilToSamples (getTimeInSamples (getInt (PLUGIN_PARAM_INT_RELEASE_UNITS),
                                                     PLUGIN_PARAM_FLOAT_RELEASE, PLUGIN_PARAM_FLOAT_RELEASE_MS,
                                                     PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM, PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN,
                                                     PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, getHostTempo())), 0);
}

int LoudnessParams::getMaxBudgetSamples() const noexcept
{
    // The sample range, the millisecond range at the rate, and ten seconds, so that beat
    // settings keep their whole values at ordinary tempos (16 beats at 128 bpm are 7.5 s)
    // while slow or missing tempos stay affordable. The rate itself is bounded so that no
    // host rate makes the rows unaffordable.
    const auto* samples = LoudnessParamCatalogue::getFloatInfo (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET);
    const auto* ms = LoudnessParamCatalogue::getFloatInfo (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS);
    // The lower bound keeps a rate of 0 or less from producing an empty or negative limit.
    const double rate = std::clamp (static_cast<double> (getSampleRate()), 1.0, 768000.0);
    // Ten seconds at 48 kHz are 480000 samples. At the highest rate allowed they are 7680000,
    // which still converts to float exactly in boundToBudget.
    const double fromMs = std::ceil (std::max (static_cast<double> (ms->maximum), maxBudgetMs) * rate / 1000.0);
    return static_cast<int> (std::max (static_cast<double> (samples->maximum), fromMs));
}

// The budgets, like the block size, have no percentage of their own: a stored code 3
// reads "blockSize" as the percentage, the way the block size does.
int LoudnessParams::getLookaheadBudget() const noexcept
{
    // The cap comes before the rounding, so a finite but huge time becomes the maximum and not 0.
    // With a limit of 480000 samples at 48 kHz, 16 beats at 30 bpm are 32 s or 1536000 samples,
    // and the result is 480000.
    return atLeast (ceilToSamples (boundToBudget (getTimeInSamples (getInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS),
                                                     PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS,
                                                     PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM,
                                                     PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN,
                                                     PLUGIN_PARAM_FLOAT_BLOCK_SIZE, getTempo()),
                                                     getMaxBudgetSamples())), 0);
}

int LoudnessParams::getAttackBudgetSamples() const noexcept
{
    // The attack budget registers no range of its own: it takes the look-ahead budget's.
    return atLeast (ceilToSamples (boundToBudget (getTimeInSamples (getInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS),
                                                     PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS,
                                                     PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_NUM,
                                                     PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN,
                                                     PLUGIN_PARAM_FLOAT_BLOCK_SIZE, getTempo()),
                                                     getMaxBudgetSamples())), 0);
}

int LoudnessParams::getHistoryLengthSamples() const noexcept
{
    const float rate = getSampleRate();
    float v;

    // These codes differ from TimeUnits: here 2 means minutes and 3 means beats, so the enum must
    // not be used for them.
    switch (getInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2))
    {
        case 1:  v = getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS) * rate; break;
        case 2:  v = getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS) * 60.0f * rate; break;
        case 3:
            v = (rate / 1000.0f) * (getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_NUM)
                                      * (getMsPerBeat (getTempo()) / getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_DEN)));
            break;
        default: v = getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH); break;
    }

    // The history is not held to the budget limit; a length that ceilToSamples cannot represent
    // becomes 0.
    return atLeast (ceilToSamples (v), 0);
}

int LoudnessParams::getLimiterLookaheadSamples() const noexcept
{
    // No floor is applied, so a negative setting keeps its sign.
    return ceilToSamples ((getSampleRate() / 1000.0f) * getFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS));
}

int LoudnessParams::getLimiterTypeLookaheadSamples (int kind) const noexcept
{
    // The kind is first turned into a table index; a kind outside 0 to 5 reads the entry for kind
    // 0.
    return ceilToSamples ((getSampleRate() / 1000.0f) * getFloat (getLimiterLookaheadParam (kind)));
}

int LoudnessParams::getLimiterAttackSamples (int kind) const noexcept
{
    return ceilToSamples ((getSampleRate() / 1000.0f) * getFloat (getLimiterAttackParam (kind)));
}

int LoudnessParams::getGuardWindowSamples() const noexcept
{
    // Multiplies by the rate before dividing, unlike its neighbours. Because a ceiling follows,
    // changing the order may move the result by one sample.
    return atLeast (ceilToSamples ((getFloat (PLUGIN_PARAM_FLOAT_GUARD_WINDOW_MS) * getSampleRate()) / 1000.0f), 0);
}

int LoudnessParams::getTimingWindowSamples() const noexcept
{
    float ms;

    // The codes are not in order of length: 4 is shorter than 2. The default of 25 ms is 1102.5
    // samples at 44.1 kHz, which gives 1103.
    switch (getInt (PLUGIN_PARAM_INT_TIMING_MODE_V3))
    {
        case 1:  ms = 100.0f; break;
        case 2:  ms = 400.0f; break;
        case 3:  ms = 3000.0f; break;
        case 4:  ms = 300.0f; break;
        default: ms = 25.0f; break;
    }

    return ceilToSamples ((getSampleRate() / 1000.0f) * ms);
}

int LoudnessParams::getLookahead() const noexcept
{
    // 64 bits: the most negative look-ahead has no positive twin in 32.
    const std::int64_t lookahead = ceilToSamples ((getSampleRate() / 1000.0f) * getLookaheadMs());
    const std::int64_t budget = getLookaheadBudget();

    // The budget limits the size and leaves the sign. With a budget of 480 samples, -20 ms at 48
    // kHz is -960 and comes out as -480. A budget of 0 removes the look-ahead altogether.
    if (lookahead >= 0)
        return static_cast<int> (std::min (lookahead, budget));

    return static_cast<int> (-std::min (-lookahead, budget));
}

int LoudnessParams::getLegacyLookaheadBlocks() const noexcept
{
    const float rate = getSampleRate();
    const int blockSize = getBlockSizeSamples();

    // The block count applies only while the budget is 0 and the look-ahead mode is on. The rate
    // test is negated so that NaN is refused as well.
    if (getLookaheadBudget() >= 1 || getInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2) == 0 || ! (rate > 0.0f) || blockSize <= 0)
        return 0;

    const int samples = ceilToSamples ((rate / 1000.0f) * std::max (getLookaheadMs(), 0.0f));
    // Integer division keeps complete blocks only: 20 ms at 48 kHz is 960 samples, which is 1
    // block of 512.
    return atLeast (samples / blockSize, 0);
}

float LoudnessParams::getWindowMs (int type, bool custom) const noexcept
{
    // Must come before the switch, where an unresolved 13 would fall to the block length.
    if (type == 13)
        type = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

    // Linked and per-channel forms of a type share a window. The custom flag has no effect on
    // types 10 and 11, nor on the default case, where a block of 512 samples at 48 kHz gives about
    // 10.67 ms.
    switch (type)
    {
        case 0: case 5: return custom ? getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS) : 400.0f;
        case 1: case 6: return custom ? getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS) : 3000.0f;
        case 2: case 7: return custom ? getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS) : 300.0f;
        case 10: case 11: return 3000.0f;
        default: return static_cast<float> (getBlockSizeSamples()) * 1000.0f / getSampleRate();
    }
}

namespace
{
// Relies on the six members of a family having consecutive indices in the order of their kinds.
// Inserting or moving an entry within a family would silently select another parameter.
int familyIndex (int first, int kind) noexcept
{
    return kind >= 1 && kind <= 5 ? first + kind : first;
}
} // namespace

int LoudnessParams::getLimiterLookaheadParam (int kind) noexcept  { return familyIndex (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MOMENTARY, kind); }
int LoudnessParams::getLimiterAttackParam (int kind) noexcept     { return familyIndex (PLUGIN_PARAM_FLOAT_LIMITER_ATTACK_MOMENTARY, kind); }
int LoudnessParams::getLimiterThresholdParam (int kind) noexcept  { return familyIndex (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_MOMENTARY, kind); }
int LoudnessParams::getLimiterCeilingParam (int kind) noexcept    { return familyIndex (PLUGIN_PARAM_FLOAT_LIMITER_CEILING_MOMENTARY, kind); }
// From here on the results index the bool table, while the four above index the float table.
int LoudnessParams::getEnableParam (int kind) noexcept            { return familyIndex (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, kind); }
int LoudnessParams::getChannelLinkParam (int kind) noexcept       { return familyIndex (PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY, kind); }
int LoudnessParams::getThresholdLinkParam (int kind) noexcept     { return familyIndex (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_MOMENTARY, kind); }
