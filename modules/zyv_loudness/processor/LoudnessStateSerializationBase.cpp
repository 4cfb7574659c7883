#include "zyv_loudness/processor/LoudnessStateSerializationBase.h"

#include "zyv_common/params/PluginTreeNumber.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
constexpr std::uint8_t groupOrder[] = { 1, 0 };

float toFloat (double value) noexcept
{
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float> (juce::jlimit (-largest, largest, value));
}

int toInt (double value) noexcept
{
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    return static_cast<int> (juce::jlimit (lowest, highest, value)); // truncates toward zero
}

bool isTransientFloat (int index) noexcept
{
    return index == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION || index == PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
}
} // namespace

template <bool flag>
LoudnessStateSerializationBase<flag>::LoudnessStateSerializationBase (Loudness* engine) noexcept
{
    this->set.engine = engine;

    if (engine != nullptr)
    {
        this->set.lookAndFeelManager = engine->getLookAndFeelManager();
        this->set.processor = engine->getProcessor();
    }
}

template <bool flag>
bool LoudnessStateSerializationBase<flag>::isFloatSavable (int index) const noexcept
{
    if (index < 0 || index >= LoudnessParams::numFloats)
        return false;

    return this->set.processor == nullptr || this->set.processor->hasFloatParameter (index);
}

template <bool flag>
bool LoudnessStateSerializationBase<flag>::isIntSavable (int index) const noexcept
{
    if (index < 0 || index >= LoudnessParams::numInts)
        return false;

    return this->set.processor == nullptr || this->set.processor->hasIntParameter (index);
}

template <bool flag>
bool LoudnessStateSerializationBase<flag>::isBoolSavable (int index) const noexcept
{
    if (index < 0 || index >= LoudnessParams::numBools)
        return false;

    return this->set.processor == nullptr || this->set.processor->hasBoolParameter (index);
}

//==============================================================================
template <bool flag>
void LoudnessStateSerializationBase<flag>::writeParameters (juce::ValueTree& tree, int mode,
                                                            juce::ValueTree::Listener* listenerToExclude,
                                                            juce::UndoManager* undoManager) const
{
    auto* engine = this->set.engine;
    if (engine == nullptr)
        return;

    auto* processor = this->set.processor;
    const bool fromHost = processor != nullptr && mode == fromHostMode;

    const auto write = [&] (const juce::Identifier& id, const juce::var& value)
    {
        if (listenerToExclude != nullptr)
            tree.setPropertyExcludingListener (listenerToExclude, id, value, undoManager);
        else
            tree.setProperty (id, value, undoManager);
    };

    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        if (! isFloatSavable (i))
            continue;

        const juce::Identifier id (LoudnessParamCatalogue::getFloatInfo (i)->id);

        if (isTransientFloat (i))
        {
            tree.removeProperty (id, undoManager);
            continue;
        }

        // A host value passed through its normalised form; store the legal step it stands for.
        // A deferred entry stores the table's value: a host write that was held back from the
        // table is not in force and must not come back with the next load.
        auto* parameter = fromHost && ! engine->isDeferredParamFloat (i) ? processor->getFloatParameter (i) : nullptr;
        write (id, static_cast<double> (parameter != nullptr ? parameter->snapToLegalValue (parameter->get())
                                                             : engine->getFloat (i)));
    }

    for (int j = 0; j < LoudnessParams::numInts; ++j)
    {
        if (! isIntSavable (j))
            continue;

        auto* parameter = fromHost && ! engine->isDeferredParamInt (j) ? processor->getIntParameter (j) : nullptr;
        write (LoudnessParamCatalogue::getIntInfo (j)->id, parameter != nullptr ? parameter->get() : engine->getInt (j));
    }

    for (int k = 0; k < LoudnessParams::numBools; ++k)
    {
        if (! isBoolSavable (k))
            continue;

        auto* parameter = fromHost && ! engine->isDeferredParamBool (k) ? processor->getBoolParameter (k) : nullptr;
        write (LoudnessParamCatalogue::getBoolInfo (k)->id, parameter != nullptr ? parameter->get() : engine->getBool (k));
    }
}

template <bool flag>
void LoudnessStateSerializationBase<flag>::cleanUnsavedParameters (juce::ValueTree& tree, juce::ValueTree::Listener* listenerToExclude) const
{
    auto* engine = this->set.engine;
    if (engine == nullptr)
        return;

    // Only properties already there: a state without them gets none.
    const auto clean = [&] (const char* name, const auto& cleaned)
    {
        const juce::Identifier id (name);
        if (! tree.hasProperty (id))
            return;

        const auto value = cleaned (readNumber (tree, id));
        if (! tree[id].equalsWithSameType (value))
            tree.setPropertyExcludingListener (listenerToExclude, id, value, nullptr);
    };

    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        if (isFloatSavable (i))
            continue;

        if (isTransientFloat (i))
        {
            tree.removeProperty (LoudnessParamCatalogue::getFloatInfo (i)->id, nullptr);
            continue;
        }

        clean (LoudnessParamCatalogue::getFloatInfo (i)->id, [&] (std::optional<double> v) {
            return juce::var (static_cast<double> (v ? engine->clampFloat (i, toFloat (*v)) : engine->getFloat (i)));
        });
    }

    for (int j = 0; j < LoudnessParams::numInts; ++j)
        if (! isIntSavable (j))
            clean (LoudnessParamCatalogue::getIntInfo (j)->id, [&] (std::optional<double> v) {
                return juce::var (v ? engine->clampInt (j, toInt (*v)) : engine->getInt (j));
            });

    for (int k = 0; k < LoudnessParams::numBools; ++k)
        if (! isBoolSavable (k))
            clean (LoudnessParamCatalogue::getBoolInfo (k)->id, [&] (std::optional<double> v) {
                return juce::var (v ? engine->clampBool (k, *v > 0.5) : engine->getBool (k));
            });
}

template <bool flag>
juce::ValueTree LoudnessStateSerializationBase<flag>::toValueTree (int mode) const
{
    juce::ValueTree tree ("LoudnessParameterState");
    writeParameters (tree, mode, nullptr, nullptr);
    return tree;
}

//==============================================================================
template <bool flag>
void LoudnessStateSerializationBase<flag>::readParameters (const juce::ValueTree& tree, bool notify) const
{
    auto* engine = this->set.engine;
    if (engine == nullptr)
        return;

    // Values that read as no finite number are skipped: the parameter keeps its value.
    for (const auto group : groupOrder)
    {
        for (int i = 0; i < LoudnessParams::numFloats; ++i)
        {
            if (engine->getFloatGroup (i) != group || ! isFloatSavable (i))
                continue;

            if (isTransientFloat (i))
            {
                engine->setFloat (i, true, nullptr, 0.0f);
                continue;
            }

            if (const auto v = readNumber (tree, LoudnessParamCatalogue::getFloatInfo (i)->id))
                engine->setFloat (i, notify, nullptr, toFloat (*v));
        }

        for (int j = 0; j < LoudnessParams::numInts; ++j)
        {
            if (engine->getIntGroup (j) != group || ! isIntSavable (j))
                continue;

            if (const auto v = readNumber (tree, LoudnessParamCatalogue::getIntInfo (j)->id))
                engine->setInt (j, toInt (*v), notify);
        }

        for (int k = 0; k < LoudnessParams::numBools; ++k)
        {
            if (engine->getBoolGroup (k) != group || ! isBoolSavable (k))
                continue;

            if (const auto v = readNumber (tree, LoudnessParamCatalogue::getBoolInfo (k)->id))
                engine->setBool (k, *v > 0.5, notify);
        }
    }

    migrateLegacyKeys (tree, notify);
}

template <bool flag>
void LoudnessStateSerializationBase<flag>::migrateLegacyKeys (const juce::ValueTree& tree, bool notify) const
{
    auto& table = *static_cast<LoudnessParams*> (this->set.engine);

    const auto has = [&] (const char* key) { return tree.hasProperty (key); };
    const auto intOf = [&] (const char* key) { return toInt (readNumber (tree, key).value_or (0.0)); };
    const auto floatOf = [&] (const char* key) { return toFloat (readNumber (tree, key).value_or (0.0)); };

    const auto floatIndex = [] (const char* id) { return LoudnessParamCatalogue::findFloatIndex (id); };
    const auto intIndex = [] (const char* id) { return LoudnessParamCatalogue::findIntIndex (id); };
    const auto boolIndex = [] (const char* id) { return LoudnessParamCatalogue::findBoolIndex (id); };

    const auto setInt = [&] (const char* id, int value)
    {
        if (const auto j = intIndex (id); isIntSavable (j))
            table.setInt (j, value, notify);
    };
    const auto setFloat = [&] (const char* id, float value)
    {
        if (const auto i = floatIndex (id); isFloatSavable (i))
            table.setFloat (i, notify, nullptr, value);
    };
    const auto setBool = [&] (const char* id, bool value)
    {
        if (const auto k = boolIndex (id); isBoolSavable (k))
            table.setBool (k, value, notify);
    };

    const auto copyInt = [&] (const char* from, const char* to)
    {
        if (has (from) && ! has (to))
            setInt (to, intOf (from));
    };

    copyInt ("loudnessType", "loudnessTypeV2");
    copyInt ("meterType", "meterTypeV2");
    copyInt ("lookaheadMode", "lookaheadModeV2");

    if (has ("timingMode") && ! has ("timingModeV3"))
    {
        const int h = intOf ("timingMode");
        setInt ("timingModeV3", h >= 0 && h <= 7 ? h % 4 + 1 : 1);
    }
    else if (has ("timingModeV2") && ! has ("timingModeV3"))
    {
        const int h = intOf ("timingModeV2");
        setInt ("timingModeV3", h >= 1 && h <= 3 ? h + 1 : 1);
    }

    if (has ("timingMode") && ! has ("timingLowLatency"))
    {
        const int h = intOf ("timingMode");
        setBool ("timingLowLatency", h >= 4 && h <= 7);
    }

    if (! has ("lowLevelTypeV3"))
    {
        const char* source = has ("lowLevelTypeV2") ? "lowLevelTypeV2" : (has ("lowLevelType") ? "lowLevelType" : nullptr);

        if (source != nullptr)
            if (const int h = intOf (source); h >= 0)
                setInt ("lowLevelTypeV3", h == 1 ? 2 : (h == 2 ? 3 : 0));
    }

    copyInt ("sidechainMode", "sidechainModeV2");

    if (has ("historyLengthUnits") && ! has ("historyLengthUnitsV2"))
    {
        const int h = intOf ("historyLengthUnits");
        setInt ("historyLengthUnitsV2", h == 1 ? 1 : (h == 2 ? 3 : 0));
    }

    copyInt ("fftScaleType", "fftScaleTypeV2");

    if (isBoolSavable (boolIndex ("applyGain"))
        && has ("applyGain") && ! has ("trueGainMode") && ! has ("trueGainModeV2"))
        setInt ("trueGainModeV2", readNumber (tree, "applyGain").value_or (0.0) > 0.5 ? 0 : 2);

    copyInt ("trueGainMode", "trueGainModeV2");

    if (has ("IIRContourType") && ! has ("IIRContourTypeV2"))
    {
        const int h = intOf ("IIRContourType");
        setInt ("IIRContourTypeV2", h > 0 ? h + 1 : h);
    }

    // Buckets were counted per 36 dB and are now sized per 25 dB.
    if (has ("bucketCount") && ! has ("bucketSize"))
        setFloat ("bucketSize", floatOf ("bucketCount") * 0.6944444f);

    if (has ("targetLoudness") && ! has ("targetLoudnessV2"))
        setFloat ("targetLoudnessV2", floatOf ("targetLoudness"));

    if (has ("lookaheadMs") && ! has ("lookaheadMsV2"))
        setFloat ("lookaheadMsV2", floatOf ("lookaheadMs"));

    const char* const ratioPairs[][2] = { { "attackLookaheadRatio", "attackLookaheadPercent" },
                                          { "releaseLookaheadRatio", "releaseLookaheadPercent" },
                                          { "attackHoldLookaheadRatio", "attackHoldLookaheadPercent" },
                                          { "releaseHoldLookaheadRatio", "releaseHoldLookaheadPercent" } };

    for (const auto& pair : ratioPairs)
        if (has (pair[0]) && ! has (pair[1]))
            setFloat (pair[1], floatOf (pair[0]) * 100.0f);

    if (! has ("ballisticsType"))
        setInt ("ballisticsType", 3);

    if (! has ("rmsWindowMs"))
        setFloat ("rmsWindowMs", 300.0f);
    if (! has ("momentaryWindowMs"))
        setFloat ("momentaryWindowMs", 400.0f);
    if (! has ("shortTermWindowMs"))
        setFloat ("shortTermWindowMs", 3000.0f);

    if (isFloatSavable (floatIndex ("limiterThreshold")))
    {
        if (! has ("limiterThreshold"))
            setFloat ("limiterThreshold", table.getFloat (floatIndex ("limiterCeiling")));
        if (! has ("thresholdLink"))
            setBool ("thresholdLink", true);
    }

    const char* const limiterTypes[] = { "Integrated", "ShortTerm", "Momentary", "RMS", "Peak", "TruePeak" };

    for (const auto* type : limiterTypes)
    {
        const auto threshold = juce::String ("limiterThreshold") + type;
        const auto ceiling = juce::String ("limiterCeiling") + type;
        const auto link = juce::String ("thresholdLink") + type;

        if (! isFloatSavable (floatIndex (threshold.toRawUTF8())))
            continue;

        if (! has (threshold.toRawUTF8()))
            setFloat (threshold.toRawUTF8(), table.getFloat (floatIndex (ceiling.toRawUTF8())));
        if (! has (link.toRawUTF8()))
            setBool (link.toRawUTF8(), true);
    }

    if (! has ("showCompanion"))
        setBool ("showCompanion", false);
}

template class LoudnessStateSerializationBase<false>;
template class LoudnessStateSerializationBase<true>;
