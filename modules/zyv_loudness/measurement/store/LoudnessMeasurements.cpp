/*
 * Carries measured levels and gains from the block routine to the history through two fixed-size
 * queues. Each entry is stamped on the display clock, and deliver applies it to the rings and
 * histograms once that clock has reached its stamp. A queue that fills up is emptied early, its
 * entries applied or dropped as the caller chooses. Stamps advance by one spacing per block and
 * jump to the clock when they fall further behind, so setClock and setSpacing shape the timing of
 * everything queued afterwards.
 */
#include "zyv_loudness/measurement/store/LoudnessMeasurements.h"

#include <algorithm>

#include "zyv_loudness/measurement/store/LoudnessHistory.h"

#include <chrono>

template <typename Entry>
void LoudnessMeasurements::Queue<Entry>::pop() noexcept
{
    // Also keeps the modulo below from dividing by zero when the queue has no slots.
    if (count == 0)
        return;

    readPosition = (readPosition + 1) % static_cast<int> (entries.size());
    --count;
}

template <typename Entry>
void LoudnessMeasurements::Queue<Entry>::write (const Entry& entry) noexcept
{
    const auto size = static_cast<int> (entries.size());

    // A full queue drops the new entry silently, which is why the callers drain it before writing.
    if (size == 0 || count >= size)
        return;

    entries[static_cast<std::size_t> (writePosition)] = entry;
    writePosition = (writePosition + 1) % size;
    ++count;
}

LoudnessMeasurements::LoudnessMeasurements (LoudnessHistory& owner)
    : history (owner)
{
    // Both queues get their slots here, so write only assigns into existing ones.
    levels.entries.resize (static_cast<std::size_t> (capacity));
    gains.entries.resize (static_cast<std::size_t> (capacity));
}

// The sample counter and the parameters are kept as pointers and read on each clock query, so they
// must outlive their use here. Either may be null.
void LoudnessMeasurements::setClock (bool isCaptureRun, const std::int64_t* sampleCounter, const LoudnessParams* params) noexcept
{
    captureRun = isCaptureRun;
    samples = sampleCounter;
    table = params;
}

double LoudnessMeasurements::getSteadyMilliseconds() noexcept
{
    using Clock = std::chrono::steady_clock;
    // The first call in the process fixes the zero point, which all instances then share.
    static const auto origin = Clock::now();
    return std::chrono::duration<double, std::milli> (Clock::now() - origin).count();
}

double LoudnessMeasurements::getDisplayTime() const noexcept
{
    // Without parameters a rate of 1 keeps the division defined. A capture run at 24,000 samples
    // and a rate of 48,000 stands at 500 ms.
    const double rate = table != nullptr ? static_cast<double> (table->getSampleRate()) : 1.0;

    // Capture runs render faster or slower than real time: their display
    // clock follows the rendered samples so that repeated renders match.
    const auto ms = captureRun && samples != nullptr ? static_cast<double> (*samples) / rate * 1000.0
                                                     : getSteadyMilliseconds();
    return toDisplaySamples (rate, ms);
}

bool LoudnessMeasurements::isHistogramHold() const noexcept
{
    return table != nullptr && table->getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD);
}

// With a last stamp of 1000 and a spacing of 512, a clock of 1400 keeps 1000, while 1600 moves the
// stamp to 1600. Entries queued in between share one stamp.
template <typename Entry>
double LoudnessMeasurements::stampEntry (Queue<Entry>& queue, double now) noexcept
{
    // Between catch-ups the block routine advances the stamp once per block,
    // so a stamp never lags the clock by more than one spacing.
    if (now > queue.lastStamp + queue.spacing)
        queue.lastStamp = now;

    return queue.lastStamp;
}

void LoudnessMeasurements::beginBlockStamps() noexcept
{
    // One block's entries are queued within microseconds; a clock query each costs more than the queueing.
    heldClock = getDisplayTime();
    clockHeld = true;
}

void LoudnessMeasurements::addFromProcess (int channel, int type, int series, bool applyOnOverflow, float level, float guardLevel) noexcept
{
    const auto now = getStampClock();

    // Draining comes before stamping because it sets the last stamp to now, which the new entry
    // then takes.
    if (levels.isFull())
        drainLevelQueue (applyOnOverflow, now);

    const auto stamp = stampEntry (levels, now);
    levels.write ({ stamp, channel, type, level, series, guardLevel });
}

// Both gains travel in one entry, so their two rings receive values in step.
void LoudnessMeasurements::addGainFromProcess (int channel, int type, bool applyOnOverflow, float targetGain, float outputGain) noexcept
{
    const auto now = getStampClock();

    if (gains.isFull())
        drainGainQueue (applyOnOverflow, now);

    const auto stamp = stampEntry (gains, now);
    gains.write ({ stamp, channel, type, targetGain, outputGain });
}

// Pending entries are dropped, not applied, and both stamps restart from a fresh clock reading.
void LoudnessMeasurements::flushFromProcess() noexcept
{
    const auto now = getDisplayTime();
    levels.discard();
    gains.discard();
    levels.lastStamp = now;
    gains.lastStamp = now;
}

void LoudnessMeasurements::advanceStamps() noexcept
{
    levels.lastStamp += levels.spacing;
    gains.lastStamp += gains.spacing;
}

// Pending entries were stamped under the old spacing, so they are discarded; the last stamps stay.
void LoudnessMeasurements::setSpacing (double samplesPerBlock) noexcept
{
    levels.spacing = samplesPerBlock;
    gains.spacing = samplesPerBlock;
    levels.discard();
    gains.discard();
}

// With nothing queued, the stamp that new entries would build on stands in.
double LoudnessMeasurements::getOldestStamp() const noexcept
{
    return levels.isEmpty() ? levels.lastStamp : levels.front().stamp;
}

//==============================================================================
void LoudnessMeasurements::deliver() noexcept
{
    // Read once, so both loops work towards one fixed time. If it is 1500, an entry stamped 1000
    // is applied and one stamped 1512 waits for a later call.
    const auto due = getDisplayTime();

    while (! levels.isEmpty() && due >= levels.front().stamp)
    {
        // Applied before the pop, while its slot is still the front of the queue.
        applyLevelEntry (levels.front());
        levels.pop();
    }

    while (! gains.isEmpty() && due >= gains.front().stamp)
    {
        applyGainEntry (gains.front());
        gains.pop();
    }
}

// Ignores whether entries are due: with apply they all go to the history at once, oldest first,
// otherwise they are lost.
void LoudnessMeasurements::drainLevelQueue (bool apply, double stamp) noexcept
{
    if (apply)
        for (; ! levels.isEmpty(); levels.pop())
            applyLevelEntry (levels.front());

    levels.discard();
    levels.lastStamp = stamp;
}

void LoudnessMeasurements::drainGainQueue (bool apply, double stamp) noexcept
{
    if (apply)
        for (; ! gains.isEmpty(); gains.pop())
            applyGainEntry (gains.front());

    gains.discard();
    gains.lastStamp = stamp;
}

void LoudnessMeasurements::applyLevelEntry (const LevelEntry& entry) noexcept
{
    applyLevel (entry.channel, entry.type, entry.series, entry.level);

    // The curve scrolls from the newest value's time, so it moves smoothly between updates.
    history.newestValueStamp = entry.stamp;
    // The lower bound of 1 avoids a division by zero. A stamp of 48,000 at a rate of 48,000 gives
    // 1000 ms.
    history.newestValueMs = entry.stamp / std::max (1.0, table != nullptr ? static_cast<double> (table->getSampleRate()) : 1.0) * 1000.0;

    if (entry.series != MEASUREMENT_TYPE_SOURCE)
        return;

    // A source entry carries the main input's level beside the level: the guard's value and,
    // while the sidechain drives the detection, the companion curve's.
    if (history.isGuarded (entry.type))
        applyGuard (entry.channel, entry.type, entry.guardLevel);

    // Called for guarded and unguarded types alike; applyCompanion itself picks out the one type
    // the companion follows.
    applyCompanion (entry.channel, entry.type, entry.guardLevel);
}

void LoudnessMeasurements::applyGainEntry (const GainEntry& entry) noexcept
{
    applyGain (entry.channel, entry.type, entry.targetGain, entry.outputGain);
}

void LoudnessMeasurements::applyLevel (int channel, int type, int series, float level) noexcept
{
    // Type and series index the ring arrays below, so bad ones must stop here. The channel is
    // checked by the rings.
    if (type < 0 || type >= LoudnessHistory::numTypes || series < 0 || series >= MEASUREMENT_TYPE_COUNT)
        return;

    auto& ring = history.rings[static_cast<std::size_t> (series)][static_cast<std::size_t> (type)];
    const auto window = history.getWindow();
    // Must precede the push, because pushShows judges the window as it stands before the new
    // value.
    noteShown (ring, channel, type, level);

    // The normal series is drawn as a curve only; it never enters the level set.
    if (series == MEASUREMENT_TYPE_NORMAL)
    {
        // Trims without a histogram, as these values were never counted, and does so even under
        // histogram hold.
        ring.trim (channel, window);
        ring.push (channel, level);
        return;
    }

    ring.pushRolling (history.levelSet, channel, type, series, level, window, isHistogramHold());
}

// The guard has its own rings and set, so its values never mix with the level series, though they
// are counted under the source series.
void LoudnessMeasurements::applyGuard (int channel, int type, float guardLevel) noexcept
{
    if (type < 0 || type >= LoudnessHistory::numTypes)
        return;

    history.guardRings[static_cast<std::size_t> (type)]
        .pushRolling (history.guardSet, channel, type, MEASUREMENT_TYPE_SOURCE, guardLevel, history.getWindow(), isHistogramHold());
}

void LoudnessMeasurements::applyCompanion (int channel, int type, float mainInputLevel) noexcept
{
    // The companion's rings and histograms are sized by the history's resize: nothing allocates here.
    auto* companion = history.companion.get();

    if (companion == nullptr || companion->type != type)
        return;

    noteShown (companion->rings[static_cast<std::size_t> (MEASUREMENT_TYPE_SOURCE)], channel, type, mainInputLevel);
    companion->rings[static_cast<std::size_t> (MEASUREMENT_TYPE_SOURCE)]
        .pushRolling (companion->histograms, channel, type, MEASUREMENT_TYPE_SOURCE, mainInputLevel, history.getWindow(), isHistogramHold());
}

// Raises the type's revision only when a plot would change: minus infinity pushed after the last
// finite value has left the window does not count.
void LoudnessMeasurements::noteShown (const LoudnessMeasurementRings& ring, int channel, int type, float value) noexcept
{
    if (type >= 0 && type < LoudnessHistory::numTypes && ring.pushShows (channel, value, history.getWindow()))
        ++history.shownRevisions[static_cast<std::size_t> (type)];
}

// One entry can raise the revision twice, once per gain, so a revision tells that something
// changed, not how many entries arrived.
void LoudnessMeasurements::applyGain (int channel, int type, float targetGain, float outputGain) noexcept
{
    auto& set = history.gainSet;
    noteShown (history.targetGainRings, channel, type, targetGain);
    noteShown (history.outputGainRings, channel, type, outputGain);
    set.add (channel, type, MEASUREMENT_TYPE_TARGET, targetGain);
    set.add (channel, type, MEASUREMENT_TYPE_OUTPUT, outputGain);

    if (! isHistogramHold())
    {
        const auto window = history.getWindow();

        // The target ring's count drives both pops, which relies on the two rings being pushed and
        // popped together. The rings are kept per channel, not per type, so a popped gain is
        // uncounted under this entry's type.
        while (history.targetGainRings.getCount (channel) > 0 && history.targetGainRings.getCount (channel) >= window)
        {
            set.remove (channel, type, MEASUREMENT_TYPE_TARGET, history.targetGainRings.pop (channel));
            set.remove (channel, type, MEASUREMENT_TYPE_OUTPUT, history.outputGainRings.pop (channel));
        }
    }

    // Runs under hold too; a full ring then overwrites its oldest gain while the histogram keeps
    // it counted.
    history.targetGainRings.push (channel, targetGain);
    history.outputGainRings.push (channel, outputGain);
}
