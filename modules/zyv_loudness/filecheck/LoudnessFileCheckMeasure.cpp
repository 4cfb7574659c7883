#include "zyv_loudness/filecheck/LoudnessFileCheck.h"
#include "zyv_common/audiofile/PluginAudioInput.h"

#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <cmath>
#include <new>

namespace
{
constexpr int blockFrames = 4096;

const char* const cancelledText = "Cancelled";
const char* const unsupportedText = "Supported files: WAV and FLAC.";
const char* const unreadableText = "Could not read the audio file.";
const char* const noChannelsText = "The file has no audio channels.";
const char* const rateText = "Empty audio or unsupported sample rate (8-384 kHz).";
const char* const decodingText = "Audio decoding failed; partial measurements were discarded.";
const char* const nonFiniteText = "Audio contains a non-finite sample.";
const char* const changedText = "The file changed while it was being measured. Recheck the finished file.";
const char* const memoryText = "Not enough memory to measure this file. Close other programs and check it again.";

/** A sentence from a phrase of PluginAudioInput::describe. */
juce::String sentence (const juce::String& phrase)
{
    return phrase.substring (0, 1).toUpperCase() + phrase.substring (1) + ".";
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
        return unsupportedText;

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    const auto opened = FileSnapshot::of (file);

    if (! opened.valid || file.isDirectory())
        return unreadableText;

    auto input = PluginAudioInput::open (formats, file, false);
    result.channels = static_cast<int> (juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), input.declaredChannels));

    using Input = PluginAudioInput::Check;

    switch (input.problem)
    {
        case Input::none:           break;
        case Input::missing:
        case Input::unreadable:     return unreadableText;
        case Input::channels:       return input.declaredChannels < 1 ? juce::String (noChannelsText) : sentence (input.detail);
        case Input::notRegular:
        case Input::bitDepth:
        case Input::cutShort:
        case Input::framesMismatch: return sentence (input.detail);
    }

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
        return noChannelsText;

    const double rate = result.sampleRate;

    if (result.frames <= 0 || ! (rate >= 8000.0 && rate <= 384000.0) || rate != std::floor (rate))
        return rateText;

    const auto channelSet = reader->getChannelLayout();
    result.layout = channelSet.getDescription();

    // No running window sums (maximum block 0): the check reads no momentary or short-term
    // values, and those sums would clear megabytes per channel before the first sample.
    const int channels = result.channels;
    LoudnessMeterBank bank;
    bank.setRangeEnabled (true);
    bank.prepare (channels, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, true,
                  channelSet.size() == channels ? std::optional<juce::AudioChannelSet> (channelSet) : std::nullopt,
                  rate, nullptr);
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
