#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

/**
    A file stream that judges the reads an audio reader makes once it is armed. Strict: every
    read must deliver what it asked for, as for WAV and AIFF, whose data length is known;
    otherwise (decoders that read ahead in chunks) only a read that gets nothing counts.
    Reads while the header is parsed are not judged.
*/
class PluginCheckedInputStream : public juce::FileInputStream
{
public:
    explicit PluginCheckedInputStream (const juce::File& source) : juce::FileInputStream (source) {}

    int read (void* destBuffer, int maxBytesToRead) override;
    bool isExhausted() override;

    /** Starts judging reads. */
    void arm (bool strictReads) noexcept { armed = true; strict = strictReads; }
    /** True once an armed read came back short or empty. */
    bool hasFailed() const noexcept { return failed; }

private:
    bool armed = false, strict = false, failed = false;
};

/** What the audio frames of a FLAC stream hold, read from their headers without decoding. */
struct PluginFlacFrames
{
    bool readable = false;            // a stream header and at least one frame were found
    int headerChannels = 0, headerBits = 0;
    std::int64_t headerLength = 0;    // samples the stream header announces (0: unknown)
    int frameChannels = 0, frameBits = 0; // of the first frame that disagrees with the header, else of the first frame
    std::int64_t frameLength = 0;     // samples of every frame found, in order

    /** Reads the stream; frames are found by their checksummed headers and their running numbers. */
    static PluginFlacFrames scan (juce::InputStream& stream);
};

/**
    An audio file from outside, opened with the checks that every way in needs: only a regular
    file (a pipe would block for ever), a channel count and a PCM bit depth that the readers
    handle, and, where asked, a length that the file can really hold, FLAC frames that agree
    with their stream header and a single format chunk in a WAV file. A failed check leaves no
    reader and says why in `problem`.
*/
class PluginAudioInput
{
public:
    /** The most channels a file may have. */
    static constexpr int maximumChannels = 64;

    enum class Check
    {
        none,
        missing,        // no such file
        notRegular,     // a folder, pipe, socket or device
        unreadable,     // no format reads it
        channels,       // none, or more than maximumChannels
        bitDepth,       // a PCM depth the reader turns into silence
        cutShort,       // the header announces more audio than the file holds
        framesMismatch, // FLAC frames disagree with the stream header
        formatChunks,   // a WAV file with more than one format chunk
    };

    /** Opens the file with the manager's formats (every format is tried, whatever the file's
        name); lengthFromFile also checks that the audio announced is really there. */
    static PluginAudioInput open (juce::AudioFormatManager& formats, const juce::File& file, bool lengthFromFile);

    /** What is wrong, as part of a sentence ("the file declares 70000 channels; ..."); empty when fine. */
    static juce::String describe (Check check, const PluginAudioInput& input);

    bool ok() const noexcept { return problem == Check::none; }

    std::unique_ptr<juce::AudioFormatReader> reader;
    PluginCheckedInputStream* stream = nullptr; // owned by the reader
    Check problem = Check::none;
    juce::String detail;                        // describe (problem, *this)
    juce::int64 declaredChannels = 0;
    juce::int64 declaredBits = 0;
    int formatChunks = 0;                       // of a WAV file
    PluginFlacFrames flac;
};
