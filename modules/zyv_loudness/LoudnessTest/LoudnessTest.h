#pragma once

#include "zyv_loudness/engine/Loudness.h"

#include <map>

/**
    The engine test fixture: an engine with tables of mean levels per (kind, channel) that
    the self tests compare between two runs. Missing entries read as 0.
*/
class LoudnessTest : public Loudness
{
public:
    /** Kind to (channel to mean level), ordered by key. */
    using MeanTable = std::map<int, std::map<int, float>>;

    LoudnessTest();
    ~LoudnessTest() override;

    /** Fills the source, target and output mean tables from a timeline; its owner's analysis lock held. */
    void collectTimelineMeans (const LoudnessTimeline& timeline);
    /** collectTimelineMeans of an engine's analysis timeline (this engine's when none) under its analysis lock; the source table. */
    const MeanTable& collectTimelineMeans (Loudness* engine = nullptr);
    /** True when, for the current kind and every channel, the second measured table minus the first, minus offset, is within tolerance. */
    bool unchanged (float tolerance = 0.0f, float offset = 0.0f);

    /** Averaged meter measurements of the first run. */
    MeanTable firstMeasurements;
    /** Averaged meter measurements of the second run. */
    MeanTable secondMeasurements;
    /** Timeline means of the source series. */
    MeanTable sourceMeans;
    /** Timeline means of the target series. */
    MeanTable targetMeans;
    /** Timeline means of the output series. */
    MeanTable outputMeans;
};
