/*
 * Plays a loaded file through the loudness engine onto the output's channels, with seeks, fades,
 * looping and rate conversion. Control calls leave a playing flag, a fade and a requested position
 * in the player, and renderBlock takes the position up at the start of a block. The block is then
 * pulled through the resampler, if there is one, back into the player and on to
 * renderPlaybackBlock, which reads the file, runs the engine and advances the read position. After
 * that renderBlock handles the file's end, the fade and the channel map. The player's previousEnd
 * tells a continued block from a jump.
 */
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"

#include "zyv_loudness/audiofile/LoudnessAudioFilePlaybackState.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr std::int64_t maxPosition = std::numeric_limits<std::int32_t>::max();

// Sums are made in 64 bits and limited here, so a position near the top cannot wrap to a negative
// one: 2147483000 + 1024 becomes 2147483647, and -5 becomes 0.
std::int32_t saturate (std::int64_t value) noexcept
{
    return static_cast<std::int32_t> (std::clamp<std::int64_t> (value, 0, maxPosition));
}

/** Fills the output's channels from the file's through the channel map: a file channel, the
    mono sum of the first two (or the one there is), or silence. */
void copyMappedChannels (const juce::AudioBuffer<float>& source, const std::vector<int>& map,
                         juce::AudioBuffer<float>& output, int numSamples)
{
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        // The map may be shorter than the output; outputs past its end stay silent.
        const auto entry = c < static_cast<int> (map.size()) ? map[static_cast<std::size_t> (c)] : PluginAudioFilePlaybackState::silentChannel;

        if (entry >= 0 && entry < source.getNumChannels())
        {
            output.copyFrom (c, 0, source, entry, 0, numSamples);
        }
        else if (entry == PluginAudioFilePlaybackState::monoSum && source.getNumChannels() >= 2)
        {
            // Half of each channel keeps the sum within the range of its inputs: 0.8 and 0.4 give
            // 0.6. A single channel is copied at full level below.
            output.copyFrom (c, 0, source.getReadPointer (0), numSamples, 0.5f);
            output.addFrom (c, 0, source, 1, 0, numSamples, 0.5f);
        }
        else if (entry == PluginAudioFilePlaybackState::monoSum && source.getNumChannels() == 1)
        {
            output.copyFrom (c, 0, source, 0, 0, numSamples);
        }
        else
        {
            output.clear (c, 0, numSamples);
        }
    }
}
} // namespace

//==============================================================================
LoudnessAudioFilePlaybackState::LoudnessAudioFilePlaybackState (LoudnessAudioProcessor& owner) noexcept
    : processor (&owner)
{
}

LoudnessAudioFilePlaybackState::~LoudnessAudioFilePlaybackState()
{
    // The resampler was built with this object as its source, so it goes first, while the other
    // members still exist.
    resampler.reset();
}

void LoudnessAudioFilePlaybackState::prepare (LoudnessAudioFile* newFile, const std::optional<juce::AudioChannelSet>& hostSet,
                                              const std::optional<juce::AudioChannelSet>& fileLayout, int fileChannels,
                                              int fileLength, double outputRate, double fileRate, int blockSize)
{
    // The callback lock is re-entrant, so renderBlock may call this on a thread that already holds
    // it.
    const juce::ScopedLock lock (processor->getCallbackLock());

    setSource (hostSet, fileLayout, outputRate);
    file.store (newFile);

    const auto latency = std::max (0, processor->getLoudness().getLatencySamples());
    // The engine delivers a sample its latency after hearing it, so the last file samples come out
    // only once that much more has been read: 48000 samples and a latency of 512 give 48512. With
    // no file the length is 0, without the latency.
    totalLength.store (fileLength > 0 ? saturate (std::int64_t (fileLength) + latency) : 0);
    seekPending.store (false);
    resampler.reset();

    const auto block = std::max ({ blockSize, processor->getLoudness().getBlockSizeSamples(), 1 });
    auto sourceBlock = block;

    if (fileRate > 0.0 && fileChannels > 0 && outputRate > 0.0 && fileRate != outputRate)
    {
        // The resampler pulls from this player at the file's rate, so it must be set to the
        // current read position or it would not continue from there.
        resampler.emplace (*this, fileChannels, fileRate);
        resampler->prepareToPlay (block, outputRate);
        resampler->setSourcePosition (readPosition.load());
        // A resampler may ask for more file samples than the output block holds. A block of 512
        // from 96000 to 48000 Hz reserves max (2048, 2048 * 2) + 1 = 4097.
        sourceBlock = std::max (2048, static_cast<int> (std::ceil (std::max (block, 2048) * fileRate / outputRate))) + 1;
    }

    // Room for a pre-roll and the largest block, so that seeks and steady blocks reuse the storage.
    if (fileChannels > 0)
    {
        // The last flag is false here, so the storage gets exactly this size. The render methods
        // pass true and reallocate only when a block needs more than was reserved.
        workBuffer.setSize (fileChannels, latency + std::max (block, sourceBlock), false, false, false);
        mappingBuffer.setSize (fileChannels, std::max (block, 8192), false, false, false);
    }
}

void LoudnessAudioFilePlaybackState::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // The pointer is loaded once, so the test and the call use the same file even if another
    // thread changes it in between.
    if (auto* attached = file.load())
        attached->renderPlaybackBlock (*this, info);
    else
        info.clearActiveBufferRegion();
}

void LoudnessAudioFilePlaybackState::setNextReadPosition (juce::int64 newPosition)
{
    // No pre-roll is asked for here; renderBlock notices the move because the position no longer
    // equals previousEnd.
    readPosition.store (saturate (newPosition));
}

//==============================================================================
void LoudnessAudioFile::preparePlayback (LoudnessAudioFilePlaybackState& player, const std::optional<juce::AudioChannelSet>& hostSet)
{
    auto* processor = player.getProcessor();
    player.prepare (this, hostSet, channelLayout, numChannels, lengthInSamples,
                    processor->getSampleRate(), sampleRate, processor->getBlockSize());
}

void LoudnessAudioFile::startPlayback (LoudnessAudioFilePlaybackState& player)
{
    startPlaybackAt (player, 0);
}

void LoudnessAudioFile::startPlaybackAt (LoudnessAudioFilePlaybackState& player, std::int32_t position)
{
    // A position of -1 starts from where the player stands; others are rounded down to an engine
    // block.
    seek (player, position, true);
}

void LoudnessAudioFile::seek (LoudnessAudioFilePlaybackState& player, std::int32_t position, bool snap)
{
    // -1 means no new position, which is also how renderBlock reads an empty request.
    if (position != -1)
        setPlaybackPosition (player, position, snap);

    // Played material starts measuring afresh, as an export of it does: the block that meets the
    // jump asks for the fresh start (the player's own loop wraps have no other thread to ask).
    getEngine().resizeHistory (true, false);
    // This uses the read position the player has now. The requested one is still waiting and
    // reaches the resampler through setReadPosition in the next played block.
    syncResampler (player);

    // This test must come before the playing flag is set below, or the flag would already be true
    // and no fade-in would start. A player that is already running or fading keeps its state.
    if (fadeEnabled.load() && ! player.isPlayingFlagSet() && player.get() == AudioFadeState::Idle)
        player.startFadeIn (player.getSampleRate());

    setNonRealtime (player, true);
    getEngine().notifyAppearance();
}

void LoudnessAudioFile::setPlaybackPosition (LoudnessAudioFilePlaybackState& player, std::int32_t position, bool snap)
{
    // While the file is heard, the old place fades out first; renderBlock leaves the request
    // waiting until that fade is over.
    if (fadeEnabled.load() && isPlaying (player))
        player.startFadeOut (player.getSampleRate());

    if (snap)
    {
        const auto block = std::max (1, getEngineBlockSize());
        // Rounds down to a whole engine block: with blocks of 512, position 1300 becomes 512 * 2 =
        // 1024. Negative positions become 0, and the block size is at least 1, so the division is
        // defined.
        position = block * (std::max<std::int32_t> (position, 0) / block);
    }

    player.exchangeRequestedPosition (position);
}

void LoudnessAudioFile::stopPlayback (LoudnessAudioFilePlaybackState& player, bool immediate)
{
    if (! isPlaying (player))
        return;

    // An immediate stop also drops a running fade, since isPlaying would otherwise stay true.
    // renderBlock stops this way at the file's end, so it never reaches the pause below.
    if (! fadeEnabled.load() || immediate)
    {
        player.setPlayingFlag (false);
        player.resetFade();
    }
    else
    {
        // The fade starts before the flag is cleared, so isPlaying stays true across the change
        // and the processor goes on rendering the fade.
        player.startFadeOut (player.getSampleRate());
        player.setPlayingFlag (false);
        PluginAudioFileWorker::pause150();
    }

    getEngine().notifyAppearance();
}

std::int32_t LoudnessAudioFile::stopAndRewind (LoudnessAudioFilePlaybackState& player, bool immediate)
{
    stopPlayback (player, immediate);
    // Returns the request that 0 replaces, or -1 if none was waiting. The rewind itself happens in
    // the next played block.
    return player.exchangeRequestedPosition (0);
}

bool LoudnessAudioFile::isPlaying (const LoudnessAudioFilePlaybackState& player) const noexcept
{
    return player.isPlayingFlagSet() || player.get() != AudioFadeState::Idle;
}

bool LoudnessAudioFile::isFadeOut (const LoudnessAudioFilePlaybackState& player) const noexcept
{
    return player.isFadeOut();
}

std::int32_t LoudnessAudioFile::getPlaybackPosition (const LoudnessAudioFilePlaybackState& player) const noexcept
{
    // A waiting request counts as the position, so a seek shows at once even while the fade-out
    // still plays the old place.
    const auto requested = player.getRequestedPosition();
    return requested != -1 ? requested : player.getReadPosition();
}

bool LoudnessAudioFile::isAtEnd (LoudnessAudioFilePlaybackState& player, bool throughResampler) const
{
    // Position and length are taken from the same object, the resampler or the player, so that
    // like is compared with like. The player's length includes the engine latency, so its end
    // comes after the last file sample has left the engine.
    if (auto* resampler = player.getResampler(); resampler != nullptr && throughResampler)
        return resampler->getNextReadPosition() >= resampler->getTotalLength();

    return player.getReadPosition() >= player.getTotalLengthSamples();
}

std::int64_t LoudnessAudioFile::getRequiredFileLength (LoudnessAudioFilePlaybackState& player, std::int64_t outputSamples) const
{
    if (auto* resampler = player.getResampler())
        return resampler->getSourceLengthBefore (outputSamples);

    return std::max<std::int64_t> (0, outputSamples);
}

std::optional<juce::AudioChannelSet> LoudnessAudioFile::getPlaybackChannelSet (const LoudnessAudioFilePlaybackState& player) const
{
    // prepare replaces the set under this same lock; the copy returned is made before the lock is
    // released.
    const juce::ScopedLock lock (player.getProcessor()->getCallbackLock());
    return player.getHostChannelSet();
}

void LoudnessAudioFile::fadeIn (LoudnessAudioFilePlaybackState& player)
{
    if (fadeEnabled.load())
        player.startFadeIn (player.getSampleRate());
}

void LoudnessAudioFile::fadeOut (LoudnessAudioFilePlaybackState& player)
{
    if (fadeEnabled.load())
        player.startFadeOut (player.getSampleRate());
}

void LoudnessAudioFile::setReadPosition (LoudnessAudioFilePlaybackState& player, std::int32_t position)
{
    // The position counts file samples in both branches, as syncResampler shows by handing over
    // the player's own read position.
    if (auto* resampler = player.getResampler())
        resampler->setSourcePosition (position);
    else
        player.setNextReadPosition (position);
}

void LoudnessAudioFile::syncResampler (LoudnessAudioFilePlaybackState& player)
{
    // prepare destroys and rebuilds the resampler under this lock, so the pointer stays valid
    // while it is used here.
    const juce::ScopedLock lock (player.getProcessor()->getCallbackLock());

    if (auto* resampler = player.getResampler())
        resampler->setSourcePosition (player.getReadPosition());
}

void LoudnessAudioFile::setNonRealtime (LoudnessAudioFilePlaybackState& player, bool shouldPlay)
{
    // Only the playing flag changes here, despite the name; no fade is started and no position
    // moves.
    player.setPlayingFlag (shouldPlay);
}

//==============================================================================
void LoudnessAudioFile::renderBlock (LoudnessAudioFilePlaybackState& player, juce::AudioBuffer<float>& output, bool playing)
{
    if (! playing)
    {
        if (! output.hasBeenCleared())
            output.clear();
        return;
    }

    auto& engine = getEngine();
    auto* processor = player.getProcessor();
    const auto numSamples = output.getNumSamples();
    // Read once, so that the choice of path and the handling of the end agree within one block.
    const bool exportingNow = exporting.load();

    // A position waits while a fade-out plays.
    if (player.get() != AudioFadeState::FadeOut)
        if (const auto requested = player.exchangeRequestedPosition (-1); requested != -1)
            setReadPosition (player, std::max<std::int32_t> (requested, 0));

    // Taken after a waiting request was applied. It equals previousEnd when this block follows on
    // from the last one.
    const auto start = player.getReadPosition();

    // The host set comes through the processor's channel-set hook; the rate only changes between blocks.
    if (processor->getSampleRate() != player.getSampleRate())
        player.prepare (this, player.getHostChannelSet(), channelLayout, numChannels, lengthInSamples,
                        processor->getSampleRate(), sampleRate, numSamples);

    // A start or a jump never carries meters, gains or the delay line over from the audio before
    // it. The fresh start is made where waiting is allowed; a real-time block plays silence until
    // it is ready and starts the file there, so nothing of it is lost.
    // An export does not wait for the worker: a fresh start still to come is made at once.
    if (start != player.previousEnd || (engine.isFreshStartPending() && engine.isOfflineBlock()))
    {
        // Remembering the start keeps a waiting real-time block from asking again: a jump from
        // 20480 to 1024 is marked once, and the next block still starts at 1024 and finds it
        // equal.
        player.previousEnd = start;
        player.seekPending.store (true);
        engine.requestFreshStart();
    }

    // Nothing is pulled while waiting, so the read position stays and seekPending keeps its mark
    // for the first block that does play.
    if (engine.isFreshStartPending())
    {
        output.clear();

        // The fade goes on over the silence as it would over the file, so that its state does not
        // depend on how long the worker took.
        if (! engine.isEndOfInput())
            player.applyFade (output, PluginAudioFileFilterState::getFadeLength (player.getSampleRate()), player.isPlayingFlagSet());

        return;
    }

    // An export skips the resampler and gets the file at its own rate.
    const bool throughResampler = ! exportingNow;
    juce::AudioBuffer<float>* faded = &output;

    if (player.isDirectMap())
    {
        pullPlaybackBlock (player, juce::AudioSourceChannelInfo (&output, 0, numSamples), throughResampler);
    }
    else if (player.getChannelMap().empty())
    {
        // With no channel to feed, the file is not read: the position stands still and the end is
        // not checked.
        if (! output.hasBeenCleared())
            output.clear();

        player.previousEnd = player.getReadPosition();
        return;
    }
    else
    {
        // The block is rendered with the file's channels first, because the map's entries are file
        // channel numbers.
        player.mappingBuffer.setSize (std::max (1, numChannels), numSamples, false, false, true);
        pullPlaybackBlock (player, juce::AudioSourceChannelInfo (&player.mappingBuffer, 0, numSamples), throughResampler);
        faded = &player.mappingBuffer;
    }

    // An export neither loops nor stops here. A loop only requests position 0; the next block that
    // takes it sees a start unlike previousEnd and gets a fresh start. Without looping, the stop
    // is immediate and the request rewinds the file for the next start.
    if (! exportingNow && isAtEnd (player, throughResampler) && isPlaying (player))
    {
        if (engine.getBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP))
        {
            setPlaybackPosition (player, 0, true);
        }
        else
        {
            stopPlayback (player, true);
            player.exchangeRequestedPosition (0);
        }
    }

    if (! engine.isEndOfInput())
        player.applyFade (*faded, PluginAudioFileFilterState::getFadeLength (player.getSampleRate()), player.isPlayingFlagSet());

    if (faded != &output)
        copyMappedChannels (player.mappingBuffer, player.getChannelMap(), output, numSamples);

    // Set last, after the pull has moved the read position, so the next block can tell whether it
    // continues from here.
    player.previousEnd = player.getReadPosition();
}

void LoudnessAudioFile::pullPlaybackBlock (LoudnessAudioFilePlaybackState& player, const juce::AudioSourceChannelInfo& info,
                                           bool throughResampler)
{
    // The resampler's source is the player, so both branches end in renderPlaybackBlock, the first
    // with blocks at the file's rate.
    if (auto* resampler = player.getResampler(); resampler != nullptr && throughResampler)
        resampler->getNextAudioBlock (info);
    else
        player.getNextAudioBlock (info);
}

void LoudnessAudioFile::renderPlaybackBlock (LoudnessAudioFilePlaybackState& player, const juce::AudioSourceChannelInfo& info)
{
    const auto n = info.numSamples;

    // Leaving before the exchange below keeps the pre-roll mark for a pull that really renders.
    if (info.buffer == nullptr || n <= 0)
        return;

    auto& engine = getEngine();

    // After a jump the engine first hears its latency's worth of file: the first sample out is the one asked for.
    const auto preRoll = player.seekPending.exchange (false) ? std::max (0, engine.getLatencySamples()) : 0;
    const auto channels = std::max (0, std::min (numChannels, info.buffer->getNumChannels()));
    const auto total = static_cast<int> (std::min<std::int64_t> (std::int64_t (preRoll) + n, maxPosition));
    auto& work = player.workBuffer;

    work.setSize (channels, total, false, false, true);

    const auto start = player.getReadPosition();
    // The shorter of the stated length and the samples held, so the copy cannot read past the
    // buffer.
    const auto length = std::min (lengthInSamples, samples.getNumSamples());

    // The part of [start, start + total) that lies inside the file.
    const auto first = std::clamp<std::int64_t> (std::int64_t (start), 0, length);
    // Near the end only part is copied: start 47900, total 768 and length 48000 give 100 samples,
    // and the other 668 stay zero. That silence pushes the delayed audio out of the engine.
    const auto last = std::clamp<std::int64_t> (std::int64_t (start) + total, 0, length);

    // Written through the raw pointers: the buffer's clear flag must not hide stale storage.
    for (int c = 0; c < channels; ++c)
    {
        auto* dest = work.getWritePointer (c);
        juce::FloatVectorOperations::clear (dest, total);

        if (last > first && c < samples.getNumChannels())
            juce::FloatVectorOperations::copy (dest + (first - start), samples.getReadPointer (c, static_cast<int> (first)),
                                               static_cast<int> (last - first));
    }

    // The pre-roll counts too. A jump to 1024 with 512 of pre-roll and a block of 256 stores 1792,
    // though the output covers 1024 to 1279; from then on reading stays 512 ahead of what is
    // heard.
    player.readPosition.store (saturate (std::int64_t (start) + total));

    // In pieces of the block asked for: the engine's rows and filters hold what such blocks need,
    // and a pre-roll in one piece would grow them on the audio thread.
    const auto piece = n;

    for (int offset = 0; offset < total; offset += piece)
    {
        // The part refers to the work buffer's memory, so the engine's result lands there. A total
        // of 756 in blocks of 256 runs as 256, 256 and 244, each with its own file position.
        juce::AudioBuffer<float> part (work.getArrayOfWritePointers(), channels, offset, std::min (piece, total - offset));
        engine.processInPlace (channels, channels, part, std::int64_t (start) + offset, false);
    }

    for (int c = 0; c < info.buffer->getNumChannels(); ++c)
    {
        auto* dest = info.buffer->getWritePointer (c, info.startSample);

        // The first preRoll samples are what the engine gave before the requested place came
        // through, so they are skipped. Buffer channels the file lacks are zeroed.
        if (c < channels)
            juce::FloatVectorOperations::copy (dest, work.getReadPointer (c, preRoll), n);
        else
            juce::FloatVectorOperations::clear (dest, n);
    }
}
