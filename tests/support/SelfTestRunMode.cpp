#include "SelfTestRunMode.h"

#include "zyv_common/core/PluginCommandLine.h"

namespace juce
{
// The process arguments JUCE records in a standalone's entry point (none in a test binary).
extern int juce_argc;
extern const char* const* juce_argv;
} // namespace juce

bool enterSelfTestRunMode()
{
    static const char* const arguments[] { "zyv_tests", "--test", nullptr };

    if (juce::juce_argc == 0)
    {
        juce::juce_argv = arguments;
        juce::juce_argc = 2;
    }

    return isTestMode();
}
