/*
 * Keeps rings of recent loudness and gain values beside histograms that count them, and resizes
 * both when the window, block size or channel count moves. Values trimmed from a ring are
 * uncounted from its histogram, so the two agree; the hold setting suspends that trimming. A
 * resize can work in place or use storage made ahead: prepareCleared and prepareKept only read
 * this object and fill a separate one, and adoptCleared and adoptKept take it over once the
 * settings still match. The companion is a smaller set of rings and histograms for one type,
 * present only while two engine settings are on. setEngine has to come before the resizes that
 * read the engine.
 */
#include "zyv_loudness/measurement/store/LoudnessHistory.h"

#include <algorithm>
#include <cmath>
#include <atomic>

namespace
{
// Types in the order in which whole-history operations walk them.
constexpr int typeOrder[] = { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

// The limits and the width set the memory use: levels span 90 in steps of 0.01, about 9000 bins
// per histogram, and gains span 140, about 14000. Both sets share the lower limit.
constexpr float levelMinimum = -70.0f;
constexpr float levelMaximum = 20.0f;
constexpr float gainMaximum = 70.0f;
constexpr float binWidth = 0.01f;

// One hook for the whole process, called at the start of makeCompanion, prepareCleared and
// prepareKept; null means no call. It is atomic because the thread that sets it need not be the
// one that builds.
std::atomic<void (*)()> buildPause { nullptr };
} // namespace

LoudnessHistory::LoudnessHistory()
    : measurements (*this)
{
}

LoudnessHistory::~LoudnessHistory() = default;

// The engine is kept as a pointer and read again at each resize, so it has to outlive its use
// here. With null, the resizes and builds that take their lengths from it do nothing.
void LoudnessHistory::setEngine (const LoudnessParams* engineParams, const std::int64_t* sampleCounter, bool captureRun) noexcept
{
    engine = engineParams;
    measurements.setClock (captureRun, sampleCounter, engineParams);
}

void LoudnessHistory::resizeRings (LoudnessMeasurementRings& ring, bool clear)
{
    // Without clear, rings of the right shape keep their values.
    if (clear || ring.getNumChannels() != channels || ring.getCapacity() != window)
        ring.resize (channels, window);
}

// This form gets the window and block size from its caller and also works without an engine; hold
// then counts as off.
void LoudnessHistory::resize (int numChannels, int windowBlocks, double blockSamples, bool clear, bool rebuild)
{
    channels = std::max (numChannels, 0);
    window = std::max (windowBlocks, 0);
    measurements.setSpacing (blockSamples);

    const auto hold = engine != nullptr && engine->getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD);

    for (int series = 0; series < MEASUREMENT_TYPE_COUNT; ++series)
        for (auto type : typeOrder)
        {
            auto& ring = rings[static_cast<std::size_t> (series)][static_cast<std::size_t> (type)];

            // Trimming has to come before resizeRings, while the values that no longer fit are
            // still in the ring and can be uncounted from levelSet. Under hold they stay counted.
            if (! clear && ! hold)
                for (int c = 0; c < ring.getNumChannels(); ++c)
                {
                    if (series == MEASUREMENT_TYPE_NORMAL)
                        ring.trim (c, window);
                    else
                        ring.trim (c, levelSet, type, series, window);
                }

            resizeRings (ring, clear);
        }

    resizeRings (targetGainRings, clear);
    resizeRings (outputGainRings, clear);

    for (auto& ring : guardRings)
        resizeRings (ring, clear);

    if (clear || rebuild)
    {
        levelSet.prepare (channels, engine, LoudnessHistograms::allEnabled(), levelMinimum, levelMaximum, binWidth);
        gainSet.prepare (channels, engine, LoudnessHistograms::allEnabled(), levelMinimum, gainMaximum, binWidth);

        if (guardOn != 0)
            guardSet.prepare (channels, engine, getGuardFlags(), levelMinimum, levelMaximum, binWidth);
    }
}

void LoudnessHistory::configureGuard (bool on, const std::array<std::uint8_t, numTypes>& typeFlags)
{
    // Switching off only drops the flag: the guard readers then answer as if empty, while rings
    // and histogram keep their storage. Switching on starts both afresh.
    guardOn = on ? 1 : 0;
    guardFlags = typeFlags;

    if (on)
    {
        guardSet.prepare (channels, engine, getGuardFlags(), levelMinimum, levelMaximum, binWidth);

        for (auto& ring : guardRings)
            ring.resize (channels, window);
    }
}

// Enables one type and the source series only, so the guard histograms of the other pairs hold no
// bins. A selected type outside 0 to 11 leaves every type disabled.
LoudnessHistograms::Flags LoudnessHistory::getGuardFlags() const noexcept
{
    LoudnessHistograms::Flags flags {};
    const auto type = engine != nullptr ? engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) : 0;

    if (type >= 0 && type < numTypes)
        flags[static_cast<std::size_t> (type)] = 1;

    flags[numTypes + MEASUREMENT_TYPE_SOURCE] = 1;
    return flags;
}

//==============================================================================
const LoudnessMeasurementRings::Ring* LoudnessHistory::getRing (int channel, int type, int series, bool gain) const noexcept
{
    // Gain rings exist for the target and output series only and are not split by type, so type is
    // ignored here.
    if (gain)
    {
        if (series == MEASUREMENT_TYPE_TARGET)
            return targetGainRings.getRing (channel);

        if (series == MEASUREMENT_TYPE_OUTPUT)
            return outputGainRings.getRing (channel);

        return nullptr;
    }

    if (type < 0 || type >= numTypes || series < 0 || series >= MEASUREMENT_TYPE_COUNT)
        return nullptr;

    return rings[static_cast<std::size_t> (series)][static_cast<std::size_t> (type)].getRing (channel);
}

std::int64_t LoudnessHistory::getRingPushCount (int channel, int type, int series, bool gain) const noexcept
{
    const auto* ring = getRing (channel, type, series, gain);
    return ring != nullptr ? ring->pushed : 0;
}

// n is the running number of a push, starting at 1, and not a distance back; n equal to pushed is
// the newest value. With 10 pushes and 4 values kept, n = 10 reads index 3 and n = 7 reads index
// 0, while n = 6 has already left the ring and gives minus infinity.
float LoudnessHistory::getValueAgo (int channel, int type, int series, std::int64_t n) const noexcept
{
    const auto* ring = getRing (channel, type, series, false);
    if (ring == nullptr || ring->values.empty() || n < 1 || n > ring->pushed)
        return LoudnessMeasurementRings::minusInfinity();

    const auto back = ring->pushed - n;
    const auto size = static_cast<std::int64_t> (ring->values.size());
    if (back >= size)
        return LoudnessMeasurementRings::minusInfinity();

    return ring->values[static_cast<std::size_t> (size - 1 - back)];
}

float LoudnessHistory::getRingMax (int channel, int type, int series, bool gain) const noexcept
{
    const auto* ring = getRing (channel, type, series, gain);
    // Minus infinity here and plus infinity in getRingMin are neutral, so a caller can fold
    // several channels with max and min without testing for a missing ring.
    return ring != nullptr ? ring->maximum : LoudnessMeasurementRings::minusInfinity();
}

float LoudnessHistory::getRingMin (int channel, int type, int series, bool gain) const noexcept
{
    const auto* ring = getRing (channel, type, series, gain);
    return ring != nullptr ? ring->minimum : LoudnessMeasurementRings::plusInfinity();
}

bool LoudnessHistory::isGuarded (int type) const noexcept
{
    return guardOn != 0 && type >= 0 && type < numTypes && guardFlags[static_cast<std::size_t> (type)] != 0;
}

const LoudnessMeasurementRings::Ring* LoudnessHistory::getGuardRing (int channel, int type) const noexcept
{
    return isGuarded (type) ? guardRings[static_cast<std::size_t> (type)].getRing (channel) : nullptr;
}

std::int64_t LoudnessHistory::getGuardPushCount (int channel, int type) const noexcept
{
    const auto* ring = getGuardRing (channel, type);
    return ring != nullptr ? ring->pushed : 0;
}

void LoudnessHistory::getGuardPercentileRange (int channel, int type, float& low, float& high,
                                               float lowFraction, float highFraction) const noexcept
{
    // When the type is not guarded, low and high stay as the caller seeded them.
    if (isGuarded (type))
        guardSet.getPercentileRange (channel, type, MEASUREMENT_TYPE_SOURCE, low, high, lowFraction, highFraction);
}

// Guard rings are left out, so their extrema go on unchanged.
void LoudnessHistory::resetRingExtrema() noexcept
{
    for (auto& series : rings)
        for (auto& ring : series)
            ring.resetAllExtrema();

    targetGainRings.resetAllExtrema();
    outputGainRings.resetAllExtrema();
}

void LoudnessHistory::clearLevelHistograms (int channel, int type, int selector, bool resetRings)
{
    // The set is its own size source, so its histograms keep their bin count.
    levelSet.clear (channel, type, selector, levelSet);

    if (! resetRings || selector < 0 || selector >= MEASUREMENT_TYPE_COUNT)
        return;

    auto& seriesRings = rings[static_cast<std::size_t> (selector)];

    if (type == LoudnessHistograms::allTypes)
    {
        for (auto t : typeOrder)
            seriesRings[static_cast<std::size_t> (t)].reset();
    }
    else if (type >= 0 && type < numTypes)
    {
        seriesRings[static_cast<std::size_t> (type)].reset();
    }
}

//==============================================================================
void LoudnessHistory::trimAndPad (LoudnessMeasurementRings& ring, LoudnessHistograms* set, int type, int series, bool trim,
                                  Kept::Room* room)
{
    for (int c = 0; c < ring.getNumChannels(); ++c)
    {
        // Trimming runs before padding, because the ring has to be down to the window before it is
        // filled up to it.
        if (trim)
        {
            // With a set, the values that leave are uncounted from it. The callers pass null for
            // the normal series, whose values leave without touching a histogram.
            if (set != nullptr)
                ring.trim (c, *set, type, series, window);
            else
                ring.trim (c, window);
        }

        // Storage made ahead is handed over per channel; a channel it does not cover gets null.
        const auto slot = static_cast<std::size_t> (c);
        ring.padChannel (c, window, trim, room != nullptr && slot < room->size() ? &(*room)[slot] : nullptr);
    }
}

void LoudnessHistory::resize (int numChannels, bool clear, bool rebuild)
{
    resize (numChannels, clear, rebuild, nullptr);
}

// Works in a fixed order: lengths first, then the clearing of rings, the rebuilding of histograms,
// trimming and padding, and the companion last. Later steps read the window set at the start.
// clear empties the rings, rebuild empties the histograms, and with neither the values inside the
// window stay. room only brings storage made ahead.
void LoudnessHistory::resize (int numChannels, bool clear, bool rebuild, Kept* room)
{
    if (engine == nullptr)
        return;

    // At least 1, since the window, guard length and display step below are divided by it.
    const auto blockSize = std::max (engine->getBlockSizeSamples(), 1);
    const auto n = std::max (numChannels, 0);
    const auto rate = engine->getSampleRate();
    const auto guardSamples = engine->getGuardWindowSamples();
    const auto hold = engine->getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD);
    const auto currentType = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

    channels = n;
    // Whole blocks, rounded down, but at least one: 48000 samples in blocks of 512 give 93.
    // windowFor repeats this formula, and the adopt methods compare against it, so the two have to
    // change together.
    window = std::max (blockSize, engine->getHistoryLengthSamples()) / blockSize;
    guardBlocks = std::max (blockSize, guardSamples) / blockSize;

    // The number of blocks in 1/90 second, rounded up: at 48000 with blocks of 64, 533.3 / 64 =
    // 8.3 becomes 9. A short window caps it at a quarter of its length, but it stays at least 1.
    const auto step = static_cast<int> (std::ceil (static_cast<double> (rate) / 90.0 / static_cast<double> (blockSize)));
    displayStep = std::max (std::min (step, window / 4), 1);

    if (clear)
    {
        // Whatever leaves a ring leaves its histogram too, so the two always agree; with
        // rebuild the histograms start empty below anyway.
        for (int series = 0; series < MEASUREMENT_TYPE_COUNT; ++series)
            for (auto type : typeOrder)
            {
                auto& ring = rings[static_cast<std::size_t> (series)][static_cast<std::size_t> (type)];

                // A window of 0 takes out each value in turn, so levelSet loses exactly what the
                // ring held and keeps other counts.
                if (! rebuild && series != MEASUREMENT_TYPE_NORMAL)
                    for (int c = 0; c < ring.getNumChannels(); ++c)
                        ring.trim (c, levelSet, type, series, 0);

                ring.reset();
                ring.resize (n, window);
            }

        if (! rebuild)
            for (int c = 0; c < targetGainRings.getNumChannels(); ++c)
                while (targetGainRings.getCount (c) > 0)
                {
                    // The target ring's count drives the loop and both rings give up one value per
                    // turn, so the two must be pushed together and stay equally long.
                    gainSet.remove (c, currentType, MEASUREMENT_TYPE_TARGET, targetGainRings.pop (c));
                    gainSet.remove (c, currentType, MEASUREMENT_TYPE_OUTPUT, outputGainRings.pop (c));
                }

        for (auto* gainRings : { &targetGainRings, &outputGainRings })
        {
            gainRings->reset();
            gainRings->resize (n, window);
        }

        // With the same channels the running maxima are emptied but their held peaks survive;
        // another channel count sets them up anew.
        if (n == outputPeakChannels)
        {
            outputPeakMax.setLength (static_cast<std::uint64_t> (window));
            outputPeakMax.clear();
        }
        else
        {
            outputPeakMax.setChannels (static_cast<std::uint64_t> (window), n);
            outputPeakChannels = n;
        }
    }

    measurements.setSpacing (static_cast<double> (blockSize));
    measurements.flushFromProcess();

    if (rebuild)
    {
        levelSet.prepare (n, engine, LoudnessHistograms::allEnabled(), levelMinimum, levelMaximum, binWidth);
        gainSet.prepare (n, engine, LoudnessHistograms::allEnabled(), levelMinimum, gainMaximum, binWidth);

        if (guardOn != 0)
            guardSet.prepare (n, engine, getGuardFlags(), levelMinimum, levelMaximum, binWidth);
    }

    if (n > 0)
    {
        // After clear with rebuild, rings and histograms have both just started empty, so there is
        // nothing to trim. Under hold, trimming would lower counts that are meant to stay.
        const auto trim = ! (clear && rebuild) && ! hold;

        for (auto type : typeOrder)
            for (int series = 0; series < MEASUREMENT_TYPE_COUNT; ++series)
                trimAndPad (rings[static_cast<std::size_t> (series)][static_cast<std::size_t> (type)],
                            series == MEASUREMENT_TYPE_NORMAL ? nullptr : &levelSet, type, series, trim,
                            room != nullptr ? &room->rings[static_cast<std::size_t> (series)][static_cast<std::size_t> (type)] : nullptr);

        // The loop stops one below the window: with a window of 4 and 6 values it pops 3 and
        // leaves 3. It does not go through trimAndPad because the two gain rings have to be popped
        // in step.
        if (trim)
            for (int c = 0; c < targetGainRings.getNumChannels(); ++c)
                while (targetGainRings.getCount (c) > 0 && targetGainRings.getCount (c) >= window)
                {
                    gainSet.remove (c, currentType, MEASUREMENT_TYPE_TARGET, targetGainRings.pop (c));
                    gainSet.remove (c, currentType, MEASUREMENT_TYPE_OUTPUT, outputGainRings.pop (c));
                }

        for (auto* gainRings : { &targetGainRings, &outputGainRings })
        {
            auto* gainRoom = room == nullptr ? nullptr : gainRings == &targetGainRings ? &room->targetGainRings : &room->outputGainRings;

            for (int c = 0; c < gainRings->getNumChannels(); ++c)
            {
                const auto slot = static_cast<std::size_t> (c);
                gainRings->padChannel (c, window, trim, gainRoom != nullptr && slot < gainRoom->size() ? &(*gainRoom)[slot] : nullptr);
            }
        }
    }

    if (room != nullptr)
    {
        // The replaced companion ends up in room, so its memory is freed with room and not during
        // this call.
        updateCompanion (clear, room->companion, room->retiredCompanion, &room->companionRings);
        outputPeakMax.setLength (static_cast<std::uint64_t> (window), room->outputPeaks);
    }
    else
    {
        updateCompanion (clear);
        outputPeakMax.setLength (static_cast<std::uint64_t> (window));
    }
}

std::unique_ptr<LoudnessHistory::Companion> LoudnessHistory::makeCompanion (int numChannels, int windowBlocks) const
{
    if (auto* pause = buildPause.load())
        pause();

    // Either setting switched off means no companion, and the result is an empty pointer.
    if (engine == nullptr || ! engine->getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION) || ! engine->getBool (PLUGIN_PARAM_BOOL_SIDECHAIN))
        return {};

    return buildCompanion (engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), numChannels, windowBlocks);
}

std::unique_ptr<LoudnessHistory::Companion> LoudnessHistory::buildCompanion (int type, int numChannels, int windowBlocks) const
{
    auto made = std::make_unique<Companion>();
    made->type = type;

    // All four series stay enabled but only one type, which spares the bins of the other eleven.
    auto flags = LoudnessHistograms::allEnabled();
    for (int t = 0; t < numTypes; ++t)
        flags[static_cast<std::size_t> (t)] = t == type ? 1 : 0;

    made->histograms.prepare (numChannels, engine, flags, levelMinimum, levelMaximum, binWidth);

    for (auto& ring : made->rings)
        ring.resize (numChannels, windowBlocks);

    return made;
}

int LoudnessHistory::windowFor (const LoudnessParams& params) noexcept
{
    const auto blockSize = std::max (params.getBlockSizeSamples(), 1);
    return std::max (blockSize, params.getHistoryLengthSamples()) / blockSize;
}

void LoudnessHistory::setBuildPauseForTesting (void (*pause)()) noexcept
{
    buildPause.store (pause);
}

void LoudnessHistory::prepareCleared (Cleared& fresh, int numChannels) const
{
    if (auto* pause = buildPause.load())
        pause();

    // Cleared first and set again as the last step, so a build that returns early or throws is not
    // taken for a finished one.
    fresh.built = false;

    if (engine == nullptr)
        return;

    // The lengths as resize works them out, into the new storage only.
    const auto blockSize = std::max (engine->getBlockSizeSamples(), 1);
    const auto n = std::max (numChannels, 0);
    // The member window stays as it is, since the method must not disturb the history in use.
    const auto length = windowFor (*engine);
    const auto rate = engine->getSampleRate();
    const auto step = static_cast<int> (std::ceil (static_cast<double> (rate) / 90.0 / static_cast<double> (blockSize)));

    fresh.channels = n;
    fresh.window = length;
    fresh.blockSize = blockSize;
    fresh.guardBlocks = std::max (blockSize, engine->getGuardWindowSamples()) / blockSize;
    fresh.displayStep = std::max (std::min (step, length / 4), 1);

    for (auto& series : fresh.rings)
        for (auto& ring : series)
            ring.resize (n, length);

    fresh.targetGainRings.resize (n, length);
    fresh.outputGainRings.resize (n, length);
    fresh.outputPeakMax.setChannels (static_cast<std::uint64_t> (length), n);

    fresh.levelSet.prepare (n, engine, LoudnessHistograms::allEnabled(), levelMinimum, levelMaximum, binWidth);
    fresh.gainSet.prepare (n, engine, LoudnessHistograms::allEnabled(), levelMinimum, gainMaximum, binWidth);
    // Records whether the guard was on at build time, because it can be switched before
    // adoptCleared runs.
    fresh.guarded = guardOn.load() != 0;

    if (fresh.guarded)
        fresh.guardSet.prepare (n, engine, getGuardFlags(), levelMinimum, levelMaximum, binWidth);

    // Nothing to trim in new rings: only the padding up to the window.
    for (auto& series : fresh.rings)
        for (auto& ring : series)
            for (int c = 0; c < ring.getNumChannels(); ++c)
                ring.padChannel (c, length, false);

    for (auto* gainRings : { &fresh.targetGainRings, &fresh.outputGainRings })
        for (int c = 0; c < gainRings->getNumChannels(); ++c)
            gainRings->padChannel (c, length, false);

    // Calls buildCompanion directly; makeCompanion would run the pause hook a second time.
    if (engine->getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION) && engine->getBool (PLUGIN_PARAM_BOOL_SIDECHAIN))
        fresh.companion = buildCompanion (engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), n, length);

    fresh.built = true;
}

// Takes the prepared storage over by swapping, so the work does not grow with the window and the
// old rings and histograms leave in fresh. Whoever owns fresh decides when and on which thread
// they are freed.
void LoudnessHistory::adoptCleared (Cleared& fresh, int numChannels)
{
    if (engine == nullptr)
        return;

    // Settings that moved since the build (a rebuild of the engine meanwhile) win.
    if (! fresh.built || fresh.channels != std::max (numChannels, 0) || fresh.window != windowFor (*engine)
        || fresh.blockSize != std::max (engine->getBlockSizeSamples(), 1))
    {
        // A mismatch falls back to the full resize in place, which gives the same cleared state
        // but allocates here.
        resize (numChannels, true, true);
        return;
    }

    channels = fresh.channels;
    window = fresh.window;
    guardBlocks = fresh.guardBlocks;
    displayStep = fresh.displayStep;

    std::swap (rings, fresh.rings);
    std::swap (targetGainRings, fresh.targetGainRings);
    std::swap (outputGainRings, fresh.outputGainRings);

    // A clear of the same channels keeps their held peaks, as resize does.
    if (fresh.channels == outputPeakChannels)
        for (int c = 0; c < fresh.channels; ++c)
            fresh.outputPeakMax.setHeld (c, outputPeakMax.getValue (c, 3, 0));

    // The swap has to follow the loop above, which still reads the held peaks from the old maxima.
    std::swap (outputPeakMax, fresh.outputPeakMax);
    outputPeakChannels = fresh.channels;

    levelSet.swapWith (fresh.levelSet);
    gainSet.swapWith (fresh.gainSet);

    if (guardOn.load() != 0)
    {
        // If the guard was switched on after the build, fresh holds no histogram for it and one
        // has to be made now.
        if (fresh.guarded)
            guardSet.swapWith (fresh.guardSet);
        else
            guardSet.prepare (channels, engine, getGuardFlags(), levelMinimum, levelMaximum, binWidth);
    }

    measurements.setSpacing (static_cast<double> (fresh.blockSize));
    measurements.flushFromProcess();

    // The companion is made for settings read then; should they have moved since, as resize would.
    updateCompanion (true, fresh.companion, fresh.retiredCompanion);
}

void LoudnessHistory::updateCompanion (bool clear)
{
    // Nothing is offered, so a needed companion is built on the spot, and the old one is freed
    // when retired goes out of scope.
    std::unique_ptr<Companion> none, retired;
    updateCompanion (clear, none, retired);
}

// Chooses between dropping the companion, replacing it and trimming it to the window. fresh is an
// offer that is taken only if type, channels and window fit, and is otherwise left with the
// caller; retired receives a companion that is dropped or replaced.
void LoudnessHistory::updateCompanion (bool clear, std::unique_ptr<Companion>& fresh, std::unique_ptr<Companion>& retired,
                                       std::array<Kept::Room, MEASUREMENT_TYPE_COUNT>* room)
{
    if (engine == nullptr || ! engine->getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION) || ! engine->getBool (PLUGIN_PARAM_BOOL_SIDECHAIN))
    {
        retired = std::move (companion);
        return;
    }

    const auto type = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

    if (companion == nullptr || clear || companion->type != type)
    {
        // Made beforehand for settings that have not moved since: only taken over here.
        const auto fits = fresh != nullptr && fresh->type == type
                          && fresh->histograms.getNumChannels() == channels
                          && fresh->rings.front().getNumChannels() == channels
                          && fresh->rings.front().getCapacity() == (channels > 0 ? window : 0);

        // Moved out first, since assigning over companion would free the old one right here.
        retired = std::move (companion);
        companion = fits ? std::move (fresh) : buildCompanion (type, channels, window);
        return;
    }

    // Hold leaves the companion's rings and counts as they are, like the trimming of the main
    // rings.
    if (engine->getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD))
        return;

    for (int series = 0; series < MEASUREMENT_TYPE_COUNT; ++series)
        trimAndPad (companion->rings[static_cast<std::size_t> (series)],
                    series == MEASUREMENT_TYPE_NORMAL ? nullptr : &companion->histograms, type, series, true,
                    room != nullptr ? &(*room)[static_cast<std::size_t> (series)] : nullptr);
}

// Allocates ahead what a resize that keeps its values may need. No ring values are copied;
// adoptKept passes the room on and resize works on the live rings.
void LoudnessHistory::prepareKept (Kept& room, int numChannels) const
{
    if (auto* pause = buildPause.load())
        pause();

    room.built = false;

    if (engine == nullptr)
        return;

    // Every new capacity such a resize sets is the new window: room of it for every ring.
    const auto n = std::max (numChannels, 0);
    const auto length = windowFor (*engine);

    room.channels = n;
    room.window = length;
    room.blockSize = std::max (engine->getBlockSizeSamples(), 1);

    for (auto& series : room.rings)
        for (auto& type : series)
            type = LoudnessMeasurementRings::makeRoom (n, length);

    room.targetGainRings = LoudnessMeasurementRings::makeRoom (n, length);
    room.outputGainRings = LoudnessMeasurementRings::makeRoom (n, length);
    room.outputPeaks = PluginRunningMax::makeRoom (static_cast<std::uint64_t> (length), n);

    if (engine->getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION) && engine->getBool (PLUGIN_PARAM_BOOL_SIDECHAIN))
    {
        // Whether the companion will be kept or replaced is known only at the resize, so both are
        // provided: ring room for trimming the present one and a complete new one.
        for (auto& series : room.companionRings)
            series = LoudnessMeasurementRings::makeRoom (n, length);

        // For a companion the resize has to make anew (none yet, or another type).
        room.companion = buildCompanion (engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), n, length);
    }

    room.built = true;
}

void LoudnessHistory::adoptKept (Kept& room, int numChannels)
{
    // Room for another window or block size (settings moved since) fits nothing: resize allocates.
    const auto fits = engine != nullptr && room.built && room.channels == std::max (numChannels, 0)
                      && room.window == windowFor (*engine) && room.blockSize == std::max (engine->getBlockSizeSamples(), 1);

    // clear and rebuild are both false, so values inside the window and their counts survive.
    // Without a fitting room the result is the same, only with allocations.
    resize (numChannels, false, false, fits ? &room : nullptr);
}

void LoudnessHistory::pushGuardValue (int channel, int type, float value)
{
    if (type < 0 || type >= numTypes)
        return;

    auto& ring = guardRings[static_cast<std::size_t> (type)];
    // Never 0, so the ring can hold at least the value being pushed. guardBlocks comes from the
    // engine-driven resize: 24000 guard samples in blocks of 512 give 46.
    const auto length = std::max (guardBlocks, 1);

    // guardSet counts one type at a time, so a change of type starts its ring and the histogram
    // afresh; the earlier type's counts are lost.
    if (type != guardType)
    {
        guardType = type;
        ring.resize (channels, length);

        // The flags follow the type that is pushed. getGuardFlags would take the engine's selected
        // type, which could be another one and leave this value uncounted.
        LoudnessHistograms::Flags flags {};
        flags[static_cast<std::size_t> (type)] = 1;
        flags[numTypes + MEASUREMENT_TYPE_SOURCE] = 1;
        guardSet.prepare (channels, engine, flags, levelMinimum, levelMaximum, binWidth);
    }

    // A longer guard window than the ring holds would overwrite values the histogram still counts.
    if (ring.getCapacity() < length)
    {
        // Trimming to 0 uncounts every value still held, so the larger ring and guardSet start
        // level again.
        for (int c = 0; c < ring.getNumChannels(); ++c)
            ring.trim (c, guardSet, type, MEASUREMENT_TYPE_SOURCE, 0);

        ring.resize (channels, length);
    }

    // The push also rolls the window: values older than length leave the ring and guardSet, so the
    // guard percentiles cover only the latest blocks.
    ring.pushRolling (guardSet, channel, type, MEASUREMENT_TYPE_SOURCE, value, length, false);
}
