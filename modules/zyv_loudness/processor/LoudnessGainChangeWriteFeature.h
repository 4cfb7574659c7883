#pragma once

#include "zyv_common/processor/PluginOptionalBase.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

class LoudnessAudioProcessor;

/**
    Publishes each block's gain change to the host as automation of the output
    parameter "gainChangeWrite". The native path writes from the audio thread
    through the plug-in format's output-parameter queue; the compatibility path
    writes from a 60 Hz timer on the message thread inside a change gesture.
    Values move between the two threads only by atomic exchange. With nothing to
    write the timer stops; the audio thread starts it again through an event
    descriptor the message loop watches (a write that never blocks).
*/
class LoudnessGainChangeWriteFeature : public PluginOptionalFeature<LoudnessAudioProcessor, LoudnessGainChangeWriteFeature>,
                                       public juce::Timer
{
public:
    static constexpr int timerHz = 60;
    /** Changes smaller than this many dB are not written again. */
    static constexpr float deadBand = 0.001f;

    LoudnessGainChangeWriteFeature();
    ~LoudnessGainChangeWriteFeature() override;

    /** Clears every value (an open gesture stays open) and sets the parameter to 0. */
    void reset();
    /** reset, then the timer at 60 Hz when the output parameter exists. */
    void restart();
    /** Ends an open gesture and forgets the values; with zero, writes 0 when the table holds a change. */
    void stopWriting (bool zero);
    /** Stops the timer, stops writing with zero, then resets. */
    void stop();

    /** Sets the output parameter without telling the host, and the table with notification. */
    void setParameterValue (float value);
    /** Sets the output parameter telling the host, and the table with notification. */
    void writeNotifyingHost (float value);
    /** The value made legal for the output parameter's range. */
    float snap (float value) const;

    /** Audio thread: hands a block's gain change to the write path of the mode. */
    void updateFromBlock (int lastSampleIndex, bool hostPlaying, float gainDb);

    /** The compatibility path. */
    void timerCallback() override;

    /** Whether the timer runs, for inspection. */
    bool isWriteTimerRunning() const noexcept { return isTimerRunning(); }

private:
    struct TickWake;
    /** At construction, else on the message thread: from now on a request of the audio thread starts the timer. */
    void listenForTickRequests();
    /** Message thread, after a tick that wrote nothing: stops the timer unless the audio thread has values. */
    void stopTicksIfIdle();
    /** Audio thread: the timer is wanted (values to write); raises the event once until a tick answers. */
    void requestTicks() noexcept;

    void writeNative (int lastSampleIndex, bool hostPlaying, float gainDb);
    void clearValues() noexcept;
    bool isNativeHost() const;

    std::atomic<float> nativeLastValue { 0.0f };
    std::atomic<bool> nativeLastValid { false };
    std::atomic<float> latestValue { 0.0f };
    std::atomic<bool> latestValid { false };
    std::atomic<float> lastWritten { 0.0f };
    std::atomic<bool> lastWrittenValid { false };
    std::atomic<bool> gestureOpen { false };
    std::atomic<bool> ticksRequested { false };
    std::shared_ptr<TickWake> tickWake; ///< made once, before any thread uses it
};
