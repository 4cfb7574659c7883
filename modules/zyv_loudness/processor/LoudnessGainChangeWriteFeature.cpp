#include "zyv_loudness/processor/LoudnessGainChangeWriteFeature.h"

LoudnessGainChangeWriteFeature::~LoudnessGainChangeWriteFeature()
{
    stopTimer();
}

void LoudnessGainChangeWriteFeature::timerCallback()
{
}
