#pragma once

#include "zyv_common/params/PluginParamCatalogue.h"
#include "zyv_common/params/PluginParamsListener.h"
#include "zyv_common/params/PluginParamsListenerList.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

/** Empty base of every parameter table. */
class PluginParameterState
{
};

/**
    The indexed parameter table: float, integer and boolean values, as many of
    each as the product's catalogue lists.

    Values are read and written from any thread without locks (relaxed atomics,
    plain loads and stores on x86). A write that changes a value tells every
    PluginParamsListener synchronously on the writing thread; an unchanged write
    costs no call. Invalid indices (negative or past the end) read as 0 or false
    and are ignored by every writer.

    A range exists only once it is set (host-parameter registration does that);
    without one, the setters store any value.
*/
class PluginParams : public PluginParameterState
{
public:
    /** Kind codes of the reset's exclusion predicate. */
    enum ResetKind : int { resetKindInt = 0, resetKindFloat = 1, resetKindBool = 2 };

    /** Answers true for a parameter (kind, index) that a reset must leave untouched. */
    using ResetExclusion = std::function<bool (int kind, int index)>;

    /** A table of the catalogue's entries, all zero and without ranges; the catalogue must outlive it. */
    explicit PluginParams (const PluginParamCatalogue& catalogue);
    virtual ~PluginParams();

    /** The catalogue the table was built from. */
    const PluginParamCatalogue& getCatalogue() const noexcept { return catalogue; }
    /** Number of float entries. */
    int getNumFloats() const noexcept { return floatCount; }
    /** Number of integer entries. */
    int getNumInts() const noexcept { return intCount; }
    /** Number of boolean entries. */
    int getNumBools() const noexcept { return boolCount; }

    //==============================================================================
    // Inline: the audio path reads dozens of these per block.
    /** The float value, 0 for an invalid index. */
    float getFloat (int index) const noexcept
    {
        return index >= 0 && index < floatCount ? floatValues[static_cast<size_t> (index)].load (std::memory_order_relaxed) : 0.0f;
    }
    /** The integer value, 0 for an invalid index. */
    int getInt (int index) const noexcept
    {
        return index >= 0 && index < intCount ? intValues[static_cast<size_t> (index)].load (std::memory_order_relaxed) : 0;
    }
    /** The boolean value, false for an invalid index. */
    bool getBool (int index) const noexcept
    {
        return index >= 0 && index < boolCount && boolValues[static_cast<size_t> (index)].load (std::memory_order_relaxed);
    }

    /** Clamps, stores and notifies; old is taken from reference when given. */
    void setFloat (int index, bool notify, const PluginParams* reference, float value);
    /** Clamps, stores and notifies; old is taken from reference when given. */
    void setInt (int index, int value, bool notify, const PluginParams* reference = nullptr);
    /** Forces, stores and notifies; old is taken from reference when given. */
    void setBool (int index, bool value, bool notify, const PluginParams* reference = nullptr);

    //==============================================================================
    /** Apply group of a float (1 latency group, 0 others). */
    std::uint8_t getFloatGroup (int index) const noexcept;
    /** Apply group of an integer. */
    std::uint8_t getIntGroup (int index) const noexcept;
    /** Apply group of a boolean. */
    std::uint8_t getBoolGroup (int index) const noexcept;

    /** True for floats that change latency or block structure ("Apply" only). */
    bool isDeferredParamFloat (int index) const noexcept;
    /** True for integers that change latency or block structure. */
    bool isDeferredParamInt (int index) const noexcept;
    /** True for booleans that change latency or block structure. */
    bool isDeferredParamBool (int index) const noexcept;

    /** True for the floats the processor writes for the host, never saved. */
    bool isTransientParamFloat (int index) const noexcept;
    /** Always false: no integer is transient. */
    static bool isTransientParamInt (int index) noexcept;
    /** Always false: no boolean is transient. */
    static bool isTransientParamBool (int index) noexcept;

    //==============================================================================
    /** Sets the clamp range (bounds in any order; interval 0 unless positive). */
    void setFloatRange (int index, float a, float b, float interval) noexcept;
    /** Writes the range when one is set; false when none is set or the index is invalid. */
    bool getFloatRange (int index, float& minimum, float& maximum, float& interval) const noexcept;
    /** The value clamped as setFloat would; non-finite values and unset ranges pass unchanged. */
    float clampFloat (int index, float value) const noexcept;

    /** Sets the clamp range (bounds in any order). */
    void setIntRange (int index, int a, int b) noexcept;
    /** Writes the range when one is set. */
    bool getIntRange (int index, int& minimum, int& maximum) const noexcept;
    /** The value clamped as setInt would. */
    int clampInt (int index, int value) const noexcept;

    /** Sets the forcing range; max below min gives (0, 1). */
    void setBoolRange (int index, bool minimum, bool maximum) noexcept;
    /** Writes the range when one is set. */
    bool getBoolRange (int index, bool& minimum, bool& maximum) const noexcept;
    /** min when the range is set with min equal to max, else the value. */
    bool clampBool (int index, bool value) const noexcept;

    //==============================================================================
    /** Appends a listener (no duplicate check). */
    void addListener (PluginParamsListener* listener);
    /** Removes every entry of a listener; see PluginParamsListenerList for when it waits. */
    void removeListener (PluginParamsListener* listener);
    /** Calls allParamsChanged on every listener. */
    virtual void notifyAll();

    //==============================================================================
    /** resetToDefaults with no exclusion; the engine overrides it with its own reset sequence. */
    virtual void reset (bool all, bool blockSize, bool notify);
    /** Writes the catalogue defaults (all) and/or the block-size group (blockSize) through the setters. */
    void resetToDefaults (bool all, bool blockSize, bool notify, const ResetExclusion& exclusion = {});
    /** Re-clamps every value, latency group first, telling listeners of differences (from reference when given). */
    virtual void reapplyGroups (const PluginParams* reference, bool notify);

    //==============================================================================
    /** The catalogue's dark-mode switch (false without one). */
    virtual bool getDarkMode() const noexcept;
    /** Sets the dark-mode switch without notification. */
    virtual void setDarkMode (bool on);

    // Inline and not virtual: every time conversion on the audio path reads these.
    /** Sample rate used by the conversions, at least 1. */
    float getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    /** Stores the larger of rate and 1 (NaN gives 1). */
    virtual void setSampleRate (float rate) noexcept;
    /** The live tempo in BPM, minus infinity until known. */
    float getHostTempo() const noexcept { return hostTempo.load (std::memory_order_relaxed); }
    /** Sets the live tempo only. */
    virtual void setHostTempo (float bpm) noexcept;
    /** The applied tempo used by beat conversions, minus infinity until known. */
    float getTempo() const noexcept { return tempo.load (std::memory_order_relaxed); }
    /** Sets both the live and the applied tempo. */
    virtual void setTempo (float bpm) noexcept;

    /** Adds a processed block's length to the sample counter. */
    void addProcessedSamples (std::uint64_t numSamples) noexcept;
    /** Samples processed so far. */
    std::uint64_t getProcessedSamples() const noexcept;

protected:
    // For a table whose sizes its owner knows when compiled: its reads then need no size lookup.
    const std::atomic<float>* floatData() const noexcept { return floatValues.get(); }
    const std::atomic<int>* intData() const noexcept { return intValues.get(); }
    const std::atomic<bool>* boolData() const noexcept { return boolValues.get(); }

private:
    struct FloatRange
    {
        std::atomic<float> minimum, maximum, interval;
        std::atomic<bool> isSet;
    };

    struct IntRange
    {
        std::atomic<int> minimum, maximum;
        std::atomic<bool> isSet;
    };

    struct BoolRange
    {
        std::atomic<bool> minimum, maximum, isSet;
    };

    void notifyFloat (int index, bool notify, float oldValue, float newValue);

    const PluginParamCatalogue& catalogue;
    const int floatCount, intCount, boolCount;

    // Sized once at construction: the audio path never allocates here.
    std::unique_ptr<std::atomic<float>[]> floatValues;
    std::unique_ptr<std::atomic<int>[]> intValues;
    std::unique_ptr<std::atomic<bool>[]> boolValues;

    std::atomic<float> sampleRate { 1.0f };
    std::atomic<float> hostTempo;
    std::atomic<float> tempo;
    std::atomic<std::uint64_t> processedSamples { 0 };

    std::unique_ptr<std::uint8_t[]> floatGroup, intGroup, boolGroup;
    std::unique_ptr<std::uint8_t[]> floatDeferred, intDeferred, boolDeferred;

    std::unique_ptr<FloatRange[]> floatRanges;
    std::unique_ptr<IntRange[]> intRanges;
    std::unique_ptr<BoolRange[]> boolRanges;

    PluginParamsListenerList listeners;

    PluginParams (const PluginParams&) = delete;
    PluginParams& operator= (const PluginParams&) = delete;
};
