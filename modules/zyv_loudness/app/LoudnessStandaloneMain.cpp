// The standalone program's entry, built into the program alone (never into the plug-in, whose
// host owns its descriptors).
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/core/PluginStandardStreams.h"
#include "zyv_common/core/PluginSystemNames.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <utility>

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

    // A command's relative paths, and what it writes beside them, are taken against the working
    // folder, and its settings and "~" live in the home folder: one that is gone, whose name is not
    // UTF-8 or (HOME) is not an absolute path would be read as another folder, "/" or, for a HOME of
    // "~", without end. (Started without a command, the window tells the settings' notice.)
    if (argc > 1)
    {
        const std::pair<juce::String, const char*> places[] {
            { whyWorkingFolderCannotBeNamed(), "Relative names are taken from the working folder; run the command from a folder that exists and whose name is UTF-8 text" },
            { whyHomeFolderCannotBeNamed(), "The settings and \"~\" are taken from the home folder; set HOME to the absolute path of a folder whose name is UTF-8 text" },
        };

        for (const auto& [why, remedy] : places)
            if (why.isNotEmpty())
            {
                const auto message = "Refused: " + why + ".\n" + remedy + ".\n";
                [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message.toRawUTF8(), message.getNumBytesAsUTF8());
                return 2;
            }
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
