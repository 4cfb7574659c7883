/*
 * Offers the command line to the handlers in the order they were added until one takes it. Roads
 * are kept in a list of their own, so a handler without one still runs but findRoad cannot see it.
 */
#include "zyv_common/app/PluginCommandLineHandlers.h"

#include "zyv_common/app/PluginCommandLineFiles.h"

#include <exception>

void PluginCommandLineHandlers::add (Handler handler, PluginCommandLineRoad road)
{
    if (! handler)
        return;

    handlers.push_back (std::move (handler));

    // A road is kept only with both functions set, as findRoad calls takes without checking it.
    if (road.takes && road.reads)
        roads.push_back (std::move (road));
}

const PluginCommandLineRoad* PluginCommandLineHandlers::findRoad (const juce::ArgumentList& arguments) const
{
    for (const auto& road : roads)
        if (road.takes (arguments))
            return &road;

    return nullptr;
}

bool PluginCommandLineHandlers::run (const juce::ArgumentList& arguments, int& exitCode) const
{
    for (const auto& handler : handlers)
    {
        // Reset for each handler, so a code set by one that declined does not reach the next.
        exitCode = 0;
        try
        {
            if (handler (arguments, exitCode))
                return true;
        }
        catch (const std::exception& e)
        {
            writeConsoleText (juce::String ("Command line failed: ") + e.what() + "\n", true);
            exitCode = 1;
            return true;
        }
        catch (...)
        {
            writeConsoleText ("Command line failed.\n", true);
            exitCode = 1;
            return true;
        }
    }

    return false;
}
