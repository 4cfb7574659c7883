#include "zyv_loudness/filecheck/LoudnessFileCheck.h"
#include "zyv_common/audiofile/PluginAudioFileLayout.h"
#include "zyv_common/audiofile/PluginAudioInput.h"

#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/measurement/r128/LoudnessR128State.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <cmath>
#include <new>
#include <optional>

namespace
{
constexpr int blockFrames = 4096;

const char* const cancelledText = "Cancelled";
const char* const supportedText = "Supported files: WAV and FLAC.";
const char* const emptyText = "The file holds no audio: its header announces 0 samples.";
const char* const decodingText = "Audio decoding failed; partial measurements were discarded.";
const char* const nonFiniteText = "Audio contains a non-finite sample.";
const char* const changedText = "The file changed while it was being measured. Recheck the finished file.";
const char* const memoryText = "Not enough memory to measure this file. Close other programs and check it again.";

/** A sentence from a phrase of PluginAudioInput::describe. */
juce::String sentence (const juce::String& phrase)
{
    return phrase.substring (0, 1).toUpperCase() + phrase.substring (1) + ".";
}

/** A name the check does not read, and what it reads. */
juce::String unsupportedName (const juce::File& file)
{
    const auto extension = file.getFileExtension();
    const auto what = extension.isEmpty() ? juce::String ("The file's name has no extension")
                                          : "The file's name ends in \"" + extension + "\"";
    return what + "; supported files: WAV (.wav) and FLAC (.flac).";
}

/** A sample rate the check does not measure, and the rates it does. */
juce::String unsupportedRate (double rate)
{
    const auto text = std::isfinite (rate) && rate == std::floor (rate) && std::abs (rate) < 1.0e15
                          ? juce::String (static_cast<juce::int64> (rate))
                          : juce::String (rate);
    return "The file declares a sample rate of " + text + " Hz; whole rates from 8 to 384 kHz are supported.";
}

/** The speaker layout a file is measured with, and how the result states it. */
struct MeasuredLayout
{
    std::optional<juce::AudioChannelSet> set;
    LoudnessMeterBank::ChannelTypes types; ///< without a set: one front channel (weight 1.0) per channel
    juce::String description;
};

/** A layout's name, or its speakers' names where it has none ("Left, Right, Centre, LFE"). */
juce::String describeLayout (const juce::AudioChannelSet& set)
{
    const auto name = set.getDescription();

    if (name != "Unknown")
        return name;

    juce::StringArray names;

    for (const auto type : set.getChannelTypes())
        names.add (juce::AudioChannelSet::getChannelTypeName (type));

    return names.joinIntoString (", ");
}

/**
    A layout whose every channel has a speaker is measured as it is. A WAV channel mask that names
    fewer speakers than the file has channels leaves the others without a position: such a file is
    measured by position with the usual layout of its channel count. A mask of 0 names no speaker at
    all and is measured as a file without a mask is, in the usual layout of its channel count
    (fileChannelLayout gives it); a file of a count without one (above eight channels) has every
    channel weighted 1.0. A mask that names more speakers
    than channels gives the channels its first speakers, as WAV files are read (the reader would
    fall back to the usual layout without a word). Nothing is left out unsaid.
*/
MeasuredLayout measuredLayout (const juce::AudioChannelSet& declared, int channels, const juce::String& wavChannelMask)
{
    // Bits above the format's 18 speakers name none: the declared layout (fileChannelLayout) is
    // already that of the defined bits alone, and the file is measured as if its mask held only them.
    if (const auto mask = static_cast<std::uint32_t> (wavChannelMask.getLargeIntValue());
        wavChannelMask.isNotEmpty() && (mask & ~wavDefinedSpeakerBits) != 0)
    {
        auto measured = measuredLayout (declared, channels, juce::String (mask & wavDefinedSpeakerBits));
        measured.description << " (the channel mask's bits 0x" << juce::String::toHexString (static_cast<juce::int64> (mask & ~wavDefinedSpeakerBits)).toUpperCase()
                             << " name no defined speaker and are ignored)";
        return measured;
    }

    if (const auto mask = static_cast<std::uint32_t> (wavChannelMask.getLargeIntValue());
        wavChannelMask.isNotEmpty() && juce::countNumberOfBits (mask) > channels)
    {
        // The reader's own mapping: mask bit n is speaker type n + 1.
        juce::AudioChannelSet set;

        for (int bit = 0; bit < 32 && set.size() < channels; ++bit)
            if ((mask >> bit) & 1u)
                set.addChannel (static_cast<juce::AudioChannelSet::ChannelType> (bit + 1));

        return { set, {}, describeLayout (set) + " (the first " + juce::String (channels) + " of the "
                              + juce::String (juce::countNumberOfBits (mask)) + " speakers the file's channel mask names)" };
    }

    int unplaced = 0;

    for (int c = 0; c < declared.size(); ++c)
        unplaced += declared.getTypeOfChannel (c) >= juce::AudioChannelSet::discreteChannel0 ? 1 : 0;

    if (declared.size() == channels && unplaced == 0)
    {
        auto description = describeLayout (declared);

        if (channels > 2 && wavChannelMask.isNotEmpty() && wavChannelMask.getLargeIntValue() == 0)
            description << " (the usual layout of " << channels << " channels: the file's channel mask names no speaker)";

        return { declared, {}, description };
    }

    const auto byPosition = juce::AudioChannelSet::canonicalChannelSet (channels);
    const auto named = declared.size() == channels ? channels - unplaced : 0;
    const auto discrete = byPosition.isDiscreteLayout() || named == 0;
    juce::String note;

    if (named == 0)
        note << juce::String (channels) << " channels without speaker positions";
    else
        note << "the file's channel mask names " << juce::String (named) << " of " << juce::String (channels) << " channels";

    if (discrete)
    {
        // A front channel's weight for each: a list of types may repeat one, a set may not.
        LoudnessMeterBank::ChannelTypes types;
        types.insertMultiple (0, juce::AudioChannelSet::left, channels);
        return { std::nullopt, types, "Discrete (" + note + "; every channel weighted 1.0)" };
    }

    return { byPosition, {}, byPosition.getDescription() + " by channel position (" + note + ")" };
}

/** Whether a gating block of the bank reached the top of its histogram (+29.9 LUFS and above):
    the top bin takes every louder block at its own level, so the reading is no longer the file's. */
bool isAboveMeterRange (const LoudnessMeterBank& bank)
{
    const auto atTop = [] (const LoudnessR128State* state)
    {
        return state != nullptr && state->internal != nullptr && state->internal->useHistogram != 0
            && ! state->internal->blockHistogram.empty() && state->internal->blockHistogram.back() > 0;
    };
    const auto above = [&atTop] (const LoudnessMeterRow& row) { return atTop (row.weighted.get()) || atTop (row.flat.get()); };

    if (above (bank.getLinkedRow()))
        return true;

    for (int c = 0; c < bank.getNumChannels(); ++c)
        if (above (bank.getRow (c)))
            return true;

    return false;
}

/** What identifies the file on disk: a rewrite changes the size or a time, a replacement the inode. */
struct FileSnapshot
{
    bool valid = false;
    dev_t device {};
    ino_t inode {};
    off_t size {};
    timespec modified {};

    static FileSnapshot of (const juce::File& file)
    {
        FileSnapshot s;
        struct stat info {};

        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        {
            s.valid = true;
            s.device = info.st_dev;
            s.inode = info.st_ino;
            s.size = info.st_size;
            s.modified = info.st_mtim;
        }

        return s;
    }

    bool operator== (const FileSnapshot& o) const noexcept
    {
        return valid && o.valid && device == o.device && inode == o.inode && size == o.size
            && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

/** One channel's block: folds its squares and peak into the totals; false on a non-finite sample. */
bool accumulateChannel (const float* x, int n, double& sumSquares, double& peak) noexcept
{
    // Four partial sums keep the loop free of a serial dependency.
    double s[4] = { 0.0, 0.0, 0.0, 0.0 };
    float top = 0.0f;
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        for (int k = 0; k < 4; ++k)
        {
            const double v = static_cast<double> (x[i + k]);
            s[k] += v * v;
            const float a = std::abs (x[i + k]);
            top = a > top ? a : top;
        }
    }

    for (; i < n; ++i)
    {
        const double v = static_cast<double> (x[i]);
        s[0] += v * v;
        const float a = std::abs (x[i]);
        top = a > top ? a : top;
    }

    const double blockSum = (s[0] + s[1]) + (s[2] + s[3]);

    // Squares of finite floats cannot overflow a double sum of one block: a non-finite
    // total means a NaN or infinite sample (which the peak comparison would skip).
    if (! std::isfinite (blockSum))
        return false;

    sumSquares += blockSum;
    peak = std::max (peak, static_cast<double> (top));
    return true;
}

/** Reads, checks and measures; returns the failure text, empty when the values were set. */
juce::String scan (const juce::File& file, const LoudnessFileCheck::Progress& progress, LoudnessFileCheck::Result& result)
{
    using Check = LoudnessFileCheck;

    auto cancel = [&result]
    {
        result.state = Check::ScanState::Cancelled;
        result.note = cancelledText;
        return juce::String();
    };

    if (progress && ! progress (0.0))
        return cancel();

    if (! file.hasFileExtension ("wav;flac"))
        return unsupportedName (file);

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    const auto opened = FileSnapshot::of (file);
    auto input = PluginAudioInput::open (formats, file, false);
    result.channels = static_cast<int> (juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), input.declaredChannels));

    using Input = PluginAudioInput::Check;

    switch (input.problem)
    {
        case Input::none:           break;
        case Input::missing:        return sentence (input.detail) + " Check its path.";
        case Input::unreadable:     return sentence (input.detail) + " " + supportedText;
        case Input::channels:
        case Input::notRegular:
        case Input::bitDepth:
        case Input::cutShort:
        case Input::framesMismatch:
        case Input::formatChunks:   return sentence (input.detail);
    }

    // Gone between the look and the opening.
    if (! opened.valid)
        return changedText;

    auto reader = std::move (input.reader);
    auto* checked = input.stream;

    // What is inside decides how it is read: a FLAC stream under a WAV name is a delivery fault.
    const bool holdsFlac = reader->getFormatName() == "FLAC file";

    if (holdsFlac != file.hasFileExtension ("flac"))
        return "The file holds " + juce::String (holdsFlac ? "FLAC" : "WAV") + " audio but is named " + file.getFileExtension()
               + "; rename it to " + (holdsFlac ? ".flac" : ".wav") + ".";

    result.sampleRate = reader->sampleRate;
    result.channels = static_cast<int> (reader->numChannels);
    result.frames = reader->lengthInSamples;

    if (result.channels < 1)
        return "The file declares 0 channels; 1 to " + juce::String (PluginAudioInput::maximumChannels) + " are supported.";

    const double rate = result.sampleRate;

    if (! (rate >= 8000.0 && rate <= 384000.0) || rate != std::floor (rate))
        return unsupportedRate (rate);

    if (result.frames <= 0)
        return emptyText;

    // Every channel is measured: the layout says how, and the result states it.
    const int channels = result.channels;
    const auto measured = measuredLayout (fileChannelLayout (*reader), channels,
                                          holdsFlac ? juce::String() : reader->metadataValues.getValue ("ChannelMask", {}));
    result.layout = measured.description;

    // No running window sums (maximum block 0): the check reads no momentary or short-term
    // values, and those sums would clear megabytes per channel before the first sample.
    LoudnessMeterBank bank;
    bank.setRangeEnabled (true);
    bank.prepare (channels, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, true, measured.set, rate,
                  measured.types.isEmpty() ? nullptr : &measured.types);
    bank.enableLoudnessType (LOUDNESS_TYPE_TRUE_PEAK_LINKED);

    juce::AudioBuffer<float> buffer (channels, blockFrames);
    double peak = 0.0, sumSquares = 0.0;
    const auto frames = result.frames;

    for (std::int64_t position = 0; position < frames; position += blockFrames)
    {
        if (progress && ! progress (static_cast<double> (position) / static_cast<double> (frames)))
            return cancel();

        const int n = static_cast<int> (std::min<std::int64_t> (blockFrames, frames - position));

        if (! reader->read (buffer.getArrayOfWritePointers(), channels, position, n) || checked->hasFailed())
            return decodingText;

        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c);

            if (! accumulateChannel (x, n, sumSquares, peak))
                return nonFiniteText;

            bank.process (c, x, n);
        }
    }

    if (progress && ! progress (1.0))
        return cancel();

    if (! (FileSnapshot::of (file) == opened))
        return changedText;

    auto& v = result.values;
    v[Check::Rms] = sumSquares > 0.0 ? 10.0 * std::log10 (sumSquares / (static_cast<double> (frames) * channels))
                                     : -std::numeric_limits<double>::infinity();
    v[Check::SamplePeak] = peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();

    // The meter's gating reaches +30 LUFS; a block above it would be read at the top and the
    // integrated value would look plausible. Such a file fails, saying why.
    if (isAboveMeterRange (bank))
        return "The file is louder than the meter measures (a 400 ms block at +29.9 LUFS or above; sample peak "
             + juce::String (v[Check::SamplePeak], 1) + " dBFS), so no loudness can be given. Check the file's level.";

    const auto integrated = static_cast<double> (bank.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED));

    if (std::isfinite (integrated))
        v[Check::Integrated] = integrated;

    bank.computeLoudnessRange();
    const auto range = static_cast<double> (bank.getLRA());

    if (std::isfinite (integrated) && static_cast<double> (frames) >= 3.0 * rate && std::isfinite (range))
        v[Check::Lra] = range;

    // The oversampler's delay holds the last peaks back: push them out with silence.
    constexpr int flushFrames = 64;
    for (int c = 0; c < channels; ++c)
        bank.process (c, nullptr, flushFrames);

    result.state = Check::ScanState::Complete;
    v[Check::TruePeak] = std::max (v[Check::SamplePeak],
                                   static_cast<double> (bank.getMeasurement (0, LOUDNESS_TYPE_TRUE_PEAK_LINKED, true)));
    return {};
}
} // namespace

//==============================================================================
LoudnessFileCheck::Result LoudnessFileCheck::measure (const juce::File& file, const Progress& progress)
{
    Result result;
    result.file = file;
    result.measuredAt = juce::Time::getCurrentTime();

    juce::String failure;

    try
    {
        failure = scan (file, progress, result);
    }
    catch (const std::bad_alloc&)
    {
        failure = memoryText;
    }

    if (result.state != ScanState::Complete)
    {
        result.values.fill (nan());

        if (result.state == ScanState::Failed)
            result.note = failure;
    }

    return result;
}
