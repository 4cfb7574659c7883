#include "zyv_common/app/PluginCommandLine.h"

#include <juce_events/juce_events.h>

bool hasCommandLineOption (const char* option)
{
    // Inside a host no entry point of ours recorded arguments: the list is empty.
    auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
    arguments.trim();
    arguments.removeEmptyStrings();
    return juce::ArgumentList ({}, arguments).containsOption (option);
}
