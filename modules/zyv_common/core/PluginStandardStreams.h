#pragma once

/**
    A standard descriptor (0, 1, 2) the program was started without would be taken by the next
    file or socket opened (the framework's message-loop socket, a report's copy), and what was meant
    for the stream would go there. Each closed one is held by /dev/null before anything else opens,
    opened so that a write to it fails: a report meant for a closed standard output is an error,
    never silently lost. False when one could not be held.
*/
bool holdClosedStandardStreams();

/** Whether the standard descriptor was closed when the program started. */
bool wasClosedAtStart (int descriptor);
