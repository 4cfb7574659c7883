/*
 * Reads a WAV or FLAC file and an optional sidechain into memory, runs an audio processor over
 * them block by block and writes a WAV file as long as the looped input. The steps depend on their
 * order: readInputs fills the input description and buffers, openWriter takes the rate and channel
 * count from that description, and process runs the blocks and then finishes the file. Samples go
 * to a temporary copy that takes the target's place as the last step. A step that fails through
 * fail() leaves its message in the shared error text for the caller to report.
 */
#include "zyv_common/app/PluginCaptureAudioFile.h"

#include "zyv_common/audiofile/PluginAudioFileLayout.h"
#include "zyv_common/audiofile/PluginAudioInput.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <cmath>
#include <limits>
#include <new>

PluginCaptureAudioFile::PluginCaptureAudioFile()
{
    // The finished-file check's formats: the two whose every read can be checked for damage
    // (a cut Ogg Vorbis file decodes to silence without a word).
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
}

PluginCaptureAudioFile::~PluginCaptureAudioFile()
{
    // The writer's stream goes first; the temporary file is deleted unless it replaced the target.
    writer.reset();
    temporaryOutput.reset();
}

// Returns false so that a caller can store the message and leave in one statement; a later failure
// replaces the message, and readInputs clears it.
bool PluginCaptureAudioFile::fail (const juce::String& message)
{
    error = message;
    return false;
}

bool PluginCaptureAudioFile::readInputs (const PluginCaptureOptions& options, int loopCount)
{
    error.clear();
    sidechainInput = {};
    sidechainBuffer.setSize (0, 0);
    outputBuffer.setSize (0, 0);

    if (! readFile (options.inputPath, loopCount, mainInput, mainBuffer))
        return false;

    // An empty file was already refused in readFile, so only a loop count of zero or less gets
    // here.
    if (mainInput.numSamples < 1)
        return fail ("Capture has nothing to render: the loop count is " + juce::String (loopCount) + ".\n");

    if (options.sidechainPath.isNotEmpty())
    {
        if (! readFile (options.sidechainPath, loopCount, sidechainInput, sidechainBuffer))
            return false;

        // NaN compares unequal too.
        if (! (mainInput.sampleRate == sidechainInput.sampleRate))
            return fail ("Capture main and sidechain files must have the same sample rate.\n");
    }

    return true;
}

bool PluginCaptureAudioFile::readFile (const juce::String& path, int loopCount, InputInfo& info, juce::AudioBuffer<float>& buffer)
{
    info = {};
    buffer.setSize (0, 0);

    const auto file = resolveUserPathOrNone (path);

    if (path.isEmpty() || ! file.existsAsFile())
        return fail ("Capture input file not found: " + path + "\n");

    if (! file.hasFileExtension ("wav;flac"))
        return fail ("Capture input file is not a WAV or FLAC file: " + path + " (supported files: WAV and FLAC)\n");

    // The buffer is sized by the header: the length is checked against what the file holds
    // (a 19 KB file claiming 2 GB asked for 4.3 GB), the channel count against its limit (an
    // AIFF count of 0xFFFF arrived as -1 and corrupted the heap).
    auto input = PluginAudioInput::open (formatManager, file, true);

    if (input.problem == PluginAudioInput::Check::unreadable)
        return fail ("Capture input file cannot be read as audio: " + path + ": " + input.detail + " (supported files: WAV and FLAC)\n");

    if (! input.ok())
        return fail ("Capture input file cannot be used: " + path + ": " + input.detail + "\n");

    auto& reader = *input.reader;
    // A negative loop count becomes 0, which also keeps the length limit below from dividing by
    // it.
    const auto n = juce::jmax (0, loopCount);
    const auto length = reader.lengthInSamples;
    const auto rate = reader.sampleRate;

    // What the check measures is what a capture renders: a run that renders nothing is no run.
    if (length <= 0)
        return fail ("Capture input file holds no audio: " + path + "\n");

    // The range test is negated so that a NaN rate is refused as well.
    if (! (rate >= 8000.0 && rate <= 384000.0) || rate != std::floor (rate))
        return fail ("Capture input file has a sample rate of " + juce::String (rate) + " Hz: " + path
                     + " (whole rates from 8 to 384 kHz are supported)\n");

    // Everything is held in memory as int-indexed buffers.
    if (length < 0 || (n > 0 && length > std::numeric_limits<int>::max() / 2 / n))
        return fail ("Capture input file is empty or too long: " + path + "\n");

    // Cannot overflow: the limit above keeps the product within half the int range, so 10 loops
    // allow at most 107374182 samples per pass. The other half leaves room for the latency and
    // block padding added later.
    info.numSamples = static_cast<int> (length) * n;
    info.numChannels = static_cast<int> (reader.numChannels);
    info.sampleRate = reader.sampleRate;
    info.layout = fileChannelLayout (reader);

    try
    {
        buffer.setSize (info.numChannels, info.numSamples);
    }
    catch (const std::bad_alloc&)
    {
        info = {};
        return fail ("Capture input file does not fit in memory: " + path + " (" + juce::String (reader.numChannels) + " channels, "
                     + juce::String (info.numSamples) + " samples); use a shorter file or a lower loop count.\n");
    }

    buffer.clear();

    // Each pass reads the file again from its start and places it after the previous one: 1000
    // samples looped 3 times land at 0, 1000 and 2000.
    for (int i = 0; i < n; ++i)
    {
        juce::HeapBlock<float*> channels (static_cast<size_t> (info.numChannels));
        for (int c = 0; c < info.numChannels; ++c)
            channels[c] = buffer.getWritePointer (c, i * static_cast<int> (length));

        if (length > 0 && ! reader.read (channels.get(), info.numChannels, 0, static_cast<int> (length)))
            return fail ("Capture input file cannot be read: " + path + "\n");

        if (input.stream->hasFailed())
            return fail ("Capture input file is damaged (cut short): " + path + "\n");
    }

    return true;
}

bool PluginCaptureAudioFile::openWriter (const juce::String& path)
{
    // Same order as in the destructor: the writer holds the stream of the temporary file, so it
    // has to go first.
    writer.reset();
    temporaryOutput.reset();

    const auto target = resolveUserPathOrNone (path);

    if (path.isEmpty())
        return fail ("Capture needs an output path (--outputPath=<file.wav>).\n");

    if (const auto why = whyNotReplaceableByWav (target); why.isNotEmpty())
        return fail ("Capture output refuses to replace " + path + ": " + why + ".\n");

    if (! target.getParentDirectory().isDirectory())
        return fail ("Capture output folder does not exist: " + target.getParentDirectory().getFullPathName() + "\n");

    temporaryOutput = std::make_unique<PluginDocumentCopy> (target);
    auto stream = temporaryOutput->createStream();

    if (stream == nullptr)
        return fail ("Capture output cannot be written: " + path + " (" + temporaryOutput->whyNot() + ")\n");

    juce::WavAudioFormat wav;
    // At 32 bits JUCE writes floating-point samples, so peaks above full scale are kept instead of
    // clipped.
    writer.reset (wav.createWriterFor (stream.get(), mainInput.sampleRate, static_cast<unsigned int> (juce::jmax (1, mainInput.numChannels)),
                                       32, {}, 0));

    // On failure JUCE leaves the stream with the caller, so the unique_ptr must still own it here;
    // it is released only once a writer exists.
    if (writer == nullptr)
        return fail ("Capture output cannot be written as WAV at this rate and channel count: " + path + "\n");

    stream.release(); // the writer owns it now
    return true;
}

bool PluginCaptureAudioFile::process (juce::AudioProcessor& processor, const InputInfoCallback& inputInfo, const BlockPredicate& predicate,
                                      const BlockCallback& block, const EndCallback& end)
{
    if (! inputInfo)
        return false;

    const auto info = inputInfo (mainInput);

    // No message is set here: the callback declined the run, and the reason is its own to report.
    if (! info.has_value())
        return false;

    if (! processBlocks (processor, info->latency, info->blockSize, predicate, block))
        return false;

    if (end)
        end (mainInput, *info);

    // Skipping the first latency samples lines the output up with the input. With a latency of 100
    // and 1000 input samples, samples 100 to 1099 are written.
    return writeOutput (info->latency, mainInput.numSamples);
}

// Must agree with the loop in processBlocks, as callers judge script times by it before the run.
// It needs only the input description, and gives 0 for the values processBlocks refuses.
int PluginCaptureAudioFile::countBlocks (int latency, int blockSize) const noexcept
{
    if (mainInput.numChannels < 1 || ! (mainInput.sampleRate > 0.0) || blockSize < 1 || latency < 0
        || static_cast<std::int64_t> (mainInput.numSamples) + latency + blockSize > std::numeric_limits<int>::max())
        return 0;

    // Rounds up to whole blocks: 1000 samples plus a latency of 100 at a block size of 512 give
    // 1611 / 512 = 3 blocks.
    return (mainInput.numSamples + latency + blockSize - 1) / blockSize;
}

// Also supplies the time in BlockInfo, so a check made before the run compares against exactly the
// float values the blocks will carry.
float PluginCaptureAudioFile::blockTime (int position) const noexcept
{
    return mainInput.sampleRate > 0.0 ? static_cast<float> (position / mainInput.sampleRate) : 0.0f;
}

bool PluginCaptureAudioFile::processBlocks (juce::AudioProcessor& processor, int latency, int blockSize, const BlockPredicate& predicate,
                                            const BlockCallback& block)
{
    if (mainInput.numChannels < 1 || ! (mainInput.sampleRate > 0.0) || blockSize < 1 || latency < 0)
        return fail ("Capture cannot process: no channels, no sample rate or no block size.\n");

    // Summed in 64 bits, since the int sum could overflow before it was compared; past this check
    // the int arithmetic below fits.
    if (static_cast<std::int64_t> (mainInput.numSamples) + latency + blockSize > std::numeric_limits<int>::max())
        return fail ("Capture input is too long.\n");

    auto padded = mainInput.numSamples + latency;
    padded = (padded + blockSize - 1) / blockSize * blockSize;

    const auto mainChannels = mainInput.numChannels;
    // Keeps the audio and fills the added tail with silence, which pushes the last delayed samples
    // out of the processor.
    mainBuffer.setSize (mainChannels, padded, true, true);
    outputBuffer.setSize (mainChannels, padded, false, false, false);
    // The output starts as a copy of the input, so blocks left out by an early stop hold the
    // unprocessed input.
    outputBuffer.makeCopyOf (mainBuffer, true);

    // Has to come before the sidechain layout is set, because JUCE disables the buses other than
    // the main ones in this call.
    processor.setPlayConfigDetails (mainChannels, mainChannels, mainInput.sampleRate, blockSize);

    const bool fedSidechain = sidechainInput.numChannels > 0 && processor.getBusCount (true) > 1;

    if (fedSidechain)
    {
        auto layout = processor.getBusesLayout();
        // The file's own layout is used only if it accounts for each of its channels; otherwise
        // they are passed as discrete channels.
        layout.inputBuses.getReference (1) = sidechainInput.layout.has_value() && sidechainInput.layout->size() == sidechainInput.numChannels
                                                 ? *sidechainInput.layout
                                                 : juce::AudioChannelSet::discreteChannels (sidechainInput.numChannels);

        if (! processor.setBusesLayout (layout))
            return fail ("Capture sidechain layout is not supported by the processor.\n");

        // Brings the sidechain to the main length: a shorter one is followed by silence, a longer
        // one is cut.
        sidechainBuffer.setSize (sidechainInput.numChannels, padded, true, true);
    }

    // Called once the rate, block size and bus layout are final, since a processor sizes its state
    // from them here.
    processor.prepareToPlay (mainInput.sampleRate, blockSize);

    // processBlock uses one buffer for input and output, so it needs the larger count of the two:
    // stereo with a mono sidechain and stereo output takes 3 channels.
    const auto blockChannels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), mainChannels);
    juce::AudioBuffer<float> blockBuffer (blockChannels, blockSize);
    juce::MidiBuffer midi;

    for (int p = 0; p < padded; p += blockSize)
    {
        // Channels that receive no input below would otherwise still hold the previous block's
        // output.
        blockBuffer.clear();

        for (int c = 0; c < mainChannels; ++c)
            blockBuffer.copyFrom (c, 0, mainBuffer, c, p, blockSize);

        if (fedSidechain)
            for (int c = 0; c < sidechainInput.numChannels; ++c)
            {
                const auto target = processor.getChannelIndexInProcessBlockBuffer (true, 1, c);
                if (juce::isPositiveAndBelow (target, blockChannels))
                    blockBuffer.copyFrom (target, 0, sidechainBuffer, c, p, blockSize);
            }

        const BlockInfo info { p, latency, blockTime (p) };

        // Asked before the block is processed, so automation applied here affects this very block.
        // False ends the loop but not the run: the function still returns true and the file is
        // written.
        if (predicate && ! predicate (info))
            break;

        processor.processBlock (blockBuffer, midi);
        // Events the processor leaves in the buffer must not arrive as input to the next block.
        midi.clear();

        if (block)
            block (info);

        // Only the main channels are kept; sidechain and further channels of the block are
        // dropped.
        for (int c = 0; c < mainChannels; ++c)
            outputBuffer.copyFrom (c, p, blockBuffer, c, 0, blockSize);
    }

    return true;
}

bool PluginCaptureAudioFile::writeOutput (int start, int count)
{
    if (writer == nullptr || temporaryOutput == nullptr)
        return fail ("Capture output was not opened.\n");

    if (start < 0 || count < 0 || start + count > outputBuffer.getNumSamples())
        return fail ("Capture output is shorter than the input.\n");

    // The result is kept rather than returned at once, so that the writer is closed on failure too
    // and the incomplete copy never reaches moveIntoPlace.
    const bool written = count == 0 || writer->writeFromAudioSampleBuffer (outputBuffer, start, count);
    writer->flush();

    // Closing the writer finishes the WAV header.
    writer.reset();

    const auto& target = temporaryOutput->getTarget();

    if (! written)
        return fail ("Capture output could not be written completely (disk full?): " + target.getFullPathName() + "\n");

    // Asked again: the run took a while, and what the path names may have changed meanwhile. A
    // failed write to the copy is told here too.
    if (const auto why = temporaryOutput->moveIntoPlace (PluginDocumentKind::wav); why.isNotEmpty())
        return fail ("Capture output refuses to replace " + target.getFullPathName() + ": " + why + ".\n");

    return true;
}
