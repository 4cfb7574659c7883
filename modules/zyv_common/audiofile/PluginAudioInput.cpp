#include "zyv_common/audiofile/PluginAudioInput.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

int PluginCheckedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const int got = juce::FileInputStream::read (destBuffer, maxBytesToRead);

    if (armed && maxBytesToRead > 0 && (got <= 0 || (strict && got < maxBytesToRead)))
        failed = true;

    return got;
}

bool PluginCheckedInputStream::isExhausted()
{
    const bool exhausted = juce::FileInputStream::isExhausted();

    if (armed && exhausted)
        failed = true;

    return exhausted;
}

//==============================================================================
namespace
{
std::uint8_t crc8 (const std::uint8_t* data, int n) noexcept
{
    std::uint8_t crc = 0;

    for (int i = 0; i < n; ++i)
    {
        crc ^= data[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t> ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }

    return crc;
}

/** One frame header: its number, block size, channels and sample size code (0: the stream's). */
struct FrameHeader
{
    bool variable = false;
    std::int64_t number = 0;
    int blockSize = 0, channels = 0, bits = 0, length = 0;
};

// The longest frame header: sync and codes 4, coded number 7, block size 2, rate 2, checksum 1.
constexpr int longestFrameHeader = 16;

/** Parses a frame header at p (at least longestFrameHeader bytes or the rest of the stream);
    false when the bytes are no valid header. */
bool parseFrameHeader (const std::uint8_t* p, int available, FrameHeader& h) noexcept
{
    if (available < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
        return false;

    const int sizeCode = p[2] >> 4, rateCode = p[2] & 15;
    const int channelCode = p[3] >> 4, bitsCode = (p[3] >> 1) & 7;

    if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || bitsCode == 3 || (p[3] & 1) != 0)
        return false;

    // The frame or sample number, coded as UTF-8 is (up to 36 bits).
    int at = 4;
    const int first = p[at++];
    int extra = 0;
    std::int64_t number = 0;

    if ((first & 0x80) == 0)          { number = first; }
    else if ((first & 0xE0) == 0xC0)  { number = first & 0x1F; extra = 1; }
    else if ((first & 0xF0) == 0xE0)  { number = first & 0x0F; extra = 2; }
    else if ((first & 0xF8) == 0xF0)  { number = first & 0x07; extra = 3; }
    else if ((first & 0xFC) == 0xF8)  { number = first & 0x03; extra = 4; }
    else if ((first & 0xFE) == 0xFC)  { number = first & 0x01; extra = 5; }
    else if (first == 0xFE)           { number = 0; extra = 6; }
    else return false;

    const int tail = (sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0);

    if (at + extra + tail + 1 > available)
        return false;

    for (int k = 0; k < extra; ++k)
    {
        const int c = p[at++];
        if ((c & 0xC0) != 0x80)
            return false;
        number = (number << 6) | (c & 0x3F);
    }

    int blockSize = 0;

    if (sizeCode == 1)       blockSize = 192;
    else if (sizeCode <= 5)  blockSize = 576 << (sizeCode - 2);
    else if (sizeCode == 6)  blockSize = p[at] + 1;
    else if (sizeCode == 7)  blockSize = ((p[at] << 8) | p[at + 1]) + 1;
    else                     blockSize = 256 << (sizeCode - 8);

    at += tail;

    if (crc8 (p, at) != p[at])
        return false;

    static constexpr int bitsForCode[] { 0, 8, 12, 0, 16, 20, 24, 32 };
    h.variable = (p[1] & 1) != 0;
    h.number = number;
    h.blockSize = blockSize;
    h.channels = channelCode <= 7 ? channelCode + 1 : 2;
    h.bits = bitsForCode[bitsCode];
    h.length = at + 1;
    return true;
}
} // namespace

PluginFlacFrames PluginFlacFrames::scan (juce::InputStream& stream)
{
    PluginFlacFrames result;
    std::uint8_t head[42] {};

    // An ID3v2 tag may come first: its size is four 7-bit bytes.
    if (stream.read (head, 10) != 10)
        return result;

    std::int64_t start = 0;

    if (std::memcmp (head, "ID3", 3) == 0)
        start = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));

    // "fLaC", then the stream information block first of all.
    if (! stream.setPosition (start) || stream.read (head, 42) != 42 || std::memcmp (head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0)
        return result;

    const auto* info = head + 8;
    result.headerChannels = ((info[12] >> 1) & 7) + 1;
    result.headerBits = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;
    result.headerLength = (static_cast<std::int64_t> (info[13] & 15) << 32) | (static_cast<std::int64_t> (info[14]) << 24)
                          | (info[15] << 16) | (info[16] << 8) | info[17];

    // Skip the metadata blocks up to the last one.
    auto position = start + 4;
    bool last = false;

    while (! last)
    {
        std::uint8_t block[4] {};

        if (! stream.setPosition (position) || stream.read (block, 4) != 4)
            return result;

        last = (block[0] & 0x80) != 0;
        position += 4 + ((block[1] << 16) | (block[2] << 8) | block[3]);
    }

    // Frames are found by their sync code and header checksum; a match counts only when its
    // number continues the frames before it, so audio bytes that look like a header are passed.
    std::vector<std::uint8_t> buffer (1 << 20);
    std::int64_t frameIndex = 0;
    bool mismatchSeen = false;

    if (! stream.setPosition (position))
        return result;

    int kept = 0;

    for (;;)
    {
        const int got = stream.read (buffer.data() + kept, static_cast<int> (buffer.size()) - kept);
        const int filled = kept + juce::jmax (0, got);
        const bool end = got <= 0 || stream.isExhausted();
        int i = 0;

        for (; i < filled; ++i)
        {
            if (buffer[static_cast<std::size_t> (i)] != 0xFF)
            {
                const auto* next = static_cast<const std::uint8_t*> (std::memchr (buffer.data() + i, 0xFF, static_cast<std::size_t> (filled - i)));
                if (next == nullptr)
                {
                    i = filled;
                    break;
                }
                i = static_cast<int> (next - buffer.data());
            }

            if (! end && filled - i < longestFrameHeader)
                break; // completed by the next read

            FrameHeader h;
            if (! parseFrameHeader (buffer.data() + i, filled - i, h) || h.number != (h.variable ? result.frameLength : frameIndex))
                continue;

            const int bits = h.bits != 0 ? h.bits : result.headerBits;

            if (! result.readable || (! mismatchSeen && (h.channels != result.headerChannels || bits != result.headerBits)))
            {
                result.frameChannels = h.channels;
                result.frameBits = bits;
                mismatchSeen = h.channels != result.headerChannels || bits != result.headerBits;
            }

            result.readable = true;
            result.frameLength += h.blockSize;
            ++frameIndex;
            i += h.length - 1;
        }

        if (end)
            break;

        kept = filled - juce::jmin (i, filled);
        std::memmove (buffer.data(), buffer.data() + (filled - kept), static_cast<std::size_t> (kept));
    }

    return result;
}

//==============================================================================
namespace
{
std::uint32_t le32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 | static_cast<std::uint32_t> (p[2]) << 16
         | static_cast<std::uint32_t> (p[3]) << 24;
}

std::uint16_t le16 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t> (p[0] | p[1] << 8);
}

/** What a WAV "fmt " chunk declares that the reader cannot take; empty when nothing. */
juce::String describeWavFormat (const std::uint8_t* fmt, std::uint32_t size)
{
    if (size < 16)
        return "the file is damaged: its WAV format chunk is too short";

    auto tag = le16 (fmt);
    const auto channels = le16 (fmt + 2);
    const auto rate = le32 (fmt + 4);
    const auto bits = le16 (fmt + 14);

    // An extensible format names its encoding in the first two bytes of its sub-format.
    if (tag == 0xFFFE && size >= 26)
        tag = le16 (fmt + 24);

    if (tag == 6 || tag == 7)
        return juce::String ("the file holds ") + (tag == 6 ? "A-law" : "mu-law")
             + " audio, which cannot be read; WAV files of 8- to 32-bit PCM or 32-bit float are read";

    if (tag == 3 && bits != 32)
        return "the file holds " + juce::String (bits) + "-bit float audio, which cannot be read; WAV files of 8- to 32-bit PCM or 32-bit float are read";

    if (tag != 1 && tag != 3)
        return "the file holds WAV audio of encoding " + juce::String::toHexString (static_cast<int> (tag)).paddedLeft ('0', 4)
             + ", which cannot be read; WAV files of 8- to 32-bit PCM or 32-bit float are read";

    if (channels < 1)
        return "the file declares 0 channels; 1 to " + juce::String (PluginAudioInput::maximumChannels) + " are supported";

    if (rate < 8000 || rate > 384000)
        return "the file declares a sample rate of " + juce::String (static_cast<juce::int64> (rate))
             + " Hz; whole rates from 8 to 384 kHz are supported";

    return {};
}

/** Why no reader took the file, read from its first bytes; empty when nothing specific is found. */
juce::String describeUnreadable (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return "it cannot be opened (" + in.getStatus().getErrorMessage() + ")";

    std::uint8_t head[16] {};
    const auto got = in.read (head, sizeof (head));

    if (got <= 0)
        return "the file is empty";

    static constexpr std::uint8_t wave64[16] { 'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00 };

    if (got == 16 && std::memcmp (head, wave64, 16) == 0)
        return "it is a Sony Wave64 (W64) file, which cannot be read";

    const auto tag = juce::String::fromUTF8 (reinterpret_cast<const char*> (head), 4);
    const bool riff = tag == "RIFF" || tag == "RF64" || tag == "BW64";

    if (! riff || got < 12 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return {};

    // Walk the chunks to the format chunk: a bounded number, each header read once.
    in.setPosition (12);

    for (int chunk = 0; chunk < 64 && ! in.isExhausted(); ++chunk)
    {
        std::uint8_t header[8] {};

        if (in.read (header, 8) != 8)
            break;

        const auto size = le32 (header + 4);

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            std::uint8_t fmt[40] {};
            const auto wanted = static_cast<int> (std::min<std::uint32_t> (size, sizeof (fmt)));

            if (in.read (fmt, wanted) != wanted)
                return "the file is damaged: it ends inside its WAV format chunk";

            return describeWavFormat (fmt, static_cast<std::uint32_t> (wanted));
        }

        in.setPosition (in.getPosition() + size + (size & 1));
    }

    return "the file is damaged: it has no WAV format chunk";
}

/** The format chunks of a WAV file, walked as the framework's reader walks its chunks (to the end
    of the RIFF, so one after the audio counts too); each header read once. */
int countWavFormatChunks (juce::InputStream& in)
{
    std::uint8_t head[12] {};

    if (in.read (head, 12) != 12 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return 0;

    const bool rf64 = std::memcmp (head, "RF64", 4) == 0;
    auto end = static_cast<std::uint64_t> (le32 (head + 4)) + 8;
    std::uint64_t rf64Data = 0;
    int count = 0;

    if (rf64)
    {
        std::uint8_t ds64[8 + 24] {};

        if (in.read (ds64, sizeof (ds64)) != static_cast<int> (sizeof (ds64)) || std::memcmp (ds64, "ds64", 4) != 0)
            return 0;

        end = (static_cast<std::uint64_t> (le32 (ds64 + 12)) << 32 | le32 (ds64 + 8)) + 8;
        rf64Data = static_cast<std::uint64_t> (le32 (ds64 + 20)) << 32 | le32 (ds64 + 16);
        const auto size = le32 (ds64 + 4);
        in.setPosition (12 + 8 + size + (size & 1));
    }

    while (static_cast<std::uint64_t> (in.getPosition()) < end && ! in.isExhausted())
    {
        std::uint8_t header[8] {};

        if (in.read (header, 8) != 8)
            break;

        std::uint64_t size = le32 (header + 4);

        if (std::memcmp (header, "fmt ", 4) == 0)
            ++count;
        else if (rf64 && std::memcmp (header, "data", 4) == 0 && rf64Data > 0)
            size = rf64Data;

        if (! in.setPosition (in.getPosition() + static_cast<juce::int64> (size + (size & 1))))
            break;
    }

    return count;
}
} // namespace

//==============================================================================
PluginAudioInput PluginAudioInput::open (juce::AudioFormatManager& formats, const juce::File& file, bool lengthFromFile)
{
    PluginAudioInput input;

    const auto fail = [&input] (Check check)
    {
        input.reader.reset();
        input.stream = nullptr;
        input.problem = check;
        input.detail = describe (check, input);
        return std::move (input);
    };

    // Only a regular file: a pipe without a writer blocks the first read for ever, and a
    // device never ends.
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        const auto error = errno;
        auto failed = fail (error == ENOENT || error == ENOTDIR ? Check::missing : Check::unreadable);

        if (error == ENAMETOOLONG)
            failed.detail = "its path is longer than the system allows (" + juce::String (file.getFullPathName().getNumBytesAsUTF8())
                          + " bytes; a name may have 255, a path 4095)";
        else if (error != ENOENT && error != ENOTDIR)
            failed.detail = "it cannot be opened (" + juce::String (std::strerror (error)) + ")";

        return failed;
    }

    if (! S_ISREG (info.st_mode))
        return fail (Check::notRegular);

    auto stream = std::make_unique<PluginCheckedInputStream> (file);

    if (! stream->openedOk())
        return fail (Check::unreadable);

    // The format the name promises first; then the ones a header identifies for certain, so a
    // FLAC file named .wav is still read as FLAC. A decoder that hunts for sync words (MP3)
    // would take any bytes, so it is never tried on a file of another name.
    const auto identifiable = [] (const juce::String& name) { return name == "WAV file" || name == "AIFF file" || name == "FLAC file"; };

    for (const bool byName : { true, false })
    {
        for (int i = 0; i < formats.getNumKnownFormats() && input.reader == nullptr; ++i)
        {
            auto* format = formats.getKnownFormat (i);

            if (format->canHandleFile (file) != byName || (! byName && ! identifiable (format->getFormatName())))
                continue;

            stream->setPosition (0);
            input.reader.reset (format->createReaderFor (stream.get(), false));
        }
    }

    if (input.reader == nullptr)
    {
        stream.reset();
        auto failed = fail (Check::unreadable);

        if (const auto why = describeUnreadable (file); why.isNotEmpty())
            failed.detail = why;

        return failed;
    }

    input.stream = stream.release(); // the reader owns it now
    auto& reader = *input.reader;
    const auto format = reader.getFormatName();
    const bool pcm = format == "WAV file" || format == "AIFF file";

    // The readers sign-extend the header's 16-bit count: 0xFFFF arrives as 4294967295.
    input.declaredChannels = static_cast<juce::int64> (reader.numChannels > 0xFFFF ? reader.numChannels & 0xFFFF : reader.numChannels);
    input.declaredBits = static_cast<juce::int64> (reader.bitsPerSample);

    if (input.declaredChannels < 1 || input.declaredChannels > maximumChannels)
        return fail (Check::channels);

    // The PCM readers convert 8, 16, 24 and 32 bits and give silence for every other depth.
    if (pcm && ! (input.declaredBits == 8 || input.declaredBits == 16 || input.declaredBits == 24 || input.declaredBits == 32))
        return fail (Check::bitDepth);

    // Readers differ on which of two format chunks holds: this one reads the last, others the first.
    if (format == "WAV file")
    {
        juce::FileInputStream chunks (file);

        if (chunks.openedOk())
            input.formatChunks = countWavFormatChunks (chunks);

        if (input.formatChunks > 1)
            return fail (Check::formatChunks);
    }

    if (pcm && lengthFromFile)
    {
        const auto bytesPerFrame = input.declaredChannels * input.declaredBits / 8;

        if (reader.lengthInSamples > static_cast<juce::int64> (info.st_size) / bytesPerFrame)
            return fail (Check::cutShort);
    }

    if (format == "FLAC file")
    {
        juce::FileInputStream frames (file);

        if (frames.openedOk())
            input.flac = PluginFlacFrames::scan (frames);

        const auto& f = input.flac;

        if (! f.readable)
        {
            if (f.headerLength > 0 || reader.lengthInSamples > 0)
                return fail (lengthFromFile ? Check::cutShort : Check::unreadable);
        }
        else if (f.frameChannels != f.headerChannels || f.frameBits != f.headerBits
            || f.headerChannels != static_cast<int> (reader.numChannels)
            || (f.headerLength > 0 && f.frameLength > f.headerLength))
        {
            return fail (Check::framesMismatch);
        }

        if (lengthFromFile && f.frameLength < reader.lengthInSamples)
            return fail (Check::cutShort);
    }

    // Header reads are done: from here every read of the audio is judged.
    if (pcm || format == "FLAC file")
        input.stream->arm (pcm);

    return input;
}

juce::String PluginAudioInput::describe (Check check, const PluginAudioInput& input)
{
    switch (check)
    {
        case Check::none:       return {};
        case Check::missing:    return "the file does not exist";
        case Check::notRegular: return "it is not a regular file (a folder, pipe or device); choose an audio file";
        case Check::unreadable: return "no supported audio format reads it";
        case Check::channels:
            return "the file declares " + juce::String (input.declaredChannels) + " channels; 1 to "
                   + juce::String (maximumChannels) + " are supported";
        case Check::bitDepth:
            return "the file holds " + juce::String (input.declaredBits)
                   + "-bit PCM, which cannot be read; convert it to 16, 24 or 32 bits";
        case Check::cutShort:
            return "the file is damaged: it holds less audio than its header announces, it may have been cut short";
        case Check::framesMismatch:
        {
            const auto& f = input.flac;
            juce::String what;

            if (f.frameChannels != f.headerChannels)
                what << f.headerChannels << " channels, its audio frames hold " << f.frameChannels;
            else if (f.frameBits != f.headerBits)
                what << f.headerBits << " bits per sample, its audio frames hold " << f.frameBits;
            else
                what << f.headerLength << " samples, its audio frames hold " << f.frameLength;

            return "the file is damaged: its FLAC header says " + what;
        }
        case Check::formatChunks:
            return "the file is damaged: it has " + juce::String (input.formatChunks)
                   + " WAV format chunks where one belongs, so its audio format is not known for certain";
    }

    return {};
}
