#pragma once

#include "zyv_common/app/PluginCaptureOptions.h"
#include "zyv_common/core/PluginFileWrite.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

/**
    The audio side of a capture run: the input (and sidechain) read whole and tiled by the
    loop count, the block loop through the processor, and the processed output written as a
    32-bit float WAV file, shifted earlier by the latency and as long as the input.

    The output goes to a temporary file beside the target and replaces the target only when
    everything was written, and only when the target is missing or a regular WAV file.
    Failures are described by getError().
*/
class PluginCaptureAudioFile
{
public:
    struct InputInfo
    {
        int numSamples = 0;
        int numChannels = 0;
        double sampleRate = 0.0;
        std::optional<juce::AudioChannelSet> layout;
    };

    struct ProcessingInfo
    {
        int latency = 0;
        int blockSize = 0;
    };

    struct BlockInfo
    {
        int position = 0;
        int latency = 0;
        float time = 0.0f;
    };

    using InputInfoCallback = std::function<std::optional<ProcessingInfo> (const InputInfo&)>;
    using BlockPredicate = std::function<bool (const BlockInfo&)>;
    using BlockCallback = std::function<void (const BlockInfo&)>;
    using EndCallback = std::function<void (const InputInfo&, const ProcessingInfo&)>;

    PluginCaptureAudioFile();
    ~PluginCaptureAudioFile();

    /** Reads the input and, when named, the sidechain; their rates must agree. */
    bool readInputs (const PluginCaptureOptions& options, int loopCount);
    /** Reads a whole file loopCount times into the buffer. */
    bool readFile (const juce::String& path, int loopCount, InputInfo& info, juce::AudioBuffer<float>& buffer);
    /** Opens the writer on a temporary file beside the path; the path itself is not touched yet. */
    bool openWriter (const juce::String& path);
    /** Processes every block, calls the end callback and writes the output. */
    bool process (juce::AudioProcessor& processor, const InputInfoCallback& inputInfo, const BlockPredicate& predicate,
                  const BlockCallback& block, const EndCallback& end);
    /** The block loop. */
    bool processBlocks (juce::AudioProcessor& processor, int latency, int blockSize, const BlockPredicate& predicate,
                        const BlockCallback& block);
    /** The blocks processBlocks runs over the input padded by the latency; 0 where it would refuse to run. */
    int countBlocks (int latency, int blockSize) const noexcept;
    /** The time of the block starting at a position, as its BlockInfo gives it. */
    float blockTime (int position) const noexcept;
    /** Writes count samples of the output from start, then puts the file in place of the target. */
    bool writeOutput (int start, int count);

    /** Why the last step failed; empty when it reported nothing. */
    const juce::String& getError() const noexcept { return error; }

    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    InputInfo mainInput, sidechainInput;
    juce::AudioBuffer<float> mainBuffer, sidechainBuffer, outputBuffer;

private:
    bool fail (const juce::String& message);

    std::unique_ptr<PluginDocumentCopy> temporaryOutput;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (PluginCaptureAudioFile)
};
