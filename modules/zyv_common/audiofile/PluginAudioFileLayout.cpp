#include "zyv_common/audiofile/PluginAudioFileLayout.h"

#include <optional>

namespace
{
/** The WAV reader's layout for a channel count its mask does not fit. */
juce::AudioChannelSet usualWavLayout (int channels)
{
    switch (channels)
    {
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        case 3: return juce::AudioChannelSet::createLCR();
        case 4: return juce::AudioChannelSet::quadraphonic();
        case 5: return juce::AudioChannelSet::create5point0();
        case 6: return juce::AudioChannelSet::create5point1();
        case 7: return juce::AudioChannelSet::create7point0SDDS();
        case 8: return juce::AudioChannelSet::create7point1SDDS();
        default: return juce::AudioChannelSet::discreteChannels (channels);
    }
}

/** The channel mask of a WAV file in the extensible form, if it has one. */
std::optional<std::uint32_t> wavChannelMask (const juce::AudioFormatReader& reader)
{
    if (reader.getFormatName() != "WAV file")
        return std::nullopt;

    const auto text = reader.metadataValues.getValue ("ChannelMask", {});

    if (text.isEmpty())
        return std::nullopt;

    return static_cast<std::uint32_t> (text.getLargeIntValue());
}
} // namespace

juce::AudioChannelSet wavLayoutOfMask (std::uint32_t mask, int channels)
{
    // A mask naming no speaker places nothing: the file is read as one without a mask is.
    if (mask == 0)
        return usualWavLayout (channels);

    juce::AudioChannelSet set;

    for (int bit = 0; bit < 32; ++bit)
        if ((mask >> bit) & 1u)
            set.addChannel (static_cast<juce::AudioChannelSet::ChannelType> (bit + 1));

    if (set.size() > channels)
        return usualWavLayout (channels);

    for (int discrete = juce::AudioChannelSet::discreteChannel0; set.size() < channels; ++discrete)
        set.addChannel (static_cast<juce::AudioChannelSet::ChannelType> (discrete));

    return set;
}

juce::AudioChannelSet fileChannelLayout (juce::AudioFormatReader& reader)
{
    // The reader leaves every channel without a position for a mask of 0 (above two channels) and
    // takes the bits above the defined speakers for types of its own.
    if (const auto mask = wavChannelMask (reader); mask.has_value() && ((*mask & ~wavDefinedSpeakerBits) != 0 || *mask == 0))
        return wavLayoutOfMask (*mask & wavDefinedSpeakerBits, static_cast<int> (reader.numChannels));

    return reader.getChannelLayout();
}
