#pragma once

#include "zyv_loudness/filecheck/LoudnessFileCheck.h"

/**
    A file stream that judges the reads an audio reader makes once it is armed: for WAV
    every read must deliver what was asked, since the data chunk's length is known; for
    FLAC the decoder reads ahead in chunks, so only a read that gets nothing counts.
    Reads while the header is parsed are not judged.
*/
class LoudnessFileCheck::CheckedInputStream : public juce::FileInputStream
{
public:
    explicit CheckedInputStream (const juce::File& file);

    int read (void* destBuffer, int maxBytesToRead) override;
    bool isExhausted() override;

    /** Starts judging reads. */
    void arm() noexcept { armed = true; }
    /** True once an armed read came back short or empty. */
    bool hasFailed() const noexcept { return failed; }
    /** True for a ".wav" file. */
    bool isWavFile() const noexcept { return isWav; }

private:
    const bool isWav;
    bool armed = false;
    bool failed = false;
};
