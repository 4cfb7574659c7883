#pragma once

#include "zyv_common/app/PluginCommandLineHandlers.h"

/** Adds the product's standalone command-line handlers; the product's application hands them in. */
void registerCommandLineHandlers (PluginCommandLineHandlers& handlers);
