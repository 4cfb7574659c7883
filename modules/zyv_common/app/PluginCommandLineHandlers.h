#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** A road of the command line: which arguments take it and which options it reads. */
struct PluginCommandLineRoad
{
    juce::String name; ///< as messages name it: "the file check"
    std::function<bool (const juce::ArgumentList& arguments)> takes;
    std::function<bool (const juce::String& option)> reads; ///< by an option's name, the text before any "="
};

/**
    Command-line handlers of the standalone application. Start-up runs them after "--help"
    and before anything that needs a display: the first handler that answers true ends
    start-up with the exit code it set. A product's application adds its handlers in its
    override of PluginStandaloneFilterApp::addCommandLineHandlers:

        void MyApp::addCommandLineHandlers (PluginCommandLineHandlers& handlers)
        {
            handlers.add ([] (const juce::ArgumentList& args, int& exitCode)
            {
                if (! args.containsOption ("--my-switch"))
                    return false;
                exitCode = doTheJob (args);
                return true;
            });
        }

    Handlers run on the message thread before any window exists; they must not need a display.
    A handler added with its road has every other option refused before anything runs.
*/
struct PluginCommandLineHandlers
{
    /** Takes the argument list (without the program name) and the exit code; true when it handled the command line. */
    using Handler = std::function<bool (const juce::ArgumentList& arguments, int& exitCode)>;

    /** Appends a handler, and its road when it names what it reads; empty handlers are ignored. */
    void add (Handler handler, PluginCommandLineRoad road = {});

    /** The road of the first handler whose road the arguments take; null when none does. */
    const PluginCommandLineRoad* findRoad (const juce::ArgumentList& arguments) const;

    /** Runs the handlers in order; true with its exit code when one handled the command line.
        A handler that throws ends start-up with exit code 1 and its message on standard error. */
    bool run (const juce::ArgumentList& arguments, int& exitCode) const;

    std::vector<Handler> handlers;
    std::vector<PluginCommandLineRoad> roads;
    bool built = false; ///< true once the application has filled the list
};
