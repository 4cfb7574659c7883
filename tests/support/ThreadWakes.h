#pragma once
// How often the process's threads wake, read from /proc: each voluntary context switch is a
// wake-up to come. Shared by the hidden-editor test and the editor-idle bench.
#include <juce_core/juce_core.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

namespace threadwakes
{
struct ThreadSwitches
{
    std::string name;
    double voluntary = 0.0;
};

/** Every thread of the process by id: its name and its voluntary context switches so far. */
inline std::map<long, ThreadSwitches> switchesPerThread()
{
    std::map<long, ThreadSwitches> result;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        auto& entry = result[static_cast<long> (task.getFileName().getLargeIntValue())];
        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());

        for (std::string line; std::getline (status, line);)
        {
            if (line.rfind ("Name:", 0) == 0)
                entry.name = juce::String (line.substr (5)).trim().toStdString();
            else if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                entry.voluntary = std::stod (line.substr (line.find (':') + 1));
        }
    }

    return result;
}

/** The ids of the process's threads now. */
inline std::set<long> threadIds()
{
    std::set<long> ids;
    for (const auto& [id, switches] : switchesPerThread())
        ids.insert (id);
    return ids;
}

/** Voluntary context switches of every thread of the process but the excluded ones. */
inline double voluntarySwitches (const std::set<long>& excluded = {})
{
    double total = 0.0;
    for (const auto& [id, switches] : switchesPerThread())
        if (excluded.count (id) == 0)
            total += switches.voluntary;
    return total;
}
} // namespace threadwakes
