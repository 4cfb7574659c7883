#pragma once

#include <array>
#include <cstdint>
#include <limits>

/** The gain state one channel carries from block to block. */
struct LoudnessChannelGainState
{
    bool jumpPending = false;
    float gainDb = 0.0f;
    float curveGainDb = 0.0f; // the curve's own part of the last target, without compensation or limiter make-up
    float rateDbPerSample = 0.0f;
    double lastAttackTime = std::numeric_limits<double>::infinity();
    double lastReleaseTime = std::numeric_limits<double>::infinity();
    float targetLevelDb = 0.0f;
    std::array<float, 12> sourceLevelDb {};
    bool vibeDown = false;
    std::uint64_t ditherBlock = 0;
    std::uint32_t ditherState = 0;
    float ditherOffset = 0.0f;
    bool gateAbove = false;
    float gateCounter = 0.0f;
};
