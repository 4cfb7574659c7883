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

bool hasCommandLineOption (const char* option)
{
    return getProcessArgumentList().containsOption (option);
}

juce::String getCommandLineOptionValue (const char* option)
{
    return getProcessArgumentList().getValueForOption (option);
}
