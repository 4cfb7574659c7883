/*
 * Keeps the optimisation phase in one atomic, so reads and swaps from different threads do not
 * race. The named transitions all go through the virtual setPhase, so an override of it sees each
 * of them. None checks the phase it leaves: the order of calls is up to the callers, and the last
 * swap wins.
 */
#include "zyv_loudness/measurement/store/LoudnessOptimizationState.h"

std::int32_t LoudnessOptimizationState::getPhase() const noexcept { return optimizationPhase.load(); }
std::int32_t LoudnessOptimizationState::setPhase (std::int32_t newPhase) { return exchangePhase (newPhase); }
void LoudnessOptimizationState::markReserved() { setPhase (LOUDNESS_OPTIMIZATION_RESERVED); }
void LoudnessOptimizationState::clearPhase() { setPhase (LOUDNESS_OPTIMIZATION_IDLE); }
void LoudnessOptimizationState::startAnalysis() { setPhase (LOUDNESS_OPTIMIZATION_ANALYZING); }
void LoudnessOptimizationState::finishAnalysis() { setPhase (LOUDNESS_OPTIMIZATION_FINISHED); }
void LoudnessOptimizationState::resetAnalysis() { setPhase (LOUDNESS_OPTIMIZATION_IDLE); }
void LoudnessOptimizationState::startOptimization() { setPhase (LOUDNESS_OPTIMIZATION_RUNNING); }
std::int32_t LoudnessOptimizationState::finishOptimization() { return setPhase (LOUDNESS_OPTIMIZATION_FINISHED); }
void LoudnessOptimizationState::markOptimized() { setPhase (LOUDNESS_OPTIMIZATION_OPTIMIZED); }
std::int32_t LoudnessOptimizationState::completeOptimization() { return setPhase (LOUDNESS_OPTIMIZATION_FINISHED); }
