/*
 * Moves a processor's state between memory and files for the window's menu and the command line.
 * readStateFile and writeStateFile deal with paths, sizes and disk errors; the two processor
 * functions join them to the processor's state calls; the two preset functions add path resolving
 * and command-line error texts on top. loadPresetFile also examines the contents before the
 * processor gets them. Nothing is kept between calls, and an error text passes up through the
 * layers, gaining its line feed only in the preset functions.
 */
#include "zyv_common/app/PluginStateFiles.h"

#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_common/core/PluginFileWrite.h"

#include "zyv_common/params/PluginAudioParameterState.h"
#include "zyv_common/processor/PluginAudioProcessor.h"
#include "zyv_common/processor/PluginUserFiles.h"

namespace
{
// The root element of a state block, when it is a sound one with a positive length.
std::unique_ptr<juce::XmlElement> parseState (const juce::MemoryBlock& block)
{
    // The size test comes first because the tag takes bytes 0 to 3 and the length bytes 4 to 7. A
    // block of exactly 8 bytes is a header without text and is refused too.
    if (block.getSize() <= 8 || readStateTag (block, 0) != "VC2!")
        return {};

    // Read as a signed number, so a length with its top bit set turns negative and fails the next
    // test: bytes 10 00 00 00 give 16, FF FF FF FF give -1.
    const auto declared = static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4));
    if (declared <= 0)
        return {};

    return PluginAudioParameterState::parseStateBlock (block.getData(), static_cast<int> (block.getSize()));
}

// Nothing longer can hold a state the processor would accept.
constexpr juce::int64 maxStateFileBytes = static_cast<juce::int64> (PluginAudioParameterState::maxStateTextBytes) + 8;
} // namespace

juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& block)
{
    const auto path = file.getFullPathName();
    // Cleared before the first check, so a caller who reuses a block doesn't find old bytes in it
    // after an early failure.
    block.reset();

    if (path.isEmpty() || ! file.exists() || file.isDirectory())
        return juce::Result::fail ("State file does not exist: " + path);

    // A device, a pipe or an endless file is refused unread: it could block or exhaust memory.
    if (const auto read = readUserFile (file, maxStateFileBytes, block); read.failed())
    {
        // The cause is sorted out only after the read has failed. A regular file longer than the
        // limit gets the size text below; anything else, such as a device or a file of exactly the
        // limit, reports the reader's own reason.
        if (! file.existsAsFile() || file.getSize() <= maxStateFileBytes)
            return juce::Result::fail ("Failed to read state file: " + path + " (" + read.getErrorMessage() + ")");

        return juce::Result::fail ("State file is too large to be a saved state (over "
                                   + juce::File::descriptionOfSizeInBytes (maxStateFileBytes) + "): " + path);
    }

    // An empty file can be read without an error, so it needs a failure of its own.
    if (block.isEmpty())
        return juce::Result::fail ("State file is empty: " + path);

    return juce::Result::ok();
}

juce::Result writeStateFile (const juce::File& file, const juce::MemoryBlock& block)
{
    const auto path = file.getFullPathName();
    // Tested before the disk is touched, so a processor that yields no bytes doesn't cost the user
    // an existing file.
    if (block.isEmpty())
        return juce::Result::fail ("Refusing to write an empty state file: " + path);

    const auto directory = file.getParentDirectory();
    if (isFolderMissing (directory))
        return juce::Result::fail ("State file directory does not exist: " + directory.getFullPathName());

    // Through a link to its target; a device or a pipe is never replaced.
    if (const auto written = replaceUserFile (file, block.getData(), block.getSize(), PluginDocumentKind::state); written.failed())
        return juce::Result::fail ("Failed to write state file: " + path + " (" + written.getErrorMessage() + ")");

    return juce::Result::ok();
}

juce::Result loadProcessorStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    const auto result = readStateFile (file, block);
    if (result.failed())
        return result;

    // Reached only after the whole file was read, so a failed read leaves the processor as it was.
    // The call returns nothing: the ok below means that the bytes were handed over.
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    return juce::Result::ok();
}

juce::Result saveProcessorStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    getUserStateInformation (processor, block);
    return writeStateFile (file, block);
}

juce::Result loadPresetFile (juce::AudioProcessor* processor, const juce::String& path)
{
    if (path.isEmpty())
        return juce::Result::fail ("Missing value for --loadPreset.\n");

    if (processor == nullptr)
        return juce::Result::fail ("Failed to access the standalone processor.\n");

    juce::String why;
    const auto file = resolveCommandLinePath (path, why);

    // The resolver reports failure through this text, so it must be looked at before file is used.
    if (why.isNotEmpty())
        return juce::Result::fail ("State file cannot be reached: " + why + "\n");

    const auto invalid = juce::Result::fail ("Preset file is not a valid standalone state file: " + file.getFullPathName() + "\n");

    juce::MemoryBlock block;
    if (const auto read = readStateFile (file, block); read.failed())
        return juce::Result::fail (read.getErrorMessage() + "\n");

    // The contents are parsed before the processor is touched, so a file of another format can't
    // disturb the running state.
    const auto fileState = parseState (block);
    if (fileState == nullptr)
        return invalid;

    // The processor's present state serves as the pattern: its root tag must equal the file's. If
    // that state doesn't parse, there is nothing to compare with and the load goes ahead.
    juce::MemoryBlock current;
    processor->getStateInformation (current);
    if (const auto currentState = parseState (current))
        if (currentState->getTagName() != fileState->getTagName())
            return juce::Result::fail ("Preset file is not compatible with this standalone app: " + file.getFullPathName() + "\n");

    return loadProcessorStateFile (*processor, file);
}

juce::Result savePresetFile (juce::AudioProcessor* processor, const juce::String& path)
{
    if (path.isEmpty())
        return juce::Result::fail ("Missing value for --savePreset.\n");

    if (processor == nullptr)
        return juce::Result::fail ("Failed to access the standalone processor.\n");

    juce::String why;
    const auto file = resolveCommandLinePath (path, why);

    if (why.isNotEmpty())
        return juce::Result::fail ("State file cannot be reached: " + why + "\n");

    // An empty state or a missing folder is refused further down; only the line feed is added
    // here.
    const auto result = saveProcessorStateFile (*processor, file);
    if (result.failed())
        return juce::Result::fail (result.getErrorMessage() + "\n");

    return juce::Result::ok();
}

juce::String readStateTag (const juce::MemoryBlock& block, size_t offset)
{
    // Also keeps the subtraction below from wrapping round when the offset lies past the end.
    if (offset >= block.getSize())
        return {};

    const auto* bytes = static_cast<const char*> (block.getData()) + offset;
    // Near the end fewer than four bytes may be left: offset 8 in a block of 10 gives 2.
    const auto available = juce::jmin<size_t> (4, block.getSize() - offset);
    size_t length = 0;
    // The block need not hold a zero byte, so the count is bounded as well. The bytes A, B, 0, C
    // give a length of 2 and the text "AB".
    while (length < available && bytes[length] != 0)
        ++length;

    return juce::String (juce::CharPointer_UTF8 (bytes), length);
}
