// The benchmark process gets a home folder of its own before any benchmark runs, so that
// the engine's per-user settings never touch the real one.
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace
{
struct TemporaryHome
{
    TemporaryHome()
    {
        char folderTemplate[] = "/tmp/zyv-bench-home-XXXXXX";

        if (const char* home = mkdtemp (folderTemplate); home != nullptr && setenv ("HOME", home, 1) == 0)
            folder = home;
        else
            std::abort(); // without a home of its own the benchmarks would write into the real one
    }

    ~TemporaryHome()
    {
        if (folder.isNotEmpty())
            juce::File (folder).deleteRecursively();
    }

    juce::String folder;
};

const TemporaryHome temporaryHome;
} // namespace
