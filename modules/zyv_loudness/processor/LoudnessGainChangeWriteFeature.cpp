#include "zyv_loudness/processor/LoudnessGainChangeWriteFeature.h"

#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
constexpr int outputIndex = PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
constexpr int modeIndex = PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE;

bool withinDeadBand (float a, float b) noexcept
{
    return a == b || std::abs (a - b) < LoudnessGainChangeWriteFeature::deadBand;
}
} // namespace

LoudnessGainChangeWriteFeature::~LoudnessGainChangeWriteFeature()
{
    stopTimer();
}

void LoudnessGainChangeWriteFeature::clearValues() noexcept
{
    nativeLastValue.exchange (0.0f);
    nativeLastValid.exchange (false);
    latestValue.exchange (0.0f);
    latestValid.exchange (false);
    lastWritten.exchange (0.0f);
    lastWrittenValid.exchange (false);
}

bool LoudnessGainChangeWriteFeature::isNativeHost() const
{
    return host().wrapperType == juce::AudioProcessor::wrapperType_VST3;
}

float LoudnessGainChangeWriteFeature::snap (float value) const
{
    if (auto* parameter = host().getFloatParameter (outputIndex))
        return parameter->snapToLegalValue (value);

    return value;
}

void LoudnessGainChangeWriteFeature::setParameterValue (float value)
{
    auto& processor = host();

    // The base's setter: the value changes without a host notification.
    if (juce::AudioProcessorParameter* parameter = processor.getFloatParameter (outputIndex))
        parameter->setValue (processor.getFloatParameter (outputIndex)->convertTo0to1 (value));

    processor.getLoudness().setFloat (outputIndex, true, nullptr, value);
}

void LoudnessGainChangeWriteFeature::writeNotifyingHost (float value)
{
    auto& processor = host();

    if (auto* parameter = processor.getFloatParameter (outputIndex))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    processor.getLoudness().setFloat (outputIndex, true, nullptr, value);
}

void LoudnessGainChangeWriteFeature::reset()
{
    clearValues();
    setParameterValue (0.0f);
}

void LoudnessGainChangeWriteFeature::restart()
{
    reset();

    if (host().hasFloatParameter (outputIndex))
        startTimerHz (timerHz);
}

void LoudnessGainChangeWriteFeature::stop()
{
    stopTimer();
    stopWriting (true);
    reset();
}

void LoudnessGainChangeWriteFeature::stopWriting (bool zero)
{
    auto& processor = host();
    auto* parameter = processor.getFloatParameter (outputIndex);

    if (parameter != nullptr && gestureOpen.exchange (false))
        parameter->endChangeGesture();

    lastWritten.exchange (0.0f);
    lastWrittenValid.exchange (false);
    latestValue.exchange (0.0f);
    latestValid.exchange (false);

    const float current = processor.getLoudness().getFloat (outputIndex);

    if (zero && current != 0.0f && std::abs (current) >= deadBand)
        setParameterValue (0.0f);
}

//==============================================================================
void LoudnessGainChangeWriteFeature::updateFromBlock (int lastSampleIndex, bool hostPlaying, float gainDb)
{
    auto& processor = host();

    if (! processor.hasFloatParameter (outputIndex))
        return;

    if (! processor.hasIntParameter (modeIndex))
    {
        latestValid.exchange (false);
        reset();
        return;
    }

    const int mode = processor.getLoudness().getInt (modeIndex);

    if (mode == GAIN_CHANGE_WRITE_MODE_NATIVE && isNativeHost())
    {
        latestValid.exchange (false);
        writeNative (lastSampleIndex, hostPlaying, gainDb);
    }
    else if (mode == GAIN_CHANGE_WRITE_MODE_NATIVE || mode == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY)
    {
        nativeLastValue.exchange (0.0f);
        nativeLastValid.exchange (false);
        latestValue.exchange (hostPlaying ? snap (gainDb) : 0.0f);
        latestValid.exchange (hostPlaying);
    }
    else
    {
        latestValid.exchange (false);
        reset();
    }
}

void LoudnessGainChangeWriteFeature::writeNative (int lastSampleIndex, bool hostPlaying, float gainDb)
{
    if (! hostPlaying)
    {
        reset();
        return;
    }

    const float value = snap (gainDb);

    if (nativeLastValid.load() && withinDeadBand (value, nativeLastValue.load()))
        return;

    setParameterValue (value);
    nativeLastValue.exchange (value);
    nativeLastValid.exchange (true);

    // The framework's VST3 client turns a change notified from the audio thread into one
    // output-queue point at offset 0 of this block; it offers no per-sample offset.
    juce::ignoreUnused (lastSampleIndex);

    if (auto* parameter = host().getFloatParameter (outputIndex))
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 (value)));
}

void LoudnessGainChangeWriteFeature::timerCallback()
{
    auto& processor = host();
    auto* parameter = processor.getFloatParameter (outputIndex);

    if (parameter == nullptr)
        return;

    if (! processor.hasIntParameter (modeIndex))
    {
        stopWriting (true);
        return;
    }

    const int mode = processor.getLoudness().getInt (modeIndex);

    if (mode == GAIN_CHANGE_WRITE_MODE_NATIVE && isNativeHost())
    {
        stopWriting (false);
        return;
    }

    if (mode != GAIN_CHANGE_WRITE_MODE_NATIVE && mode != GAIN_CHANGE_WRITE_MODE_COMPATIBILITY)
    {
        stopWriting (true);
        return;
    }

    if (! latestValid.load())
    {
        stopWriting (true);
        return;
    }

    const float value = latestValue.load();

    if (! gestureOpen.exchange (true))
        parameter->beginChangeGesture();

    if (lastWrittenValid.load() && withinDeadBand (value, lastWritten.load()))
        return;

    writeNotifyingHost (value);
    lastWritten.exchange (value);
    lastWrittenValid.exchange (true);
}
