#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>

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
    replaced file keeps its mode and owner (its group where this user may give it; on a file system
    that holds no Unix modes, such as FAT, what the file system gives it). What is judged is what
    is opened: the folder is held open and the name looked at without following a link, so a name
    swapped meanwhile is never written through. What differs between writers is only the kind of
    document they write.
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
    file's mode and owner (what the file system can hold of them), and is swapped in only while
    the name holds the file judged; a device or pipe the kind streams to is written as it is, and
    a pipe without a reader is refused rather than waited for. Failures name the file and say why.
*/
juce::Result writeDocument (const juce::File& file, const void* data, size_t size, const PluginDocumentKind& kind);

/**
    Puts a finished file (written privately in the target's folder, so that a rename moves it)
    in the target's place under the rule, with the replaced file's mode and owner (what the file
    system can hold of them). The finished file is left where it is when refused. Empty when
    done, else why not (a phrase).
*/
juce::String moveDocumentIntoPlace (const juce::File& finished, const juce::File& target, const PluginDocumentKind& kind);

/**
    A private copy beside a file, written through a stream that can go back (a WAV writer rewrites
    its header), and put in the file's place under the rule when finished; removed when it is not.
    It is made in the file's folder held open, by its name there, so that any path the system
    takes leaves room for it.
*/
class PluginDocumentCopy
{
public:
    /** Makes the copy beside the target; whyNot() says why when it could not. */
    explicit PluginDocumentCopy (const juce::File& target);
    /** A copy not put in place is removed. */
    ~PluginDocumentCopy();

    PluginDocumentCopy (const PluginDocumentCopy&) = delete;
    PluginDocumentCopy& operator= (const PluginDocumentCopy&) = delete;

    /** Why the copy could not be made (a phrase); empty when it was. */
    const juce::String& whyNot() const noexcept { return problem; }
    /** The file it will replace. */
    const juce::File& getTarget() const noexcept { return target; }
    /** A stream into the copy, to be gone before the copy is put in place; null without a copy. */
    std::unique_ptr<juce::OutputStream> createStream();
    /** Puts the whole copy in the target's place under the rule, judging the path again (what it
        names may have changed meanwhile); a failed write to the stream fails it. Empty when done,
        else why not (a phrase). */
    juce::String moveIntoPlace (const PluginDocumentKind& kind);

private:
    class Stream;

    juce::File target;
    int folder = -1;
    int fd = -1;
    int error = 0;
    juce::String name;    // the copy's name in the folder, while it stands
    juce::String problem;
};

/**
    A document written piece by piece under the rule (the capture's measurements, a measurement
    dump): into a private copy beside the target that is put in its place whole when finished, as
    writeDocument does, so that what the path held survives a failed or abandoned write and two
    writers at once leave one writer's whole document, never a mix; the writer whose copy could not
    go in place is told. A device or pipe the kind streams to is written as it is, and a pipe
    without a reader is refused rather than waited for.
*/
class PluginDocumentWriter
{
public:
    /** Judges the path and opens the copy or the stream; getStatus() says why when it could not. */
    PluginDocumentWriter (const juce::File& file, const PluginDocumentKind& kind);
    /** An unfinished copy is removed: the path keeps what it held. */
    ~PluginDocumentWriter();

    PluginDocumentWriter (const PluginDocumentWriter&) = delete;
    PluginDocumentWriter& operator= (const PluginDocumentWriter&) = delete;

    /** Ok while open and once finished whole; otherwise why not, a sentence naming the file. */
    const juce::Result& getStatus() const noexcept { return status; }
    /** Where the document is written; null when it could not be opened or is finished. */
    std::FILE* getStream() const noexcept { return stream; }
    /** Flushes and closes, and puts a copy in place with the replaced file's mode and owner (what
        the file system holds of them); a failed write anywhere before fails it. Ok when the whole
        document arrived. */
    juce::Result finish();

    /** What is written and where (the writer's own). */
    struct Target;

private:
    void open (const PluginDocumentKind& kind);
    juce::Result fail (const juce::String& message);

    juce::File file;
    std::unique_ptr<Target> target;
    std::FILE* stream = nullptr;
    juce::Result status = juce::Result::ok();
};

/** Whether a folder is not there (or a file stands in its place); false where the system cannot
    look (a path longer than it takes), which a write then names. */
bool isFolderMissing (const juce::File& folder);

/** writeDocument for a text report, whose folder is made when missing. */
juce::Result writeFileInPlace (const juce::File& file, const juce::MemoryBlock& bytes);

/** whyNotWritable for a WAV file. Every road that writes a WAV file over a named path asks it first. */
juce::String whyNotReplaceableByWav (const juce::File& target);

/**
    The name of a private copy made beside a file before it takes the file's place: hidden, and
    never longer than the system allows a name, whatever the file's length
    (".<name>_temp<hex><extension>", the name cut short where it must be).
*/
juce::String hiddenCopyName (const juce::File& target);

/**
    Whether two names lead to one file, whatever their text and however the folders are mounted:
    an existing file by its device and inode (a hard link, a link, a second mount of its folder),
    a file not made yet by the folder it will be made in (as the write rule opens it) and its name.
    Where the folder's file system folds letter case, names that differ only by case are one file:
    an existing one also by the name its folder lists it under (FAT through FUSE numbers each
    spelling as its own inode). Every road that must not write over a file it reads, or write one file twice, asks this.
*/
bool namesSameFile (const juce::File& a, const juce::File& b);
