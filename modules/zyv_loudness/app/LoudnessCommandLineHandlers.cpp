#include "zyv_loudness/app/LoudnessCommandLineHandlers.h"

#include "zyv_loudness/filecheck/LoudnessFileCheckCli.h"

// The product's standalone command-line handlers; start-up runs them before anything
// that needs a display.
void registerCommandLineHandlers (PluginCommandLineHandlers& handlers)
{
    handlers.add (&LoudnessFileCheckCli::handleCommandLine,
                  { "the file check", &LoudnessFileCheckCli::takesCommandLine, &LoudnessFileCheckCli::readsOption });
}
