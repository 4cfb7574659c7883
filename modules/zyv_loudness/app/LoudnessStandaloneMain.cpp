// The standalone program's entry, built into the program alone (never into the plug-in, whose
// host owns its descriptors).
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/core/PluginStandardStreams.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

juce::JUCEApplicationBase* juce_CreateApplication();

int main (int argc, char* argv[])
{
    // Before the framework opens its message-loop socket, which would otherwise take a standard
    // descriptor the program was started without and receive what is printed there.
    if (! holdClosedStandardStreams())
    {
        static const char message[] = "A standard stream is closed and could not be held on /dev/null.\n";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof (message) - 1);
        return 2;
    }

    // The framework's argument list would take bytes that are not UTF-8 into a text it measures and
    // copies in two different ways, writing past what it allocated: refused here, by place.
    if (const auto place = findNonUtf8Argument (argc, argv); place > 0)
    {
        const auto message = describeNonUtf8Argument (place, argv[place]);
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message.data(), message.size());
        return 2;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
