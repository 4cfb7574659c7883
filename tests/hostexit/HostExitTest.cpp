// A raw VST3 host (no framework of its own) that lets the plug-in go at its own exit: from a
// global's destructor or an atexit handler, after the module's static objects are destroyed (or,
// for a handler registered once the plug-in runs, before most of them are). Each way runs in child
// processes of this program; every child must end with exit 0 and say that its release returned,
// and the settings file that an earlier run saved stays as it was.
//
// Usage: zyv_hostexit <ZYV Kavrel.vst3> [--runs=N] [gtest options]   (20 runs of each way unless told)
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "../support/Vst3HostObjects.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using testsupport::ComRef;
using Steinberg::kResultOk;
using Steinberg::tresult;

std::string bundlePath;
int runs = 20;

class Handler final : public testsupport::HostObject<Steinberg::Vst::IComponentHandler>
{
public:
    Handler() : HostObject (Steinberg::Vst::IComponentHandler_iid) {}
    tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (Steinberg::int32) override { return kResultOk; }
};

/** One plug-in as a host holds it: made, connected, started, a few blocks played. */
struct Plugin
{
    void* module = nullptr;
    testsupport::ModuleExitFn exitFn = nullptr;
    ComRef<testsupport::TestHostApplication> host { new testsupport::TestHostApplication (u"zyv_hostexit") };
    ComRef<Handler> handler { new Handler() };
    ComRef<Steinberg::IPluginFactory> factory;
    ComRef<Steinberg::Vst::IComponent> component;
    ComRef<Steinberg::Vst::IAudioProcessor> processor;
    ComRef<Steinberg::Vst::IEditController> controller;
    ComRef<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;

    /** A message on standard error and false at the first step that fails. */
    bool load()
    {
        const auto fail = [] (const char* step) { std::fprintf (stderr, "load failed: %s\n", step); return false; };
        const auto binary = bundlePath + "/Contents/x86_64-linux/ZYV Kavrel.so";

        if ((module = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL)) == nullptr)
            return fail (dlerror());

        const auto entry = reinterpret_cast<testsupport::ModuleEntryFn> (dlsym (module, "ModuleEntry"));
        exitFn = reinterpret_cast<testsupport::ModuleExitFn> (dlsym (module, "ModuleExit"));
        const auto getFactory = reinterpret_cast<testsupport::GetFactoryFn> (dlsym (module, "GetPluginFactory"));
        if (entry == nullptr || exitFn == nullptr || getFactory == nullptr || ! entry (module))
            return fail ("module entry");

        factory.ptr = getFactory();
        if (factory.get() == nullptr || factory->countClasses() < 1)
            return fail ("factory");

        Steinberg::PClassInfo info;
        if (factory->getClassInfo (0, &info) != kResultOk
            || factory->createInstance (info.cid, Steinberg::Vst::IComponent_iid, component.put()) != kResultOk
            || component->initialize (host.get()) != kResultOk
            || component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, processor.put()) != kResultOk)
            return fail ("component");

        Steinberg::TUID controllerId;
        if (component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Steinberg::Vst::IEditController_iid, controller.put()) != kResultOk
            || controller->initialize (host.get()) != kResultOk
            || controller->setComponentHandler (handler.get()) != kResultOk)
            return fail ("controller");

        if (component->queryInterface (Steinberg::Vst::IConnectionPoint_iid, componentPoint.put()) != kResultOk
            || controller->queryInterface (Steinberg::Vst::IConnectionPoint_iid, controllerPoint.put()) != kResultOk
            || componentPoint->connect (controllerPoint.get()) != kResultOk
            || controllerPoint->connect (componentPoint.get()) != kResultOk)
            return fail ("connection");

        return play() || fail ("playing");
    }

    bool play()
    {
        using namespace Steinberg::Vst;
        using Steinberg::int32;
        constexpr int32 blockSize = 512;
        testsupport::BusBuffers buffers;
        if (! buffers.make (*component.get(), blockSize))
            return false;

        ProcessSetup setup { kRealtime, kSample32, blockSize, 48000.0 };
        if (processor->setupProcessing (setup) != kResultOk || component->setActive (true) != kResultOk
            || processor->setProcessing (true) != kResultOk)
            return false;

        for (int block = 0; block < 20; ++block)
        {
            for (auto& channel : buffers.channels)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = 0.25f * static_cast<float> ((block * blockSize + static_cast<int> (i)) % 97) / 97.0f;

            ProcessData data;
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = blockSize;
            data.numInputs = static_cast<int32> (buffers.inputs.size());
            data.numOutputs = static_cast<int32> (buffers.outputs.size());
            data.inputs = buffers.inputs.data();
            data.outputs = buffers.outputs.data();
            if (processor->process (data) != kResultOk)
                return false;
        }

        return true;
    }

    /** As a host lets a plug-in go: stopped, disconnected, its handler taken back, terminated,
        released, the module's exit called. */
    void release()
    {
        if (processor.get() != nullptr)
            processor->setProcessing (false);
        if (component.get() != nullptr)
            component->setActive (false);
        if (componentPoint.get() != nullptr && controllerPoint.get() != nullptr)
        {
            componentPoint->disconnect (controllerPoint.get());
            controllerPoint->disconnect (componentPoint.get());
        }
        componentPoint.reset();
        controllerPoint.reset();
        if (controller.get() != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
        }
        if (component.get() != nullptr)
            component->terminate();
        processor.reset();
        controller.reset();
        component.reset();
        factory.reset();
        if (exitFn != nullptr)
            exitFn();
        exitFn = nullptr;
        handler.reset();
        host.reset();
    }
};

Plugin* plugin = nullptr;
bool releaseFromGlobal = false;

void releaseAtExit()
{
    plugin->release();
    static const char said[] = "released\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, said, sizeof (said) - 1);
}

/** Made before main, so destroyed after the static objects of the module loaded later. */
struct ReleaseFromGlobal
{
    ~ReleaseFromGlobal()
    {
        if (releaseFromGlobal && plugin != nullptr)
            releaseAtExit();
    }
} releaseFromGlobalsDestructor;

/** The child's part: loads the plug-in and leaves it for the chosen way to let go of. */
int runChild (const std::string& way)
{
    if (way == "atexit-before-load" && std::atexit (releaseAtExit) != 0)
        return 3;

    plugin = new Plugin();
    if (! plugin->load())
        return 3;

    if (way == "in-main")
        releaseAtExit();
    else if (way == "global")
        releaseFromGlobal = true;
    else if (way == "atexit-after-load" && std::atexit (releaseAtExit) != 0)
        return 3;

    return 0;
}

struct ChildEnd
{
    int status = -1;
    std::string errors;
};

/** Where a child runs: HOME as given (unchanged when null), in a working folder of its own that
    it removes first when gone is set. */
struct Place
{
    const char* home = nullptr;
    std::string folder;
    bool gone = false;
};

ChildEnd runChildProcess (const char* way, const Place& place = {})
{
    char errorsPath[] = "/tmp/zyv-hostexit-errors-XXXXXX";
    const int errorsFile = mkstemp (errorsPath);
    ChildEnd end;
    if (errorsFile < 0)
        return end;

    const auto child = fork();
    if (child == 0)
    {
        dup2 (errorsFile, STDERR_FILENO);
        if (place.home != nullptr)
            setenv ("HOME", place.home, 1);
        if (! place.folder.empty() && chdir (place.folder.c_str()) != 0)
            _exit (126);
        // Removed by the child's main: the test framework's start-up asks for the working folder.
        const auto option = std::string ("--child=") + way;
        execl ("/proc/self/exe", "zyv_hostexit", bundlePath.c_str(), option.c_str(), place.gone ? "--remove-working-folder" : nullptr,
               static_cast<char*> (nullptr));
        _exit (127);
    }

    if (child > 0)
        waitpid (child, &end.status, 0);

    std::ifstream in (errorsPath, std::ios::binary);
    end.errors.assign (std::istreambuf_iterator<char> (in), {});
    close (errorsFile);
    unlink (errorsPath);
    return end;
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return in ? std::string (std::istreambuf_iterator<char> (in), {}) : std::string ("(missing)");
}

std::string settingsPath()
{
    return std::string (std::getenv ("HOME")) + "/.config/ZYV Kavrel.global.settings";
}

std::string describe (int status)
{
    if (WIFSIGNALED (status))
        return "ended by signal " + std::to_string (WTERMSIG (status));
    return WIFEXITED (status) ? "exit " + std::to_string (WEXITSTATUS (status)) : "status " + std::to_string (status);
}
} // namespace

TEST (HostExit, AReleaseAtTheHostsExitEndsCleanlyAndKeepsTheSavedSettings)
{
    // A plain run first: its release saves the settings file, which the later runs leave as it is.
    const auto first = runChildProcess ("in-main");
    ASSERT_TRUE (WIFEXITED (first.status) && WEXITSTATUS (first.status) == 0) << describe (first.status) << "\n" << first.errors;
    const auto saved = readFile (settingsPath());
    ASSERT_NE (saved, "(missing)");

    for (const auto* way : { "global", "atexit-before-load", "atexit-after-load", "in-main" })
    {
        int clean = 0;
        for (int run = 0; run < runs; ++run)
        {
            const auto end = runChildProcess (way);
            const bool ok = WIFEXITED (end.status) && WEXITSTATUS (end.status) == 0 && end.errors.find ("released\n") != std::string::npos;
            EXPECT_TRUE (ok) << way << ", run " << run + 1 << ": " << describe (end.status) << "\n" << end.errors;
            EXPECT_EQ (readFile (settingsPath()), saved) << way << ", run " << run + 1;
            clean += ok ? 1 : 0;
        }
        std::printf ("release %s: %d of %d runs ended cleanly\n", way, clean, runs);
    }
}

TEST (HostExit, ThePlugInLoadsWithAHomeOrWorkingFolderItCannotUseAndSaysWhy)
{
    // A HOME of "~" recursed until the stack was gone, an empty one put the settings at "/.config",
    // a relative one under the host's working folder.
    char base[] = "/tmp/zyv-hostexit-places-XXXXXX";
    ASSERT_NE (mkdtemp (base), nullptr);
    const Place places[] { { "~", {}, false }, { "~/x", {}, false }, { "", {}, false }, { "relative/x", {}, false }, { nullptr, {}, true } };
    int run = 0;

    for (auto place : places)
    {
        place.folder = std::string (base) + "/run-" + std::to_string (++run);
        ASSERT_EQ (mkdir (place.folder.c_str(), 0755), 0);
        const auto what = place.home != nullptr ? "HOME='" + std::string (place.home) + "'" : std::string ("a working folder that is gone");

        const auto end = runChildProcess ("in-main", place);
        EXPECT_TRUE (WIFEXITED (end.status) && WEXITSTATUS (end.status) == 0 && end.errors.find ("released\n") != std::string::npos)
            << what << ": " << describe (end.status) << "\n" << end.errors;

        if (place.home != nullptr)
        {
            EXPECT_TRUE (end.errors.find ("neither read nor saved") != std::string::npos && end.errors.find ("HOME") != std::string::npos)
                << what << ": " << end.errors;
        }
        else
        {
            EXPECT_EQ (end.errors.find ("neither read nor saved"), std::string::npos) << what << ": " << end.errors;
        }

        // Nothing made in the working folder, nor at the root.
        if (! place.gone)
        {
            EXPECT_EQ (std::system (("[ -z \"$(ls -A '" + place.folder + "')\" ]").c_str()), 0) << what;
        }
        EXPECT_NE (access ("/.config/ZYV Kavrel.global.settings", F_OK), 0) << what;
        std::printf ("%s: loading, playing and releasing the plug-in ended with %s\n", what.c_str(), describe (end.status).c_str());
    }

    EXPECT_EQ (std::system (("rm -rf '" + std::string (base) + "'").c_str()), 0);
}

int main (int argc, char** argv)
{
    for (int i = 2; i < argc; ++i)
        if (std::strncmp (argv[i], "--child=", 8) == 0)
        {
            bundlePath = argv[1];
            char folder[4096];
            if (i + 1 < argc && std::strcmp (argv[i + 1], "--remove-working-folder") == 0
                && (getcwd (folder, sizeof (folder)) == nullptr || rmdir (folder) != 0))
                return 126;
            return runChild (argv[i] + 8);
        }

    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: zyv_hostexit <path to ZYV Kavrel.vst3> [--runs=N] [gtest options]\n");
        return 2;
    }

    // Absolute: some children run in a working folder of their own.
    char* bundle = realpath (argv[1], nullptr);
    bundlePath = bundle != nullptr ? bundle : argv[1];
    std::free (bundle);
    for (int i = 2; i < argc; ++i)
        if (std::strncmp (argv[i], "--runs=", 7) == 0)
            runs = std::max (1, std::atoi (argv[i] + 7));

    // The plug-in keeps its settings under $HOME: a home of this run's own.
    char home[] = "/tmp/zyv-hostexit-home-XXXXXX";
    if (mkdtemp (home) == nullptr || setenv ("HOME", home, 1) != 0)
        return 2;

    const int result = RUN_ALL_TESTS();
    const auto removed = std::system (("rm -rf '" + std::string (home) + "'").c_str());
    return result != 0 ? result : (removed == 0 ? 0 : 1);
}
