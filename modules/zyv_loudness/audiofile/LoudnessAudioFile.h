#pragma once

#include "zyv_loudness/processor/LoudnessInterfaces.h"

#include <atomic>
#include <cstdint>

class LoudnessAudioFilePlaybackState;

/** The audio file loaded into the processor; its state is 0 while no file is loaded. */
class LoudnessAudioFile : public LoudnessInterfaces<false, false, false, false>
{
public:
    /** No file loaded. */
    LoudnessAudioFile (Loudness* engine, PluginLookAndFeelManager* lookAndFeelManager, LoudnessAudioProcessor* processor) noexcept;
    ~LoudnessAudioFile() override;

    /** The file state: 0 no file; any other value while a file is loaded, analysed, played or exported. */
    std::int32_t getFileState() const noexcept { return fileState.load(); }

    /** Closes the loaded file; restore brings back the parameters it had before loading. */
    void closeFile (LoudnessAudioFilePlaybackState* playbackState, bool restore);

private:
    std::atomic<std::int32_t> fileState { 0 };

    LoudnessAudioFile (const LoudnessAudioFile&) = delete;
    LoudnessAudioFile& operator= (const LoudnessAudioFile&) = delete;
};
