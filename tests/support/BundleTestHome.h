#pragma once

// The tests that load the built bundle: the plug-in keeps per-user settings under $HOME, so each
// run gets a home of its own, removed as it ends.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

/** Runs every registered test with HOME in a new temporary folder; 2 when none can be made. */
inline int runTestsInOwnHome (const char* programName)
{
    char homeTemplate[64];
    std::snprintf (homeTemplate, sizeof (homeTemplate), "/tmp/zyv-%s-home-XXXXXX", programName);
    const char* home = mkdtemp (homeTemplate);
    if (home == nullptr || setenv ("HOME", home, 1) != 0)
    {
        std::fprintf (stderr, "cannot make a temporary home folder\n");
        return 2;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
