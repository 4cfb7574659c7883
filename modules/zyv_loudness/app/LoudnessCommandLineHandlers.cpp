#include "zyv_common/app/PluginCommandLineHandlers.h"

// The product's standalone command-line handlers; start-up runs them before anything
// that needs a display (the empty handler registration of the frame, until a handler comes).
void registerCommandLineHandlers (PluginCommandLineHandlers& handlers)
{
    juce::ignoreUnused (handlers);
}
