#include "zyv_common/processor/PluginHostNotifier.h"

#include "zyv_common/core/PluginProbeSwitches.h"
#include "zyv_common/params/PluginAudioParameterState.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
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

#if ZYV_HAS_VST3_INTERFACES
/** Our own reference to the handler the edit controller holds, for the notifier's own thread. It
    changes only on the host's thread, as the host hands the controller a handler or takes it back
    (see ControllerHook), so the own thread never reads the controller's pointer: the host could
    let that handler go between the read and our reference. */
class PluginHostNotifier::HandlerSlot
{
public:
    /** The own thread: the handler to call, marked as in a call until endCall, or null. */
    Steinberg::Vst::IComponentHandler* beginCall()
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (handler != nullptr)
            ++callsInFlight;

        return handler;
    }

    /** Any thread: whether the controller holds a handler now. */
    bool holdsHandler()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return handler != nullptr;
    }

    /** The own thread, once the call has returned. */
    void endCall()
    {
        std::vector<Steinberg::Vst::IComponentHandler*> gone;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (--callsInFlight == 0)
                gone.swap (releaseAfterCalls);
        }

        callEnded.notify_all();

        for (auto* h : gone)
            h->release();
    }

    /** The host's thread, before the controller lets its handler go: no call starts on ours from
        now on, and one in progress ends first. A host may hold a lock that the call waits for while
        it lets go, so the wait is bounded; past it, the call releases our reference as it returns. */
    void revoke()
    {
        Steinberg::Vst::IComponentHandler* gone = nullptr;

        {
            std::unique_lock<std::mutex> lock (mutex);
            gone = std::exchange (handler, nullptr);

            if (gone == nullptr)
                return;

            if (! callEnded.wait_for (lock, std::chrono::milliseconds (200), [this] { return callsInFlight == 0; }))
            {
                releaseAfterCalls.push_back (gone);
                return;
            }
        }

        gone->release();
    }

    /** The host's thread: takes our reference to the handler the controller now holds. */
    void hold (Steinberg::Vst::IComponentHandler* h)
    {
        revoke();

        if (h == nullptr)
            return;

        h->addRef();
        const std::lock_guard<std::mutex> lock (mutex);
        handler = h;
    }

private:
    std::mutex mutex; // never held across a call into the host
    std::condition_variable callEnded;
    Steinberg::Vst::IComponentHandler* handler = nullptr; // with a reference of ours
    int callsInFlight = 0;
    std::vector<Steinberg::Vst::IComponentHandler*> releaseAfterCalls;
};

namespace
{
// The notifier whose restart of the host is in progress on this thread, if any.
thread_local const PluginHostNotifier* restartingOnThisThread = nullptr;

/** Marks a restart of the host in progress on this thread: what the host does inside it answers our news. */
struct OwnRestart
{
    explicit OwnRestart (const PluginHostNotifier* n) : previous (std::exchange (restartingOnThisThread, n)) {}
    ~OwnRestart() { restartingOnThisThread = previous; }
    OwnRestart (const OwnRestart&) = delete;
    OwnRestart& operator= (const OwnRestart&) = delete;

    const PluginHostNotifier* previous;
};

/** The handler an attached gate's controller holds now. The controller is the framework's client,
    an SDK edit controller: its handler is the one the host set last, and none once the host takes
    it back or terminates the controller. Only the host's thread takes a reference to it. */
Steinberg::Vst::IComponentHandler* controllersHandler (void* controllerInterface)
{
    auto* controller = static_cast<Steinberg::Vst::IEditController*> (controllerInterface);
    return static_cast<Steinberg::Vst::EditController*> (controller)->getComponentHandler();
}

#if ! (defined (__x86_64__) && defined (__GXX_ABI_VERSION))
 #error "The edit controller's hook is written for the Itanium C++ ABI on x86-64"
#endif

/**
    The framework's edit controller takes the host's handler and lets it go in the SDK's own
    setComponentHandler and terminate, with no call of ours on the way. So the controller the gate
    adopts gets a copy of its IEditController table whose two entries run ours around the
    originals: the slot lets go of its reference (waiting for a call in progress) before the
    controller does, and takes one to the controller's new handler after.

    The copies are never freed (a controller may outlive every notifier, and a host may release it
    after the module's static objects are destroyed); a controller's destructors put back the
    framework's own tables as it goes. No lock of ours is held across a call into the host or the
    original.
*/
class ControllerHook
{
public:
    using Slot = std::shared_ptr<PluginHostNotifier::HandlerSlot>;

    /** The host's thread: the controller's swaps and termination go through the slot from now on. */
    static void attach (Steinberg::Vst::IEditController* controller, const Slot& slot)
    {
        auto& r = registry();
        const std::lock_guard<std::mutex> lock (r.mutex);
        r.slots[controller] = slot;

        auto** vptr = reinterpret_cast<void***> (controller);
        auto* table = *vptr;

        for (const auto& t : r.tables)
            if (t->addressPoint() == table)
                return;

        for (const auto& t : r.tables)
            if (t->original == table)
            {
                __atomic_store_n (vptr, t->addressPoint(), __ATOMIC_RELEASE);
                return;
            }

        r.tables.push_back (std::make_unique<Table> (table));
        __atomic_store_n (vptr, r.tables.back()->addressPoint(), __ATOMIC_RELEASE);
    }

    /** The slot no longer follows this controller (its notifier goes, or adopts another). */
    static void detach (Steinberg::Vst::IEditController* controller, const PluginHostNotifier::HandlerSlot* slot)
    {
        auto& r = registry();
        const std::lock_guard<std::mutex> lock (r.mutex);

        if (const auto it = r.slots.find (controller); it != r.slots.end() && (it->second.expired() || it->second.lock().get() == slot))
            r.slots.erase (it);
    }

private:
    using SetHandlerFn = Steinberg::tresult (*) (Steinberg::Vst::IEditController*, Steinberg::Vst::IComponentHandler*);
    using TerminateFn = Steinberg::tresult (*) (Steinberg::Vst::IEditController*);

    /** A virtual function's entry in the table, from its member pointer (Itanium: 1 + byte offset). */
    template <typename Member>
    static size_t entryOf (Member member) noexcept
    {
        static_assert (sizeof (Member) == 2 * sizeof (std::ptrdiff_t), "an Itanium member function pointer");
        std::ptrdiff_t words[2] {};
        std::memcpy (words, &member, sizeof (words));
        jassert ((words[0] & 1) != 0 && words[1] == 0);
        return static_cast<size_t> (words[0] - 1) / sizeof (void*);
    }

    static size_t setHandlerEntry() noexcept { return entryOf (&Steinberg::Vst::IEditController::setComponentHandler); }
    static size_t terminateEntry() noexcept
    {
        Steinberg::tresult (PLUGIN_API Steinberg::Vst::IEditController::*member)() = &Steinberg::Vst::IEditController::terminate;
        return entryOf (member);
    }
    static size_t entryCount() noexcept { return entryOf (&Steinberg::Vst::IEditController::createView) + 1; }

    template <typename Fn>
    static void* asEntry (Fn fn) noexcept
    {
        static_assert (sizeof (Fn) == sizeof (void*));
        void* entry = nullptr;
        std::memcpy (&entry, &fn, sizeof (entry));
        return entry;
    }

    template <typename Fn>
    static Fn asFunction (void* entry) noexcept
    {
        Fn fn = nullptr;
        std::memcpy (&fn, &entry, sizeof (fn));
        return fn;
    }

    /** A copy of one IEditController table: the offset to the object's top and its type's info
        (read by dynamic_cast and typeid), then the entries, two of them ours. */
    struct Table
    {
        explicit Table (void** originalTable)
            : original (originalTable), words (entryCount() + 2)
        {
            std::memcpy (words.data(), original - 2, words.size() * sizeof (void*));
            words[2 + setHandlerEntry()] = asEntry (&setComponentHandler);
            words[2 + terminateEntry()] = asEntry (&terminate);
        }

        void** addressPoint() noexcept { return words.data() + 2; }

        void** const original;
        std::vector<void*> words;
    };

    struct Registry
    {
        std::mutex mutex; // never held across a call into the host
        std::map<Steinberg::Vst::IEditController*, std::weak_ptr<PluginHostNotifier::HandlerSlot>> slots;
        std::vector<std::unique_ptr<Table>> tables;
    };

    /** Never destroyed: a host may release a controller from its own exit, after the module's static
        objects are gone, and the controller's table still points into the copies. */
    static Registry& registry()
    {
        static Registry& r = *new Registry();
        return r;
    }

    /** The slot that follows this controller, and the controller's original table. */
    static std::pair<Slot, void**> lookUp (Steinberg::Vst::IEditController* controller)
    {
        auto& r = registry();
        const std::lock_guard<std::mutex> lock (r.mutex);
        auto* table = *reinterpret_cast<void***> (controller);
        void** original = nullptr;

        for (const auto& t : r.tables)
            if (t->addressPoint() == table)
                original = t->original;

        jassert (original != nullptr);
        const auto it = r.slots.find (controller);
        return { it != r.slots.end() ? it->second.lock() : Slot(), original };
    }

    static Steinberg::tresult PLUGIN_API setComponentHandler (Steinberg::Vst::IEditController* self, Steinberg::Vst::IComponentHandler* handler)
    {
        const auto [slot, original] = lookUp (self);

        if (slot != nullptr)
            slot->revoke();

        const auto result = asFunction<SetHandlerFn> (original[setHandlerEntry()]) (self, handler);

        if (slot != nullptr)
            slot->hold (controllersHandler (self));

        return result;
    }

    static Steinberg::tresult PLUGIN_API terminate (Steinberg::Vst::IEditController* self)
    {
        const auto [slot, original] = lookUp (self);

        if (slot != nullptr)
            slot->revoke();

        return asFunction<TerminateFn> (original[terminateEntry()]) (self);
    }
};
} // namespace
#else
class PluginHostNotifier::HandlerSlot
{
};
#endif

namespace
{
thread_local bool onOwnThread = false;
} // namespace

/** The notifier's own thread, for a host that takes its process lock inside a restart that comes
    from off its audio thread: woken without a lock or an allocation, it holds no lock of ours
    while it calls the host, and waits there for the host's own call to end. What it shares with
    the notifier outlives both, so a thread left inside the host's call when the notifier goes
    ends by itself without touching the notifier. The work a host's call left to it (a program)
    runs first, under the lock the notifier's going takes. */
class PluginHostNotifier::Teller
{
public:
    explicit Teller (PluginHostNotifier& o) : shared (std::make_shared<Shared> (o, o.handlerSlot))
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

    void requestWork() noexcept
    {
        if (! shared->workRequested.exchange (true))
            sem_post (&shared->wake);
    }

private:
    struct Shared
    {
        Shared (PluginHostNotifier& o, std::shared_ptr<HandlerSlot> s) : owner (&o), slot (std::move (s)) { sem_init (&wake, 0, 0); }
        ~Shared() { sem_destroy (&wake); }
        Shared (const Shared&) = delete;
        Shared& operator= (const Shared&) = delete;

        std::mutex lock; // the owner's going against a call's start; never held across a host call
        PluginHostNotifier* owner;
        const std::shared_ptr<HandlerSlot> slot;
        bool inHostCall = false;
        sem_t wake {};
        std::atomic<bool> requested { false };
        std::atomic<bool> workRequested { false };
    };

    static void run (Shared& s)
    {
        juce::Thread::setCurrentThreadName ("ZYV host news");
        onOwnThread = true;

        // Woken at the end of the host's program call, under the host's lock, this thread can only
        // wait for that lock: as a batch thread its wake does not preempt the caller, which would
        // then hold the lock (and its audio thread off the plug-in) until it is scheduled again.
        const sched_param batch {};
        pthread_setschedparam (pthread_self(), SCHED_BATCH, &batch);

        for (;;)
        {
            while (sem_wait (&s.wake) != 0 && errno == EINTR)
            {
            }

            void* target = nullptr;
            bool news = false;
            // Only compared with, never followed: the notifier may go while the host is called.
            const PluginHostNotifier* notifier = nullptr;

            {
                const std::lock_guard<std::mutex> lock (s.lock);

                if (s.owner == nullptr)
                    return;

                // Under the lock the owner's going takes: the work never runs after it.
                if (s.workRequested.exchange (false) && s.owner->ownThreadWork)
                    s.owner->ownThreadWork();

                s.requested.store (false);
                notifier = s.owner;
                target = s.owner->takeLatencyNews (news);
                s.inHostCall = target != nullptr;
            }

            if (target == nullptr)
                continue;

           #if ZYV_HAS_VST3_INTERFACES
            if (news)
            {
                const OwnRestart restart (notifier);
                notifier->markRestart (true, Steinberg::Vst::kLatencyChanged);
                static_cast<Steinberg::Vst::IComponentHandler*> (target)->restartComponent (Steinberg::Vst::kLatencyChanged);
                notifier->markRestart (false, Steinberg::Vst::kLatencyChanged);
            }

            // Outside our lock: the end of a call may release a handler the host has let go.
            s.slot->endCall();
           #endif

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
PluginHostNotifier::PluginHostNotifier (juce::AudioProcessor& p)
    : processor (p), handlerSlot (std::make_shared<HandlerSlot>()) {}

PluginHostNotifier::~PluginHostNotifier()
{
    stopOwnThread();

   #if ZYV_HAS_VST3_INTERFACES
    void* controller = nullptr;

    {
        const std::lock_guard<std::mutex> lock (gateLock);
        controller = gate != nullptr ? gate->controller : nullptr;
    }

    // The controller may outlive us: its hook no longer finds our slot, whose reference goes now.
    if (controller != nullptr)
        ControllerHook::detach (static_cast<Steinberg::Vst::IEditController*> (controller), handlerSlot.get());

    handlerSlot->revoke();
   #endif
}

bool PluginHostNotifier::isOwnThread() noexcept
{
    return onOwnThread;
}

void PluginHostNotifier::requestOwnThreadWork() noexcept
{
    if (auto* own = activeTeller.load())
        own->requestWork();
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
    owedFlags = 0;
    hostThread = juce::Thread::getCurrentThreadId();
    // A host reads the latency as it activates the processor.
    latencyTold = processor.getLatencySamples();
    latencyNow = latencyTold.load();
}

bool PluginHostNotifier::hasComponentHandler() const
{
   #if ZYV_HAS_VST3_INTERFACES
    // Any thread: the slot, not the controller's field, which the host writes on its own thread.
    {
        const std::lock_guard<std::mutex> lock (gateLock);

        if (gate == nullptr || ! gate->attached.load())
            return false;
    }

    return handlerSlot->holdsHandler();
   #else
    return false;
   #endif
}

PluginHostNotifier::HandlerRef PluginHostNotifier::currentHandler() const
{
   #if ZYV_HAS_VST3_INTERFACES
    // The host's thread only: the host swaps handlers on it. The controller detaches the gate,
    // under this lock, before it goes.
    const std::lock_guard<std::mutex> lock (gateLock);

    if (gate == nullptr || ! gate->attached.load())
        return {};

    return HandlerRef (controllersHandler (gate->controller));
   #else
    return {};
   #endif
}

bool PluginHostNotifier::isInsideOwnRestart() const noexcept
{
    return restartingOnThisThread == this;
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
        Gate* adopted = nullptr;
        void* previous = nullptr;

        {
            const std::lock_guard<std::mutex> lock (gateLock);

            // One gate per controller; a controller that comes back takes its gate again.
            if (gate != nullptr && gate->controller == static_cast<void*> (controller))
            {
                gate->client = listener;
                gate->attached = true;
            }
            else
            {
                if (gate != nullptr)
                {
                    previous = gate->controller;
                    retiredGates.push_back (std::move (gate));
                }

                gate = std::make_unique<Gate> (*this, *listener, static_cast<void*> (controller));
            }

            adopted = gate.get();
        }

        // On the host's thread (it connects the controller): from here on the controller's own
        // handover and release keep our reference, starting with the handler it holds now.
        if (previous != nullptr)
            ControllerHook::detach (static_cast<Steinberg::Vst::IEditController*> (previous), handlerSlot.get());

        ControllerHook::attach (controller, handlerSlot);
        handlerSlot->hold (controllersHandler (controller));
        return adopted;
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
    titlesComing = false;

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

void PluginHostNotifier::restartAfterHostCall (int flags) noexcept
{
   #if ZYV_HAS_VST3_INTERFACES
    // The latency has its own account: told once, whoever asks.
    owedFlags.fetch_or (flags & ~Steinberg::Vst::kLatencyChanged);
   #endif
    holdForNextCall();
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

void* PluginHostNotifier::takeLatencyNews (bool& news)
{
    news = false;

   #if ZYV_HAS_VST3_INTERFACES
    {
        const std::lock_guard<std::mutex> lock (gateLock);

        if (gate == nullptr || ! gate->attached.load())
            return nullptr;
    }

    auto* target = handlerSlot->beginCall();

    if (target == nullptr)
        return nullptr;

    // Only the latency: values and titles wait for the host's next call on its own thread.
    if (const auto latency = latencyNow.load(); latency >= 0 && latencyTold.exchange (latency) != latency)
    {
        restarts.fetch_add (1);
        news = true;
    }

    return target;
   #else
    return nullptr;
   #endif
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

    // Values whose ranges are about to change go with them, in one restart; a latency never waits.
    if (const auto latency = latencyNow.load();
        titlesComing.load() && ! titlesPending.load() && (latency < 0 || latencyTold.load() == latency))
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

    // The controller took the values itself (a state synced into it): the host re-reads them.
    flags |= owedFlags.exchange (0) & (isProbeOff ("values") ? ~Steinberg::Vst::kParamValuesChanged : ~0);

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

    // Ardour re-reads every value under the lock its audio thread only tries: a period that
    // begins meanwhile passes the plug-in by, and the input of that period never reaches it.
    if (hasOwnThread() && ! isProbeOff ("phase"))
        waitForRoomBeforeNextBlock();

    restarts.fetch_add (1);
    const OwnRestart restart (this);
    markRestart (true, flags);
    target->restartComponent (flags);
    markRestart (false, flags);
   #endif
}

namespace
{
std::int64_t steadyNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

void PluginHostNotifier::blockStarted (int numSamples, double sampleRate) noexcept
{
    // Only a host that holds its audio from the plug-in while its own calls run is waited for.
    if (numSamples <= 0 || ! (sampleRate > 0.0) || ! hasOwnThread())
        return;

    periodNs.store (static_cast<std::int64_t> (1.0e9 * numSamples / sampleRate), std::memory_order_relaxed);
    lastBlockNs.store (steadyNs(), std::memory_order_relaxed);
    blocksStarted.store (blocksStarted.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

void PluginHostNotifier::waitForRoomBeforeNextBlock() const
{
    const auto seen = blocksStarted.load (std::memory_order_acquire);
    const auto period = periodNs.load (std::memory_order_relaxed);
    const auto last = lastBlockNs.load (std::memory_order_relaxed);
    const auto now = steadyNs();

    // Not playing in real time: no period to miss.
    if (period <= 0 || now - last > 2 * period)
        return;

    // Room for the restart, and for the host's thread being preempted inside it on a busy machine.
    const auto room = std::min<std::int64_t> (period / 2, 10'000'000);

    if (last + period - now >= room)
        return;

    // A block later than that is not coming soon (a host that stopped): the restart goes at once.
    const auto deadline = last + period + room;

    while (blocksStarted.load (std::memory_order_acquire) == seen && steadyNs() < deadline)
        std::this_thread::sleep_for (std::chrono::microseconds (250));
}
