#include "zyv_common/processor/PluginHostNotifier.h"

#include "zyv_common/core/PluginProbeSwitches.h"
#include "zyv_common/params/PluginAudioParameterState.h"

#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#if __has_include(<pluginterfaces/vst/ivsteditcontroller.h>)
 #define ZYV_HAS_VST3_INTERFACES 1
 JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter", "-Woverloaded-virtual",
                                      "-Wzero-as-null-pointer-constant", "-Wextra-semi", "-Wsign-conversion",
                                      "-Wfloat-equal", "-Wold-style-cast", "-Wcast-align", "-Wextra")
 #include <pluginterfaces/base/funknown.h>
 #include <pluginterfaces/vst/ivsteditcontroller.h>
 #include <pluginterfaces/vst/ivsthostapplication.h>
 #include <public.sdk/source/vst/vsteditcontroller.h>
 JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#else
 #define ZYV_HAS_VST3_INTERFACES 0
#endif

/** A reference of ours to the host's component handler, for one call; released as it goes. */
class PluginHostNotifier::HandlerRef
{
public:
    HandlerRef() = default;
   #if ZYV_HAS_VST3_INTERFACES
    explicit HandlerRef (Steinberg::Vst::IComponentHandler* h) : handler (h)
    {
        if (handler != nullptr)
            handler->addRef();
    }
   #endif
    HandlerRef (HandlerRef&& other) noexcept : handler (std::exchange (other.handler, nullptr)) {}
    HandlerRef& operator= (HandlerRef&& other) noexcept
    {
        HandlerRef gone (std::move (*this));
        handler = std::exchange (other.handler, nullptr);
        return *this;
    }
    ~HandlerRef()
    {
       #if ZYV_HAS_VST3_INTERFACES
        if (handler != nullptr)
            handler->release();
       #endif
    }

    explicit operator bool() const noexcept { return handler != nullptr; }

   #if ZYV_HAS_VST3_INTERFACES
    Steinberg::Vst::IComponentHandler* operator->() const noexcept { return handler; }

private:
    Steinberg::Vst::IComponentHandler* handler = nullptr;
   #else
private:
    void* handler = nullptr;
   #endif
};

/** The notifier's own thread, for a host that takes its process lock inside a restart that comes
    from off its audio thread: woken without a lock or an allocation, it holds no lock of ours
    while it calls the host, and waits there for the host's own call to end. What it shares with
    the notifier outlives both, so a thread left inside the host's call when the notifier goes
    ends by itself without touching the notifier. */
class PluginHostNotifier::Teller
{
public:
    explicit Teller (PluginHostNotifier& o) : shared (std::make_shared<Shared> (o))
    {
        thread = std::thread ([s = shared] { run (*s); });
    }

    ~Teller()
    {
        bool inHostCall = false;

        {
            const std::lock_guard<std::mutex> lock (shared->lock);
            shared->owner = nullptr;
            inHostCall = shared->inHostCall;
        }

        sem_post (&shared->wake);

        // A host that releases the plug-in under the lock its restart waits for would wait for
        // ever on a join here.
        if (inHostCall)
            thread.detach();
        else
            thread.join();
    }

    void request() noexcept
    {
        if (! shared->requested.exchange (true))
            sem_post (&shared->wake);
    }

private:
    struct Shared
    {
        explicit Shared (PluginHostNotifier& o) : owner (&o) { sem_init (&wake, 0, 0); }
        ~Shared() { sem_destroy (&wake); }
        Shared (const Shared&) = delete;
        Shared& operator= (const Shared&) = delete;

        std::mutex lock; // the owner's going against a call's start; never held across a host call
        PluginHostNotifier* owner;
        bool inHostCall = false;
        sem_t wake {};
        std::atomic<bool> requested { false };
    };

    static void run (Shared& s)
    {
        juce::Thread::setCurrentThreadName ("ZYV host news");

        for (;;)
        {
            while (sem_wait (&s.wake) != 0 && errno == EINTR)
            {
            }

            // Our reference goes outside our lock: a release is a call into the host.
            HandlerRef target;
            bool news = false;

            {
                const std::lock_guard<std::mutex> lock (s.lock);

                if (s.owner == nullptr)
                    return;

                s.requested.store (false);
                news = s.owner->takeLatencyNews (target);
                s.inHostCall = news;
            }

            if (! news)
                continue;

           #if ZYV_HAS_VST3_INTERFACES
            target->restartComponent (Steinberg::Vst::kLatencyChanged);
           #endif
            target = {};

            const std::lock_guard<std::mutex> lock (s.lock);
            s.inHostCall = false;

            if (s.owner == nullptr)
                return;
        }
    }

    std::shared_ptr<Shared> shared;
    std::thread thread;
};

/**
    Stands in the processor's listener list for the framework's VST3 edit controller. The user's
    edits and gestures pass where the framework's client may send them; what the plug-in changes
    itself, and news the client would pass on from a thread the host does not call on, are kept
    for the notifier. Kept alive until the notifier goes, so a notice in flight never finds it gone.
*/
struct PluginHostNotifier::Gate final : public juce::AudioProcessorListener
{
    Gate (PluginHostNotifier& o, juce::AudioProcessorListener& c, void* controllerInterface)
        : owner (o), client (&c), controller (controllerInterface) {}

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float value) override
    {
        if (auto* target = passable())
            target->audioProcessorParameterChanged (p, index, value);
        else
            owner.pending = true;
    }

    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        // Latency and program news reach the host from the notifier, on the host's thread.
        if (details.latencyChanged || details.programChanged)
            owner.pending = true;

        const auto rest = details.withLatencyChanged (false).withProgramChanged (false);

        if (! rest.parameterInfoChanged && ! rest.nonParameterStateChanged)
            return;

        // The client restarts the host at once only on the framework's message thread, and only
        // where that is the host's thread; anywhere else its restart would come from a stranger.
        auto* target = attached.load() ? client.load() : nullptr;

        if (target != nullptr && owner.isHostThread() && juce::MessageManager::existsAndIsCurrentThread())
        {
            target->audioProcessorChanged (p, rest);
            return;
        }

        if (rest.parameterInfoChanged)
            owner.titlesPending = true;

        owner.pending = true;
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override
    {
        auto* target = passable();
        if (target == nullptr || ! openGesture (index))
            return;

        target->audioProcessorParameterChangeGestureBegin (p, index);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override
    {
        // A gesture the host heard begin hears its end, whatever came in between (the plug-in's
        // own announcements, a host's program change); one it never heard begin, nothing.
        if (! closeGesture (index))
            return;

        if (auto* target = attached.load() ? client.load() : nullptr)
            target->audioProcessorParameterChangeGestureEnd (p, index);
    }

    /** Notes a gesture the host hears begin; false when that parameter's is open already. */
    bool openGesture (int index)
    {
        const std::lock_guard<std::mutex> lock (gestureLock);
        return openGestures.insert (index).second;
    }

    /** Forgets a gesture the host heard begin; false when it heard none. */
    bool closeGesture (int index)
    {
        const std::lock_guard<std::mutex> lock (gestureLock);
        return openGestures.erase (index) != 0;
    }

    /** The client, where a user's edit may reach it; null for the plug-in's own announcements. */
    juce::AudioProcessorListener* passable() const noexcept
    {
        if (! attached.load() || PluginAudioParameterState::isAnnouncingOwnValues() || ! owner.mayClientCallHost())
            return nullptr;

        return client.load();
    }

    PluginHostNotifier& owner;
    std::atomic<juce::AudioProcessorListener*> client;
    void* controller; // the client's IEditController
    std::atomic<bool> attached { true };

    std::mutex gestureLock; // never held across a call into the client
    std::set<int> openGestures;

    // The client lists the program at program 0 whatever the plug-in has loaded, until told.
    std::atomic<bool> programUntold { true };

    /** On the host's thread: true once, when the client lists its program parameter after adopting
        this gate (it makes it later, at program 0 whatever the plug-in has loaded). */
    static bool takeUntoldProgram (PluginHostNotifier& owner)
    {
       #if ZYV_HAS_VST3_INTERFACES
        Steinberg::Vst::IEditController* controller = nullptr;
        Gate* adopted = nullptr;

        {
            const std::lock_guard<std::mutex> lock (owner.gateLock);

            if (owner.gate == nullptr || ! owner.gate->attached.load() || ! owner.gate->programUntold.load())
                return false;

            adopted = owner.gate.get();
            controller = static_cast<Steinberg::Vst::IEditController*> (adopted->controller);
        }

        for (Steinberg::int32 i = 0, n = controller->getParameterCount(); i < n; ++i)
        {
            Steinberg::Vst::ParameterInfo info {};

            if (controller->getParameterInfo (i, info) == Steinberg::kResultOk
                && (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
                return adopted->programUntold.exchange (false);
        }
       #else
        juce::ignoreUnused (owner);
       #endif

        return false;
    }
};

//==============================================================================
PluginHostNotifier::PluginHostNotifier (juce::AudioProcessor& p) : processor (p) {}

PluginHostNotifier::~PluginHostNotifier()
{
    stopOwnThread();
}

void PluginHostNotifier::stopOwnThread()
{
    activeTeller.store (nullptr);
    teller.reset();
}

void PluginHostNotifier::setHostApplication (void* unknown)
{
   #if ZYV_HAS_VST3_INTERFACES
    juce::String name;

    if (auto* object = static_cast<Steinberg::FUnknown*> (unknown))
    {
        Steinberg::Vst::IHostApplication* host = nullptr;

        if (object->queryInterface (Steinberg::Vst::IHostApplication_iid, reinterpret_cast<void**> (&host)) == Steinberg::kResultOk
            && host != nullptr)
        {
            Steinberg::Vst::String128 text {};

            if (host->getName (text) == Steinberg::kResultOk)
                name = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));

            host->release();
        }
    }

    // Ardour takes its process lock inside a restart from any thread but its audio thread, and
    // calls nothing else between a program it sets and an export: its main thread holds that lock
    // while it sets the program, so the news waits on a thread of ours until the call is over.
    if (name.containsIgnoreCase ("Ardour") && teller == nullptr)
    {
        teller = std::make_unique<Teller> (*this);
        activeTeller.store (teller.get());
    }
   #else
    juce::ignoreUnused (unknown);
   #endif
}

void PluginHostNotifier::setComponentHandler (void* unknown)
{
    // Only the hand-over's thread and moment are kept: each call asks the controller for the
    // handler it holds then.
    juce::ignoreUnused (unknown);
    pending = false;
    titlesPending = false;
    hostThread = juce::Thread::getCurrentThreadId();
    // A host reads the latency as it activates the processor.
    latencyTold = processor.getLatencySamples();
    latencyNow = latencyTold.load();
}

#if ZYV_HAS_VST3_INTERFACES
namespace
{
/** The handler an attached gate's controller holds now. The controller is the framework's client,
    an SDK edit controller: its handler is the one the host set last, and none once the host takes
    it back or terminates the controller. */
Steinberg::Vst::IComponentHandler* controllersHandler (void* controllerInterface)
{
    auto* controller = static_cast<Steinberg::Vst::IEditController*> (controllerInterface);
    return static_cast<Steinberg::Vst::EditController*> (controller)->getComponentHandler();
}
} // namespace
#endif

bool PluginHostNotifier::hasComponentHandler() const
{
   #if ZYV_HAS_VST3_INTERFACES
    const std::lock_guard<std::mutex> lock (gateLock);
    return gate != nullptr && gate->attached.load() && controllersHandler (gate->controller) != nullptr;
   #else
    return false;
   #endif
}

PluginHostNotifier::HandlerRef PluginHostNotifier::currentHandler() const
{
   #if ZYV_HAS_VST3_INTERFACES
    // The controller detaches the gate, under this lock, before it goes.
    const std::lock_guard<std::mutex> lock (gateLock);

    if (gate == nullptr || ! gate->attached.load())
        return {};

    return HandlerRef (controllersHandler (gate->controller));
   #else
    return {};
   #endif
}

bool PluginHostNotifier::isHostThread() const noexcept
{
    return hostThread.load() == juce::Thread::getCurrentThreadId();
}

bool PluginHostNotifier::mayClientCallHost() const noexcept
{
    // Off the framework's message thread the client only queues values for the audio thread.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || ! messageManager->isThisTheMessageThread() || isHostThread())
        return true;

    // Once an editor is attached to a frame with a run loop, the framework's message thread is
    // the host's own (its UI thread), whichever thread handed over the handler. Without one, it
    // is a thread the framework started in the plug-in: a stranger to the host.
    return juce::Thread::getCurrentThread() == nullptr;
}

//==============================================================================
juce::AudioProcessorListener* PluginHostNotifier::adoptListener (juce::AudioProcessorListener* listener)
{
   #if ZYV_HAS_VST3_INTERFACES
    if (auto* controller = dynamic_cast<Steinberg::Vst::IEditController*> (listener))
    {
        const std::lock_guard<std::mutex> lock (gateLock);

        // One gate per controller; a controller that comes back takes its gate again.
        if (gate != nullptr && gate->controller == static_cast<void*> (controller))
        {
            gate->client = listener;
            gate->attached = true;
            return gate.get();
        }

        if (gate != nullptr)
            retiredGates.push_back (std::move (gate));

        gate = std::make_unique<Gate> (*this, *listener, static_cast<void*> (controller));
        return gate.get();
    }
   #endif

    return listener;
}

juce::AudioProcessorListener* PluginHostNotifier::findRegistered (juce::AudioProcessorListener* listener) const
{
    const std::lock_guard<std::mutex> lock (gateLock);

    if (gate != nullptr && gate->client.load() == listener)
        return gate.get();

    return listener;
}

void PluginHostNotifier::forgetListener (juce::AudioProcessorListener* listener)
{
    const std::lock_guard<std::mutex> lock (gateLock);

    if (gate != nullptr && gate->client.load() == listener)
        gate->attached = false;
}

juce::AudioProcessorListener* PluginHostNotifier::getRegisteredGate() const
{
    const std::lock_guard<std::mutex> lock (gateLock);
    return gate != nullptr && gate->attached.load() ? gate.get() : nullptr;
}

//==============================================================================
void PluginHostNotifier::parameterInfoChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Other formats hear of it through the framework; the VST3 client's share goes through the gate.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));

    if (! hasComponentHandler())
        return;

    titlesPending = true;
    pluginChanged();
}

void PluginHostNotifier::pluginChanged()
{
    pending = true;

    if (isHostThread())
        deliver();
    else
        requestLatencyNews();
}

void PluginHostNotifier::holdForNextCall() noexcept
{
    pending = true;
    requestLatencyNews();
}

void PluginHostNotifier::latencyWritten (int samples) noexcept
{
    latencyNow = samples;
}

void PluginHostNotifier::requestLatencyNews() noexcept
{
    const auto latency = latencyNow.load();

    if (auto* own = activeTeller.load(); own != nullptr && latency >= 0 && latencyTold.load() != latency)
        own->request();
}

bool PluginHostNotifier::takeLatencyNews (HandlerRef& target)
{
    target = currentHandler();

    if (! target)
        return false;

    // Only the latency: values and titles wait for the host's next call on its own thread.
    if (const auto latency = latencyNow.load(); latency >= 0 && latencyTold.exchange (latency) != latency)
    {
        restarts.fetch_add (1);
        return true;
    }

    return false;
}

void PluginHostNotifier::deliverPending()
{
    if (! isHostThread())
        return;

    if (Gate::takeUntoldProgram (*this))
        pending = true;

    if (pending.load())
        deliver();
}


void PluginHostNotifier::deliver()
{
   #if ZYV_HAS_VST3_INTERFACES
    // The host may call back into the processor from inside the restart.
    if (delivering)
        return;

    auto target = currentHandler();

    if (! target)
        return;

    const juce::ScopedValueSetter<bool> inDelivery (delivering, true);
    pending = false;

    Steinberg::Vst::IEditController* controller = nullptr;

    {
        const std::lock_guard<std::mutex> lock (gateLock);

        if (gate != nullptr && gate->attached.load())
            controller = static_cast<Steinberg::Vst::IEditController*> (gate->controller);
    }

    Steinberg::int32 flags = 0;

    if (titlesPending.exchange (false))
        flags |= Steinberg::Vst::kParamTitlesChanged | (isProbeOff ("values") ? 0 : Steinberg::Vst::kParamValuesChanged);

    if (controller != nullptr)
    {
        // The controller's own values, not edits: the host re-reads them on the restart and
        // records nothing as the user's automation.
        const auto& parameters = processor.getParameters();
        const auto count = controller->getParameterCount();

        for (Steinberg::int32 i = 0; i < count; ++i)
        {
            Steinberg::Vst::ParameterInfo info {};

            if (controller->getParameterInfo (i, info) != Steinberg::kResultOk)
                continue;

            double value = 0.0;

            if ((info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
            {
                // No program matches the values: the host's program stays where it was, since
                // setting it would load one.
                const auto program = processor.getCurrentProgram();

                if (info.stepCount <= 0 || program < 0 || program > info.stepCount)
                    continue;

                value = static_cast<double> (program) / static_cast<double> (info.stepCount);
            }
            else if (i < parameters.size())
            {
                value = static_cast<double> (parameters.getUnchecked (static_cast<int> (i))->getValue());
            }
            else
            {
                continue;
            }

            if (controller->getParamNormalized (info.id) != value)
            {
                controller->setParamNormalized (info.id, value);
                if (! isProbeOff ("values"))
                    flags |= Steinberg::Vst::kParamValuesChanged;
            }
        }
    }

    if (const auto latency = latencyNow.load(); latency >= 0 && latencyTold.exchange (latency) != latency)
        flags |= Steinberg::Vst::kLatencyChanged;

    if (flags == 0)
        return;

    restarts.fetch_add (1);
    target->restartComponent (flags);
   #endif
}
