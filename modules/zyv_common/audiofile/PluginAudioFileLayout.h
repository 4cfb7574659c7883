#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

/** The speakers a WAV channel mask can name: bits 0 to 17. */
constexpr std::uint32_t wavDefinedSpeakerBits = 0x3FFFFu;

/**
    The layout of a WAV file of the given channel count and channel mask: a speaker per bit (bit n is
    the framework's type n + 1) and channels past them without a position, as the WAV reader gives it;
    the usual layout of the count (the one a file without a mask has) for a mask of 0 and when the
    mask names more speakers than channels.
*/
juce::AudioChannelSet wavLayoutOfMask (std::uint32_t mask, int channels);

/**
    The speaker layout of the file a reader reads, as loading, capture and the file check take it: the
    reader's own, except that a WAV channel mask's bits above the defined speakers are ignored and
    that a mask of 0 gives the usual layout of the channel count, as no mask does (the reader leaves
    such a file's channels without positions). The reader takes the bits above for the framework's
    types of the same number (0xC0000: a second LFE and a rear surround), though they name no
    speaker; the file reads as if its mask held its defined bits alone, so a mask of only such bits
    reads as a mask of 0.
*/
juce::AudioChannelSet fileChannelLayout (juce::AudioFormatReader& reader);
