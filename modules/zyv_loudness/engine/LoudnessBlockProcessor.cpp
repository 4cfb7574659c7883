#include "zyv_loudness/engine/LoudnessBlockProcessor.h"

#include "zyv_loudness/engine/Loudness.h"

#include <algorithm>
#include <stdexcept>

LoudnessBlockProcessor::~LoudnessBlockProcessor()
{
    // The banks go before the rows they were measuring.
    outputBank.reset();
    sidechainBank.reset();
    sourceBank.reset();
}

void LoudnessBlockProcessor::installMeterBanks (Loudness& engine, MeterBanks banks)
{
    const auto type = engine.getMeasurementType();
    const auto blockSize = engine.getBlockSizeSamples();
    const auto channels = numInputs.load();
    const bool startup = engine.getAdaptiveStartup();
    engine.parametersChanged.store (true);
    engine.forgetResidentPages(); // the old banks' storage goes below

    auto install = [&] (std::unique_ptr<LoudnessMeterBank>& slot, std::unique_ptr<LoudnessMeterBank> given)
    {
        if (given != nullptr)
        {
            slot = std::move (given);
        }
        else
        {
            slot = std::make_unique<LoudnessMeterBank>();
            engine.prepareMeterBank (*slot, channels, type, blockSize);
        }

        // The audio thread never makes states: the block routine leaves that to ensureMeterStates.
        slot->setMakesStatesOnDemand (false);

        if (startup)
            slot->setRowFlags (1);
    };

    install (sidechainBank, std::move (banks.sidechain));
    install (sourceBank, std::move (banks.source));
    install (outputBank, std::move (banks.output));

    jumpRequested = engine.jumpOnReset();
    engine.resizeRangeTables (channels);
    channelStates.assign (static_cast<std::size_t> (std::max (channels, 0)), LoudnessChannelGainState {});

    const auto budgetBlocks = engine.getBudgetBlockCount();
    engine.gainStage.prepare();

    // The limiter meter keeps a value per channel: made here, never by a block.
    auto& reductions = static_cast<LoudnessLimiterMeterFeature&> (engine).reductionDb;
    const auto meterChannels = static_cast<std::size_t> (std::max ({ channels, numOutputs.load(), 0 }));
    if (reductions.size() < meterChannels)
        reductions.resize (meterChannels, 0.0f);
    // The look-ahead ring's blocks, as its scratch below: short columns stay close together,
    // where columns reserved for a long timeline put every cell of a block on a page of its own.
    // The block routine walks the ring of the last rebuild, which a load's values may already have
    // moved away from: room for both.
    const auto rowBlock = sidechainRows.getBlockSize();
    const auto builtBudgetBlocks = budgetSamples <= 0 || rowBlock <= 0 ? 0 : (budgetSamples - 1) / rowBlock + 1;
    const auto ringBlocks = std::max ({ 2 * budgetBlocks + 2, 2 * builtBudgetBlocks + 2, 1 });
    blockTimeline.prepare (channels, 2 * ringBlocks); // room to spare: a rebuild follows any change of the ring
    // Every cell of the ring made here: the audio thread's first pass round it then only writes. A
    // ring beyond the timeline's bound is left to grow as it is used, where the timeline refuses it.
    try
    {
        blockTimeline.setBlockCapacity (ringBlocks);
    }
    catch (const std::length_error&)
    {
    }

    auto& scratch = engine.lookaheadWindow.scratch;
    scratch.clear();
    scratch.reserve (static_cast<std::size_t> (ringBlocks));
}
