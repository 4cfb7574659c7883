// A raw VST3 host whose audio thread plays blocks at the rate's pace while another of its threads
// loads states (IComponent::setState, then IEditController::setComponentState) or switches
// programs, as a host that loads presets while it plays does.
//
// The test: the audio thread never waits for a state load. The loader thread is frozen at random
// points inside its calls (a signal whose handler waits), holding whatever it holds there; the
// audio thread must go on returning from process meanwhile.
//
// The figures (ZYV_PACED_FIGURES=1, not a test: they depend on the machine): per block, the wall
// time minus the audio thread's own CPU time, for the product and a plain framework plug-in of the
// same shape in the same run; and the CPU time of the process calls after program switches.
// ZYV_PACED_TRACE=1 also prints where the audio thread was in every block that waited, and per switch
// its worst call, where it fell and the audio thread's page faults; ZYV_PACED_ONLY=switching or steady
// measures only those; ZYV_PACED_DUMP=<path> appends every call's CPU time and page faults to
// <path>.switching / <path>.steady.
//
// Usage: zyv_hostpacing <ZYV Kavrel.vst3> <ZYV Control Shape.vst3> [gtest options]
#include <gtest/gtest.h>

#include "../support/AllocationCounter.h"
#include "../support/Vst3HostObjects.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

//==============================================================================
// The audio thread's lock calls, counted where they would wait. The plug-in's std::mutex,
// CriticalSection and shared_mutex reach these through the process's symbol table, where this
// executable's own come first (it exports them): on a watched thread a lock is tried first, and
// only a lock that is taken is waited for, and counted with how long it took.
namespace lockwatch
{
thread_local bool watched = false;
std::atomic<int64_t> calls { 0 }, waits { 0 }, longestNs { 0 }, totalNs { 0 };

int64_t nowNs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return static_cast<int64_t> (t.tv_sec) * 1000000000 + t.tv_nsec;
}

template <typename Fn>
Fn next (const char* name) noexcept
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

template <typename Lock>
int waitFor (Lock&& lock) noexcept
{
    const auto began = nowNs();
    const auto result = lock();
    const auto spent = nowNs() - began;
    waits.fetch_add (1);
    totalNs.fetch_add (spent);
    for (auto longest = longestNs.load(); spent > longest && ! longestNs.compare_exchange_weak (longest, spent);)
    {
    }
    return result;
}
} // namespace lockwatch

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Fn = int (*) (pthread_mutex_t*);
    static const auto real = lockwatch::next<Fn> ("pthread_mutex_lock");
    if (! lockwatch::watched)
        return real (mutex);
    lockwatch::calls.fetch_add (1, std::memory_order_relaxed);
    if (pthread_mutex_trylock (mutex) == 0)
        return 0;
    return lockwatch::waitFor ([mutex] { return real (mutex); });
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    using Fn = int (*) (pthread_rwlock_t*);
    static const auto real = lockwatch::next<Fn> ("pthread_rwlock_rdlock");
    if (! lockwatch::watched)
        return real (lock);
    lockwatch::calls.fetch_add (1, std::memory_order_relaxed);
    if (pthread_rwlock_tryrdlock (lock) == 0)
        return 0;
    return lockwatch::waitFor ([lock] { return real (lock); });
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    using Fn = int (*) (pthread_rwlock_t*);
    static const auto real = lockwatch::next<Fn> ("pthread_rwlock_wrlock");
    if (! lockwatch::watched)
        return real (lock);
    lockwatch::calls.fetch_add (1, std::memory_order_relaxed);
    if (pthread_rwlock_trywrlock (lock) == 0)
        return 0;
    return lockwatch::waitFor ([lock] { return real (lock); });
}

namespace
{
using Steinberg::int32;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;
using testsupport::ComRef;
using testsupport::HostObject;

std::string productBundle, controlBundle;

constexpr double sampleRate = 48000.0;

std::string moduleOf (const std::string& bundle)
{
    auto name = bundle;
    while (! name.empty() && name.back() == '/')
        name.pop_back();
    name = name.substr (name.find_last_of ('/') + 1);
    name = name.substr (0, name.size() - std::string (".vst3").size());
    return bundle + "/Contents/x86_64-linux/" + name + ".so";
}

/** Accepts what the plug-in asks of its host, from any thread. */
class Handler final : public HostObject<Steinberg::Vst::IComponentHandler>
{
public:
    Handler() : HostObject (Steinberg::Vst::IComponentHandler_iid) {}
    tresult PLUGIN_API beginEdit (ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (ParamID, ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
};

class Stream final : public HostObject<Steinberg::IBStream>
{
public:
    explicit Stream (std::vector<char> content = {}) : HostObject (Steinberg::IBStream_iid), bytes (std::move (content)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = static_cast<size_t> (std::clamp<int64_t> (static_cast<int64_t> (bytes.size()) - position, 0, numBytes));
        std::memcpy (buffer, bytes.data() + position, n);
        position += static_cast<int64_t> (n);
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32> (n);
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        const auto end = static_cast<size_t> (position) + static_cast<size_t> (numBytes);
        bytes.resize (std::max (bytes.size(), end));
        std::memcpy (bytes.data() + position, buffer, static_cast<size_t> (numBytes));
        position = static_cast<int64_t> (end);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (Steinberg::int64 pos, int32 mode, Steinberg::int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? position : static_cast<int64_t> (bytes.size()));
        if (base + pos < 0)
            return Steinberg::kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    std::vector<char> bytes;
    int64_t position = 0;
};

/** Parameter changes whose queues are made once: a block allocates nothing. */
class Changes final : public HostObject<Steinberg::Vst::IParameterChanges>
{
    class Queue final : public HostObject<Steinberg::Vst::IParamValueQueue>
    {
    public:
        Queue() : HostObject (Steinberg::Vst::IParamValueQueue_iid) {}
        ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return count; }

        tresult PLUGIN_API getPoint (int32 index, int32& offset, ParamValue& value) override
        {
            if (index < 0 || index >= count)
                return Steinberg::kResultFalse;
            offset = offsets[static_cast<size_t> (index)];
            value = values[static_cast<size_t> (index)];
            return kResultOk;
        }

        tresult PLUGIN_API addPoint (int32 offset, ParamValue value, int32& index) override
        {
            if (count > 0 && offsets[static_cast<size_t> (count - 1)] == offset)
            {
                values[static_cast<size_t> (count - 1)] = value;
                index = count - 1;
                return kResultOk;
            }
            if (count >= static_cast<int32> (offsets.size()))
                return Steinberg::kResultFalse;
            offsets[static_cast<size_t> (count)] = offset;
            values[static_cast<size_t> (count)] = value;
            index = count++;
            return kResultOk;
        }

        ParamID id = 0;
        int32 count = 0;
        std::array<int32, 64> offsets {};
        std::array<ParamValue, 64> values {};
    };

public:
    Changes() : HostObject (Steinberg::Vst::IParameterChanges_iid), queues (512) {}

    void clear()
    {
        for (int32 i = 0; i < used; ++i)
            queues[static_cast<size_t> (i)].count = 0;
        used = 0;
    }

    int32 PLUGIN_API getParameterCount() override { return used; }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < used ? &queues[static_cast<size_t> (index)] : nullptr;
    }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) override
    {
        for (int32 i = 0; i < used; ++i)
            if (queues[static_cast<size_t> (i)].id == id)
                return &queues[static_cast<size_t> (index = i)];
        if (used >= static_cast<int32> (queues.size()))
            return nullptr;
        queues[static_cast<size_t> (used)].id = id;
        return &queues[static_cast<size_t> (index = used++)];
    }

private:
    std::vector<Queue> queues;
    int32 used = 0;
};

/** One instance of a bundle's audio effect, set up, connected and processing as a host does it. */
struct Instance
{
    testsupport::OpenModule module;
    ComRef<Steinberg::IPluginFactory> factory;
    ComRef<testsupport::TestHostApplication> host { new testsupport::TestHostApplication (u"ZYV paced host") };
    ComRef<Handler> handler { new Handler() };
    ComRef<Steinberg::Vst::IComponent> component;
    ComRef<Steinberg::Vst::IAudioProcessor> processor;
    ComRef<Steinberg::Vst::IEditController> controller;
    ComRef<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    testsupport::BusBuffers buses;
    ComRef<Changes> in { new Changes() }, out { new Changes() };
    int32 blockSize = 512;
    int64_t position = 0;
    float inputGain = 0.5f;
    bool initialised = false, controllerInitialised = false, connected = false, active = false, processing = false;

    ~Instance()
    {
        if (processing)
            processor->setProcessing (false);
        if (active)
            component->setActive (false);
        if (connected)
        {
            componentPoint->disconnect (controllerPoint.get());
            controllerPoint->disconnect (componentPoint.get());
        }
        componentPoint.reset();
        controllerPoint.reset();
        if (controllerInitialised)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
        }
        if (initialised)
            component->terminate();
        processor.reset();
        controller.reset();
        component.reset();
        factory.reset();
    }

    void start (const std::string& bundle, int32 block)
    {
        using namespace Steinberg::Vst;
        blockSize = block;
        module.handle = dlopen (moduleOf (bundle).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module.handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<testsupport::ModuleEntryFn> (dlsym (module.handle, "ModuleEntry"));
        auto exitFn = reinterpret_cast<testsupport::ModuleExitFn> (dlsym (module.handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<testsupport::GetFactoryFn> (dlsym (module.handle, "GetPluginFactory"));
        ASSERT_TRUE (entry != nullptr && exitFn != nullptr && getFactory != nullptr);
        ASSERT_TRUE (entry (module.handle));
        module.exitFn = exitFn;
        factory.ptr = getFactory();
        ASSERT_NE (factory.get(), nullptr);

        for (int32 i = 0; i < factory->countClasses() && component.get() == nullptr; ++i)
        {
            Steinberg::PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                ASSERT_EQ (factory->createInstance (info.cid, IComponent_iid, component.put()), kResultOk);
            }
        }

        ASSERT_NE (component.get(), nullptr);
        ASSERT_EQ (component->initialize (host.get()), kResultOk);
        initialised = true;
        ASSERT_EQ (component->queryInterface (IAudioProcessor_iid, processor.put()), kResultOk);

        Steinberg::TUID controllerId;
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        ASSERT_EQ (factory->createInstance (controllerId, IEditController_iid, controller.put()), kResultOk);
        ASSERT_EQ (controller->initialize (host.get()), kResultOk);
        controllerInitialised = true;
        ASSERT_EQ (controller->setComponentHandler (handler.get()), kResultOk);
        ASSERT_EQ (component->queryInterface (IConnectionPoint_iid, componentPoint.put()), kResultOk);
        ASSERT_EQ (controller->queryInterface (IConnectionPoint_iid, controllerPoint.put()), kResultOk);
        ASSERT_EQ (componentPoint->connect (controllerPoint.get()), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint.get()), kResultOk);
        connected = true;

        ASSERT_TRUE (buses.make (*component.get(), blockSize));
        ProcessSetup setup { kRealtime, kSample32, blockSize, sampleRate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        active = true;
        ASSERT_EQ (processor->setProcessing (true), kResultOk);
        processing = true;
    }

    /** The noise every input channel plays at a position (none before the start). */
    float inputAt (int64_t at, int32 ch) const noexcept
    {
        if (at < 0)
            return 0.0f;
        auto x = static_cast<uint64_t> (at) * uint64_t { 0x9E3779B97F4A7C15u } + static_cast<uint64_t> (ch) * uint64_t { 0xD1B54A32D192ED03u };
        x = (x ^ (x >> 31)) * uint64_t { 0xBF58476D1CE4E5B9u };
        return static_cast<float> (static_cast<double> (x >> 11) / 9007199254740992.0 - 0.5) * inputGain;
    }

    /** One block of noise on every input channel, playing; the host's own work allocates nothing. */
    void process()
    {
        using namespace Steinberg::Vst;
        for (auto& bus : buses.inputs)
            for (int32 ch = 0; ch < bus.numChannels; ++ch)
                for (int32 i = 0; i < blockSize; ++i)
                    bus.channelBuffers32[ch][i] = inputAt (position + i, ch);

        ProcessContext context {};
        context.state = ProcessContext::kPlaying;
        context.sampleRate = sampleRate;
        context.projectTimeSamples = position;

        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = blockSize;
        data.numInputs = static_cast<int32> (buses.inputs.size());
        data.numOutputs = static_cast<int32> (buses.outputs.size());
        data.inputs = buses.inputs.data();
        data.outputs = buses.outputs.data();
        data.inputParameterChanges = in.get();
        data.outputParameterChanges = out.get();
        data.processContext = &context;
        out->clear();
        processor->process (data);
        in->clear();
        position += blockSize;
    }

    std::pair<ParamID, int32> programParameter() const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
                return { info.id, info.stepCount };
        }
        return { 0, 0 };
    }

    /** The first program whose name holds the text, else the first one. */
    int32 findProgram (const char16_t* text) const
    {
        ComRef<Steinberg::Vst::IUnitInfo> units;
        Steinberg::Vst::ProgramListInfo list {};
        if (controller->queryInterface (Steinberg::Vst::IUnitInfo_iid, units.put()) != kResultOk || units->getProgramListCount() < 1
            || units->getProgramListInfo (0, list) != kResultOk)
            return 0;

        for (int32 i = 0; i < list.programCount; ++i)
        {
            Steinberg::Vst::String128 name {};
            if (units->getProgramName (list.id, i, name) == kResultOk
                && std::u16string (reinterpret_cast<const char16_t*> (name)).find (text) != std::u16string::npos)
                return i;
        }
        return 0;
    }

    /** A program from the host's list as a host sets it: in the next block and on the controller. */
    void chooseProgram (int32 index)
    {
        const auto [id, steps] = programParameter();
        const auto value = static_cast<ParamValue> (index) / std::max (1, steps);
        int32 queue = 0, point = 0;
        if (auto* q = in->addParameterData (id, queue))
            q->addPoint (0, value, point);
        controller->setParamNormalized (id, value);
    }

    /** A parameter set as a host sets a user's value: its text read by the plug-in, in the next
        block and on the controller. False when no parameter has the title. */
    bool setParameterText (const char16_t* title, const char16_t* text)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) != kResultOk || std::u16string (reinterpret_cast<const char16_t*> (info.title)) != title)
                continue;
            ParamValue value = 0.0;
            Steinberg::Vst::String128 string {};
            std::copy (text, text + std::char_traits<char16_t>::length (text), reinterpret_cast<char16_t*> (string));
            if (controller->getParamValueByString (info.id, string, value) != kResultOk)
                return false;
            int32 queue = 0, point = 0;
            if (auto* q = in->addParameterData (info.id, queue))
                q->addPoint (0, value, point);
            controller->setParamNormalized (info.id, value);
            return true;
        }
        return false;
    }

    /** The state the plug-in holds, as a host saves it. */
    std::vector<char> currentState()
    {
        ComRef<Stream> state { new Stream() };
        EXPECT_EQ (component->getState (state.get()), kResultOk);
        return state->bytes;
    }

    /** The state of a program, as a host saves it. */
    std::vector<char> stateOfProgram (int32 index)
    {
        const auto [id, steps] = programParameter();
        controller->setParamNormalized (id, static_cast<ParamValue> (index) / std::max (1, steps));
        ComRef<Stream> state { new Stream() };
        EXPECT_EQ (component->getState (state.get()), kResultOk);
        return state->bytes;
    }

    /** A state loaded as hosts load one: into the component, then the controller from the same bytes. */
    void loadState (const std::vector<char>& bytes)
    {
        ComRef<Stream> state { new Stream (bytes) };
        if (std::getenv ("ZYV_PACED_CONTROLLER_FIRST") != nullptr)
        {
            controller->setComponentState (state.get());
            state->position = 0;
            component->setState (state.get());
            return;
        }
        component->setState (state.get());
        state->position = 0;
        controller->setComponentState (state.get());
    }
};

// The programs the host loads in turn: the first names are the product's, the control has none of
// them and loads its first program (and its long one for "Deep").
const char16_t* const programNames[] = { u"Full Reset", u"EBU R 128 Programme", u"Deep (look-ahead)" };

std::vector<std::vector<char>> programStates (Instance& instance)
{
    std::vector<std::vector<char>> states;
    for (const auto* name : programNames)
    {
        auto index = instance.findProgram (name);
        if (index == 0 && std::u16string (name).find (u"Deep") == 0)
            index = instance.findProgram (u"Long");
        states.push_back (instance.stateOfProgram (index));
    }
    return states;
}

std::string asciiOf (const char16_t* name)
{
    std::string ascii;
    for (; *name != 0; ++name)
        ascii += *name < 128 ? static_cast<char> (*name) : '?';
    return ascii;
}

long minorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** The calling thread's context switches where it gave up its processor itself (it blocked). */
long voluntarySwitches()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double seconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

//==============================================================================
// Where a thread is, taken by a signal: the handler records its stack, or holds the thread still.
std::atomic<int> signalAction { 0 }; // 0: record, 1: hold until released
std::atomic<bool> holding { false }, releaseHold { false };
std::atomic<int> recordedDepth { 0 }, heldDepth { 0 };
void* recordedFrames[64];
void* heldFrames[64];

void onSignal (int)
{
    if (signalAction.load() == 1)
    {
        heldDepth = backtrace (heldFrames, 64);
        holding = true;
        while (! releaseHold.load())
        {
            timespec pause { 0, 200000 };
            nanosleep (&pause, nullptr);
        }
        holding = false;
        return;
    }

    recordedDepth = backtrace (recordedFrames, 64);
}

void installHandler()
{
    // backtrace loads its unwinder on its first call, allocating: a thread held inside the allocator
    // would wait for itself in the handler. Loaded here, before any signal.
    void* warm[1];
    backtrace (warm, 1);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGUSR2, &action, nullptr);
}

std::string describeStack (void* const* frames, int depth)
{
    std::string text;
    for (int i = 2; i < depth; ++i)
    {
        Dl_info info {};
        char line[512];
        if (dladdr (frames[i], &info) != 0 && info.dli_fname != nullptr)
            std::snprintf (line, sizeof (line), "  %s+0x%lx%s%s\n", std::strrchr (info.dli_fname, '/') != nullptr ? std::strrchr (info.dli_fname, '/') + 1 : info.dli_fname,
                           static_cast<unsigned long> (static_cast<const char*> (frames[i]) - static_cast<const char*> (info.dli_fbase)),
                           info.dli_sname != nullptr ? " " : "", info.dli_sname != nullptr ? info.dli_sname : "");
        else
            std::snprintf (line, sizeof (line), "  %p\n", frames[i]);
        text += line;
    }
    return text;
}

//==============================================================================
/** The host's audio thread: a block per period of the rate, timed. */
struct PacedPlayer
{
    struct Block
    {
        double wall, cpu;
        long faults; // the thread's minor page faults in the call
        int64_t lockWaits = 0; // the lock calls in it that waited
        long blocked = 0;      // the times the thread blocked in it (voluntary context switches)
    };

    PacedPlayer (Instance& i, bool paced) : instance (i), pace (paced) {}

    void run (const std::atomic<bool>& stop, const std::function<void (int64_t)>& beforeBlock = {},
              const std::function<void()>& afterBlock = {})
    {
        lockwatch::watched = true;
        self = pthread_self();
        tid = static_cast<pid_t> (syscall (SYS_gettid));
        pthread_getcpuclockid (self, &cpuClock);
        pthread_setname_np (self, "paced audio");
        ready = true;
        const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1.0e9 * instance.blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();

        for (int64_t n = 0; ! stop.load(); ++n)
        {
            if (beforeBlock)
                beforeBlock (n);

            const auto wall0 = seconds (CLOCK_MONOTONIC);
            const auto faults0 = minorFaults();
            const auto switches0 = voluntarySwitches();
            const auto waits0 = lockwatch::waits.load();
            const auto cpu0 = seconds (CLOCK_THREAD_CPUTIME_ID);
            insideCpu.store (cpu0);
            inside.store (wall0);
            {
                // A host that holds its process lock elsewhere (re-activating the plug-in) skips the block.
                std::unique_lock<std::mutex> held;
                if (hostLock != nullptr)
                    held = std::unique_lock<std::mutex> (*hostLock, std::try_to_lock);
                if (hostLock == nullptr || held.owns_lock())
                    instance.process();
            }
            inside.store (0.0);
            const auto cpu = seconds (CLOCK_THREAD_CPUTIME_ID) - cpu0;
            const auto wall = seconds (CLOCK_MONOTONIC) - wall0;
            const auto faults = minorFaults() - faults0;
            const auto switches = voluntarySwitches() - switches0;
            if (blocks.size() < blocks.capacity())
                blocks.push_back ({ wall, cpu, faults, lockwatch::waits.load() - waits0, switches });
            returned.fetch_add (1);
            if (afterBlock)
                afterBlock();

            if (pace)
            {
                next += period;
                const auto now = std::chrono::steady_clock::now();
                // A device that fell behind starts again from now, as a driver's next period does.
                if (now > next + period)
                    next = now;
                std::this_thread::sleep_until (next);
            }
            else
            {
                std::this_thread::yield();
            }
        }
    }

    Instance& instance;
    const bool pace;
    std::mutex* hostLock = nullptr; // the host's process lock, if it has one
    pthread_t self {};
    std::atomic<pid_t> tid { 0 };
    std::vector<Block> blocks;
    std::atomic<double> inside { 0.0 }; // when the running process call began, 0 outside one
    std::atomic<double> insideCpu { 0.0 }; // the thread's CPU time then
    clockid_t cpuClock {};
    std::atomic<bool> ready { false };
    std::atomic<int64_t> returned { 0 };
};

/** Takes the audio thread's stack whenever a process call has run longer than the limit. */
struct StallTracer
{
    /** byCpu: the call's own CPU time over the limit, else its wall time. */
    StallTracer (PacedPlayer& p, double limitSeconds, bool cpu) : player (p), limit (limitSeconds), byCpu (cpu), thread ([this] { run(); }) {}
    ~StallTracer()
    {
        stop = true;
        thread.join();
    }

    void run()
    {
        double traced = 0.0;
        while (! stop.load())
        {
            const auto began = player.inside.load();
            const auto spent = ! player.ready.load() ? 0.0
                               : byCpu ? seconds (player.cpuClock) - player.insideCpu.load() : seconds (CLOCK_MONOTONIC) - began;
            if (began > 0.0 && began != traced && spent > limit && player.inside.load() == began)
            {
                traced = began;
                recordedDepth = 0;
                pthread_kill (player.self, SIGUSR2);
                for (int i = 0; i < 200 && recordedDepth.load() == 0; ++i)
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
                if (const auto depth = recordedDepth.load(); depth > 0)
                    std::fprintf (stderr, "a block %s %.1f ms:\n%s", byCpu ? "working for" : "waiting for", 1000.0 * spent,
                                  describeStack (recordedFrames, depth).c_str());
            }
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    PacedPlayer& player;
    const double limit;
    const bool byCpu;
    std::atomic<bool> stop { false };
    std::thread thread;
};

struct WaitFigures
{
    size_t blocks = 0, waited = 0;
    size_t blocked = 0, waitedBlocked = 0, waitedFaulting = 0; // blocks that blocked; of those that waited, blocked or faulted
    double longestWait = 0.0, longestCpu = 0.0;
};

WaitFigures waitsOf (const std::vector<PacedPlayer::Block>& blocks, double limit)
{
    WaitFigures f;
    f.blocks = blocks.size();
    for (const auto& b : blocks)
    {
        const auto wait = b.wall - b.cpu;
        f.waited += wait > limit ? 1u : 0u;
        f.blocked += b.blocked > 0 ? 1u : 0u;
        f.waitedBlocked += wait > limit && b.blocked > 0 ? 1u : 0u;
        f.waitedFaulting += wait > limit && b.faults > 0 ? 1u : 0u;
        f.longestWait = std::max (f.longestWait, wait);
        f.longestCpu = std::max (f.longestCpu, b.cpu);
    }
    return f;
}

/** States loaded every 20 ms from the host's own thread while the audio thread plays in real time. */
WaitFigures measureStateLoads (const std::string& bundle, double durationSeconds, bool trace)
{
    Instance instance;
    instance.start (bundle, 512);
    if (testing::Test::HasFatalFailure())
        return {};

    const auto states = programStates (instance);
    PacedPlayer player (instance, true);
    player.blocks.reserve (static_cast<size_t> (durationSeconds * sampleRate / 512.0) + 1000);
    std::atomic<bool> stop { false };
    std::thread audio ([&] { player.run (stop); });
    std::optional<StallTracer> tracer;
    if (trace)
        tracer.emplace (player, std::getenv ("ZYV_PACED_TRACE_CPU") != nullptr ? 0.0025 : 0.005, std::getenv ("ZYV_PACED_TRACE_CPU") != nullptr);

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (durationSeconds);
    for (size_t n = 0; std::chrono::steady_clock::now() < end; ++n)
    {
        instance.loadState (states[n % states.size()]);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    stop = true;
    audio.join();
    tracer.reset();
    return waitsOf (player.blocks, 0.005);
}

struct LoadFigures
{
    WaitFigures waits;
    int64_t lockCalls = 0, lockWaits = 0; // the audio thread's lock calls, and those that waited
    double longestLockWait = 0.0;
    size_t unprocessed = 0, over = 0;    // blocks bit-exact the input one latency before; samples over the bound
    float peak = 0.0f;
};

/** The states, loaded in turn from the host's own thread every interval while its audio thread plays
    in real time: every block's output compared with the input one latency before it. */
LoadFigures loadStatesWhilePlaying (Instance& instance, const std::vector<std::vector<char>>& states, double durationSeconds,
                                    double intervalSeconds, float bound, bool paced = true)
{
    PacedPlayer player (instance, paced);
    player.blocks.reserve (static_cast<size_t> (durationSeconds * (paced ? sampleRate / instance.blockSize : 40000.0)) + 1000);
    LoadFigures f;
    const auto judge = [&]
    {
        const auto start = instance.position - instance.blockSize;
        const auto latency = static_cast<int64_t> (instance.processor->getLatencySamples());
        const auto& out = instance.buses.outputs[0];
        bool same = true, silent = true;
        for (int32 ch = 0; ch < out.numChannels; ++ch)
            for (int32 i = 0; i < instance.blockSize; ++i)
            {
                const auto y = out.channelBuffers32[ch][i];
                same = same && y == instance.inputAt (start + i - latency, ch);
                silent = silent && y == 0.0f;
                f.over += std::abs (y) > bound ? 1u : 0u;
                f.peak = std::max (f.peak, std::abs (y));
            }
        f.unprocessed += same && ! silent ? 1u : 0u;
    };

    lockwatch::calls = 0;
    lockwatch::waits = 0;
    lockwatch::longestNs = 0;
    std::atomic<bool> stop { false };
    std::thread audio ([&] { player.run (stop, {}, judge); });
    while (player.returned.load() < 20)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (durationSeconds);
    for (size_t n = 0; std::chrono::steady_clock::now() < end; ++n)
    {
        instance.loadState (states[n % states.size()]);
        std::this_thread::sleep_for (std::chrono::duration<double> (intervalSeconds));
    }

    stop = true;
    audio.join();
    f.waits = waitsOf (player.blocks, 0.005);
    f.lockCalls = lockwatch::calls.load();
    f.lockWaits = lockwatch::waits.load();
    f.longestLockWait = 1.0e-9 * static_cast<double> (lockwatch::longestNs.load());
    return f;
}

/** Plays a few blocks on this thread, as a host does between its own calls. */
void settle (Instance& instance, int blocks = 20)
{
    for (int b = 0; b < blocks; ++b)
        instance.process();
}

double secondsOr (const char* variable, double fallback)
{
    const auto* text = std::getenv (variable);
    return text != nullptr ? std::atof (text) : fallback;
}

struct SwitchFigures
{
    size_t calls = 0, over = 0, overLate = 0; // overLate: over in the second half of the interval
    double worstCpu = 0.0;
};

/** A program switch every 750 blocks of 64 samples in real time; the CPU of the calls after each.
    Without switching, the same blocks are counted in the program first set (fixed, else the default). */
SwitchFigures measureSwitches (const std::string& bundle, int switches, int callsAfter, bool switching, bool trace, int fixed = -1)
{
    Instance instance;
    instance.start (bundle, 64);
    if (testing::Test::HasFatalFailure())
        return {};

    std::vector<int32> programs;
    for (const auto* name : programNames)
    {
        auto index = instance.findProgram (name);
        if (index == 0 && std::u16string (name).find (u"Deep") == 0)
            index = instance.findProgram (u"Long");
        programs.push_back (index);
    }

    constexpr int64_t every = 750;
    PacedPlayer player (instance, true);
    player.blocks.reserve (static_cast<size_t> ((switches + 1) * every + 100));
    std::atomic<bool> stop { false };
    std::atomic<int> made { 0 };
    std::vector<int64_t> switchedAt;
    switchedAt.reserve (static_cast<size_t> (switches));
    std::thread audio ([&] {
        player.run (stop, [&] (int64_t n) {
            if (n == 0 && fixed >= 0)
                instance.chooseProgram (programs[static_cast<size_t> (fixed)]);
            if (n > 0 && n % every == 0 && made.load() < switches)
            {
                if (switching)
                    instance.chooseProgram (programs[static_cast<size_t> (made.load()) % programs.size()]);
                switchedAt.push_back (n);
                made.fetch_add (1);
            }
            if (made.load() >= switches && n >= switchedAt.back() + every)
                stop = true;
        });
    });
    std::optional<StallTracer> tracer;
    if (trace)
        tracer.emplace (player, 0.0025, true);
    audio.join();
    tracer.reset();

    if (const auto* dump = std::getenv ("ZYV_PACED_DUMP"))
        if (auto* file = std::fopen ((std::string (dump) + (switching ? ".switching" : ".steady")).c_str(), "a"))
        {
            for (size_t k = 0; k < player.blocks.size(); ++k)
                std::fprintf (file, "%zu %.6f %ld\n", k, player.blocks[k].cpu, player.blocks[k].faults);
            std::fclose (file);
        }

    // Per switch, the call of most CPU among those that follow it (the worker's rebuild lands a
    // while after the switch, and the first blocks of the new engine with it).
    SwitchFigures f;
    for (size_t n = 0; n < switchedAt.size(); ++n)
    {
        const auto at = switchedAt[n];
        auto worst = 0.0, late = 0.0, last = 0.0;
        int64_t worstAt = 0;
        long faults = 0, worstFaults = 0;
        for (int64_t k = at; k < at + callsAfter && k < static_cast<int64_t> (player.blocks.size()); ++k)
        {
            const auto cpu = player.blocks[static_cast<size_t> (k)].cpu;
            faults += player.blocks[static_cast<size_t> (k)].faults;
            if (cpu > worst)
            {
                worstAt = k - at;
                worstFaults = player.blocks[static_cast<size_t> (k)].faults;
            }
            worst = std::max (worst, cpu);
            if (k >= at + callsAfter / 2)
                late = std::max (late, cpu);
            if (k >= at + 3 * callsAfter / 4)
                last = std::max (last, cpu);
        }
        ++f.calls;
        f.over += worst > 0.0025 ? 1u : 0u;
        f.overLate += late > 0.0025 ? 1u : 0u;
        f.worstCpu = std::max (f.worstCpu, worst);
        if (trace)
            std::printf ("  switch %zu to program %d: worst call %.2f ms (call %lld after, %ld page faults), in its second half %.2f ms,"
                         " its last quarter %.2f ms; %ld page faults in all\n", n,
                         static_cast<int> (programs[n % programs.size()]), 1000.0 * worst, static_cast<long long> (worstAt), worstFaults,
                         1000.0 * late, 1000.0 * last, faults);
    }
    return f;
}

/** The threads of this process but those named. */
std::vector<pid_t> threadsBut (std::initializer_list<pid_t> excluded)
{
    std::vector<pid_t> found;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
            if (const auto tid = static_cast<pid_t> (std::atoi (entry->d_name));
                tid > 0 && std::find (excluded.begin(), excluded.end(), tid) == excluded.end())
                found.push_back (tid);
        closedir (tasks);
    }
    return found;
}

/** The nanoseconds a thread of this process has run on a CPU. */
uint64_t runNanos (pid_t tid)
{
    unsigned long long ns = 0;
    if (auto* f = std::fopen (("/proc/self/task/" + std::to_string (tid) + "/schedstat").c_str(), "r"))
    {
        if (std::fscanf (f, "%llu", &ns) != 1)
            ns = 0;
        std::fclose (f);
    }
    return static_cast<uint64_t> (ns);
}

/** The first thread of this process whose system name is the text, or 0. */
pid_t threadNamed (const std::string& wanted)
{
    for (const auto tid : threadsBut ({}))
        if (auto* f = std::fopen (("/proc/self/task/" + std::to_string (tid) + "/comm").c_str(), "r"))
        {
            char name[64] {};
            const bool same = std::fgets (name, sizeof (name), f) != nullptr && std::string (name) == wanted + "\n";
            std::fclose (f);
            if (same)
                return tid;
        }
    return 0;
}

/** Waits until the thread has not run for a while, or ten seconds. */
void waitUntilIdle (pid_t tid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    for (auto last = runNanos (tid); std::chrono::steady_clock::now() < deadline;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        const auto now = runNanos (tid);
        if (now == last)
            return;
        last = now;
    }
}

double loadAverage()
{
    double load[1] {};
    return getloadavg (load, 1) == 1 ? load[0] : -1.0;
}
} // namespace

// The loader, or any thread of the plug-in's own (the worker that rebuilds after a load, its message
// and timer threads), is held still at a random point of its work, holding whatever it holds there;
// meanwhile the audio thread goes on returning from its blocks (it plays the stand-in, or on).
TEST (HostPacing, TheAudioThreadNeverWaitsForAStateLoadHeldStill)
{
    Instance instance;
    instance.start (productBundle, 512);
    if (testing::Test::HasFatalFailure())
        return;

    const auto states = programStates (instance);
    PacedPlayer player (instance, false);
    std::atomic<bool> stop { false }, loading { true };
    std::atomic<pid_t> loaderThread { 0 };
    std::thread audio ([&] { player.run (stop); });
    std::thread loader ([&] {
        loaderThread = static_cast<pid_t> (syscall (SYS_gettid));
        for (size_t n = 0; loading.load(); ++n)
            instance.loadState (states[n % states.size()]);
    });

    while (player.returned.load() < 20 || loaderThread.load() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Every thread but this one (which holds the others) and the audio thread's: the host's loader
    // and the plug-in's own threads.
    const auto others = threadsBut ({ static_cast<pid_t> (getpid()), player.tid.load(), loaderThread.load() });
    ASSERT_FALSE (others.empty());
    const auto holds = std::getenv ("ZYV_PACED_HOLDS") != nullptr ? std::atoi (std::getenv ("ZYV_PACED_HOLDS")) : 150;

    std::mt19937 random (90);
    int stuck = 0;
    std::string where;

    for (int hold = 0; hold < holds && stuck == 0; ++hold)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (std::uniform_int_distribution<int> (0, 20000) (random)));

        // Every other hold is the loader's.
        const auto held = hold % 2 == 0 ? loaderThread.load() : others[static_cast<size_t> (hold / 2) % others.size()];
        signalAction = 1;
        releaseHold = false;
        if (syscall (SYS_tgkill, getpid(), held, SIGUSR2) != 0)
            continue;
        while (! holding.load())
            std::this_thread::yield();

        // A loader held still for ever would stall an audio thread that waits for it for ever:
        // ten seconds tell the two apart on the slowest machine.
        const auto before = player.returned.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (player.returned.load() < before + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (200));

        if (player.returned.load() < before + 3)
        {
            ++stuck;
            // Where the audio thread waits: its stack, taken while the other still holds.
            signalAction = 0;
            recordedDepth = 0;
            pthread_kill (player.self, SIGUSR2);
            for (int i = 0; i < 1000 && recordedDepth.load() == 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            where = describeStack (recordedFrames, recordedDepth.load()) + (held == loaderThread.load() ? "while the loader was held at:\n" : "while a thread of the plug-in's was held at:\n")
                    + describeStack (heldFrames, heldDepth.load());
        }

        releaseHold = true;
        while (holding.load())
            std::this_thread::yield();
    }

    signalAction = 0;
    loading = false;
    loader.join();
    stop = true;
    audio.join();

    EXPECT_EQ (stuck, 0) << "the audio thread waited for the held loader at:\n" << where;
}

// A host that loads states while it plays (undo, A/B comparison, its own preset browser), with the
// output gain at -12 dB, the sample-peak limiter's ceiling at -1 dBFS and an input peaking at +6 dBFS:
// the state the plug-in already holds, and programs of the same latency in turn. While the engine is
// rebuilt the audio goes on at the settings in force: no block comes out as the input one latency
// before it, and no sample passes the ceiling behind the output gain (-13 dBFS; judged at -12).
TEST (HostPacing, StateLoadsWhilePlayingNeverLetTheInputThroughUnprocessed)
{
    const auto duration = secondsOr ("ZYV_PACED_SECONDS", 4.0);
    const float bound = std::pow (10.0f, -12.0f / 20.0f);

    struct Case
    {
        const char* what;
        std::vector<const char16_t*> programs; // none: the state it holds
        double interval;
    };
    const Case cases[] = {
        { "the state it holds", { nullptr }, 1.0 },
        { "programs of the same latency", { u"Full Reset", u"EBU R 128 Programme" }, 0.25 },
        // The switch into the longer look-ahead is silent for as long as the README says; what plays
        // after it is judged alike.
        { "into the long look-ahead and back", { u"EBU R 128 Programme", u"Deep (look-ahead)" }, 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Instance instance;
        instance.start (productBundle, 512);
        if (testing::Test::HasFatalFailure())
            return;
        instance.inputGain = 4.0f; // peaks at +6 dBFS

        std::vector<std::vector<char>> states;
        for (const auto* program : c.programs)
        {
            if (program != nullptr)
            {
                instance.chooseProgram (instance.findProgram (program));
                settle (instance);
            }
            ASSERT_TRUE (instance.setParameterText (u"Output gain", u"-12"));
            ASSERT_TRUE (instance.setParameterText (u"Limiter Mode", u"Limiter: Peak"));
            ASSERT_TRUE (instance.setParameterText (u"Limiter threshold (dBFS)", u"-1"));
            settle (instance);
            states.push_back (instance.currentState());
        }

        const auto f = loadStatesWhilePlaying (instance, states, std::max (duration, 2.5 * c.interval), c.interval, bound);
        std::printf ("%s: %zu of %zu blocks unprocessed, %zu samples over -12 dBFS, peak %.2f dBFS; %zu blocks waited > 5 ms;"
                     " %lld of the audio thread's %lld lock calls waited\n",
                     c.what, f.unprocessed, f.waits.blocks, f.over,
                     20.0 * std::log10 (std::max (f.peak, 1.0e-9f)), f.waits.waited, static_cast<long long> (f.lockWaits),
                     static_cast<long long> (f.lockCalls));
        EXPECT_EQ (f.unprocessed, 0u) << "blocks bit-exact the input";
        EXPECT_EQ (f.over, 0u) << "samples over the ceiling";
    }
}

// A host without a framework of its own sets states (the default and a saved one) on the component
// and the controller from its own thread every 20 ms while its audio thread renders real-time blocks
// back to back: the audio thread's lock calls never wait for the loads. The plain framework plug-in
// of the same shape plays beside it, for the figures: per block, the wall time beyond the thread's
// own CPU time.
TEST (HostPacing, StateLoadsMakeTheAudioThreadWaitForNoLock)
{
    const auto duration = secondsOr ("ZYV_PACED_SECONDS", 4.0);

    for (const auto* bundle : { &productBundle, &controlBundle })
    {
        const bool product = bundle == &productBundle;
        Instance instance;
        instance.start (*bundle, 512);
        if (testing::Test::HasFatalFailure())
            return;

        // The default state, and one a user saved after choosing a program and a value.
        std::vector<std::vector<char>> states { instance.currentState() };
        instance.chooseProgram (instance.findProgram (u"EBU R 128 Programme"));
        settle (instance);
        instance.setParameterText (u"Output gain", u"-12");
        settle (instance);
        states.push_back (instance.currentState());

        const auto load = loadAverage();
        const auto f = loadStatesWhilePlaying (instance, states, duration, 0.02, std::numeric_limits<float>::infinity(), false);
        std::printf ("states every 20 ms, %s: %zu of %zu blocks waited > 5 ms beyond their CPU time (%zu of them blocked, %zu faulted"
                     " pages), longest %.1f ms; %zu blocks blocked; %lld of the audio thread's %lld lock calls waited, longest %.2f ms"
                     " (load average %.2f)\n",
                     product ? "product" : "control", f.waits.waited, f.waits.blocks, f.waits.waitedBlocked, f.waits.waitedFaulting,
                     1000.0 * f.waits.longestWait, f.waits.blocked,
                     static_cast<long long> (f.lockWaits), static_cast<long long> (f.lockCalls), 1000.0 * f.longestLockWait, load);
        std::fflush (stdout);

        if (product)
        {
            EXPECT_EQ (f.lockWaits, 0) << "lock calls of the audio thread that waited for a state load";
        }
    }
}

/** One long-lived host thread that runs the calls given to it in turn, as a host's audio thread
    outlives its calls. */
class HostThread
{
public:
    HostThread() : thread ([this] { loop(); }) {}

    ~HostThread()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    /** Starts the call; answers at once. */
    void post (std::function<void()> call)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            job = std::move (call);
            finished = false;
        }
        wake.notify_all();
    }

    bool isFinished() const { return finished.load(); }

    /** Waits for the call without bound: only for calls that wait for nothing the test holds. */
    void finish (std::function<void()> call)
    {
        post (std::move (call));
        while (! isFinished())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    pthread_t handle() { return thread.native_handle(); }

private:
    void loop()
    {
        std::unique_lock<std::mutex> hold (lock);
        for (;;)
        {
            wake.wait (hold, [this] { return quit || job != nullptr; });
            if (quit)
                return;
            auto call = std::move (job);
            job = nullptr;
            hold.unlock();
            call();
            finished = true;
            hold.lock();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> job;
    std::atomic<bool> finished { true };
    bool quit = false;
    std::thread thread;
};

/** A re-activation with nothing changed, as a host makes it between blocks; answers the calling
    thread's allocations and releases inside it. */
std::size_t reactivate (Instance& instance)
{
    const ScopedAllocationCounter counter;
    instance.processor->setProcessing (false);
    instance.component->setActive (false);
    instance.component->setActive (true);
    instance.processor->setProcessing (true);
    return counter.getCount();
}

// A host that re-activates the plug-in in real time with nothing changed, holding its own process
// lock (Ardour does so after a program, on its audio thread), while the program's rebuild runs on
// the engine's worker: the worker is held still inside that rebuild, and the activation returns
// meanwhile, allocating and releasing no more than the framework's client does for the control.
TEST (HostPacing, AReactivationDuringAHeldRebuildReturnsWithoutWaitingForIt)
{
    Instance instance;
    instance.start (productBundle, 512);
    if (testing::Test::HasFatalFailure())
        return;

    // The framework's own share of a re-activation: the control's, whose preparation keeps its buffer.
    HostThread hostThread;
    std::size_t frameworkShare = 0;
    {
        Instance control;
        control.start (controlBundle, 512);
        if (testing::Test::HasFatalFailure())
            return;
        hostThread.finish ([&] { reactivate (control); });
        hostThread.finish ([&] { frameworkShare = reactivate (control); });
    }

    const auto [programId, steps] = instance.programParameter();
    const int32 programs[] = { instance.findProgram (u"Deep (look-ahead)"), instance.findProgram (u"EBU R 128 Programme") };
    ASSERT_NE (programs[0], programs[1]);

    std::mutex hostLock;
    PacedPlayer player (instance, true);
    player.hostLock = &hostLock;
    player.blocks.reserve (200000);
    std::atomic<bool> stop { false };
    std::thread audio ([&] { player.run (stop); });
    while (player.returned.load() < 20)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // The host thread's first call into the plug-in sets up what it keeps per thread.
    {
        const std::lock_guard<std::mutex> betweenBlocks (hostLock);
        hostThread.finish ([&] { reactivate (instance); });
    }

    // The engine's worker, by the name the plug-in gives it.
    const auto worker = threadNamed ("ZYV structure");

    int held = 0, waited = 0;
    std::size_t mostMade = 0;
    std::string where;
    for (int round = 0; round < 8 && worker != 0; ++round)
    {
        const auto before = runNanos (worker);
        instance.controller->setParamNormalized (programId, static_cast<ParamValue> (programs[round % 2]) / std::max (1, steps));

        // Held once it has worked a millisecond on the rebuild: inside it, holding what it holds there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (runNanos (worker) < before + 1000000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        if (runNanos (worker) < before + 1000000)
            continue;

        // The host's process lock first, as a host re-activates between its blocks.
        std::unique_lock<std::mutex> betweenBlocks (hostLock);
        signalAction = 1;
        releaseHold = false;
        if (syscall (SYS_tgkill, getpid(), worker, SIGUSR2) != 0)
            continue;
        while (! holding.load())
            std::this_thread::yield();
        ++held;

        std::size_t made = 0;
        hostThread.post ([&] { made = reactivate (instance); });

        // Ten seconds tell an activation that waits for the held worker from a slow one.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! hostThread.isFinished() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const bool done = hostThread.isFinished();
        if (! done)
        {
            // Where the activation waits: its stack, taken while the worker still holds.
            ++waited;
            signalAction = 0;
            recordedDepth = 0;
            pthread_kill (hostThread.handle(), SIGUSR2);
            for (int i = 0; i < 1000 && recordedDepth.load() == 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            where = describeStack (recordedFrames, recordedDepth.load()) + "while the worker was held at:\n" + describeStack (heldFrames, heldDepth.load());
        }
        if (std::getenv ("ZYV_PACED_TRACE") != nullptr)
            std::printf ("  round %d: the activation %s while the worker was held\n", round, done ? "returned" : "waited");

        releaseHold = true;
        while (holding.load())
            std::this_thread::yield();
        while (! hostThread.isFinished())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        mostMade = std::max (mostMade, made);
        betweenBlocks.unlock();

        // The worker's rebuild and the preparation it was left end before the next program.
        waitUntilIdle (worker);
    }

    signalAction = 0;
    stop = true;
    audio.join();

    EXPECT_NE (worker, 0);
    EXPECT_GE (held, 3) << "the worker's rebuilds were too short to hold";
    EXPECT_EQ (waited, 0) << "of " << held << " activations during a held rebuild; the last waited at:\n" << where;
    EXPECT_LE (mostMade, frameworkShare) << "allocations and releases in an activation during a held rebuild";
}

// Figures, not checks: see the head of the file.
TEST (HostPacing, FiguresOfStateLoadsAndProgramSwitchesInRealTime)
{
    if (std::getenv ("ZYV_PACED_FIGURES") == nullptr)
        GTEST_SKIP() << "set ZYV_PACED_FIGURES=1 to measure";

    const bool trace = std::getenv ("ZYV_PACED_TRACE") != nullptr;
    const auto duration = std::getenv ("ZYV_PACED_SECONDS") != nullptr ? std::atof (std::getenv ("ZYV_PACED_SECONDS")) : 75.0;
    const auto switches = std::getenv ("ZYV_PACED_SWITCHES") != nullptr ? std::atoi (std::getenv ("ZYV_PACED_SWITCHES")) : 45;

    for (const auto* bundle : { &productBundle, &controlBundle })
    {
        const auto name = bundle == &productBundle ? "product" : "control";
        const auto load = loadAverage();
        const auto w = measureStateLoads (*bundle, duration, trace && bundle == &productBundle);
        std::printf ("state loads every 20 ms, 512-sample blocks, %s: %zu of %zu blocks waited > 5 ms beyond their CPU time,"
                     " longest wait %.1f ms, longest CPU %.2f ms (load average %.2f)\n",
                     name, w.waited, w.blocks, 1000.0 * w.longestWait, 1000.0 * w.longestCpu, load);
        std::fflush (stdout);
    }

    for (const bool switching : { true, false })
        for (const auto* bundle : { &productBundle, &controlBundle })
        {
            if (const auto* only = std::getenv ("ZYV_PACED_ONLY"); only != nullptr && std::string (only) != (switching ? "switching" : "steady"))
                continue;
            const auto name = bundle == &productBundle ? "product" : "control";
            const auto load = loadAverage();
            const auto s = measureSwitches (*bundle, switches, 750, switching, trace && switching && bundle == &productBundle);
            std::printf ("%s, 64-sample blocks, %s: in %zu of %zu intervals a process call over 2.5 ms of CPU (%zu in their second halves), worst %.2f ms (load average %.2f)\n",
                         switching ? "program switches every 750 blocks" : "no switches (same blocks counted)", name,
                         s.over, s.calls, s.overLate, 1000.0 * s.worstCpu, load);
            std::fflush (stdout);
        }

    // Each program's own blocks without switches: what the calls after a switch into it are compared with.
    if (std::getenv ("ZYV_PACED_ONLY") == nullptr || std::string (std::getenv ("ZYV_PACED_ONLY")) == "steady")
        for (int fixed = 0; fixed < static_cast<int> (std::size (programNames)); ++fixed)
        {
            const auto load = loadAverage();
            const auto s = measureSwitches (productBundle, switches, 750, false, false, fixed);
            std::printf ("no switches, product in %s: in %zu of %zu intervals a process call over 2.5 ms of CPU, worst %.2f ms (load average %.2f)\n",
                         asciiOf (programNames[fixed]).c_str(), s.over, s.calls, 1000.0 * s.worstCpu, load);
            std::fflush (stdout);
        }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: zyv_hostpacing <ZYV Kavrel.vst3> <ZYV Control Shape.vst3> [gtest options]\n");
        return 2;
    }

    productBundle = argv[1];
    controlBundle = argv[2];
    installHandler();

    char home[] = "/tmp/zyv-hostpacing-home-XXXXXX";
    if (mkdtemp (home) == nullptr || setenv ("HOME", home, 1) != 0)
        return 2;

    const auto result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
