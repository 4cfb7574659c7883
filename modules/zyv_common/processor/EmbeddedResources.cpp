/*
 * Finds a resource's file name by a linear, case-sensitive search over parallel arrays; the first
 * match wins, and a null or unknown identifier gives null.
 */
#include "zyv_common/processor/EmbeddedResources.h"

#include <cstring>

namespace EmbeddedResources
{
const char* getResourceFileName (const char* identifier)
{
    if (identifier == nullptr)
        return nullptr;

    for (int i = 0; i < resourceCount; ++i)
        if (std::strcmp (resourceIdentifiers[i], identifier) == 0)
            return resourceFileNames[i];

    return nullptr;
}
} // namespace EmbeddedResources

const StoredKernel* findStoredKernel (int, int, int, int, bool, double)
{
    return nullptr;
}
