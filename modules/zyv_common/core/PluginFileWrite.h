#pragma once

#include <juce_core/juce_core.h>

/** An open file descriptor, closed whatever way the work with it ends. */
struct PluginFileDescriptor
{
    explicit PluginFileDescriptor (int d) : fd (d) {}
    ~PluginFileDescriptor();
    PluginFileDescriptor (const PluginFileDescriptor&) = delete;
    PluginFileDescriptor& operator= (const PluginFileDescriptor&) = delete;

    int fd;
};

/**
    The one rule for every file the product writes at a path (videos, screenshots, measurements,
    reports, states, settings, presets, exports): no device, pipe, link or folder there is
    replaced, a document of another kind is refused, a write-protected file is refused, and a
    replaced file keeps its mode and owner (its group where this user may give it). What is
    judged is what is opened: the folder is held open and the name looked at without following a
    link, so a name swapped meanwhile is never written through. What differs between writers is
    only the kind of document they write.
*/
struct PluginDocumentKind
{
    /** How the kind is named in a refusal: "it exists and is not <description>". */
    const char* description;
    /** Whether a non-empty file's first bytes are of this kind; null takes any regular file. */
    bool (*matches) (const char* head, size_t size);
    /** A link is followed and the file it names is judged and written (the link stays); otherwise refused. */
    bool followsLinks;
    /** A pipe, terminal or other character device, and a standard stream named by path (/dev/stdout,
        /dev/fd/N), is written into as it is, never replaced; otherwise refused. */
    bool streamsToDevices;

    /** A 32-bit float WAV file (exports, capture outputs). */
    static const PluginDocumentKind wav;
    /** A Matroska video (capture). */
    static const PluginDocumentKind video;
    /** A PNG image (capture screenshot). */
    static const PluginDocumentKind png;
    /** A text report or listing (JSON, CSV, HTML): may go to /dev/stdout or through a link. */
    static const PluginDocumentKind report;
    /** A preset or theme list exported as JSON text, through a link. */
    static const PluginDocumentKind jsonText;
    /** An XML text file (an exported snapshot), through a link. */
    static const PluginDocumentKind xmlText;
    /** A saved processor state ("VC2!" block), through a link. */
    static const PluginDocumentKind state;
    /** One of the user's own settings files, through a link; a damaged one is kept elsewhere. */
    static const PluginDocumentKind userFile;
};

/**
    Why a document of this kind may not be written at the path, as a phrase ("it is a link; name
    the file it points to"); empty when it may. Nothing is opened for writing.
*/
juce::String whyNotWritable (const juce::File& target, const PluginDocumentKind& kind);

/**
    Writes bytes at the path under the rule. A regular or missing file is replaced whole through
    a temporary file beside it (the old content survives a failed write) that takes the old
    file's mode and owner, and is swapped in only while the name holds the file judged; a device
    or pipe the kind streams to is written as it is, and a pipe without a reader is refused rather
    than waited for. Failures name the file and say why.
*/
juce::Result writeDocument (const juce::File& file, const void* data, size_t size, const PluginDocumentKind& kind);

/**
    Puts a finished file (written privately in the target's folder, so that a rename moves it)
    in the target's place under the rule, with the replaced file's mode and owner. The finished
    file is left where it is when refused. Empty when done, else why not (a phrase).
*/
juce::String moveDocumentIntoPlace (const juce::File& finished, const juce::File& target, const PluginDocumentKind& kind);

/**
    Opens a file to be written in place under the rule (emptied, so it keeps its mode and owner):
    the file judged is the file opened, never what a name swapped meanwhile holds; a device or pipe
    the kind streams to is opened as it is, and a pipe without a reader is refused rather than
    waited for. The descriptor (the caller closes it), or -1 with why not (a phrase).
*/
int openDocumentInPlace (const juce::File& file, const PluginDocumentKind& kind, juce::String& why);

/** writeDocument for a text report, whose folder is made when missing. */
juce::Result writeFileInPlace (const juce::File& file, const juce::MemoryBlock& bytes);

/** whyNotWritable for a WAV file. Every road that writes a WAV file over a named path asks it first. */
juce::String whyNotReplaceableByWav (const juce::File& target);
