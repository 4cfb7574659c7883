#pragma once

#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

class LoudnessInterfaceManager;

/**
    The LED column beside the visualiser: output peak, peak hold (red, click to
    reset), limiter ceiling line and the gain-change strip at the right edge.
    The owner hands over the engine's readings from the message or render thread;
    refresh() repaints only when a reading moved by 0.01 dB or more.
*/
class PeakGRMeter : public LoudnessInterfaceObserver,
                    public juce::Component,
                    public juce::SettableTooltipClient
{
public:
    /** The five readings, all in dB. */
    struct Readings
    {
        float peakDb = -std::numeric_limits<float>::infinity();
        float peakHoldDb = -std::numeric_limits<float>::infinity();
        float ceilingDb = -std::numeric_limits<float>::infinity();
        float gainDeltaDb = 0.0f;
        float limiterReductionDb = 0.0f;
    };

    /** Attaches to the editor's registry, which hands it the current interface set. */
    explicit PeakGRMeter (LoudnessInterfaceManager* registry);
    /** Leaves the registry it was attached to. */
    ~PeakGRMeter() override;

    /** Stores readings for the next refresh (any thread). */
    void setReadings (const Readings& readings);
    /** Copies the engine's current readings in (any thread); nothing without an engine. */
    void readFromEngine();
    /** Takes pending readings and repaints when one of them moved (message thread). */
    void refresh();
    /** The readings paint draws. */
    const Readings& getShownReadings() const noexcept { return shown; }

    void paint (juce::Graphics& g) override;
    void resized() override {}
    /** Any click resets every channel's peak hold. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** The help text shown as tooltip. */
    static juce::String getHelpText();

private:
    LoudnessInterfaceManager* registry = nullptr;
    std::mutex dataLock; // guards pending and pendingFlag only
    Readings pending;
    bool pendingFlag = false;
    Readings shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeakGRMeter)
};
