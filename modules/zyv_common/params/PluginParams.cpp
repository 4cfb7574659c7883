#include "zyv_common/params/PluginParams.h"

// The table's properties (groups, deferred flags, defaults) come from the
// product catalogue: the indices are shared by both modules.
#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

bool isValidIndex (int index, int count) noexcept
{
    return index >= 0 && index < count;
}

bool sameFloat (float a, float b) noexcept
{
    return a == b; // false whenever either side is NaN
}

// Time units of "blockSizeUnits", "attackUnits" and "releaseUnits".
enum TimeUnits { unitsSamples = 0, unitsMs = 1, unitsBeats = 2, unitsPercent = 3 };

constexpr float msPerBeatWithoutTempo = 468.75f;

/** Whole samples from a time in samples: ceiling, then truncation to 32 bits.
    NaN and magnitudes beyond the 32-bit range give the most negative integer. */
int ceilToSamples (float v) noexcept
{
    // Floats of magnitude 2^23 and above are whole already.
    if (std::abs (v) < 8388608.0f)
        v = std::ceil (v);

    if (! (v >= -2147483648.0f && v < 2147483648.0f))
        return std::numeric_limits<int>::min();

    return static_cast<int> (v);
}

// Finite values only: an infinite or undefined time keeps reading as no time at all.
// The longest budget or block in any unit, ms.
constexpr double maxBudgetMs = 10000.0;

float boundToBudget (float v, int maximum) noexcept
{
    return std::isfinite (v) ? std::min (v, static_cast<float> (maximum)) : v;
}
} // namespace

PluginParams::PluginParams()
{
    for (auto& v : floatValues) v.store (0.0f, relaxed);
    for (auto& v : intValues)   v.store (0, relaxed);
    for (auto& v : boolValues)  v.store (false, relaxed);

    for (auto& r : floatRanges) { r.minimum.store (0.0f); r.maximum.store (0.0f); r.interval.store (0.0f); r.isSet.store (false); }
    for (auto& r : intRanges)   { r.minimum.store (0); r.maximum.store (0); r.isSet.store (false); }
    for (auto& r : boolRanges)  { r.minimum.store (false); r.maximum.store (false); r.isSet.store (false); }

    hostTempo.store (-std::numeric_limits<float>::infinity());
    tempo.store (-std::numeric_limits<float>::infinity());

    auto groupOf    = [] (int flags) { return static_cast<std::uint8_t> ((flags & LOUDNESS_PARAM_LATENCY_GROUP) != 0 ? 1 : 0); };
    auto deferredOf = [] (int flags) { return static_cast<std::uint8_t> ((flags & LOUDNESS_PARAM_DEFERRED) != 0 ? 1 : 0); };

    for (size_t i = 0; i < floatGroup.size(); ++i)
    {
        const auto flags = LoudnessParamCatalogue::getFloatInfo (static_cast<int> (i))->flags;
        floatGroup[i] = groupOf (flags);
        floatDeferred[i] = deferredOf (flags);
    }

    for (size_t i = 0; i < intGroup.size(); ++i)
    {
        const auto flags = LoudnessParamCatalogue::getIntInfo (static_cast<int> (i))->flags;
        intGroup[i] = groupOf (flags);
        intDeferred[i] = deferredOf (flags);
    }

    for (size_t i = 0; i < boolGroup.size(); ++i)
    {
        const auto flags = LoudnessParamCatalogue::getBoolInfo (static_cast<int> (i))->flags;
        boolGroup[i] = groupOf (flags);
        boolDeferred[i] = deferredOf (flags);
    }
}

PluginParams::~PluginParams() = default;

//==============================================================================
void PluginParams::setFloat (int index, bool notify, const PluginParams* reference, float value)
{
    if (! isValidIndex (index, numFloats))
        return;

    value = clampFloat (index, value);
    const float oldValue = (reference != nullptr ? reference : this)->getFloat (index);

    if (sameFloat (oldValue, value))
        return;

    floatValues[static_cast<size_t> (index)].store (value, relaxed);
    notifyFloat (index, notify, oldValue, value);
}

void PluginParams::setInt (int index, int value, bool notify, const PluginParams* reference)
{
    if (! isValidIndex (index, numInts))
        return;

    value = clampInt (index, value);
    const int oldValue = (reference != nullptr ? reference : this)->getInt (index);

    if (oldValue == value)
        return;

    intValues[static_cast<size_t> (index)].store (value, relaxed);
    listeners.call ([&] (PluginParamsListener& l) { l.intParamChanged (index, oldValue, value, notify); });
}

void PluginParams::setBool (int index, bool value, bool notify, const PluginParams* reference)
{
    if (! isValidIndex (index, numBools))
        return;

    value = clampBool (index, value);
    const bool oldValue = (reference != nullptr ? reference : this)->getBool (index);

    if (oldValue == value)
        return;

    boolValues[static_cast<size_t> (index)].store (value, relaxed);
    listeners.call ([&] (PluginParamsListener& l) { l.boolParamChanged (index, oldValue, value, notify); });
}

void PluginParams::notifyFloat (int index, bool notify, float oldValue, float newValue)
{
    listeners.call ([&] (PluginParamsListener& l) { l.floatParamChanged (index, notify, oldValue, newValue); });
}

//==============================================================================
std::uint8_t PluginParams::getFloatGroup (int index) const noexcept
{
    return isValidIndex (index, numFloats) ? floatGroup[static_cast<size_t> (index)] : std::uint8_t (0);
}

std::uint8_t PluginParams::getIntGroup (int index) const noexcept
{
    return isValidIndex (index, numInts) ? intGroup[static_cast<size_t> (index)] : std::uint8_t (0);
}

std::uint8_t PluginParams::getBoolGroup (int index) const noexcept
{
    return isValidIndex (index, numBools) ? boolGroup[static_cast<size_t> (index)] : std::uint8_t (0);
}

bool PluginParams::isDeferredParamFloat (int index) const noexcept
{
    return isValidIndex (index, numFloats) && floatDeferred[static_cast<size_t> (index)] != 0;
}

bool PluginParams::isDeferredParamInt (int index) const noexcept
{
    return isValidIndex (index, numInts) && intDeferred[static_cast<size_t> (index)] != 0;
}

bool PluginParams::isDeferredParamBool (int index) const noexcept
{
    return isValidIndex (index, numBools) && boolDeferred[static_cast<size_t> (index)] != 0;
}

bool PluginParams::isTransientParamFloat (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);
    return info != nullptr && (info->flags & LOUDNESS_PARAM_TRANSIENT) != 0;
}

bool PluginParams::isTransientParamInt (int) noexcept  { return false; }
bool PluginParams::isTransientParamBool (int) noexcept { return false; }

//==============================================================================
void PluginParams::setFloatRange (int index, float a, float b, float interval) noexcept
{
    if (! isValidIndex (index, numFloats))
        return;

    auto& range = floatRanges[static_cast<size_t> (index)];
    range.minimum.store (a < b ? a : b, relaxed);
    range.maximum.store (a < b ? b : a, relaxed);
    range.interval.store (interval > 0.0f ? interval : 0.0f, relaxed);
    range.isSet.store (true, std::memory_order_release);
}

bool PluginParams::getFloatRange (int index, float& minimum, float& maximum, float& interval) const noexcept
{
    if (! isValidIndex (index, numFloats))
        return false;

    const auto& range = floatRanges[static_cast<size_t> (index)];

    if (! range.isSet.load (std::memory_order_acquire))
        return false;

    minimum = range.minimum.load (relaxed);
    maximum = range.maximum.load (relaxed);
    interval = range.interval.load (relaxed);
    return true;
}

float PluginParams::clampFloat (int index, float value) const noexcept
{
    float minimum, maximum, interval;

    // NaN and infinities pass unclamped; the interval is for the host, not the table.
    if (! std::isfinite (value) || ! getFloatRange (index, minimum, maximum, interval))
        return value;

    if (maximum <= minimum)
        return minimum;

    return value < minimum ? minimum : (value > maximum ? maximum : value);
}

void PluginParams::setIntRange (int index, int a, int b) noexcept
{
    if (! isValidIndex (index, numInts))
        return;

    auto& range = intRanges[static_cast<size_t> (index)];
    range.minimum.store (a < b ? a : b, relaxed);
    range.maximum.store (a < b ? b : a, relaxed);
    range.isSet.store (true, std::memory_order_release);
}

bool PluginParams::getIntRange (int index, int& minimum, int& maximum) const noexcept
{
    if (! isValidIndex (index, numInts))
        return false;

    const auto& range = intRanges[static_cast<size_t> (index)];

    if (! range.isSet.load (std::memory_order_acquire))
        return false;

    minimum = range.minimum.load (relaxed);
    maximum = range.maximum.load (relaxed);
    return true;
}

int PluginParams::clampInt (int index, int value) const noexcept
{
    int minimum, maximum;

    if (! getIntRange (index, minimum, maximum))
        return value;

    // Below the range, or an empty one, gives the minimum.
    return (minimum < maximum && value >= minimum) ? (value < maximum ? value : maximum) : minimum;
}

void PluginParams::setBoolRange (int index, bool minimum, bool maximum) noexcept
{
    if (! isValidIndex (index, numBools))
        return;

    const bool inverted = maximum < minimum;
    auto& range = boolRanges[static_cast<size_t> (index)];
    range.minimum.store (inverted ? false : minimum, relaxed);
    range.maximum.store (inverted ? true : maximum, relaxed);
    range.isSet.store (true, std::memory_order_release);
}

bool PluginParams::getBoolRange (int index, bool& minimum, bool& maximum) const noexcept
{
    if (! isValidIndex (index, numBools))
        return false;

    const auto& range = boolRanges[static_cast<size_t> (index)];

    if (! range.isSet.load (std::memory_order_acquire))
        return false;

    minimum = range.minimum.load (relaxed);
    maximum = range.maximum.load (relaxed);
    return true;
}

bool PluginParams::clampBool (int index, bool value) const noexcept
{
    bool minimum, maximum;

    if (getBoolRange (index, minimum, maximum) && minimum == maximum)
        return minimum;

    return value;
}

//==============================================================================
void PluginParams::addListener (PluginParamsListener* listener)
{
    listeners.add (listener);
}

void PluginParams::removeListener (PluginParamsListener* listener)
{
    listeners.remove (listener);
}

void PluginParams::notifyAll()
{
    listeners.call ([] (PluginParamsListener& l) { l.allParamsChanged(); });
}

//==============================================================================
void PluginParams::reset (bool all, bool blockSize, bool notify)
{
    resetToDefaults (all, blockSize, notify);
}

void PluginParams::resetToDefaults (bool all, bool blockSize, bool notify, const ResetExclusion& exclusion)
{
    auto isWritten = [&] (int kind, int index, int flags)
    {
        const bool selected = (flags & LOUDNESS_PARAM_BLOCK_SIZE) != 0 ? blockSize : all;
        return selected && ! (exclusion && exclusion (kind, index));
    };

    for (int i = 0; i < numFloats; ++i)
    {
        const auto& info = *LoudnessParamCatalogue::getFloatInfo (i);

        if (info.hasDefault && isWritten (resetKindFloat, i, info.flags))
            setFloat (i, notify, nullptr, info.defaultValue);
    }

    for (int i = 0; i < numInts; ++i)
    {
        const auto& info = *LoudnessParamCatalogue::getIntInfo (i);

        if (info.hasDefault && isWritten (resetKindInt, i, info.flags))
            setInt (i, info.defaultValue, notify);
    }

    const bool standalone = juce::JUCEApplicationBase::isStandaloneApp();

    for (int i = 0; i < numBools; ++i)
    {
        const auto& info = *LoudnessParamCatalogue::getBoolInfo (i);

        if (info.defaultValue == LOUDNESS_BOOL_DEFAULT_NONE || ! isWritten (resetKindBool, i, info.flags))
            continue;

        const bool value = info.defaultValue == LOUDNESS_BOOL_DEFAULT_ON
                        || (info.defaultValue == LOUDNESS_BOOL_DEFAULT_ON_IN_PLUGIN && ! standalone);

        setBool (i, value, (info.flags & LOUDNESS_PARAM_QUIET_RESET) != 0 ? false : notify);
    }
}

void PluginParams::reapplyGroups (const PluginParams* reference, bool notify)
{
    // Latency group first, so block structure is settled before the rest.
    for (const std::uint8_t group : { std::uint8_t (1), std::uint8_t (0) })
    {
        for (int i = 0; i < numFloats; ++i)
            if (getFloatGroup (i) == group)
                setFloat (i, notify, reference, getFloat (i));

        for (int i = 0; i < numInts; ++i)
            if (getIntGroup (i) == group)
                setInt (i, getInt (i), notify, reference);

        for (int i = 0; i < numBools; ++i)
            if (getBoolGroup (i) == group)
                setBool (i, getBool (i), notify, reference);
    }
}

//==============================================================================
int PluginParams::getBlockSizeSamples() const noexcept
{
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
            const float msPerBeat = std::isinf (currentTempo) ? msPerBeatWithoutTempo : 60000.0f / currentTempo;
            v = getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM)
                  * (msPerBeat / getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN)) * samplesPerMs;
            break;
        }

        case unitsPercent:
            v = std::abs (getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE) * 0.01f * getLookaheadMs()) * samplesPerMs;
            break;

        default:
            v = getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
            break;
    }

    // Beat units reach far past any sane block: bound it like the budgets.
    const int samples = ceilToSamples (boundToBudget (v, getMaxBudgetSamples()));
    return samples > 32 ? samples : 32;
}

int PluginParams::getHoldSamples (int units, int samplesIndex, int msIndex, int percentIndex) const noexcept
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

int PluginParams::getAttackHoldSamples() const noexcept
{
    return getHoldSamples (getInt (PLUGIN_PARAM_INT_ATTACK_UNITS), PLUGIN_PARAM_FLOAT_ATTACK_HOLD,
                           PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT);
}

int PluginParams::getReleaseHoldSamples() const noexcept
{
    return getHoldSamples (getInt (PLUGIN_PARAM_INT_RELEASE_UNITS), PLUGIN_PARAM_FLOAT_RELEASE_HOLD,
                           PLUGIN_PARAM_FLOAT_RELEASE_HOLD_MS, PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT);
}

//==============================================================================
bool PluginParams::getDarkMode() const noexcept           { return getBool (PLUGIN_PARAM_BOOL_PREFER_DARK); }
void PluginParams::setDarkMode (bool on)                  { setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, on, false); }

float PluginParams::getSampleRate() const noexcept        { return sampleRate.load (relaxed); }
void PluginParams::setSampleRate (float rate) noexcept    { sampleRate.store (rate > 1.0f ? rate : 1.0f, relaxed); }

float PluginParams::getHostTempo() const noexcept         { return hostTempo.load (relaxed); }
void PluginParams::setHostTempo (float bpm) noexcept      { hostTempo.store (bpm, relaxed); }

float PluginParams::getTempo() const noexcept             { return tempo.load (relaxed); }

void PluginParams::setTempo (float bpm) noexcept
{
    hostTempo.store (bpm, relaxed);
    tempo.store (bpm, relaxed);
}

float PluginParams::getLookaheadMs() const noexcept       { return getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2); }

void PluginParams::addProcessedSamples (std::uint64_t numSamples) noexcept
{
    processedSamples.fetch_add (numSamples, relaxed);
}

std::uint64_t PluginParams::getProcessedSamples() const noexcept
{
    return processedSamples.load (relaxed);
}

//==============================================================================
bool PluginParams::isLufsLoudnessType (int type) noexcept
{
    return type == 0 || type == 1 || type == 5 || type == 6 || type == 10 || type == 11;
}

bool PluginParams::isIntegratedLoudnessType (int type) noexcept
{
    return type == 10 || type == 11;
}

bool PluginParams::isUnlinkedLoudnessType (int type) noexcept
{
    // 13 (the current type) counts as per-channel; callers resolve it first.
    return (type >= 0 && type <= 4) || type == 10 || type == 13;
}

bool PluginParams::isAxisLabelShown (bool second) const noexcept
{
    const auto main = (getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 0) != second;
    return getBool (main ? PLUGIN_PARAM_BOOL_SHOW_AXIS : PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS);
}

bool PluginParams::isAxisLineShown (bool second) const noexcept
{
    const auto main = (getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 0) != second;
    return getBool (main ? PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES : PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES);
}

int PluginParams::getUnlinkedLoudnessType (int type) noexcept
{
    if (type >= 1 && type <= 4)  return type;
    if (type >= 5 && type <= 9)  return type - 5;
    if (type == 10 || type == 11) return 10;
    return 0;
}

int PluginParams::getWeightingContourType (int weighting) noexcept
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

int PluginParams::getSPLContourType (int splContour) noexcept
{
    switch (splContour)
    {
        case 1:  return 4; // ISO 226:2023
        case 2:  return 5; // Fletcher-Munson
        default: return 3; // ISO 226:2003
    }
}

int PluginParams::getLegacyContourType (int legacyContour) noexcept
{
    return (legacyContour >= 1 && legacyContour <= 3) ? legacyContour + 1 : 0;
}

bool PluginParams::isDitheredBallistics (int ballisticsType) noexcept
{
    return ballisticsType != 1 && ballisticsType != 3;
}

int PluginParams::getFilterOrderForSlope (int slope) noexcept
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

int PluginParams::getFilterOrderForSlopeFrom12 (int slope) noexcept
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

float PluginParams::getMsPerBeat (float bpm) noexcept
{
    return std::isinf (bpm) ? msPerBeatWithoutTempo : 60000.0f / bpm;
}

float PluginParams::getTimeInSamples (int units, int samplesIndex, int msIndex, int beatsNumIndex, int beatsDenIndex,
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
    return samples > floor ? samples : floor;
}
} // namespace

int PluginParams::getAttack() const noexcept
{
    return atLeast (ceilToSamples (getTimeInSamples (getInt (PLUGIN_PARAM_INT_ATTACK_UNITS),
                                                     PLUGIN_PARAM_FLOAT_ATTACK, PLUGIN_PARAM_FLOAT_ATTACK_MS,
                                                     PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN,
                                                     PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, getHostTempo())), 0);
}

int PluginParams::getRelease() const noexcept
{
    return atLeast (ceilToSamples (getTimeInSamples (getInt (PLUGIN_PARAM_INT_RELEASE_UNITS),
                                                     PLUGIN_PARAM_FLOAT_RELEASE, PLUGIN_PARAM_FLOAT_RELEASE_MS,
                                                     PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM, PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN,
                                                     PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, getHostTempo())), 0);
}

int PluginParams::getMaxBudgetSamples() const noexcept
{
    // The sample range, the millisecond range at the rate, and ten seconds, so that beat
    // settings keep their whole values at ordinary tempos (16 beats at 128 bpm are 7.5 s)
    // while slow or missing tempos stay affordable. The rate itself is bounded so that no
    // host rate makes the rows unaffordable.
    const auto* samples = LoudnessParamCatalogue::getFloatInfo (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET);
    const auto* ms = LoudnessParamCatalogue::getFloatInfo (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS);
    const double rate = std::clamp (static_cast<double> (getSampleRate()), 1.0, 768000.0);
    const double fromMs = std::ceil (std::max (static_cast<double> (ms->maximum), maxBudgetMs) * rate / 1000.0);
    return static_cast<int> (std::max (static_cast<double> (samples->maximum), fromMs));
}

// The budgets, like the block size, have no percentage of their own: a stored code 3
// reads "blockSize" as the percentage, the way the block size does.
int PluginParams::getLookaheadBudget() const noexcept
{
    return atLeast (ceilToSamples (boundToBudget (getTimeInSamples (getInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS),
                                                     PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS,
                                                     PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM,
                                                     PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN,
                                                     PLUGIN_PARAM_FLOAT_BLOCK_SIZE, getTempo()),
                                                     getMaxBudgetSamples())), 0);
}

int PluginParams::getAttackBudgetSamples() const noexcept
{
    // The attack budget registers no range of its own: it takes the look-ahead budget's.
    return atLeast (ceilToSamples (boundToBudget (getTimeInSamples (getInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS),
                                                     PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS,
                                                     PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_NUM,
                                                     PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN,
                                                     PLUGIN_PARAM_FLOAT_BLOCK_SIZE, getTempo()),
                                                     getMaxBudgetSamples())), 0);
}

int PluginParams::getHistoryLengthSamples() const noexcept
{
    const float rate = getSampleRate();
    float v;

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

    return atLeast (ceilToSamples (v), 0);
}

int PluginParams::getLimiterLookaheadSamples() const noexcept
{
    return ceilToSamples ((getSampleRate() / 1000.0f) * getFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS));
}

int PluginParams::getLimiterTypeLookaheadSamples (int kind) const noexcept
{
    return ceilToSamples ((getSampleRate() / 1000.0f) * getFloat (getLimiterLookaheadParam (kind)));
}

int PluginParams::getLimiterAttackSamples (int kind) const noexcept
{
    return ceilToSamples ((getSampleRate() / 1000.0f) * getFloat (getLimiterAttackParam (kind)));
}

int PluginParams::getGuardWindowSamples() const noexcept
{
    return atLeast (ceilToSamples ((getFloat (PLUGIN_PARAM_FLOAT_GUARD_WINDOW_MS) * getSampleRate()) / 1000.0f), 0);
}

int PluginParams::getTimingWindowSamples() const noexcept
{
    float ms;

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

int PluginParams::getLookahead() const noexcept
{
    // 64 bits: the most negative look-ahead has no positive twin in 32.
    const std::int64_t lookahead = ceilToSamples ((getSampleRate() / 1000.0f) * getLookaheadMs());
    const std::int64_t budget = getLookaheadBudget();

    if (lookahead >= 0)
        return static_cast<int> (std::min (lookahead, budget));

    return static_cast<int> (-std::min (-lookahead, budget));
}

int PluginParams::getLegacyLookaheadBlocks() const noexcept
{
    const float rate = getSampleRate();
    const int blockSize = getBlockSizeSamples();

    if (getLookaheadBudget() >= 1 || getInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2) == 0 || ! (rate > 0.0f) || blockSize <= 0)
        return 0;

    const int samples = ceilToSamples ((rate / 1000.0f) * std::max (getLookaheadMs(), 0.0f));
    return atLeast (samples / blockSize, 0);
}

float PluginParams::getWindowMs (int type, bool custom) const noexcept
{
    if (type == 13)
        type = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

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
int familyIndex (int first, int kind) noexcept
{
    return kind >= 1 && kind <= 5 ? first + kind : first;
}
} // namespace

int PluginParams::getLimiterLookaheadParam (int kind) noexcept  { return familyIndex (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MOMENTARY, kind); }
int PluginParams::getLimiterAttackParam (int kind) noexcept     { return familyIndex (PLUGIN_PARAM_FLOAT_LIMITER_ATTACK_MOMENTARY, kind); }
int PluginParams::getLimiterThresholdParam (int kind) noexcept  { return familyIndex (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_MOMENTARY, kind); }
int PluginParams::getLimiterCeilingParam (int kind) noexcept    { return familyIndex (PLUGIN_PARAM_FLOAT_LIMITER_CEILING_MOMENTARY, kind); }
int PluginParams::getEnableParam (int kind) noexcept            { return familyIndex (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, kind); }
int PluginParams::getChannelLinkParam (int kind) noexcept       { return familyIndex (PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY, kind); }
int PluginParams::getThresholdLinkParam (int kind) noexcept     { return familyIndex (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_MOMENTARY, kind); }
