#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/**
    The one place that calls a VST3 host's component handler.

    The host calls the plug-in on threads of its own: the one that handed over the handler (its
    main thread) and its audio thread. A host that gives the framework no run loop (a headless
    one, or any before an editor opens) leaves the framework's message thread a thread of the
    plug-in's own: what the framework's client would send the host from there (edits, restarts)
    reaches the host from a stranger. So the client's edit controller does not listen to the
    processor directly: the processor registers a gate of ours in its place, which passes on the
    user's edits and gestures where the client may make them, and keeps back what the plug-in
    changes itself.

    What the plug-in changes itself (values, the program, the latency, parameter ranges) reaches
    the host as the edit controller's own values and one restartComponent, never as edits, and
    never from inside the host's own call that set a program or a state (a host may hold a lock
    there that its restart takes), and never from inside process (the format asks for the host's
    UI thread, and a host may re-activate the plug-in inside the call). They reach it at its next
    call on its main thread, or at once where the framework's message thread is that thread (an
    editor in a frame with a run loop). A host whose restartComponent takes its own process lock
    when it comes from off its audio thread (Ardour) hears a new latency from a thread of the
    notifier's own as soon as its call returns: it makes no other call before an export.

    The handler is the one the edit controller holds at the moment of each call: a host that sets
    another one, or none, or terminates the controller, is never called on the one it let go. The
    own thread calls through a reference of ours that the controller's own setComponentHandler and
    terminate give back, on the host's thread, before the controller lets go: a call in progress
    ends first. The own thread may wait inside the host's call for a lock the host holds while it
    releases the plug-in, so that wait is bounded, and its end is never waited for while it is in
    such a call.
*/
class PluginHostNotifier
{
public:
    explicit PluginHostNotifier (juce::AudioProcessor& processor);
    ~PluginHostNotifier();

    /** The framework's hand-over of the host's component handler: the calling thread is taken as
        the host's, and the latency the host read as it activated as the one it knows. Each call
        goes to the handler the edit controller holds then, not to this one. */
    void setComponentHandler (void* unknown);
    /** Whether the edit controller holds a component handler now. */
    bool hasComponentHandler() const;
    /** Whether the calling thread is the one the host calls the plug-in on. */
    bool isHostThread() const noexcept;
    /** Whether the calling thread is inside a restart this notifier made of the host: a
        re-activation there is the host's answer to our news, not a reset it asks for. */
    bool isInsideOwnRestart() const noexcept;
    /** Whether the host hears its news from a thread of the notifier's own: a host that holds its
        audio from the plug-in while its own calls run (Ardour). */
    bool hasOwnThread() const noexcept { return activeTeller.load() != nullptr; }
    /** Whether the calling thread is the notifier's own (any instance's). */
    static bool isOwnThread() noexcept;
    /** The processor's work that a host's call may leave to the notifier's own thread. Set before
        the host hands over anything; runs there before the news it brings is told, never after
        stopOwnThread returns. */
    void setOwnThreadWork (std::function<void()> work) { ownThreadWork = std::move (work); }
    /** Any thread: runs the own thread's work soon (its wake preempts no caller); nothing where
        there is no such thread. */
    void requestOwnThreadWork() noexcept;

    /** For the processor's addListener: the listener to register in its place (a gate for a
        VST3 edit controller, else the listener itself). */
    juce::AudioProcessorListener* adoptListener (juce::AudioProcessorListener* listener);
    /** For the processor's removeListener: the listener registered for it; its gate goes with the
        returned pointer's removal (call forgetListener after it). */
    juce::AudioProcessorListener* findRegistered (juce::AudioProcessorListener* listener) const;
    /** Drops the gate made for the listener, once the processor no longer holds it. */
    void forgetListener (juce::AudioProcessorListener* listener);
    /** The gate that stands in the processor's list, or null: the processor removes it as it goes. */
    juce::AudioProcessorListener* getRegisteredGate() const;

    /** Message thread only: parameter ranges changed; the host re-reads infos, values and texts. */
    void parameterInfoChanged();
    /** Any thread: new ranges are on their way (parameterInfoChanged follows): values told before
        them wait for them, so that the host re-reads everything once (Ardour does so under the
        lock its audio thread only tries). */
    void titlesToCome() noexcept { titlesComing = true; }
    /** Any thread: values, the program or the latency may have changed without the host: told now
        on the host's thread, else at its next call (deliverPending). */
    void pluginChanged();
    /** Inside a host's call that set a program or a state: the news waits for its next call. */
    void holdForNextCall() noexcept;
    /** Inside such a call: restart flags the framework's client asks for there (the controller's
        values synced from a state); they go with the news at the host's next call. */
    void restartAfterHostCall (int flags) noexcept;
    /** The latency the processor reports now, from whichever thread wrote it. */
    void latencyWritten (int samples) noexcept;
    /** Keeps what the host application says of itself: whether its restarts may come from a thread
        of the notifier's own. */
    void setHostApplication (void* unknown);
    /** Ends the notifier's own thread before the processor goes. A call into the host in progress
        is not waited for (the host may be waiting for this call's caller); nothing of the
        notifier's is touched after it. */
    void stopOwnThread();

    /** On the host's thread, passes on news held back; elsewhere does nothing. */
    void deliverPending();

    /** Audio thread, blocks in real time only: when the host's period began, so that a restart
        that takes the lock the host's audio thread only tries begins just after a block, not just
        before one. One clock read and three atomic stores there, nothing elsewhere; no wait. */
    void blockStarted (int numSamples, double sampleRate) noexcept;

    /** Diagnostics: called on the calling thread just before and just after every restart this
        notifier makes. Set before the host hands over its handler. */
    void setRestartMarker (std::function<void (bool begin, int flags)> marker) { restartMarker = std::move (marker); }

    /** Handler calls made, for tests: every restartComponent this object asked for. */
    int getRestartCount() const noexcept { return restarts.load(); }

    /** Our reference to the handler the edit controller holds, kept by the controller's own
        handover and release on the host's thread (the notifier's own thread calls through it). */
    class HandlerSlot;

private:
    class HandlerRef;
    struct Gate;
    class Teller;

    void deliver();
    void markRestart (bool begin, int flags) const { if (restartMarker) restartMarker (begin, flags); }
    /** Host's thread, before a restart that takes a host's process lock: when the plug-in's next
        block is due within half a period (10 ms at most), waits for its start, or that long past
        its time at most. */
    void waitForRoomBeforeNextBlock() const;
    /** A latency the host has not heard of goes to the notifier's own thread, where it has one. */
    void requestLatencyNews() noexcept;
    /** The handler the edit controller holds now, with a reference of ours, or none. */
    HandlerRef currentHandler() const;
    /** The notifier's own thread: the handler the controller holds, marked as in a call (end it
        with the slot's endCall), or null; news is whether the host has a latency to hear of in it,
        which then counts as told. */
    void* takeLatencyNews (bool& news);
    /** Whether the framework's client may call the host from here: on the host's thread (the one
        that handed over the handler, or a message thread the host drives through its run loop),
        or off the framework's message thread (where it queues values for the audio thread). */
    bool mayClientCallHost() const noexcept;

    juce::AudioProcessor& processor;
    const std::shared_ptr<HandlerSlot> handlerSlot; // shared with the controller's hook and the own thread
    std::function<void()> ownThreadWork;
    std::unique_ptr<Teller> teller;  // only for hosts that take their process lock in a restart
    std::atomic<Teller*> activeTeller { nullptr };
    std::atomic<juce::Thread::ThreadID> hostThread { nullptr };
    std::atomic<bool> pending { false };
    std::atomic<bool> titlesPending { false };
    std::atomic<bool> titlesComing { false };
    std::atomic<int> owedFlags { 0 }; // the client's restart flags held back from a host's call
    std::atomic<int> latencyTold { -1 };
    std::atomic<int> latencyNow { -1 };
    std::atomic<int> restarts { 0 };
    std::atomic<std::int64_t> lastBlockNs { 0 };
    std::atomic<std::int64_t> periodNs { 0 };
    std::atomic<std::uint32_t> blocksStarted { 0 };
    bool delivering = false; // host thread only
    std::function<void (bool, int)> restartMarker;

    mutable std::mutex gateLock;
    std::unique_ptr<Gate> gate;
    std::vector<std::unique_ptr<Gate>> retiredGates; // a notice in flight may still hold one

    JUCE_DECLARE_NON_COPYABLE (PluginHostNotifier)
};
