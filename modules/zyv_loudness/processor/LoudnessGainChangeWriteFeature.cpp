/*
 * Publishes the engine's gain change as a host parameter along one of two paths, chosen for each
 * block by the mode parameter. In a VST3 host, native mode writes straight from the block call;
 * otherwise the block only leaves its latest value in atomics, and a timer sends it to the host
 * inside a change gesture. On Linux and BSD an event descriptor carries the request for the timer
 * to the message loop, and the timer stops itself once no value is waiting. Both paths skip
 * changes within a dead band and keep the host parameter and the engine's table in step.
 */
#include "zyv_loudness/processor/LoudnessGainChangeWriteFeature.h"

#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include "zyv_common/core/PluginProbeSwitches.h"

#include <cmath>
#include <cstdint>
#include <mutex>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

namespace
{
constexpr int outputIndex = PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
constexpr int modeIndex = PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE;

bool withinDeadBand (float a, float b) noexcept
{
    // The equality test also covers two equal infinities, whose difference is NaN and would fail
    // the comparison with the band.
    return a == b || std::abs (a - b) < LoudnessGainChangeWriteFeature::deadBand;
}
} // namespace

/** The event descriptor that starts the timer. Shared with the message loop's callback, which may
    run once more after the feature is gone: it reaches the feature only under the lock. */
struct LoudnessGainChangeWriteFeature::TickWake
{
    explicit TickWake (LoudnessGainChangeWriteFeature& f) : owner (&f)
    {
       #if JUCE_LINUX || JUCE_BSD
        // Non-blocking, so that a raise from the block call or a drain with nothing pending
        // returns at once.
        fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
       #endif
    }

    ~TickWake()
    {
       #if JUCE_LINUX || JUCE_BSD
        if (fd >= 0)
            ::close (fd);
       #endif
    }

    void raise() const noexcept
    {
       #if JUCE_LINUX || JUCE_BSD
        if (fd < 0)
            return;
        // An eventfd adds each write to its counter, so several raises before a drain merge into
        // one wake-up.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (fd, &one, sizeof one);
       #endif
    }

    void drain() const noexcept
    {
       #if JUCE_LINUX || JUCE_BSD
        // The read takes the whole count and sets it back to zero; left unread, the descriptor
        // would stay readable and the loop would keep calling back.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read (fd, &count, sizeof count);
       #endif
    }

    int fd = -1;
    std::atomic<bool> listening { false }; ///< set on the message thread
    std::mutex lock;
    LoudnessGainChangeWriteFeature* owner; ///< under lock
};

LoudnessGainChangeWriteFeature::LoudnessGainChangeWriteFeature() : tickWake (std::make_shared<TickWake> (*this))
{
    // Here, on the thread the host makes the instance on: the framework tells the host's run loop of
    // a new descriptor from the calling thread, and from the framework's own message thread (a first
    // tick) that call could cross the host attaching an editor and lose the editor's registrations.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        listenForTickRequests();
}

LoudnessGainChangeWriteFeature::~LoudnessGainChangeWriteFeature()
{
    {
        // Waits for a callback that is already using the feature; later ones find a null owner and
        // do nothing.
        const std::lock_guard<std::mutex> hold (tickWake->lock);
        tickWake->owner = nullptr;
    }

   #if JUCE_LINUX || JUCE_BSD
    if (tickWake->listening)
    {
        // The loop's own thread takes the descriptor out; the callback keeps it open till then.
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager != nullptr && messageManager->isThisTheMessageThread())
            juce::LinuxEventLoop::unregisterFdCallback (tickWake->fd);
        else if (messageManager != nullptr)
            juce::MessageManager::callAsync ([wake = tickWake] { juce::LinuxEventLoop::unregisterFdCallback (wake->fd); });
    }
   #endif

    // Comes after the owner is cleared, since until then the callback could start the timer again.
    stopTimer();
}

void LoudnessGainChangeWriteFeature::listenForTickRequests()
{
   #if JUCE_LINUX || JUCE_BSD
    if (tickWake->listening || tickWake->fd < 0)
        return;

    tickWake->listening = true;
    juce::LinuxEventLoop::registerFdCallback (tickWake->fd, [wake = tickWake] (int) {
        // Drained before the timer is checked, so a raise that arrives during the check brings
        // another callback.
        wake->drain();
        const std::lock_guard<std::mutex> hold (wake->lock);
        if (auto* feature = wake->owner; feature != nullptr && ! feature->isTimerRunning())
            feature->startTimerHz (timerHz);
    });
   #endif
}

void LoudnessGainChangeWriteFeature::requestTicks() noexcept
{
    // Raised before the loop listens, the count waits in the descriptor and starts the timer then.
    if (! ticksRequested.exchange (true))
        tickWake->raise();
}

void LoudnessGainChangeWriteFeature::stopTicksIfIdle()
{
    listenForTickRequests();
    // Without a registered descriptor nothing could start the timer again, so it keeps polling.
    if (! tickWake->listening)
        return;

    // Cleared before looking: values that arrive after the look raise the event again.
    ticksRequested = false;
    if (! latestValid.load())
        stopTimer();
}

// Leaves gestureOpen alone: an open gesture has to be ended through stopWriting, or the host would
// never see its end.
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

    // The engine's table gets the value too, because stopWriting reads it from there to decide
    // whether a zero is needed.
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

    // Starts ticking without waiting for a block; where the event is in use, a first tick that
    // finds no value stops the timer again.
    if (host().hasFloatParameter (outputIndex))
        startTimerHz (timerHz);
}

void LoudnessGainChangeWriteFeature::stop()
{
    stopTimer();
    // Before reset, which clears the values but would leave an open gesture open.
    stopWriting (true);
    reset();
}

// With zero false the parameter keeps its value, which matters in native mode, where writeNative
// owns it.
void LoudnessGainChangeWriteFeature::stopWriting (bool zero)
{
    auto& processor = host();
    auto* parameter = processor.getFloatParameter (outputIndex);

    // The exchange lets one caller alone see the flag set, so each begun gesture is ended once.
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

    // Without a mode parameter the feature counts as off.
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
        // Forgotten so that a later return to native mode writes its first value, however close it
        // is to the old one.
        nativeLastValue.exchange (0.0f);
        nativeLastValid.exchange (false);
        // The value is stored before its flag, and both before the request, so a tick that the
        // request starts finds them in place.
        latestValue.exchange (hostPlaying ? snap (gainDb) : 0.0f);
        latestValid.exchange (hostPlaying);
        if (hostPlaying)
            requestTicks();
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
        // Also clears nativeLastValid, so the first block of the next playback is written whatever
        // its value.
        reset();
        return;
    }

    const float value = snap (gainDb);

    // Compared with the last value written, not the last one seen, so a slow drift still gets
    // through. If the band were 0.1 and 1.00 had been written, 1.06 would be skipped and 1.12
    // written.
    if (nativeLastValid.load() && withinDeadBand (value, nativeLastValue.load()))
        return;

    setParameterValue (value);
    nativeLastValue.exchange (value);
    nativeLastValid.exchange (true);

    // The framework's VST3 client turns a change notified from the audio thread into one
    // output-queue point at offset 0 of this block; it offers no per-sample offset.
    juce::ignoreUnused (lastSampleIndex);

    // The probe switch holds back only the notification; the parameter and the table already have
    // the value.
    if (auto* parameter = host().getFloatParameter (outputIndex); parameter != nullptr && ! isProbeOff ("outputs"))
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
        stopTicksIfIdle();
        return;
    }

    const int mode = processor.getLoudness().getInt (modeIndex);

    if (mode == GAIN_CHANGE_WRITE_MODE_NATIVE && isNativeHost())
    {
        // Ends a gesture left from compatibility mode but writes no zero over the value from the
        // block call.
        stopWriting (false);
        stopTicksIfIdle();
        return;
    }

    if (mode != GAIN_CHANGE_WRITE_MODE_NATIVE && mode != GAIN_CHANGE_WRITE_MODE_COMPATIBILITY)
    {
        stopWriting (true);
        stopTicksIfIdle();
        return;
    }

    // Playback has stopped or no block has come yet: the gesture ends and the parameter returns to
    // zero without a host notification.
    if (! latestValid.load())
    {
        stopWriting (true);
        stopTicksIfIdle();
        return;
    }

    const float value = latestValue.load();

    // Opened before the dead-band test and kept open across ticks, so the host sees one continuous
    // gesture until stopWriting ends it, even while the value holds still.
    if (! gestureOpen.exchange (true))
        parameter->beginChangeGesture();

    if (lastWrittenValid.load() && withinDeadBand (value, lastWritten.load()))
        return;

    writeNotifyingHost (value);
    // Remembered only after a write; stopWriting clears the flag, so the first tick of a new run
    // writes without comparing.
    lastWritten.exchange (value);
    lastWrittenValid.exchange (true);
}
