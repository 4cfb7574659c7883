#pragma once

// A plug-in state block around XML text that a test or benchmark wrote itself.
#include <juce_core/juce_core.h>

namespace testsupport
{
/** A state block around the given XML text, as the framework writes one: its magic number,
    the text's size with its closing zero, the text and the zero. */
inline juce::MemoryBlock blockOfText (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (xml.getNumBytesAsUTF8() + 1));
    out << xml;
    out.writeByte (0);
    out.flush();
    return block;
}
} // namespace testsupport
