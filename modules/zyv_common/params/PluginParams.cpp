/*
 * Keeps parameter values in atomic arrays, one per kind, and sends each change through one path:
 * check the index, force the value into its range, compare it with the old value, store it, then
 * call the listeners. Resets and the group pass use the same setters, so they get the same
 * clamping and stay silent where nothing changes. Ranges start unset and have no effect until
 * given; setting one does not touch the value already stored, which is corrected by its next write
 * or by reapplyGroups. Group and deferred marks are copied from the catalogue once, at
 * construction.
 */
#include "zyv_common/params/PluginParams.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Enough for values that stand alone: no reader may infer from one value that another has been
// written. The ranges need that guarantee, so their isSet flag uses release and acquire instead.
constexpr auto relaxed = std::memory_order_relaxed;

bool isValidIndex (int index, int count) noexcept
{
    // Has to pass before an index is cast to size_t, because a negative one would turn into a huge
    // offset.
    return index >= 0 && index < count;
}

// Decides whether a write counts as a change. Writing NaN over NaN does, so it is stored and
// announced again; 0 and -0 compare equal, so swapping them is ignored.
bool sameFloat (float a, float b) noexcept
{
    return a == b; // false whenever either side is NaN
}
} // namespace

// The counts are declared before the arrays in the class and so are ready when the arrays are
// sized; keep that order. A negative count becomes 0, since the cast to size_t would otherwise ask
// for an enormous array.
PluginParams::PluginParams (const PluginParamCatalogue& c)
    : catalogue (c),
      floatCount (std::max (0, c.getNumFloats())),
      intCount (std::max (0, c.getNumInts())),
      boolCount (std::max (0, c.getNumBools())),
      floatValues (std::make_unique<std::atomic<float>[]> (static_cast<size_t> (floatCount))),
      intValues (std::make_unique<std::atomic<int>[]> (static_cast<size_t> (intCount))),
      boolValues (std::make_unique<std::atomic<bool>[]> (static_cast<size_t> (boolCount))),
      floatGroup (std::make_unique<std::uint8_t[]> (static_cast<size_t> (floatCount))),
      intGroup (std::make_unique<std::uint8_t[]> (static_cast<size_t> (intCount))),
      boolGroup (std::make_unique<std::uint8_t[]> (static_cast<size_t> (boolCount))),
      floatDeferred (std::make_unique<std::uint8_t[]> (static_cast<size_t> (floatCount))),
      intDeferred (std::make_unique<std::uint8_t[]> (static_cast<size_t> (intCount))),
      boolDeferred (std::make_unique<std::uint8_t[]> (static_cast<size_t> (boolCount))),
      floatRanges (std::make_unique<FloatRange[]> (static_cast<size_t> (floatCount))),
      intRanges (std::make_unique<IntRange[]> (static_cast<size_t> (intCount))),
      boolRanges (std::make_unique<BoolRange[]> (static_cast<size_t> (boolCount)))
{
    // Values start at zero, not at the catalogue's defaults, which arrive only with a reset. No
    // listener is called for these stores.
    for (int i = 0; i < floatCount; ++i) floatValues[static_cast<size_t> (i)].store (0.0f, relaxed);
    for (int i = 0; i < intCount; ++i)   intValues[static_cast<size_t> (i)].store (0, relaxed);
    for (int i = 0; i < boolCount; ++i)  boolValues[static_cast<size_t> (i)].store (false, relaxed);

    // While isSet is false the zero bounds are not used; without that flag, clamping would force
    // every finite value to 0.
    for (int i = 0; i < floatCount; ++i)
    {
        auto& r = floatRanges[static_cast<size_t> (i)];
        r.minimum.store (0.0f); r.maximum.store (0.0f); r.interval.store (0.0f); r.isSet.store (false);
    }
    for (int i = 0; i < intCount; ++i)
    {
        auto& r = intRanges[static_cast<size_t> (i)];
        r.minimum.store (0); r.maximum.store (0); r.isSet.store (false);
    }
    for (int i = 0; i < boolCount; ++i)
    {
        auto& r = boolRanges[static_cast<size_t> (i)];
        r.minimum.store (false); r.maximum.store (false); r.isSet.store (false);
    }

    hostTempo.store (-std::numeric_limits<float>::infinity());
    tempo.store (-std::numeric_limits<float>::infinity());

    // Each mark becomes a byte of 0 or 1. Flags of 3 give group 1 and deferred 1, while flags of 2
    // give group 0 and deferred 1.
    auto groupOf    = [] (int flags) { return static_cast<std::uint8_t> ((flags & PLUGIN_PARAM_FLAG_LATENCY_GROUP) != 0 ? 1 : 0); };
    auto deferredOf = [] (int flags) { return static_cast<std::uint8_t> ((flags & PLUGIN_PARAM_FLAG_DEFERRED) != 0 ? 1 : 0); };

    // The catalogue must return an entry for each index below the count it reported, as the
    // pointer is used without a test. The same holds for the two loops below and for
    // resetToDefaults.
    for (int i = 0; i < floatCount; ++i)
    {
        const auto flags = catalogue.getFloatInfo (i)->flags;
        floatGroup[static_cast<size_t> (i)] = groupOf (flags);
        floatDeferred[static_cast<size_t> (i)] = deferredOf (flags);
    }

    for (int i = 0; i < intCount; ++i)
    {
        const auto flags = catalogue.getIntInfo (i)->flags;
        intGroup[static_cast<size_t> (i)] = groupOf (flags);
        intDeferred[static_cast<size_t> (i)] = deferredOf (flags);
    }

    for (int i = 0; i < boolCount; ++i)
    {
        const auto flags = catalogue.getBoolInfo (i)->flags;
        boolGroup[static_cast<size_t> (i)] = groupOf (flags);
        boolDeferred[static_cast<size_t> (i)] = deferredOf (flags);
    }
}

PluginParams::~PluginParams() = default;

//==============================================================================
void PluginParams::setFloat (int index, bool notify, const PluginParams* reference, float value)
{
    if (! isValidIndex (index, floatCount))
        return;

    // Clamping comes before the comparison, so a write that lands on the present value is silent:
    // with a range of 0 to 10 and 10 stored, writing 12 gives 10 and returns early.
    value = clampFloat (index, value);
    // With a reference, the old value is the other table's. If this table holds 5 and the
    // reference 3, writing 5 still reports a change from 3 to 5.
    const float oldValue = (reference != nullptr ? reference : this)->getFloat (index);

    if (sameFloat (oldValue, value))
        return;

    // Stored before the listeners run, so one that reads the table during its callback already
    // gets the new value. setInt and setBool keep this order too.
    floatValues[static_cast<size_t> (index)].store (value, relaxed);
    notifyFloat (index, notify, oldValue, value);
}

void PluginParams::setInt (int index, int value, bool notify, const PluginParams* reference)
{
    if (! isValidIndex (index, intCount))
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
    if (! isValidIndex (index, boolCount))
        return;

    value = clampBool (index, value);
    const bool oldValue = (reference != nullptr ? reference : this)->getBool (index);

    if (oldValue == value)
        return;

    boolValues[static_cast<size_t> (index)].store (value, relaxed);
    listeners.call ([&] (PluginParamsListener& l) { l.boolParamChanged (index, oldValue, value, notify); });
}

// The notify argument does not decide whether listeners are called; it is passed on for them to
// act upon. A write with notify false still reaches each of them.
void PluginParams::notifyFloat (int index, bool notify, float oldValue, float newValue)
{
    listeners.call ([&] (PluginParamsListener& l) { l.floatParamChanged (index, notify, oldValue, newValue); });
}

//==============================================================================
std::uint8_t PluginParams::getFloatGroup (int index) const noexcept
{
    // An invalid index gives group 0, which cannot be told apart from an ordinary entry.
    return isValidIndex (index, floatCount) ? floatGroup[static_cast<size_t> (index)] : std::uint8_t (0);
}

std::uint8_t PluginParams::getIntGroup (int index) const noexcept
{
    return isValidIndex (index, intCount) ? intGroup[static_cast<size_t> (index)] : std::uint8_t (0);
}

std::uint8_t PluginParams::getBoolGroup (int index) const noexcept
{
    return isValidIndex (index, boolCount) ? boolGroup[static_cast<size_t> (index)] : std::uint8_t (0);
}

// Only reports the mark. The setters do not consult it, so a direct write to a deferred entry
// takes effect at once; holding it back is up to the caller.
bool PluginParams::isDeferredParamFloat (int index) const noexcept
{
    return isValidIndex (index, floatCount) && floatDeferred[static_cast<size_t> (index)] != 0;
}

bool PluginParams::isDeferredParamInt (int index) const noexcept
{
    return isValidIndex (index, intCount) && intDeferred[static_cast<size_t> (index)] != 0;
}

bool PluginParams::isDeferredParamBool (int index) const noexcept
{
    return isValidIndex (index, boolCount) && boolDeferred[static_cast<size_t> (index)] != 0;
}

bool PluginParams::isTransientParamFloat (int index) const noexcept
{
    // Read from the catalogue on each call rather than from a copied byte; its nullptr for an
    // index outside the table serves as the bounds check.
    const auto* info = catalogue.getFloatInfo (index);
    return info != nullptr && (info->flags & PLUGIN_PARAM_FLAG_TRANSIENT) != 0;
}

// A transient bit on an integer or boolean entry therefore has no effect on these answers.
bool PluginParams::isTransientParamInt (int) noexcept  { return false; }
bool PluginParams::isTransientParamBool (int) noexcept { return false; }

//==============================================================================
void PluginParams::setFloatRange (int index, float a, float b, float interval) noexcept
{
    if (! isValidIndex (index, floatCount))
        return;

    auto& range = floatRanges[static_cast<size_t> (index)];
    // Bounds are sorted here, so 10 and 2 are kept as 2 to 10 and the clamp can rely on their
    // order.
    range.minimum.store (a < b ? a : b, relaxed);
    range.maximum.store (a < b ? b : a, relaxed);
    range.interval.store (interval > 0.0f ? interval : 0.0f, relaxed);
    // Must stay the last store. It pairs with the acquire load in getFloatRange: a reader that
    // sees the flag also sees the bounds written before it, not the zeros from construction.
    range.isSet.store (true, std::memory_order_release);
}

bool PluginParams::getFloatRange (int index, float& minimum, float& maximum, float& interval) const noexcept
{
    if (! isValidIndex (index, floatCount))
        return false;

    const auto& range = floatRanges[static_cast<size_t> (index)];

    // On false the output arguments are left untouched, so a caller must test the result before
    // using them.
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

    // Equal bounds pin the parameter: with 5 and 5, any finite value becomes 5.
    if (maximum <= minimum)
        return minimum;

    return value < minimum ? minimum : (value > maximum ? maximum : value);
}

void PluginParams::setIntRange (int index, int a, int b) noexcept
{
    if (! isValidIndex (index, intCount))
        return;

    auto& range = intRanges[static_cast<size_t> (index)];
    range.minimum.store (a < b ? a : b, relaxed);
    range.maximum.store (a < b ? b : a, relaxed);
    range.isSet.store (true, std::memory_order_release);
}

bool PluginParams::getIntRange (int index, int& minimum, int& maximum) const noexcept
{
    if (! isValidIndex (index, intCount))
        return false;

    const auto& range = intRanges[static_cast<size_t> (index)];

    if (! range.isSet.load (std::memory_order_acquire))
        return false;

    minimum = range.minimum.load (relaxed);
    maximum = range.maximum.load (relaxed);
    return true;
}

// With a range of 2 to 8, 1 gives 2, 5 stays and 9 gives 8; with 5 and 5 the answer is 5 for any
// input. Without a range the value passes as it is.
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
    if (! isValidIndex (index, boolCount))
        return;

    // True only for minimum true and maximum false, which is turned into false to true. That
    // leaves three stored forms: both false pins the switch off, both true pins it on, and false
    // to true leaves it free.
    const bool inverted = maximum < minimum;
    auto& range = boolRanges[static_cast<size_t> (index)];
    range.minimum.store (inverted ? false : minimum, relaxed);
    range.maximum.store (inverted ? true : maximum, relaxed);
    range.isSet.store (true, std::memory_order_release);
}

bool PluginParams::getBoolRange (int index, bool& minimum, bool& maximum) const noexcept
{
    if (! isValidIndex (index, boolCount))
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

    // The range is fetched first, so the two locals are compared only once they have been filled.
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

// Changes no value and passes neither index nor value; a listener has to read what it needs from
// the table.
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
    // A block-size entry follows blockSize alone and any other entry follows all. So all without
    // blockSize skips the block-size entries, blockSize without all writes only those, and with
    // both false nothing is written.
    auto isWritten = [&] (int kind, int index, int flags)
    {
        const bool selected = (flags & PLUGIN_PARAM_FLAG_BLOCK_SIZE) != 0 ? blockSize : all;
        // An empty std::function tests as false; calling it would throw, so that test must come
        // first. The predicate is asked only about entries already selected.
        return selected && ! (exclusion && exclusion (kind, index));
    };

    for (int i = 0; i < floatCount; ++i)
    {
        const auto& info = *catalogue.getFloatInfo (i);

        if (info.hasDefault && isWritten (resetKindFloat, i, info.flags))
            setFloat (i, notify, nullptr, info.defaultValue);
    }

    for (int i = 0; i < intCount; ++i)
    {
        const auto& info = *catalogue.getIntInfo (i);

        if (info.hasDefault && isWritten (resetKindInt, i, info.flags))
            setInt (i, info.defaultValue, notify);
    }

    const bool standalone = juce::JUCEApplicationBase::isStandaloneApp();

    for (int i = 0; i < boolCount; ++i)
    {
        const auto& info = *catalogue.getBoolInfo (i);

        if (info.defaultValue == PLUGIN_BOOL_DEFAULT_NONE || ! isWritten (resetKindBool, i, info.flags))
            continue;

        // With the plug-in-only default the result is true in a host and false in the standalone
        // application; PLUGIN_BOOL_DEFAULT_OFF matches neither test and gives false.
        const bool value = info.defaultValue == PLUGIN_BOOL_DEFAULT_ON
                        || (info.defaultValue == PLUGIN_BOOL_DEFAULT_ON_IN_PLUGIN && ! standalone);

        // Quiet entries are still stored and still reach the listeners, but with notify false
        // whatever the caller passed.
        setBool (i, value, (info.flags & PLUGIN_PARAM_FLAG_QUIET_RESET) != 0 ? false : notify);
    }
}

// Writes each value back through its own setter. Without a reference, only values the clamp alters
// are announced, plus any NaN: a 12 stored before the range 0 to 10 was set becomes 10 and is
// reported as 12 to 10. With a reference, differences from that table are reported as well.
void PluginParams::reapplyGroups (const PluginParams* reference, bool notify)
{
    // Latency group first, so block structure is settled before the rest.
    for (const std::uint8_t group : { std::uint8_t (1), std::uint8_t (0) })
    {
        for (int i = 0; i < floatCount; ++i)
            if (getFloatGroup (i) == group)
                setFloat (i, notify, reference, getFloat (i));

        for (int i = 0; i < intCount; ++i)
            if (getIntGroup (i) == group)
                setInt (i, getInt (i), notify, reference);

        for (int i = 0; i < boolCount; ++i)
            if (getBoolGroup (i) == group)
                setBool (i, getBool (i), notify, reference);
    }
}

//==============================================================================
bool PluginParams::getDarkMode() const noexcept           { return getBool (catalogue.getDarkModeBool()); }
// Without such a switch the index is -1, which setBool ignores.
void PluginParams::setDarkMode (bool on)                  { setBool (catalogue.getDarkModeBool(), on, false); }

// NaN fails the comparison and so gives 1; std::max (rate, 1.0f) would let it through.
void PluginParams::setSampleRate (float rate) noexcept    { sampleRate.store (rate > 1.0f ? rate : 1.0f, relaxed); }

// Leaves the applied tempo alone, so beat conversions keep the old one until setTempo is called.
void PluginParams::setHostTempo (float bpm) noexcept      { hostTempo.store (bpm, relaxed); }

void PluginParams::setTempo (float bpm) noexcept
{
    hostTempo.store (bpm, relaxed);
    tempo.store (bpm, relaxed);
}


// One atomic addition, so calls from several threads lose no samples. A reset does not touch the
// counter.
void PluginParams::addProcessedSamples (std::uint64_t numSamples) noexcept
{
    processedSamples.fetch_add (numSamples, relaxed);
}

std::uint64_t PluginParams::getProcessedSamples() const noexcept
{
    return processedSamples.load (relaxed);
}

