// A host with a strict X error handler, as GTK's is: any X error, on the host's connection or on
// the plug-in's, ends the process. The editor is opened and closed over and over while a real-time
// audio thread plays and programs load between the cycles; each close goes as under a window
// manager: the host unmaps its window (the focus falls back to the window manager's frame), tells
// the embedded editor that the focus left (XEmbed), and the window manager destroys its frame
// while the plug-in handles that message; the host then removes the view and destroys its window.
//
// The frame goes during the plug-in's first round trip to the server inside the host's call for
// its connection: the moment a window manager running beside the host can pick. The program
// exports libxcb's reply wait, where libX11 (the plug-in's too) waits for every reply.
//
// Xlib's error handler is one for the whole process: the framework installs its own (which drops
// every error) when it opens its display, so the host installs its own again after each attach.
#include <gtest/gtest.h>

#include "../support/Vst3HostObjects.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using Steinberg::int32;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::uint32;

namespace
{
std::string bundlePath;
int cycles = 30;

Display* hostDisplay = nullptr;
std::atomic<int> currentCycle { 0 };

/** Like GTK's: says what failed and ends the process. */
int strictErrorHandler (Display* display, XErrorEvent* event)
{
    char text[128] = {};
    XGetErrorText (display, event->error_code, text, sizeof (text));
    std::fprintf (stderr, "[ X ERROR  ] cycle %d, on the %s connection: %s, request %d.%d, resource 0x%lx\n", currentCycle.load(),
                  display == hostDisplay ? "host's" : "plug-in's", text, event->request_code, event->minor_code, event->resourceid);
    std::fflush (stderr);
    std::abort();
}

/** The window manager's part of a close: it reparents the client to the root and destroys its
    frame, at the plug-in's next round trip in the host's call for its connection. */
namespace windowManager
{
thread_local bool inPluginCallback = false;
std::atomic<bool> armed { false };
::Window frame = 0, client = 0;
int fired = 0;

void takeDown()
{
    XReparentWindow (hostDisplay, client, DefaultRootWindow (hostDisplay), 0, 0);
    XDestroyWindow (hostDisplay, frame);
    XSync (hostDisplay, False);
    frame = 0;
}
} // namespace windowManager
} // namespace

extern "C" __attribute__ ((visibility ("default"))) void* xcb_wait_for_reply64 (xcb_connection_t* c, uint64_t request, xcb_generic_error_t** e)
{
    using Fn = void* (*) (xcb_connection_t*, uint64_t, xcb_generic_error_t**);
    static const auto next = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "xcb_wait_for_reply64"));

    auto* reply = next (c, request, e);

    if (windowManager::inPluginCallback && hostDisplay != nullptr && xcb_get_file_descriptor (c) != ConnectionNumber (hostDisplay)
        && windowManager::armed.exchange (false))
    {
        windowManager::takeDown();
        ++windowManager::fired;
    }

    return reply;
}

namespace
{
using testsupport::ComRef;
using testsupport::TestHostApplication;

class Handler final : public testsupport::HostObject<Steinberg::Vst::IComponentHandler>
{
public:
    Handler() : HostObject (Steinberg::Vst::IComponentHandler_iid) {}
    tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
};

/** The host's run loop: the plug-in's descriptors and timers, on this thread. */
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

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* size) override { return view->onSize (size); }

    tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.first == handler; }), handlers.end());
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) override
    {
        timers.push_back ({ handler, std::chrono::milliseconds (std::max<uint64_t> (1, ms)), Clock::now() });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }), timers.end());
        return kResultOk;
    }

    void runFor (int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (ms);
        while (Clock::now() < end)
        {
            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.second, POLLIN, 0 });
            poll (fds.data(), fds.size(), 5);

            const auto copy = handlers;
            for (size_t i = 0; i < fds.size() && i < copy.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0
                    && std::find (handlers.begin(), handlers.end(), copy[i]) != handlers.end())
                {
                    windowManager::inPluginCallback = true;
                    copy[i].first->onFDIsSet (copy[i].second);
                    windowManager::inPluginCallback = false;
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

private:
    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point last;
    };

    std::vector<std::pair<Steinberg::Linux::IEventHandler*, int>> handlers;
    std::vector<Timer> timers;
};

/** The instance, connected and playing on a real-time audio thread; undone in reverse. */
struct PlayingPlugin
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int32 blockSize = 512;

    testsupport::OpenModule module;
    ComRef<Steinberg::IPluginFactory> factory;
    ComRef<TestHostApplication> host { new TestHostApplication (u"ZYV editor-close test") };
    ComRef<Handler> handler { new Handler() };
    ComRef<Steinberg::Vst::IComponent> component;
    ComRef<Steinberg::Vst::IAudioProcessor> processor;
    ComRef<Steinberg::Vst::IEditController> controller;
    ComRef<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool initialised = false, connected = false, processing = false;
    testsupport::BusBuffers buffers;
    std::atomic<bool> quit { false };
    std::atomic<int64_t> blocks { 0 };
    std::thread audio;
    /** For figures: each block's wall time beyond its thread's CPU time (ms), while recording. */
    std::vector<float> waits;
    std::vector<float> blockedWaits; ///< the same, or 0 when the thread never gave up the CPU itself (preempted only)
    std::atomic<size_t> recorded { 0 };
    std::atomic<bool> recording { false };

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

    void load()
    {
        std::string binary;
        for (const auto& entry : std::filesystem::directory_iterator (std::filesystem::path (bundlePath) / "Contents/x86_64-linux"))
            if (entry.path().extension() == ".so")
                binary = entry.path().string();
        ASSERT_FALSE (binary.empty()) << bundlePath;
        module.handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module.handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<testsupport::ModuleEntryFn> (dlsym (module.handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<testsupport::GetFactoryFn> (dlsym (module.handle, "GetPluginFactory"));
        ASSERT_TRUE (entry != nullptr && getFactory != nullptr);
        ASSERT_TRUE (entry (module.handle));
        module.exitFn = reinterpret_cast<testsupport::ModuleExitFn> (dlsym (module.handle, "ModuleExit"));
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

    static double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
    }

    /** Times the thread gave up the CPU itself (a lock, a sleep, a page from disk), not preempted. */
    static long voluntarySwitches()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    }

    /** Noise at the rate's pace, playing. */
    void run()
    {
        using namespace Steinberg::Vst;
        auto next = Clock::now();
        const auto period = std::chrono::microseconds (static_cast<int64_t> (1.0e6 * blockSize / sampleRate));
        int64_t position = 0;
        uint32_t seed = 1;

        while (! quit.load())
        {
            for (auto& bus : buffers.inputs)
                for (int32 ch = 0; ch < bus.numChannels; ++ch)
                    for (int32 i = 0; i < blockSize; ++i)
                    {
                        seed = seed * 1664525u + 1013904223u;
                        bus.channelBuffers32[ch][i] = 0.25f * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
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
            const auto wall0 = Clock::now();
            const auto cpu0 = threadSeconds();
            const auto switches0 = voluntarySwitches();
            processor->process (data);
            const auto blocked = voluntarySwitches() != switches0;
            const auto cpu = threadSeconds() - cpu0;
            const auto wall = std::chrono::duration<double> (Clock::now() - wall0).count();
            if (recording.load() && recorded.load() < waits.size())
            {
                const auto i = recorded.fetch_add (1);
                waits[i] = static_cast<float> (1000.0 * (wall - cpu));
                blockedWaits[i] = blocked ? waits[i] : 0.0f;
            }
            position += blockSize;
            ++blocks;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    /** The program-change parameter: its id and number of programs; 0 programs where there is none. */
    std::pair<Steinberg::Vst::ParamID, int> programParameter() const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
                return { info.id, info.stepCount + 1 };
        }
        return { 0, 0 };
    }
};

void sendXEmbed (::Window to, long message, long detail, long data1)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = XInternAtom (hostDisplay, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    XSendEvent (hostDisplay, to, False, NoEventMask, &event);
}

enum XEmbed : long { embeddedNotify = 0, windowActivate = 1, windowDeactivate = 2, focusIn = 4, focusOut = 5 };

/** The plug-in's window in the host's: the first child. */
::Window childOf (::Window parent)
{
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree (hostDisplay, parent, &root, &up, &children, &count) != 0 && count > 0)
        found = children[0];
    if (children != nullptr)
        XFree (children);
    return found;
}

/**
    Cycles of open, program load, close with the frame going under the plug-in, while audio
    plays. Half the cycles leave the X focus in the host's window (the editor holds none, as in an
    XEmbed socket), half give it to the editor's window (as a click into it does).
*/
TEST (HostClose, EditorClosesUnderAStrictErrorHandlerWhileTheFrameGoes)
{
    hostDisplay = XOpenDisplay (nullptr);
    if (hostDisplay == nullptr)
        GTEST_SKIP() << "no display";
    XSetErrorHandler (strictErrorHandler);
    // A desktop's window manager has made these; on a bare server the framework's top-level
    // windows name them uninterned (BadAtom), which is no part of this check.
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (hostDisplay, name, False);

    PlayingPlugin plugin;
    plugin.load();
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    plugin.play();
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    const auto [programId, programs] = plugin.programParameter();
    ASSERT_GT (programs, 1) << "no program-change parameter";

    RunLoopFrame frame;
    const auto root = DefaultRootWindow (hostDisplay);
    int loads = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        currentCycle = cycle;
        const bool editorHasFocus = cycle % 2 == 1;

        // The window manager's frame around the host's window, whose focus window and socket
        // (the editor's parent) are children of it.
        windowManager::frame = XCreateSimpleWindow (hostDisplay, root, 20, 20, 1200, 900, 0, 0, 0);
        windowManager::client = XCreateSimpleWindow (hostDisplay, windowManager::frame, 0, 20, 1200, 880, 0, 0, 0);
        const auto focusWindow = XCreateSimpleWindow (hostDisplay, windowManager::client, 0, 0, 1, 1, 0, 0, 0);
        const auto socket = XCreateSimpleWindow (hostDisplay, windowManager::client, 0, 0, 1200, 880, 0, 0, 0);
        XMapWindow (hostDisplay, focusWindow);
        XMapWindow (hostDisplay, socket);
        XMapWindow (hostDisplay, windowManager::client);
        XMapRaised (hostDisplay, windowManager::frame);
        XSync (hostDisplay, False);
        XSetInputFocus (hostDisplay, focusWindow, RevertToParent, CurrentTime);

        ComRef<Steinberg::IPlugView> view { plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
        ASSERT_NE (view.get(), nullptr);
        ASSERT_EQ (view->setFrame (&frame), kResultOk);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (socket)), Steinberg::kPlatformTypeX11EmbedWindowID), kResultOk);
        // The framework installed its own handler when it opened its display.
        XSetErrorHandler (strictErrorHandler);
        frame.runFor (150);

        const auto editor = childOf (socket);
        ASSERT_NE (editor, 0u) << "cycle " << cycle << ": no editor window in the socket";
        sendXEmbed (editor, embeddedNotify, 0, static_cast<long> (socket));
        sendXEmbed (editor, windowActivate, 0, 0);
        sendXEmbed (editor, focusIn, 0, 0);
        if (editorHasFocus)
            XSetInputFocus (hostDisplay, editor, RevertToParent, CurrentTime);
        XSync (hostDisplay, False);
        frame.runFor (250);

        // A program loads just before the close, as from the host's preset box.
        plugin.controller->setParamNormalized (programId, static_cast<double> ((cycle * 7) % programs) / (programs - 1));
        ++loads;
        frame.runFor (30);

        // The close: the host's window goes (the focus falls back to the frame), the editor hears
        // that the focus left, and the frame goes while the plug-in handles it.
        XUnmapWindow (hostDisplay, windowManager::client);
        sendXEmbed (editor, windowDeactivate, 0, 0);
        sendXEmbed (editor, focusOut, 0, 0);
        XSync (hostDisplay, False);
        windowManager::armed = true;
        frame.runFor (150);
        windowManager::armed = false;
        if (windowManager::frame != 0)
            windowManager::takeDown();

        // One more focus-out still in the queue when the view goes.
        sendXEmbed (editor, focusOut, 0, 0);
        XSync (hostDisplay, False);
        EXPECT_EQ (view->removed(), kResultOk);
        frame.runFor (30);
        XDestroyWindow (hostDisplay, windowManager::client);
        XSync (hostDisplay, False);
        view->setFrame (nullptr);
        view.reset();
        frame.runFor (30);
    }

    // The frame went under the plug-in's handling wherever that made a round trip.
    std::printf ("[ CLOSES   ] %d cycles, %d program loads, %lld audio blocks; the frame went during the plug-in's round trip in %d\n", cycles,
                 loads, static_cast<long long> (plugin.blocks.load()), windowManager::fired);
    XSync (hostDisplay, False);
}

/**
    Figures, not a test (they depend on the machine): the editor open and drawing while audio plays
    at the rate's pace, per block the wall time beyond the audio thread's own CPU time.
    ZYV_EDITOR_FIGURES=<seconds> measures.
*/
TEST (HostClose, FiguresOfTheAudioThreadsWaitWithTheEditorOpen)
{
    const auto* asked = std::getenv ("ZYV_EDITOR_FIGURES");
    if (asked == nullptr)
        GTEST_SKIP() << "set ZYV_EDITOR_FIGURES=<seconds> to measure";
    hostDisplay = XOpenDisplay (nullptr);
    if (hostDisplay == nullptr)
        GTEST_SKIP() << "no display";
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (hostDisplay, name, False);

    const auto seconds = std::max (1.0, std::atof (asked));
    PlayingPlugin plugin;
    plugin.waits.resize (static_cast<size_t> (seconds * PlayingPlugin::sampleRate / PlayingPlugin::blockSize) + 1000);
    plugin.blockedWaits.resize (plugin.waits.size());
    plugin.load();
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    plugin.play();
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    RunLoopFrame frame;
    const auto window = XCreateSimpleWindow (hostDisplay, DefaultRootWindow (hostDisplay), 20, 20, 1200, 900, 0, 0, 0);
    XMapRaised (hostDisplay, window);
    XSync (hostDisplay, False);
    ComRef<Steinberg::IPlugView> view { plugin.controller->createView (Steinberg::Vst::ViewType::kEditor) };
    ASSERT_NE (view.get(), nullptr);
    ASSERT_EQ (view->setFrame (&frame), kResultOk);
    ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (window)), Steinberg::kPlatformTypeX11EmbedWindowID), kResultOk);
    frame.runFor (2000);

    plugin.recording = true;
    frame.runFor (static_cast<int> (seconds * 1000.0));
    plugin.recording = false;
    plugin.quit = true;
    plugin.audio.join();

    const auto count = static_cast<std::ptrdiff_t> (std::min (plugin.recorded.load(), plugin.waits.size()));
    std::vector<float> waits (plugin.waits.begin(), plugin.waits.begin() + count);
    std::vector<float> blocked (plugin.blockedWaits.begin(), plugin.blockedWaits.begin() + count);
    std::sort (waits.begin(), waits.end());
    std::sort (blocked.begin(), blocked.end());
    const auto over = [&] (float ms) { return std::count_if (waits.begin(), waits.end(), [ms] (float w) { return w > ms; }); };
    const auto blockedOver = [&] (float ms) { return std::count_if (blocked.begin(), blocked.end(), [ms] (float w) { return w > ms; }); };
    const auto at = [&] (double q) { return waits.empty() ? 0.0f : waits[static_cast<size_t> (q * static_cast<double> (waits.size() - 1))]; };
    double load[3] {};
    getloadavg (load, 3);
    std::printf ("[ FIGURES  ] editor open %.0f s, %zu blocks of %d: waits beyond CPU > 1 ms %ld, > 5 ms %ld, > 10.7 ms %ld;"
                 " median %.3f ms, 99.9 %% %.3f ms, max %.3f ms; load average %.2f %.2f %.2f\n",
                 seconds, waits.size(), PlayingPlugin::blockSize, static_cast<long> (over (1.0f)), static_cast<long> (over (5.0f)),
                 static_cast<long> (over (10.7f)), static_cast<double> (at (0.5)), static_cast<double> (at (0.999)),
                 static_cast<double> (waits.empty() ? 0.0f : waits.back()), load[0], load[1], load[2]);
    std::printf ("[ FIGURES  ] of them with the audio thread blocked (a voluntary switch, not only preempted): > 1 ms %ld, > 5 ms %ld,"
                 " max %.3f ms\n",
                 static_cast<long> (blockedOver (1.0f)), static_cast<long> (blockedOver (5.0f)),
                 static_cast<double> (blocked.empty() ? 0.0f : blocked.back()));

    EXPECT_EQ (view->removed(), kResultOk);
    frame.runFor (30);
    view->setFrame (nullptr);
    view.reset();
    XDestroyWindow (hostDisplay, window);
    XSync (hostDisplay, False);
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <bundle.vst3> [cycles]\n", argv[0]);
        return 2;
    }
    bundlePath = argv[1];
    if (argc > 2)
        cycles = std::max (1, std::atoi (argv[2]));
    return RUN_ALL_TESTS();
}
