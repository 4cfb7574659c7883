#include "zyv_common/core/PluginCommandLine.h"

#include <juce_events/juce_events.h>

juce::ArgumentList getProcessArgumentList()
{
    // Inside a host no entry point of ours recorded arguments: the list is empty.
    auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
    arguments.trim();
    arguments.removeEmptyStrings();
    return juce::ArgumentList ({}, arguments);
}

int findEmptyProcessArgument()
{
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();

    for (int i = 0; i < arguments.size(); ++i)
        if (arguments[i].trim().isEmpty())
            return i + 1;

    return 0;
}

bool hasCommandLineOption (const char* option)
{
    return getProcessArgumentList().containsOption (option);
}

juce::String getCommandLineOptionValue (const char* option)
{
    return getProcessArgumentList().getValueForOption (option);
}

juce::String findConflictingOption (const juce::ArgumentList& arguments, const std::function<bool (const juce::String&)>& takesOneValue)
{
    const auto& all = arguments.arguments;

    for (int i = 0; i < all.size(); ++i)
    {
        const auto name = all[i].text.upToFirstOccurrenceOf ("=", false, false);

        if (! name.startsWith ("--") || ! takesOneValue (name))
            continue;

        for (int j = 0; j < i; ++j)
            if (all[j].text.upToFirstOccurrenceOf ("=", false, false) == name
                && all[j].text.fromFirstOccurrenceOf ("=", false, false) != all[i].text.fromFirstOccurrenceOf ("=", false, false))
                return all[j].text + " and " + all[i].text;
    }

    return {};
}
