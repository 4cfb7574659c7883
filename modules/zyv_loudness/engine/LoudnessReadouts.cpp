/*
 * Answers small questions about the engine from its parameters and from the block processor's
 * stored state. Sample counts are turned into whole blocks by integer round-up, and the latency
 * told to the host comes from the same budget sum as the block count. Most block processor values
 * are single loads without the lock; the readers that take it hold it just for their own scope.
 * Display and range helpers at the end choose between a parameter and a live value.
 */
#include "zyv_loudness/engine/Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

// Small reads of the engine: block arithmetic, latency terms, banks and display values.
// Plain reads without the engine mutex unless the name says Locked.

bool channelIsUsed (const LoudnessMeterBank& meter, int channel)
{
    return meter.channelIsUsed (channel);
}

//==============================================================================
std::pair<int, float> Loudness::getLookaheadInBlocks() const noexcept
{
    auto lookahead = getLookahead();
    const auto stored = blockState.getUnlocked().delaySamples.load();

    // The stored budget limits from above only; a negative look-ahead stays as it is.
    if (lookahead > stored)
        lookahead = stored;

    // Despite its name this is the full quotient, not the part after the point: 700 samples in
    // blocks of 256 give { 2, 2.73 }. The cast drops towards zero, so a look-ahead of -100 gives 0
    // whole blocks beside a negative quotient.
    const auto fraction = static_cast<float> (lookahead) / static_cast<float> (getBlockSizeSamples());
    return { static_cast<int> (fraction), fraction };
}

int Loudness::getBudgetBlockCount() const noexcept
{
    const auto budget = getLookaheadBudget() + getAttackBudgetSamples();
    // Rounds up: with blocks of 512, a budget of 1024 gives 2 and 1025 gives 3. Zero needs its own
    // case, since -1 / 512 is 0 in integer division and the formula would return 1.
    return budget == 0 ? 0 : (budget - 1) / getBlockSizeSamples() + 1;
}

int Loudness::getBlockRingSize() const noexcept
{
    // Twice the budget plus two blocks: a budget of 3 blocks gives a ring of 8, and no budget
    // still gives 2.
    return 2 * getBudgetBlockCount() + 2;
}

int Loudness::getAnalysisWindowSamples (int type) const noexcept
{
    const auto blockSize = getBlockSizeSamples();
    const auto seconds = type == LOUDNESS_TYPE_AUTO ? 3.0 : static_cast<double> (getWindowMs (type, false)) / 1000.0 + 0.1;
    // One block is added to the window before rounding up. For the automatic type at 48000 Hz with
    // blocks of 512, n is 512 + 144000 = 144512, which becomes 283 blocks or 144896 samples.
    const auto n = static_cast<std::int64_t> (static_cast<double> (blockSize) + static_cast<double> (getSampleRate()) * seconds);

    // Also keeps a zero block size at a zero rate from reaching the division below.
    if (n == 0)
        return 0;

    return static_cast<int> (blockSize * ((n - 1) / blockSize + 1));
}

//==============================================================================
LoudnessMeterBank* Loudness::getSidechainBank() const noexcept { return blockState.getUnlocked().sidechainBank.get(); }
LoudnessMeterBank* Loudness::getOutputBank() const noexcept    { return blockState.getUnlocked().outputBank.get(); }

LoudnessMeterBank* Loudness::getSidechainBankLocked()
{
    // The lock covers the read of the pointer and is released on return; the bank still belongs to
    // the block processor.
    const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    return access->sidechainBank.get();
}

LoudnessMeterBank* Loudness::getOutputBankLocked()
{
    const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    return access->outputBank.get();
}

bool Loudness::outputMeterHasLoudnessType (int type)
{
    // Here the lock is held through the question to the bank as well. No bank counts as not having
    // the type.
    const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    return access->outputBank != nullptr && access->outputBank->hasLoudnessType (static_cast<LoudnessWindowType> (type));
}

std::pair<LoudnessMeterBank*, float> Loudness::getSidechainLoudnessRange() const noexcept
{
    auto* bank = getSidechainBank();
    // Minus infinity marks a missing bank, so the caller can tell it from a finite range.
    return { bank, bank != nullptr ? bank->getLRA() : -std::numeric_limits<float>::infinity() };
}

bool Loudness::isSidechainChannelUsed (int channelIndex) const
{
    const auto* bank = getSidechainBank();

    if (bank == nullptr)
        throw std::out_of_range ("no sidechain meter");

    return channelIsUsed (*bank, channelIndex);
}

int Loudness::getInputChannelCountForType (int type) const noexcept
{
    // The automatic type is not resolved here: it gives the full channel count, even if the type
    // it stands for is linked.
    return type != LOUDNESS_TYPE_AUTO && isChannelLinked (type) ? 1 : getNumInputs();
}

int Loudness::getOutputChannelCountForType (int type) const noexcept
{
    return type != LOUDNESS_TYPE_AUTO && isChannelLinked (type) ? 1 : getNumOutputs();
}

int Loudness::getLatencySamples() const noexcept
{
    const auto& block = blockState.getUnlocked();
    return block.latencySamples.load() + block.latencyExtraSamples.load();
}

int Loudness::getReportedLatency() const noexcept
{
    if (! getDelayCompensation())
        return 0;

    // The host is told the latency when the settings change, before the rebuild that follows them.
    // Unprepared or failed, the rows' own latency (none) stands.
    if (preparationFailed.load() || blockState.getUnlocked().numInputs.load() <= 0 || ! (getSampleRate() > 1.0f))
        return blockState.getUnlocked().latencySamples.load();

    return getSettingsLatency();
}

int Loudness::getSettingsLatency() const noexcept
{
    return latencyForBudget (getBlockSizeSamples(), getLookaheadBudget() + getAttackBudgetSamples());
}

std::int32_t Loudness::latencyForBudget (int blockSize, int budget) noexcept
{
    // 64 bits: the bounded budgets fit 32, but the arithmetic must not wrap on the way.
    const std::int64_t b = std::max (blockSize, 0);
    // One block plus the budget rounded up to blocks. With blocks of 512, budget 0 gives 512, 1 to
    // 512 give 1024, and 513 gives 1536. A block size of zero or less gives 0 without dividing.
    const std::int64_t latency64 = budget <= 0 || b == 0 ? b : b * ((budget + b - 1) / b + 1);
    return static_cast<std::int32_t> (std::min<std::int64_t> (latency64, std::numeric_limits<std::int32_t>::max()));
}

int Loudness::getLatencyOffset() const noexcept            { return blockState.getUnlocked().latencyOffsetSamples.load(); }
int Loudness::getInputAvailable() const noexcept          { return blockState.getUnlocked().inputAvailable.load(); }
int Loudness::getDelaySamples() const noexcept             { return blockState.getUnlocked().delaySamples.load(); }
std::int64_t Loudness::getGainBlockCount() const noexcept  { return blockState.getUnlocked().gainBlockCount.load(); }
float Loudness::getDisplayReductionDb() const noexcept     { return displayReductionDb.load (std::memory_order_relaxed); }

float Loudness::getDisplayGainDb() const noexcept
{
    return getVibeCheck() ? getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION) : gainStage.getPendingGainDb();
}

bool Loudness::isStatsOrDefaultMeter() const noexcept
{
    return getShowStats() || getInt (PLUGIN_PARAM_INT_METER_TYPE_V2) == 0;
}

bool Loudness::isDeltaOrVibe() const noexcept  { return getDeltaField() || getVibeCheck(); }
bool Loudness::isBreathOrVibe() const noexcept { return getBreath() || getVibeCheck(); }

bool Loudness::isInSourceRange (int type, float level) const noexcept
{
    const auto minimum = getSourceMin (type);
    const auto maximum = getSourceMax (type);

    // A range over the whole scale takes every level that is not infinite.
    if (minimum <= -70.0f && maximum >= 0.0f)
        return ! std::isinf (level);

    // Both ends belong to the range. The whole-scale case above is wider than its numbers: with
    // -70 to 0, a level of +2 still passes.
    return minimum <= level && level <= maximum;
}

std::pair<int, float> Loudness::samplesToBlocks (float samples) const noexcept
{
    const auto quotient = samples / static_cast<float> (getBlockSizeSamples());
    // The whole count is at least 1 while the quotient is left as it is: 100 samples in blocks of
    // 512 give { 1, 0.195 }.
    return { std::max (static_cast<int> (quotient), 1), quotient };
}

int Loudness::secondsToBlockSamples (float seconds) const noexcept
{
    const auto blockSize = getBlockSizeSamples();
    // As in getAnalysisWindowSamples, a block is added before rounding up: 0.01 s at 48000 Hz with
    // blocks of 512 is 992, which becomes 1024. Zero seconds gives one block.
    const auto c = static_cast<std::int64_t> (static_cast<float> (blockSize) + seconds * getSampleRate());

    if (c == 0)
        return 0;

    return static_cast<int> (blockSize * ((c - 1) / blockSize + 1));
}

void Loudness::waitForBlock()
{
    // Taking the lock and letting it go is the whole effect: the call returns once the present
    // holder has released the block processor.
    const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    juce::ignoreUnused (access);
}

float Loudness::getPercentileRank (int type, float x) const
{
    const auto current = getMeasurementType();
    // The automatic type falls back to the current measurement type, which is passed as the second
    // argument in either case.
    return referenceDistribution.cumulativeFraction (type == LOUDNESS_TYPE_AUTO ? current : type, current, x);
}
