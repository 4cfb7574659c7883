#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    Standalone state files: exactly the bytes of a processor's getStateInformation
    ("VC2!", 32-bit length, UTF-8 XML), written with the user's values
    (getUserStateInformation). The window's save and load commands and the
    "--savePreset" and "--loadPreset" switches read and write the same files.
    Every failure is a result with a text; nothing throws and nothing shows a dialog.
*/

/** Reads a whole state file; fails for a missing file, a directory, a read error or an empty file. */
juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& block);
/** Replaces a file with a block through a temporary file; refuses an empty block and a missing directory. */
juce::Result writeStateFile (const juce::File& file, const juce::MemoryBlock& block);
/** readStateFile, then the bytes to the processor's setStateInformation. */
juce::Result loadProcessorStateFile (juce::AudioProcessor& processor, const juce::File& file);
/** The processor's getUserStateInformation written with writeStateFile's checks. */
juce::Result saveProcessorStateFile (juce::AudioProcessor& processor, const juce::File& file);

/** "--loadPreset": checks the file is a state of this processor's kind, then loads it.
    Error texts end in a line feed. */
juce::Result loadPresetFile (juce::AudioProcessor* processor, const juce::String& path);
/** "--savePreset": writes the processor's state. Error texts end in a line feed. */
juce::Result savePresetFile (juce::AudioProcessor* processor, const juce::String& path);

/** The four bytes at the offset, up to the first zero byte ("VC2!" at 0 of a state block). */
juce::String readStateTag (const juce::MemoryBlock& block, size_t offset);
