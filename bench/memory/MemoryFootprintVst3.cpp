// The instance and automation figures of zyv_membench, through the built VST3 bundle as a host loads it.
//
//   zyv_membench_vst3 <bundle>                 instances and a 60 s automation run
//   zyv_membench_vst3 <bundle> instances
//   zyv_membench_vst3 <bundle> automation [s] [seed]
#include "MemoryProbe.h"

namespace
{
using namespace memoryprobe;

juce::String bundle;

std::unique_ptr<juce::AudioProcessor> loadBundle (double rate, int block)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);

    if (types.size() != 1)
        return {};

    juce::String error;
    return format.createInstanceFromDescription (*types[0], rate, block, error);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: zyv_membench_vst3 <bundle> [instances | automation [seconds] [seed]]\n");
        return 2;
    }

    // The plug-in keeps per-user settings under $HOME: the figures run in a home of their own.
    if (std::getenv ("ZYV_MEMBENCH_HOME") == nullptr)
    {
        char folderTemplate[] = "/tmp/zyv-membench-home-XXXXXX";

        if (const char* home = mkdtemp (folderTemplate); home == nullptr || setenv ("HOME", home, 1) != 0
                                                          || setenv ("ZYV_MEMBENCH_HOME", home, 1) != 0)
            return 2;
    }

    const auto self = selfPath (argv[0]);
    bundle = juce::String (argv[1]);
    const std::string mode = argc > 2 ? argv[2] : "";
    const auto quoted = "'" + bundle.toStdString() + "'";

    if (mode.rfind ("child-", 0) == 0)
    {
        const juce::ScopedJuceInitialiser_GUI juce;

        if (mode == "child-instance" && argc > 4)
            return runInstance (loadBundle, std::atof (argv[3]), argv[4]);
        if (mode == "child-automation" && argc > 3)
            return runAutomation (loadBundle, std::atoi (argv[3]), argc > 4 ? std::atoi (argv[4]) : 3);

        return 2;
    }

    if (mode.empty() || mode == "instances")
        reportInstances (self, quoted, "VST3 bundle");
    if (mode.empty() || mode == "automation")
        reportAutomation (self, quoted, argc > 3 ? std::atoi (argv[3]) : 60, argc > 4 ? std::atoi (argv[4]) : 3, "VST3 host");

    juce::File (std::getenv ("ZYV_MEMBENCH_HOME")).deleteRecursively();
    return 0;
}
