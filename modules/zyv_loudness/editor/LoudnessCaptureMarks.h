#pragma once

#include "zyv_loudness/editor/LoudnessChangeFlags.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PluginLookAndFeelManager;

/**
    Capture runs follow the controls whose parameters change. A change may arrive on
    any thread, the audio thread among them, while the control's bounds and the
    capture views belong to the message thread: the change only sets a lock-free flag
    and the regions are worked out and marked on the message thread.
*/
class LoudnessCaptureMarks : private juce::AsyncUpdater
{
public:
    /** The area of a parameter's control in its parent (message thread); empty for none. */
    using RegionOf = std::function<juce::Rectangle<float> (int kind, int index)>;
    /** Marks a named region in every active capture view (message thread). */
    using MarkRegion = std::function<void (const juce::String& name, juce::Rectangle<float> area)>;

    explicit LoudnessCaptureMarks (RegionOf regionOf);
    ~LoudnessCaptureMarks() override;

    /** A parameter changed (any thread): remembered for the message thread, only in capture runs. */
    void parameterChanged (int kind, int index) noexcept;
    /** Marks everything remembered now (message thread). */
    void flush();

    /** Whether changes are marked; capture runs ("--capture", "--captureName") switch it on. */
    void setEnabled (bool shouldMark) noexcept { enabled.store (shouldMark); }
    bool isEnabled() const noexcept { return enabled.load(); }

    /** Where the regions go: the editor's capture views. */
    MarkRegion markRegion;

    /** A slider's marked area in its parent: its track, or its text box when it has no track (message thread). */
    static juce::Rectangle<float> getSliderRegion (juce::Slider& slider, PluginLookAndFeelManager* manager);
    /** The id of a parameter (kind as LoudnessChangeFlags counts them). */
    static juce::String getParameterId (int kind, int index);

private:
    void handleAsyncUpdate() override { flush(); }

    RegionOf regionOf;
    LoudnessChangeFlags pending;
    std::atomic<bool> enabled;
};
