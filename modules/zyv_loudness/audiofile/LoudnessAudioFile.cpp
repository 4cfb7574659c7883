#include "zyv_loudness/audiofile/LoudnessAudioFile.h"

#include <juce_core/juce_core.h>

LoudnessAudioFile::LoudnessAudioFile (Loudness* engine, PluginLookAndFeelManager* lookAndFeelManager, LoudnessAudioProcessor* processor) noexcept
{
    set.engine = engine;
    set.lookAndFeelManager = lookAndFeelManager;
    set.processor = processor;
}

LoudnessAudioFile::~LoudnessAudioFile()
{
    if (getFileState() != 0)
        closeFile (nullptr, false);
}

void LoudnessAudioFile::closeFile (LoudnessAudioFilePlaybackState* playbackState, bool restore)
{
    juce::ignoreUnused (playbackState, restore);
    fileState.store (0);
}
