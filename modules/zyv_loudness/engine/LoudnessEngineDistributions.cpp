#include "zyv_loudness/engine/Loudness.h"

// The engine's entries to its target and reference distributions.

float Loudness::mapToTargetLevel (float sourceLevel, float percentile) noexcept
{
    return distribution.mapToTargetLevel (sourceLevel, percentile);
}

void Loudness::clearReferenceDistribution()
{
    referenceDistribution.clear();
}
