#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

/** The phases of the analysis and optimisation of a loaded source. */
enum LoudnessOptimizationPhase : std::int32_t
{
    LOUDNESS_OPTIMIZATION_IDLE = 0,
    LOUDNESS_OPTIMIZATION_RESERVED = 1,
    LOUDNESS_OPTIMIZATION_ANALYZING = 2,
    LOUDNESS_OPTIMIZATION_FINISHED = 3,
    LOUDNESS_OPTIMIZATION_RUNNING = 4,
    LOUDNESS_OPTIMIZATION_OPTIMIZED = 5
};

/** Per channel, one pair of levels for each of the twelve measurement types; new rows hold (-70, 0). */
struct LoudnessStatisticsRow
{
    LoudnessStatisticsRow() noexcept { pairs.fill ({ -70.0f, 0.0f }); }

    std::array<std::pair<float, float>, 12> pairs;
};

/** The optimisation phase and the range tables that the analysis fills. */
class LoudnessOptimizationState
{
public:
    virtual ~LoudnessOptimizationState() = default;

    /** The phase. */
    virtual std::int32_t getPhase() const noexcept;
    /** Swaps in a phase and answers the previous one. */
    virtual std::int32_t setPhase (std::int32_t phase);
    /** Phase 1. */
    virtual void markReserved();
    /** Phase 0. */
    virtual void clearPhase();
    /** Phase 2. */
    virtual void startAnalysis();
    /** Phase 3. */
    virtual void finishAnalysis();
    /** Phase 0. */
    virtual void resetAnalysis();
    /** Phase 4. */
    virtual void startOptimization();
    /** Phase 3; answers what setPhase answers. */
    virtual std::int32_t finishOptimization();
    /** Phase 5. */
    virtual void markOptimized();
    /** Phase 3; answers what setPhase answers. */
    virtual std::int32_t completeOptimization();

    /** Whether an optimised file that plays or exports is steered from measuredRanges toward each block's
        place in distributionBounds instead of by the transfer curve. Off unless a caller that fills both
        tables itself turns it on: nothing on a user's road fills them, and the preset's gain law decides there. */
    void setDistributionSteering (bool shouldSteer) noexcept { distributionSteering.store (shouldSteer); }
    /** See setDistributionSteering. */
    bool isDistributionSteering() const noexcept { return distributionSteering.load(); }

    std::vector<LoudnessStatisticsRow> measuredRanges;
    std::vector<LoudnessStatisticsRow> distributionBounds;
    std::vector<LoudnessStatisticsRow> distributionCentres;

protected:
    /** The atomic swap that every setter ends in. */
    std::int32_t exchangePhase (std::int32_t newPhase) noexcept { return optimizationPhase.exchange (newPhase); }

private:
    std::atomic<std::int32_t> optimizationPhase { LOUDNESS_OPTIMIZATION_IDLE };
    std::atomic<bool> distributionSteering { false };
};
