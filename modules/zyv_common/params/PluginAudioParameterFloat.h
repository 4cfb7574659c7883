#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/**
    A float host parameter whose range may change while other threads use it.

    The framework's float parameter converts through a range that anyone may
    rewrite, so a re-range on one thread tears the conversions of every other
    (the host's, the audio thread's, a state load's). Here the bounds are one
    atomic word: every conversion reads a whole old or a whole new range, and
    nothing blocks or allocates. The framework-facing range object follows on
    the message thread, where the editor's controls read it.

    Values are kept in plain units, so a re-range leaves the value and moves its
    normalised position.
*/
class PluginAudioParameterFloat : public juce::RangedAudioParameter,
                                  private juce::AsyncUpdater
{
public:
    /** As the framework's float parameter; the range must have no custom mapping functions. */
    PluginAudioParameterFloat (const juce::ParameterID& id, const juce::String& name,
                               const juce::NormalisableRange<float>& range, float defaultValue,
                               const juce::AudioParameterFloatAttributes& attributes = {});
    ~PluginAudioParameterFloat() override;

    /** The current value in plain units. */
    float get() const noexcept { return value.load(); }
    /** The current value in plain units. */
    operator float() const noexcept { return get(); }
    /** Sets the plain value, notifying the host, when it differs. */
    PluginAudioParameterFloat& operator= (float newValue);

    /** The range in force; any thread. */
    juce::NormalisableRange<float> getLiveRange() const noexcept;
    /** New bounds (start below end) from any thread but the audio thread; true when they changed. */
    bool setLiveRange (float start, float end);

    /** The plain value made legal (snapped, then clamped) for the range in force. */
    float snapToLegalValue (float plainValue) const noexcept;
    /** Plain to normalised through the range in force (hides the framework's version). */
    float convertTo0to1 (float plainValue) const noexcept;
    /** Normalised to plain through the range in force (hides the framework's version). */
    float convertFrom0to1 (float normalisedValue) const noexcept;

    /** The framework's view of the range: the message thread's copy. Other threads use getLiveRange. */
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return messageRange; }

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

private:
    static std::uint64_t pack (float start, float end) noexcept;
    void handleAsyncUpdate() override;

    // Fixed at construction; only the bounds move.
    const float interval;
    const float skew;
    const bool symmetricSkew;
    const float valueDefault;

    std::atomic<std::uint64_t> bounds;
    std::atomic<float> value;
    juce::NormalisableRange<float> messageRange;

    std::function<juce::String (float, int)> stringFromValue;
    std::function<float (const juce::String&)> valueFromString;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginAudioParameterFloat)
};
