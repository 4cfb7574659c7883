// A Linux host's run loop around the editor: the host polls the descriptors the plug-in registers
// and calls it when one is readable, while a real-time audio thread plays. Synthetic pointer input
// (XTest) drags a knob and clicks a button under a window manager; the host records its component
// handler's calls with their times. A plain framework editor (a knob and a Bypass button, once more
// with an OpenGL context) runs the same way as the reference.
//
// Every X round trip of the process is counted where libX11 waits for a reply: one made on the
// plug-in's connection to the display outside the run loop's call for that connection reads the
// user's pending input into Xlib's queue, where the descriptor the host polls no longer shows it.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include "../support/Vst3HostObjects.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using Steinberg::int32;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

//==============================================================================
// The round-trip count. libX11 waits for every reply in xcb_wait_for_reply64; this program exports
// the symbol, so libX11's call (the plug-in's too, through the same library) comes here first.
namespace roundtrips
{
/** The descriptor whose run-loop call this thread is in, -1 outside any. */
thread_local int callbackFd = -1;
std::thread::id loopThread;

struct Trip
{
    int fd;
    uint32_t base, mask; // the connection's resource ids: which connection made a window
    bool loopThread;
    int callbackFd;
    std::vector<void*> stack;
};

std::mutex lock;
std::vector<Trip> trips;
std::atomic<bool> recording { false };
} // namespace roundtrips

extern "C" __attribute__ ((visibility ("default"))) void* xcb_wait_for_reply64 (xcb_connection_t* c, uint64_t request, xcb_generic_error_t** e)
{
    using Fn = void* (*) (xcb_connection_t*, uint64_t, xcb_generic_error_t**);
    static const auto next = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "xcb_wait_for_reply64"));

    if (roundtrips::recording.load())
    {
        const auto* setup = xcb_get_setup (c);
        roundtrips::Trip trip { xcb_get_file_descriptor (c), setup->resource_id_base, setup->resource_id_mask,
                                std::this_thread::get_id() == roundtrips::loopThread, roundtrips::callbackFd, {} };
        void* frames[64];
        const auto depth = backtrace (frames, 64);
        trip.stack.assign (frames, frames + depth);
        const std::lock_guard<std::mutex> guard (roundtrips::lock);
        roundtrips::trips.push_back (std::move (trip));
    }

    return next (c, request, e);
}

namespace
{
juce::String productBundle, controlBundle;

/** How long the host waits for the edit an input makes: far above what the editor needs, since a
    loaded machine's delay is no fault of it (the times are printed). */
constexpr int eventBoundMs = 30000;

//==============================================================================
/** What the run has done and what it waits for now, for the watchdog to tell if the run outlasts its bound. */
namespace progress
{
std::mutex lock;
std::vector<std::string> steps;
std::string awaiting;

void step (std::string text)
{
    const std::lock_guard<std::mutex> guard (lock);
    steps.push_back (std::move (text));
}

void await (std::string event)
{
    const std::lock_guard<std::mutex> guard (lock);
    awaiting = std::move (event);
}

/** Past the bound, says which event never came and every step done, then ends the process failed. */
class Watchdog
{
public:
    explicit Watchdog (std::chrono::seconds bound)
        : thread ([this, bound] {
              std::unique_lock<std::mutex> held (doneLock);
              if (doneChanged.wait_for (held, bound, [this] { return done; }))
                  return;
              const std::lock_guard<std::mutex> guard (lock);
              std::fprintf (stderr, "[ WATCHDOG ] the run outlasted %lld s waiting for: %s\n[ WATCHDOG ] steps done:\n",
                            static_cast<long long> (bound.count()), awaiting.empty() ? "(no event; between waits)" : awaiting.c_str());
              for (const auto& s : steps)
                  std::fprintf (stderr, "    %s\n", s.c_str());
              std::fflush (stdout);
              std::fflush (stderr);
              std::_Exit (1);
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> guard (doneLock);
            done = true;
        }
        doneChanged.notify_all();
        thread.join();
    }

private:
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread thread;
};
} // namespace progress

//==============================================================================
using testsupport::ComRef;
using testsupport::HostObject;
using testsupport::TestHostApplication;

/** Every call the plug-in makes on its host's handler, with its time. */
struct HandlerCall
{
    enum Kind { begin, perform, end, restart } kind;
    ParamID id;
    ParamValue value;
    Clock::time_point time;
};

class RecordingHandler final : public HostObject<Steinberg::Vst::IComponentHandler>
{
public:
    RecordingHandler() : HostObject (Steinberg::Vst::IComponentHandler_iid) {}

    tresult PLUGIN_API beginEdit (ParamID id) override { return note (HandlerCall::begin, id, 0.0); }
    tresult PLUGIN_API performEdit (ParamID id, ParamValue value) override { return note (HandlerCall::perform, id, value); }
    tresult PLUGIN_API endEdit (ParamID id) override { return note (HandlerCall::end, id, 0.0); }
    tresult PLUGIN_API restartComponent (int32 flags) override { return note (HandlerCall::restart, 0, static_cast<double> (flags)); }

    std::vector<HandlerCall> since (Clock::time_point from)
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<HandlerCall> result;
        for (const auto& call : calls)
            if (call.time >= from)
                result.push_back (call);
        return result;
    }

private:
    tresult note (HandlerCall::Kind kind, ParamID id, ParamValue value)
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back ({ kind, id, value, Clock::now() });
        return kResultOk;
    }

    std::mutex lock;
    std::vector<HandlerCall> calls;
};

//==============================================================================
/** The host's frame: it runs the plug-in's descriptors on this thread, as a Linux host's run loop does. */
class RunLoopFrame final : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::Linux::IRunLoop_iid))
        {
            *obj = static_cast<Steinberg::Linux::IRunLoop*> (this);
            return kResultOk;
        }
        if (Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::IPlugFrame_iid) || Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::FUnknown_iid))
        {
            *obj = static_cast<Steinberg::IPlugFrame*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Owned by the test, which outlives every view.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* size) override { return view->onSize (size); }

    tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override
    {
        noteCaller();
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        noteCaller();
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.first == handler; }), handlers.end());
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) override
    {
        noteCaller();
        timers.push_back ({ handler, std::chrono::milliseconds (std::max<uint64_t> (1, ms)), Clock::now() });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override
    {
        noteCaller();
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }), timers.end());
        return kResultOk;
    }

    /** Runs the loop until the time comes or done() says so; true when done() did. */
    bool runUntil (Clock::time_point end, const std::function<bool()>& done = {})
    {
        for (;;)
        {
            if (done && done())
                return true;
            const auto now = Clock::now();
            if (now >= end)
                return false;

            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.second, POLLIN, 0 });
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (end - now).count();
            poll (fds.data(), fds.size(), static_cast<int> (std::clamp<long long> (wait, 0, 5)));

            const auto copy = handlers;
            for (size_t i = 0; i < fds.size() && i < copy.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0
                    && std::find (handlers.begin(), handlers.end(), copy[i]) != handlers.end())
                {
                    roundtrips::callbackFd = copy[i].second;
                    copy[i].first->onFDIsSet (copy[i].second);
                    roundtrips::callbackFd = -1;
                }

            const auto due = timers;
            for (const auto& t : due)
                if (Clock::now() - t.last >= t.interval)
                {
                    for (auto& live : timers)
                        if (live.handler == t.handler)
                            live.last = Clock::now();
                    t.handler->onTimer();
                }
        }
    }

    bool runFor (int ms) { return runUntil (Clock::now() + std::chrono::milliseconds (ms)); }

    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point last;
    };

    std::vector<std::pair<Steinberg::Linux::IEventHandler*, int>> handlers;
    std::vector<Timer> timers;
    /** Calls on the run loop from a thread other than its own: a host's loop is not thread-safe,
        and a registration lost there leaves the editor deaf. */
    std::atomic<int> foreignCalls { 0 };

private:
    void noteCaller()
    {
        if (std::this_thread::get_id() != owner)
            ++foreignCalls;
    }

    const std::thread::id owner = std::this_thread::get_id();
};

//==============================================================================
using testsupport::GetFactoryFn;
using testsupport::ModuleEntryFn;
using testsupport::ModuleExitFn;

/** One instance loaded, connected and playing on a real-time audio thread; undone in reverse. */
struct PlayingPlugin
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int32 blockSize = 256;

    testsupport::OpenModule module;
    ComRef<Steinberg::IPluginFactory> factory;
    ComRef<TestHostApplication> host { new TestHostApplication (u"ZYV editor-input test") };
    ComRef<RecordingHandler> handler { new RecordingHandler() };
    ComRef<Steinberg::Vst::IComponent> component;
    ComRef<Steinberg::Vst::IAudioProcessor> processor;
    ComRef<Steinberg::Vst::IEditController> controller;
    ComRef<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool initialised = false, connected = false, processing = false;

    testsupport::BusBuffers buffers;
    std::atomic<bool> quit { false };
    std::thread audio;

    ~PlayingPlugin()
    {
        quit = true;
        if (audio.joinable())
            audio.join();
        if (processing)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }
        if (connected)
        {
            componentPoint->disconnect (controllerPoint.get());
            controllerPoint->disconnect (componentPoint.get());
        }
        componentPoint.reset();
        controllerPoint.reset();
        if (initialised)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            component->terminate();
        }
        processor.reset();
        controller.reset();
        component.reset();
        factory.reset();
        module.close();
    }

    void load (const juce::String& bundle)
    {
        const auto binary = juce::File (bundle).getChildFile ("Contents/x86_64-linux").findChildFiles (juce::File::findFiles, false, "*.so");
        ASSERT_EQ (binary.size(), 1) << bundle;
        module.handle = dlopen (binary[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module.handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<ModuleEntryFn> (dlsym (module.handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactoryFn> (dlsym (module.handle, "GetPluginFactory"));
        ASSERT_TRUE (entry != nullptr && getFactory != nullptr);
        ASSERT_TRUE (entry (module.handle));
        module.exitFn = reinterpret_cast<ModuleExitFn> (dlsym (module.handle, "ModuleExit"));
        factory.ptr = getFactory();
        ASSERT_NE (factory.get(), nullptr);

        for (int32 i = 0; i < factory->countClasses() && component.get() == nullptr; ++i)
        {
            Steinberg::PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Steinberg::Vst::IComponent_iid, component.put());
        }
        ASSERT_NE (component.get(), nullptr);
        ASSERT_EQ (component->initialize (host.get()), kResultOk);
        ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, processor.put()), kResultOk);
        Steinberg::TUID controllerId;
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        ASSERT_EQ (factory->createInstance (controllerId, Steinberg::Vst::IEditController_iid, controller.put()), kResultOk);
        ASSERT_EQ (controller->initialize (host.get()), kResultOk);
        initialised = true;
        ASSERT_EQ (controller->setComponentHandler (handler.get()), kResultOk);
        ASSERT_EQ (component->queryInterface (Steinberg::Vst::IConnectionPoint_iid, componentPoint.put()), kResultOk);
        ASSERT_EQ (controller->queryInterface (Steinberg::Vst::IConnectionPoint_iid, controllerPoint.put()), kResultOk);
        componentPoint->connect (controllerPoint.get());
        controllerPoint->connect (componentPoint.get());
        connected = true;
    }

    void play()
    {
        using namespace Steinberg::Vst;
        ASSERT_TRUE (buffers.make (*component.get(), blockSize));

        ProcessSetup setup { kRealtime, kSample32, blockSize, sampleRate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        ASSERT_EQ (processor->setProcessing (true), kResultOk);
        processing = true;
        audio = std::thread ([this] { run(); });
    }

    /** Blocks of a swelling tone at the rate's pace, playing. */
    void run()
    {
        using namespace Steinberg::Vst;
        auto next = Clock::now();
        const auto period = std::chrono::microseconds (static_cast<int64_t> (1.0e6 * blockSize / sampleRate));
        int64_t position = 0;

        while (! quit.load())
        {
            for (auto& bus : buffers.inputs)
                for (int32 ch = 0; ch < bus.numChannels; ++ch)
                    for (int32 i = 0; i < blockSize; ++i)
                    {
                        const auto t = static_cast<double> (position + i) / sampleRate;
                        bus.channelBuffers32[ch][i] = static_cast<float> ((0.1 + 0.4 * std::abs (std::sin (t))) * std::sin (2.0 * M_PI * 440.0 * t));
                    }

            ProcessContext context {};
            context.state = ProcessContext::kPlaying;
            context.sampleRate = sampleRate;
            context.projectTimeSamples = position;
            ProcessData data;
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = blockSize;
            data.numInputs = static_cast<int32> (buffers.inputs.size());
            data.numOutputs = static_cast<int32> (buffers.outputs.size());
            data.inputs = buffers.inputs.data();
            data.outputs = buffers.outputs.data();
            data.processContext = &context;
            processor->process (data);
            position += blockSize;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }
};

//==============================================================================
/** The host's own window under the window manager, on the host's one connection to the display; input
    goes in through XTest. */
struct HostWindow
{
    Display* display;
    ::Window window = 0;

    HostWindow (Display* hostDisplay, int width, int height) : display (hostDisplay)
    {
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 40, 40, static_cast<unsigned> (width), static_cast<unsigned> (height), 0, 0, 0);
        XStoreName (display, window, "editor-input host");
        // A size the window manager must keep: the editor's targets are placed at this size.
        if (auto* hints = XAllocSizeHints())
        {
            hints->flags = PMinSize | PMaxSize;
            hints->min_width = hints->max_width = width;
            hints->min_height = hints->max_height = height;
            XSetWMNormalHints (display, window, hints);
            XFree (hints);
        }
        XMapRaised (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    /** The window as the server has it now. */
    std::string state (int& width, int& height, bool& viewable) const
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, window, &attributes) == 0)
            return "gone";
        width = attributes.width;
        height = attributes.height;
        viewable = attributes.map_state == IsViewable;
        return std::string (viewable ? "viewable" : "not viewable") + " at " + std::to_string (width) + "x" + std::to_string (height);
    }

    /** Waits until the window manager has shown the window at the size asked; empty then, else what it shows. */
    std::string awaitShown (int width, int height) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds (eventBoundMs);
        for (;;)
        {
            int w = 0, h = 0;
            bool viewable = false;
            const auto seen = state (w, h, viewable);
            if (viewable && w == width && h == height)
                return {};
            if (Clock::now() >= end)
                return seen;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    /** A point of the window on the screen. */
    std::pair<int, int> onScreen (int x, int y) const
    {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rx, &ry, &child);
        return { rx, ry };
    }

    /** The time the server has the input: it is then the plug-in's to read. */
    Clock::time_point move (int x, int y)
    {
        const auto [rx, ry] = onScreen (x, y);
        XTestFakeMotionEvent (display, -1, rx, ry, CurrentTime);
        XSync (display, False);
        return Clock::now();
    }

    Clock::time_point button (bool down)
    {
        XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
        XSync (display, False);
        return Clock::now();
    }

    /** The plug-in's window: the deepest child of ours. */
    ::Window editorWindow() const
    {
        ::Window current = window;
        for (;;)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree (display, current, &root, &parent, &children, &count) == 0 || count == 0)
                return current == window ? 0 : current;
            current = children[0];
            XFree (children);
        }
    }
};

bool windowManagerRuns (Display* display)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto found = XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                           &after, &data) == Success
                    && count == 1;
    if (data != nullptr)
        XFree (data);
    return found;
}

/** openbox on the test's display where no window manager runs yet, stopped at the end; and the host's
    one connection to the display, kept for the whole run. A connection opened anew can take the last
    one's ids, so its first window has the last window's id, and a window manager that has not yet
    finished with the old window applies its record of it (its size) to the new one. */
struct WindowManager
{
    WindowManager()
    {
        if (display == nullptr)
            return;
        running = windowManagerRuns (display);
        if (! running && process.start (juce::StringArray { "openbox", "--sm-disable" }, 0))
            for (int i = 0; i < 200 && ! running; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                running = windowManagerRuns (display);
            }
        // Until the first click after the window manager starts, the window under the pointer hears
        // none of it: the first editor driven got no enter and no press, and an enter only just after
        // that click's release. That click goes to the bare desktop, before any editor opens.
        if (running)
        {
            const auto screen = DefaultScreen (display);
            XTestFakeMotionEvent (display, screen, DisplayWidth (display, screen) - 5, DisplayHeight (display, screen) - 5, CurrentTime);
            XTestFakeButtonEvent (display, 1, True, CurrentTime);
            XTestFakeButtonEvent (display, 1, False, CurrentTime);
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }
    }

    ~WindowManager()
    {
        if (process.isRunning())
            process.kill();
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display = XOpenDisplay (nullptr);
    juce::ChildProcess process;
    bool running = false;
};

WindowManager* windowManager = nullptr;

//==============================================================================
struct Target
{
    const char* name;
    int x, y;
};

/** What a run measured. */
struct Figures
{
    std::vector<double> firstValueMs, clickMs;
    int dragsInOrder = 0, dragsEnded = 0, clicksHandled = 0;
    /** The host window stood at the size asked while the input went in: else every input went past the editor. */
    bool shown = true;
    /** What went wrong, per drag or click: which one, and what the host heard of it. */
    std::vector<std::string> misses;
    // On the framework's connection and on connections of the plug-in's own: on the run loop's thread
    // outside the loop's call for that connection, inside it, and on other threads.
    int frameworkOutsideCallback = 0, frameworkInCallback = 0, frameworkOtherThreads = 0;
    int ownOutsideCallback = 0, ownInCallback = 0, ownOtherThreads = 0;
    std::map<std::string, int> outsideByStack;
    /** Those outside made from a timer's callback with a function of the product's on the stack. */
    int productTimerTrips = 0;
    /** Calls on the host's run loop from other threads than the loop's. */
    int foreignRunLoopCalls = 0;
};

double msBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

/** The frames of a stack inside the plug-in's binary, as offsets (addr2line reads them). */
std::string pluginFrames (const std::vector<void*>& stack)
{
    std::string text;
    for (auto* frame : stack)
    {
        Dl_info info {};
        if (dladdr (frame, &info) == 0 || info.dli_fname == nullptr || std::strstr (info.dli_fname, ".so") == nullptr
            || std::strstr (info.dli_fname, "libX11") != nullptr || std::strstr (info.dli_fname, "libxcb") != nullptr
            || std::strstr (info.dli_fname, "libc.so") != nullptr)
            continue;
        char offset[32];
        std::snprintf (offset, sizeof (offset), " 0x%lx", static_cast<unsigned long> (static_cast<const char*> (frame) - static_cast<const char*> (info.dli_fbase)));
        text += offset;
    }
    return text;
}

/** The names of functions at offsets of a binary, as addr2line gives them (empty where it finds none). */
std::map<std::string, std::string> functionNames (const juce::File& binary, const std::vector<std::string>& offsets)
{
    std::map<std::string, std::string> names;
    if (offsets.empty())
        return names;
    juce::StringArray command { "addr2line", "-f", "-C", "-e", binary.getFullPathName() };
    for (const auto& offset : offsets)
        command.add (offset);
    juce::ChildProcess process;
    if (! process.start (command))
        return names;
    const auto lines = juce::StringArray::fromLines (process.readAllProcessOutput());
    for (size_t i = 0; i < offsets.size() && static_cast<int> (2 * i) < lines.size(); ++i)
        names[offsets[i]] = lines[static_cast<int> (2 * i)].toStdString();
    return names;
}

/** A function of the product's own: its classes and functions are named Loudness… and Plugin…, outside the framework's namespace. */
bool isProductFunction (const std::string& name)
{
    const juce::String text (name);
    const auto scope = text.upToFirstOccurrenceOf ("(", false, false);
    for (const auto* prefix : { "Loudness", "Plugin", "isShowingOnScreen" })
        for (int at = scope.indexOf (prefix); at >= 0; at = scope.indexOf (at + 1, prefix))
            if (at == 0 || ! (juce::CharacterFunctions::isLetterOrDigit (scope[at - 1]) || scope[at - 1] == ':'))
                return true;
    return false;
}

/** All the input went in and all but `lost` drags and clicks of each kind reached the host. */
bool keptInput (const Figures& f, int drags, int clicks, int lost)
{
    return f.shown && f.dragsInOrder >= drags - lost && f.dragsEnded >= drags - lost && f.clicksHandled >= clicks - lost;
}

/**
    Opens the editor in the host's window while audio plays, then drags the knob up and down and
    clicks the two buttons in turn, as a user does. A drag's first value must reach the host while
    the pointer still moves, each value before the next move, in the pointer's direction; a click
    must reach it before the next. Each wait names its event: in the misses when it never comes, and
    to the watchdog while it runs. Once more than `lossesAllowed` drags or clicks are lost the run
    stops: it can no longer pass, and each loss waits out the bound.
*/
Figures driveEditor (const std::string& caseName, const juce::String& bundle, int width, int height, Target knob, ParamID knobId, Target buttonA,
                     Target buttonB, int drags, int clicks, int lossesAllowed)
{
    Figures figures;
    HostWindow window (windowManager->display, width, height);
    EXPECT_NE (window.display, nullptr);
    if (window.display == nullptr)
        return figures;
    // The targets lie where they are only at this size: elsewhere every input goes past the editor.
    const auto sizeText = std::to_string (width) + "x" + std::to_string (height);
    progress::await (caseName + ": the host window shown at " + sizeText);
    // The window manager's part, not the editor's: an input lost to the environment.
    if (const auto seen = window.awaitShown (width, height); ! seen.empty())
    {
        figures.shown = false;
        figures.misses.push_back ("the host window was never shown at " + sizeText + " within " + std::to_string (eventBoundMs / 1000) + " s: it is " + seen);
        return figures;
    }
    progress::step (caseName + ": host window shown at " + sizeText);

    PlayingPlugin plugin;
    plugin.load (bundle);
    if (testing::Test::HasFatalFailure())
        return figures;
    plugin.play();
    if (testing::Test::HasFatalFailure())
        return figures;

    RunLoopFrame frame;
    roundtrips::loopThread = std::this_thread::get_id();
    ComRef<Steinberg::IPlugView> view { plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
    EXPECT_NE (view.get(), nullptr);
    if (view.get() == nullptr)
        return figures;
    EXPECT_EQ (view->setFrame (&frame), kResultOk);
    EXPECT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (window.window)), Steinberg::kPlatformTypeX11EmbedWindowID), kResultOk);
    progress::await (caseName + ": the editor settling in the window");
    frame.runFor (2500);
    // The pointer comes in over the editor's middle and rests there first, as a user's does.
    window.move (width / 2, height / 2);
    frame.runFor (500);
    progress::step (caseName + ": editor attached");

    int shownWidth = 0, shownHeight = 0;
    bool viewable = false;
    const auto shown = window.state (shownWidth, shownHeight, viewable);
    if (! (viewable && shownWidth == width && shownHeight == height))
    {
        figures.shown = false;
        figures.misses.push_back ("the host window, shown at " + sizeText + ", is now " + shown);
        drags = clicks = 0;
    }

    if (const auto* shot = std::getenv ("ZYV_EDITOR_INPUT_SHOT"); shot != nullptr)
    {
        const auto [x, y] = window.onScreen (0, 0);
        std::cout << "[ shot    ] editor at " << x << "," << y << std::endl;
        juce::ChildProcess grab;
        grab.start (juce::StringArray { "ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", juce::String (std::getenv ("DISPLAY")), "-frames:v", "1", shot });
        while (grab.isRunning())
            frame.runFor (50);
    }

    // The plug-in's connection to the display made its window.
    const auto editorWindow = window.editorWindow();
    EXPECT_NE (editorWindow, 0u);

    const auto knobEdits = [&] (Clock::time_point from, HandlerCall::Kind kind) {
        std::vector<HandlerCall> found;
        for (const auto& call : plugin.handler->since (from))
            if (call.kind == kind && call.id == knobId)
                found.push_back (call);
        return found;
    };

    /** Runs the loop until the event comes, for at most the bound after the input: true when it came. */
    const auto await = [&] (const std::string& event, Clock::time_point input, const std::function<bool()>& came) {
        progress::await (caseName + ": " + event);
        if (frame.runUntil (input + std::chrono::milliseconds (eventBoundMs), came))
            return true;
        figures.misses.push_back (event + " never came within " + std::to_string (eventBoundMs / 1000) + " s");
        return false;
    };

    roundtrips::recording = true;
    {
        const std::lock_guard<std::mutex> guard (roundtrips::lock);
        roundtrips::trips.clear();
    }

    for (int drag = 0; drag < drags; ++drag)
    {
        const auto direction = drag % 2 == 0 ? -1 : 1; // up, then back down
        window.move (knob.x, knob.y);
        frame.runFor (150);
        const auto pressed = window.button (true);
        const auto dragText = "drag " + std::to_string (drag) + ": ";
        await (dragText + knob.name + "'s begin edit after the press", pressed, [&] { return ! knobEdits (pressed, HandlerCall::begin).empty(); });

        std::vector<Clock::time_point> moves;
        bool inOrder = true;
        double lastValue = std::nan ("");
        for (int step = 1; step <= 5; ++step)
        {
            const auto moved = window.move (knob.x, knob.y + direction * 6 * step);
            moves.push_back (moved);
            await (dragText + knob.name + "'s value after move " + std::to_string (step), moved,
                   [&] { return ! knobEdits (moved, HandlerCall::perform).empty(); });
            const auto values = knobEdits (moved, HandlerCall::perform);
            if (values.empty())
            {
                inOrder = false;
                continue;
            }
            if (step == 1)
                figures.firstValueMs.push_back (msBetween (moved, values.front().time));
            // Up raises the value: each step's value lies beyond the last one's.
            const auto value = values.back().value;
            if (! std::isnan (lastValue) && (direction < 0 ? value <= lastValue : value >= lastValue))
                inOrder = false;
            lastValue = value;
            frame.runFor (20);
        }

        const auto released = window.button (false);
        const auto ended = await (dragText + knob.name + "'s end edit after the release", released,
                                  [&] { return ! knobEdits (released, HandlerCall::end).empty(); });
        figures.dragsInOrder += inOrder ? 1 : 0;
        figures.dragsEnded += ended ? 1 : 0;
        const auto dragDone = dragText + std::to_string (knobEdits (pressed, HandlerCall::perform).size()) + " values" + (inOrder ? "" : ", not in order")
                            + (ended ? "" : ", no end");
        if (! inOrder)
            figures.misses.push_back (dragDone);
        progress::step (caseName + ": " + dragDone);
        frame.runFor (100);

        if (drag + 1 - std::min (figures.dragsInOrder, figures.dragsEnded) > lossesAllowed)
        {
            figures.misses.push_back ("stopped after drag " + std::to_string (drag) + ": more than " + std::to_string (lossesAllowed) + " lost");
            clicks = 0;
            break;
        }
    }

    for (int click = 0; click < clicks; ++click)
    {
        // The second target first: the product starts on its first, where a click changes nothing.
        const auto& target = click % 2 == 0 ? buttonB : buttonA;
        window.move (target.x, target.y);
        frame.runFor (200);
        window.button (true);
        frame.runFor (40);
        const auto released = window.button (false);
        // Handled: the host hears of it (an edit, or the values told anew).
        const auto heard = [&] {
            for (const auto& call : plugin.handler->since (released))
                if (call.kind == HandlerCall::begin || call.kind == HandlerCall::perform || call.kind == HandlerCall::restart)
                    return true;
            return false;
        };
        const auto clickText = "click " + std::to_string (click) + " on " + target.name;
        const auto handled = await (clickText + ": the host told of it after the release", released, heard);
        if (handled)
        {
            ++figures.clicksHandled;
            figures.clickMs.push_back (msBetween (released, plugin.handler->since (released).front().time));
        }
        progress::step (caseName + ": " + clickText + (handled ? " heard" : " not heard"));
        frame.runFor (150);

        if (click + 1 - figures.clicksHandled > lossesAllowed)
        {
            figures.misses.push_back ("stopped after click " + std::to_string (click) + ": more than " + std::to_string (lossesAllowed) + " lost");
            break;
        }
    }

    roundtrips::recording = false;
    {
        const std::lock_guard<std::mutex> guard (roundtrips::lock);
        for (const auto& trip : roundtrips::trips)
        {
            if (std::none_of (frame.handlers.begin(), frame.handlers.end(), [&] (const auto& h) { return h.second == trip.fd; }))
                continue; // the host's own connection
            // The framework's connection made the plug-in's window; another is one of the plug-in's own.
            const auto framework = (editorWindow & ~static_cast<::Window> (trip.mask)) == trip.base;
            const auto key = std::string (framework ? "framework" : "own") + " connection, in the call for fd " + std::to_string (trip.callbackFd)
                           + ":" + pluginFrames (trip.stack);
            if (! trip.loopThread)
                ++(framework ? figures.frameworkOtherThreads : figures.ownOtherThreads);
            else if (trip.callbackFd == trip.fd)
                ++(framework ? figures.frameworkInCallback : figures.ownInCallback);
            else
            {
                ++(framework ? figures.frameworkOutsideCallback : figures.ownOutsideCallback);
                ++figures.outsideByStack[key];
            }
        }
    }

    // The stacks by name: which of them a timer of the product's made.
    {
        std::vector<std::string> offsets;
        for (const auto& [key, count] : figures.outsideByStack)
            for (const auto& token : juce::StringArray::fromTokens (juce::String (key).fromFirstOccurrenceOf (":", false, false), " ", ""))
                if (token.startsWith ("0x"))
                    offsets.push_back (token.toStdString());
        std::sort (offsets.begin(), offsets.end());
        offsets.erase (std::unique (offsets.begin(), offsets.end()), offsets.end());
        const auto binary = juce::File (bundle).getChildFile ("Contents/x86_64-linux").findChildFiles (juce::File::findFiles, false, "*.so");
        const auto names = binary.isEmpty() ? std::map<std::string, std::string>() : functionNames (binary[0], offsets);

        std::map<std::string, int> named;
        for (const auto& [key, count] : figures.outsideByStack)
        {
            bool timer = false, product = false;
            std::string text = juce::String (key).upToFirstOccurrenceOf (":", true, false).toStdString();
            for (const auto& token : juce::StringArray::fromTokens (juce::String (key).fromFirstOccurrenceOf (":", false, false), " ", ""))
            {
                const auto found = names.find (token.toStdString());
                const auto name = found != names.end() ? found->second : token.toStdString();
                timer = timer || name.find ("CallTimersMessage::messageCallback") != std::string::npos;
                product = product || isProductFunction (name);
                text += "\n        " + juce::String (name).substring (0, 140).toStdString();
            }
            if (timer && product)
                figures.productTimerTrips += count;
            named[text] += count;
        }
        figures.outsideByStack = named;
    }

    progress::await (caseName + ": the editor's close and the plug-in's release");
    EXPECT_EQ (view->removed(), kResultOk);
    figures.foreignRunLoopCalls = frame.foreignCalls.load();
    frame.runFor (100);
    view->setFrame (nullptr);
    view.reset();
    frame.runFor (100);
    return figures;
}

void print (const char* caseName, const Figures& f)
{
    const auto name = (std::string (caseName) + "          ").substr (0, 10);
    const auto list = [] (const std::vector<double>& ms) {
        std::string text;
        for (auto v : ms)
            text += " " + std::to_string (static_cast<int> (std::lround (v)));
        return text;
    };
    const auto worst = [] (const std::vector<double>& ms) { return ms.empty() ? -1.0 : *std::max_element (ms.begin(), ms.end()); };
    std::cout << "[ " << name << " ] drags: first value within ms:" << list (f.firstValueMs) << " (worst " << worst (f.firstValueMs)
              << "), in order " << f.dragsInOrder << ", ended " << f.dragsEnded << "\n"
              << "[ " << name << " ] clicks handled " << f.clicksHandled << ", ms:" << list (f.clickMs) << " (worst " << worst (f.clickMs) << ")\n"
              << "[ " << name << " ] X round trips on the run loop's thread outside the connection's own call / inside / other threads: framework's connection "
              << f.frameworkOutsideCallback << " / " << f.frameworkInCallback << " / " << f.frameworkOtherThreads << ", own connections "
              << f.ownOutsideCallback << " / " << f.ownInCallback << " / " << f.ownOtherThreads
              << "; outside it from the product's timers: " << f.productTimerTrips << std::endl
              << "[ " << name << " ] run-loop calls from other threads: " << f.foreignRunLoopCalls << std::endl;
    for (const auto& miss : f.misses)
        std::cout << "[ " << name << " ] missed: " << miss << std::endl;
    for (const auto& [stack, count] : f.outsideByStack)
        std::cout << "    " << count << " x " << stack << std::endl;
}

/** Runs of a case before it is judged: the environment has been seen to lose input on a loaded machine. */
constexpr int controlAttempts = 3;

/** The plain framework editor driven as the product's (with an OpenGL context where gl is "1"). */
Figures driveControl (const char* name, const char* gl, int drags, int clicks, int lossesAllowed)
{
    setenv ("ZYV_CONTROL_OPENGL", gl, 1);
    const auto figures = driveEditor (name, controlBundle, 400, 300, { "knob", 100, 100 }, static_cast<ParamID> (juce::String ("gain").hashCode()) & 0x7fffffffu,
                                      { "bypass", 300, 100 }, { "bypass", 300, 100 }, drags, clicks, lossesAllowed);
    progress::step (std::string (name) + ": closed");
    print (name, figures);
    return figures;
}

/** 20 drags and 20 clicks; ZYV_EDITOR_INPUT_ROUNDS asks for another number. */
int rounds()
{
    const auto* text = std::getenv ("ZYV_EDITOR_INPUT_ROUNDS");
    return text != nullptr ? std::max (1, std::atoi (text)) : 20;
}
} // namespace

TEST (EditorInput, APlainFrameworkEditorTakesTheInputAtOnce)
{
    if (windowManager == nullptr || ! windowManager->running)
        GTEST_SKIP() << "needs openbox on a display";

    const auto drags = rounds(), clicks = rounds();
    for (const auto* gl : { "0", "1" })
    {
        const auto* name = std::strcmp (gl, "1") == 0 ? "control+GL" : "control";
        // The reference: the framework's own editor has been seen to miss one click or one drag's end
        // in twenty on a loaded machine (the same click in several runs), so it is held to all but one.
        // Where it loses more, the display or the machine lost the input (a window shown late, 17
        // drags of 20 with 30 s for each value at a load of 30 on 8 cores): it runs again.
        bool kept = false;
        for (int attempt = 1; attempt <= controlAttempts && ! kept; ++attempt)
        {
            const auto figures = driveControl (name, gl, drags, clicks, 1);
            EXPECT_EQ (figures.foreignRunLoopCalls, 0);
            kept = keptInput (figures, drags, clicks, 1);
            if (! kept)
                std::cout << "[ " << (std::string (name) + "          ").substr (0, 10) << " ] attempt " << attempt << " of " << controlAttempts
                          << ": the environment lost input that the framework's own editor takes (above)" << std::endl;
        }
        EXPECT_TRUE (kept) << name << ": the framework's own editor lost input in each of " << controlAttempts
                           << " runs: the display or the machine loses it, and no editor can be judged here";
    }
}

TEST (EditorInput, TheProductsEditorTakesTheInputAtOnce)
{
    if (windowManager == nullptr || ! windowManager->running)
        GTEST_SKIP() << "needs openbox on a display";

    // At the editor's first size: the Output knob at the bottom right, the output type's buttons at the top right.
    // The product is held to all of its input. A run that loses some is put down to the environment
    // only where the framework's own editor, with an OpenGL context as the product's, run at once
    // after it, loses input too: then the product runs again.
    const auto drags = rounds(), clicks = rounds();
    for (int attempt = 1;; ++attempt)
    {
        const auto figures = driveEditor ("product", productBundle, 1024, 576, { "Output", 963, 510 },
                                          static_cast<ParamID> (juce::String ("outputGainV2").hashCode()) & 0x7fffffffu, { "Normal", 783, 66 },
                                          { "Bypass", 869, 66 }, drags, clicks, 0);
        progress::step ("product: closed");
        print ("product", figures);
        EXPECT_EQ (figures.productTimerTrips, 0);
        EXPECT_EQ (figures.foreignRunLoopCalls, 0);
        if (keptInput (figures, drags, clicks, 0))
            break;
        if (attempt == controlAttempts)
        {
            ADD_FAILURE() << "the product's editor lost input in each of " << controlAttempts
                          << " runs (above); after each but the last the framework's own editor lost input too";
            break;
        }

        const auto witness = driveControl ("witness", "1", drags, clicks, 0);
        if (keptInput (witness, drags, clicks, 0))
        {
            ADD_FAILURE() << "the product's editor lost input (above) that the framework's own editor, run at once after it, took whole";
            break;
        }
        std::cout << "[ product    ] attempt " << attempt << " of " << controlAttempts
                  << ": the framework's own editor, run at once after it, lost input too: the environment lost it; the product runs again" << std::endl;
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: zyv_editorinput <product .vst3> <control .vst3> [gtest options]\n");
        return 2;
    }
    productBundle = argv[1];
    controlBundle = argv[2];

    char homeTemplate[] = "/tmp/zyv-editorinput-home-XXXXXX";
    const char* home = mkdtemp (homeTemplate);
    if (home == nullptr || setenv ("HOME", home, 1) != 0)
        return 2;

    // Far beyond a loaded machine's run with its runs again, and short of the harness's own timeout.
    const auto* limit = std::getenv ("ZYV_EDITOR_INPUT_LIMIT_S");
    progress::Watchdog watchdog (std::chrono::seconds (limit != nullptr ? std::max (1, std::atoi (limit)) : 1500));

    int result = 0;
    {
        WindowManager manager;
        windowManager = &manager;
        result = RUN_ALL_TESTS();
        windowManager = nullptr;
    }
    juce::File (home).deleteRecursively();
    return result;
}
