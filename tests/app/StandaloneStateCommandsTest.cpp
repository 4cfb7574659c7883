// The standalone window's "Save current state..." and "Load a saved state..." on the file the
// dialog returns: what is not a regular file is refused at once, a link is followed, nothing
// oversized is read, and a failure leaves the processor and the file as they were.
#include "zyv_common/app/PluginStandaloneWindow.h"
#include "zyv_common/params/PluginAudioParameterState.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Owns one uniquely named folder for one test and deletes it with its content at the end of the
// scope, also when an ASSERT returns early.
struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    // Only builds the path. The caller creates the file, link or FIFO, so a path may also name
    // something that is not there yet.
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    // Initialised before the constructor's body runs, which is why createDirectory can use it. The
    // Uuid keeps parallel runs apart.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-state-commands-" + juce::Uuid().toString(), {}, false);
};

// Reads the value through the serialised state, the same form that is saved and loaded. A state
// that does not parse or has no "knee" gives -1.0.
double kneeOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    return xml != nullptr ? xml->getDoubleAttribute ("knee", -1.0) : -1.0;
}

// Changes the attribute in a copy of the current state and leaves the processor as it is. The
// state must parse as XML, since the result is used without a null check.
juce::MemoryBlock stateWithKnee (juce::AudioProcessor& processor, double knee)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    xml->setAttribute ("knee", knee);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

// The target comes first, as in symlink itself. It need not exist, and an existing entry at the
// link's path makes the call fail.
bool makeLink (const juce::File& target, const juce::File& link)
{
    return symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

TEST (StandaloneStateCommands, LoadRefusesWhatIsNoSavedStateAndFollowsALink)
{
    TempFolder temp;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // The checks tell a load from a refusal by this value against 3.0, so the two have to differ.
    const auto defaultKnee = kneeOf (*processor);

    const auto good = temp / "good.state";
    // Data and size come from two separate blocks. They match because building one does not change
    // the processor, and both live until the whole statement ends.
    ASSERT_TRUE (good.replaceWithData (stateWithKnee (*processor, 3.0).getData(), stateWithKnee (*processor, 3.0).getSize()));
    // A plain open for reading would block here until a writer came, so the case only finishes if
    // the kind of file is checked first.
    ASSERT_EQ (mkfifo ((temp / "fifo.state").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (makeLink (good, temp / "link.state"));
    ASSERT_TRUE (makeLink (temp / "fifo.state", temp / "link-to-fifo.state"));
    ASSERT_TRUE ((temp / "folder.state").createDirectory());
    ASSERT_TRUE ((temp / "empty.state").create());
    // Sparse: one byte longer than the processor's largest state with its header.
    const auto oversized = temp / "oversized.state";
    ASSERT_TRUE (oversized.create());
    // Extending by truncate writes no data, so the file has its full length while taking hardly
    // any disk space.
    ASSERT_EQ (truncate (oversized.getFullPathName().toRawUTF8(), static_cast<off_t> (PluginAudioParameterState::maxStateTextBytes) + 9), 0);

    struct Case
    {
        const char* what;
        juce::File file;
        const char* error; // part of the error text; "" when the load succeeds
    };

    // Refusals and successes share one processor and one loop. The link and the file it points to
    // both have to load the same state.
    const Case cases[] = {
        { "a FIFO without a writer", temp / "fifo.state", "not a regular file" },
        { "an endless device", juce::File ("/dev/zero"), "not a regular file" },
        { "a link to a FIFO", temp / "link-to-fifo.state", "not a regular file" },
        { "a folder", temp / "folder.state", "State file does not exist: " },
        { "an empty file", temp / "empty.state", "State file is empty: " },
        { "a file longer than any state", oversized, "too large to be a saved state" },
        { "a link to a saved state", temp / "link.state", "" },
        { "a saved state", good, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case starts from the default again. Otherwise the last case would find the 3.0
        // left by the one before it and pass without loading anything.
        processor->setStateInformation (stateWithKnee (*processor, defaultKnee).getData(),
                                        static_cast<int> (stateWithKnee (*processor, defaultKnee).getSize()));
        const auto result = PluginStandaloneFilterWindow::loadStateFromChosenFile (*processor, c.file);

        if (juce::String (c.error).isEmpty())
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_DOUBLE_EQ (kneeOf (*processor), 3.0);
        }
        else
        {
            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().contains (c.error)) << result.getErrorMessage();
            // The message has to name the path that was chosen: for the link to a FIFO that is
            // link-to-fifo.state, not fifo.state.
            EXPECT_TRUE (result.getErrorMessage().contains (c.file.getFullPathName())) << result.getErrorMessage();
            // This also catches a state that was lost altogether, because kneeOf would then give
            // -1.0.
            EXPECT_DOUBLE_EQ (kneeOf (*processor), defaultKnee);
        }
    }
}

TEST (StandaloneStateCommands, SaveWritesThroughALinkAndNeverReplacesWhatIsNoRegularFile)
{
    TempFolder temp;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::MemoryBlock expected;
    // Taken once for all cases. Nothing below changes the processor, so each successful save must
    // give exactly these bytes.
    processor->getStateInformation (expected);

    // A link to an older state is written through; one to a document of another kind is not.
    const auto target = temp / "target.state";
    // The older state holds 3.0 and so differs from the expected one; a save that left the target
    // untouched would fail the comparison.
    ASSERT_TRUE (target.replaceWithData (stateWithKnee (*processor, 3.0).getData(), stateWithKnee (*processor, 3.0).getSize()));
    ASSERT_TRUE (makeLink (target, temp / "link.state"));
    ASSERT_TRUE ((temp / "notes.txt").replaceWithText ("old"));
    ASSERT_TRUE (makeLink (temp / "notes.txt", temp / "link-to-notes.state"));
    ASSERT_EQ (mkfifo ((temp / "fifo.state").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE ((temp / "folder.state").createDirectory());

    struct Case
    {
        const char* what;
        juce::File file;
        juce::File written; // where the state lands; void when the save must fail
        const char* error;
    };

    // The order matters for the first two cases: the first creates new.state, and the second finds
    // it there and has to replace it.
    const Case cases[] = {
        { "a new file", temp / "new.state", temp / "new.state", "" },
        { "an existing file", temp / "new.state", temp / "new.state", "" },
        { "a link", temp / "link.state", target, "" },
        { "a link to another kind of document", temp / "link-to-notes.state", {}, "it exists and is not a saved state" },
        { "a FIFO without a reader", temp / "fifo.state", {}, "not a regular file" },
        { "a device", juce::File ("/dev/null"), {}, "not a regular file" },
        { "a folder", temp / "folder.state", {}, "not a regular file" },
        { "a missing folder", (temp / "missing").getChildFile ("x.state"), {}, "does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = PluginStandaloneFilterWindow::saveStateToChosenFile (*processor, c.file);

        // A default-constructed File marks a save that must fail. For the link, the file read back
        // is the target itself, not the path given to the save.
        if (c.written != juce::File())
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            juce::MemoryBlock read;
            EXPECT_TRUE (c.written.loadFileAsData (read));
            EXPECT_EQ (read, expected);
        }
        else
        {
            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().contains (c.error)) << result.getErrorMessage();
        }
    }

    // What was refused is still what it was.
    EXPECT_TRUE ((temp / "link.state").isSymbolicLink());
    // lstat does not follow links, so this looks at the entry itself. A regular file or a link put
    // in the FIFO's place would show.
    struct stat fifo {};
    EXPECT_EQ (lstat ((temp / "fifo.state").getFullPathName().toRawUTF8(), &fifo), 0);
    EXPECT_TRUE (S_ISFIFO (fifo.st_mode));
    struct stat null {};
    EXPECT_EQ (stat ("/dev/null", &null), 0);
    EXPECT_TRUE (S_ISCHR (null.st_mode));
    EXPECT_TRUE ((temp / "folder.state").isDirectory());
    // The refused save went through a link, so it is the document behind the link that must have
    // kept its text.
    EXPECT_EQ ((temp / "notes.txt").loadFileAsString(), "old");
    // No temporary file is left beside them.
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 7);
}
