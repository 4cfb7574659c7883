// Histogram snapshots: capture on "Save snapshot", copies between panels and snapshot files.
#include "../support/HostParamsTestSupport.h"

#include "zyv_loudness/presets/LoudnessSnapshots.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Whole numbers rising by one from start, so that a shifted, cut or swapped channel shows: ramp
// (5, 10.0f) gives 10, 11, 12, 13, 14. A float holds values of this size exactly, which is why the
// tests can compare with ==.
std::vector<float> ramp (int count, float start)
{
    std::vector<float> values (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        values[static_cast<size_t> (i)] = start + static_cast<float> (i);
    return values;
}

// An engine ready to run inside its processor. The tests reach its snapshot store only through
// fill and inspect, each of which holds the lock for one call, so engine methods that take locks
// themselves can be called in between.
struct PreparedProcessor
{
    PreparedProcessor() { processor.prepareToPlay (48000.0, 512); }

    // Writes straight into the store, with nothing measured or armed. The length of values becomes
    // the bin count of the type, as the copy test sees with its 5 bins.
    void fill (int type, int channel, const std::vector<float>& values)
    {
        const PluginLocked<LoudnessSnapshots>::Access access (engine.getSnapshots());
        access->setChannelBuckets (type, channel, static_cast<int> (values.size()), values.data());
    }

    // Runs check with the lock held. Pointers from getChannelBuckets belong to the store, so they
    // are used inside check and not kept after it returns.
    template <typename Check>
    void inspect (Check&& check)
    {
        const PluginLocked<LoudnessSnapshots>::Access access (engine.getSnapshots());
        check (*access);
    }

    LoudnessAudioProcessor processor { "ZYVTest" };
    // Must stay below processor: members are initialised in the order of declaration, and this
    // reference is taken from processor.
    Loudness& engine = processor.getLoudness();
};

// Gives a path and creates no file: two calls with the same name return the same path unless the
// first has been written in between.
juce::File tempFile (const char* name)
{
    // One folder per test process: CTest runs the cases of this file in parallel processes.
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("zyv-snapshots-" + juce::String ((int) getpid()));
    // Repeated on every call because the tests delete the folder when they end, while the static
    // path stays for the rest of the process.
    folder.createDirectory();
    return folder.getNonexistentChildFile (name, ".xml");
}
} // namespace

//==============================================================================
TEST (Snapshots, LiveBucketsAreCapturedOnlyByArmedChannels)
{
    LoudnessSnapshots store;
    store.setChannelCount (2);
    const auto live = ramp (4, 1.0f);

    // Registering keeps the caller's address, as the next check shows, so live has to outlive its
    // use by the store. Channel 0 is registered before the type is armed and is therefore not
    // captured.
    store.registerLiveBuckets (2, 0, live);
    EXPECT_EQ (store.getLiveBuckets (2, 0), live.data());
    EXPECT_FALSE (store.hasSnapshot (2)) << "not armed";

    store.clearSnapshot (2, true);
    EXPECT_TRUE (store.isPending (2, 1));
    // Capture goes channel by channel: channel 1 registers after the arming, gets its data and is
    // no longer pending, while channel 0, not registered again, goes on waiting.
    store.registerLiveBuckets (2, 1, live);
    ASSERT_NE (store.getChannelBuckets (2, 1), nullptr);
    EXPECT_EQ (*store.getChannelBuckets (2, 1), live);
    EXPECT_FALSE (store.isPending (2, 1));
    EXPECT_TRUE (store.isPending (2, 0));

    // Arming again keeps the data; switching off drops it.
    store.clearSnapshot (2, true);
    EXPECT_NE (store.getChannelBuckets (2, 1), nullptr);
    store.clearSnapshot (2, false);
    // Switching off clears both halves of the state, the captured data of channel 1 and the wait
    // of channel 0.
    EXPECT_FALSE (store.hasSnapshot (2));
    EXPECT_FALSE (store.isPending (2, 0));
}

TEST (Snapshots, SavingASnapshotTakesThePanelAsItStands)
{
    PreparedProcessor p;

    // Nothing measured yet: the type stays armed and empty.
    p.engine.setSnapshotEnable (2, true);
    p.inspect ([] (LoudnessSnapshots& s) { EXPECT_FALSE (s.hasSnapshot (2)); EXPECT_TRUE (s.isPending (2, 0)); });
    // Disarms type 2 again before any levels exist.
    p.engine.setSnapshotEnable (2, false);

    // Levels as the display thread hands them to the panels' histograms.
    {
        // The inner block gives the history lock back before setSnapshotEnable needs the
        // histogram. Each series gets 43 levels, from -40 in steps of 0.7 up to about -10.6.
        // Series 0 and 3 are filled because types 0 and 3 are switched on below.
        const PluginLocked<LoudnessHistory>::Access history (p.engine.getHistory());
        for (int series : { 0, 3 })
            for (float level = -40.0f; level < -10.0f; level += 0.7f)
                history->levelSet.add (0, p.engine.getMeasurementType(), series, level);
    }

    // Called on the test's own thread, this takes the snapshot before it returns, so no message
    // loop has to run before the check.
    p.engine.setSnapshotEnable (0, true);

    // The histogram is read first and the snapshots after, never both locks at once the other way
    // round from the product's order (history, then snapshots).
    std::vector<float> expected;
    {
        const PluginLocked<LoudnessHistory>::Access history (p.engine.getHistory());
        const auto& levels = history->levelSet;
        const auto kind = p.engine.getMeasurementType();
        for (int b = 0; b < levels.getBinCount(); ++b)
            expected.push_back (static_cast<float> (levels.getBinCount (0, kind, 0, b)));
        // Without this, a histogram of nothing but zeros would match an equally empty snapshot and
        // the comparison would prove nothing.
        EXPECT_GT (levels.getTotal (0, kind, 0), 0);
    }

    p.inspect ([&] (LoudnessSnapshots& s)
    {
        // The pointer and the bin count are asserted before the loop indexes the array. A failing
        // ASSERT leaves only this lambda, not the test.
        ASSERT_NE (s.getChannelBuckets (0, 0), nullptr);
        ASSERT_EQ (s.getBinCount (0), static_cast<int> (expected.size()));
        for (size_t b = 0; b < expected.size(); ++b)
            ASSERT_EQ ((*s.getChannelBuckets (0, 0))[b], expected[b]) << b;
        EXPECT_FALSE (s.isPending (0, 0));
    });

    // Switched on from another thread (host automation): taken later on the message thread.
    p.engine.setSnapshotEnable (3, false);
    std::thread automation ([&] { p.engine.setSnapshotEnable (3, true); });
    // Joined at once, so the request has certainly been made by now. The snapshot is still absent
    // because this thread has not run its message loop since.
    automation.join();
    p.inspect ([] (LoudnessSnapshots& s) { EXPECT_FALSE (s.hasSnapshot (3)); });
    // A loaded machine may take a while to deliver the message: wait for it, up to 5 s.
    bool taken = false;
    for (int i = 0; i < 100 && ! taken; ++i)
    {
        // The store is looked at between the 50 ms turns and not during them, so the lock is free
        // when the message is handled.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        p.inspect ([&taken] (LoudnessSnapshots& s) { taken = s.hasSnapshot (3); });
    }
    EXPECT_TRUE (taken);
}

TEST (Snapshots, CopyingBetweenPanels)
{
    PreparedProcessor p;
    p.fill (0, 0, ramp (5, 0.0f));
    p.fill (0, 1, ramp (5, 10.0f));
    // Old content in the destination, with another length and other values. If the copy left it in
    // place, type 2 would show 99 in channel 1 or 3 bins instead of 5.
    p.fill (2, 1, ramp (3, 99.0f));

    p.engine.copySnapshot (0, 2);
    EXPECT_TRUE (p.engine.getSnapshotEnable (2));
    p.inspect ([] (LoudnessSnapshots& s)
    {
        EXPECT_EQ (*s.getChannelBuckets (2, 0), ramp (5, 0.0f));
        EXPECT_EQ (*s.getChannelBuckets (2, 1), ramp (5, 10.0f));
        // Compares addresses, not values: a shared array would let a later change to one panel
        // alter the other.
        EXPECT_NE (s.getChannelBuckets (2, 0), s.getChannelBuckets (0, 0)) << "each type keeps its own arrays";
        EXPECT_EQ (s.getBinCount (2), 5);
    });

    // Copying a type onto itself only switches it on.
    p.engine.setSnapshotEnable (3, false);
    p.engine.copySnapshot (3, 3);
    EXPECT_TRUE (p.engine.getSnapshotEnable (3));
    p.inspect ([] (LoudnessSnapshots& s) { EXPECT_FALSE (s.hasSnapshot (3)); });
}

//==============================================================================
TEST (Snapshots, FilesExportAndImportAcrossTypesAndChannelCounts)
{
    PreparedProcessor two;
    two.fill (2, 0, ramp (1000, 0.0f));
    // The channels hold 0 to 999 and 5000 to 5999, ranges that do not overlap, so an exchange of
    // the two blocks cannot go unnoticed.
    two.fill (2, 1, ramp (1000, 5000.0f));

    const auto file = tempFile ("target");
    ASSERT_TRUE (two.engine.exportSnapshotToFile (2, file).wasOk());

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ (xml->getTagName(), "Snapshots");
    EXPECT_EQ (xml->getIntAttribute ("channelCount"), 2);
    EXPECT_EQ (xml->getStringAttribute ("measurementType"), "Target");
    // Only the exported type is written, as one child named after it.
    ASSERT_EQ (xml->getNumChildElements(), 1);
    const auto* target = xml->getChildByName ("Target");
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (target->getIntAttribute ("binCount"), 1000);
    for (const char* block : { "base64:channel_0_buckets", "base64:channel_1_buckets" })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (bytes.fromBase64Encoding (target->getStringAttribute (block))) << block;
        // 1000 bins of 4 bytes each.
        EXPECT_EQ (bytes.getSize(), 4000u) << block;
    }

    // Into "Source" of a one-channel engine: channel 0 only.
    LoudnessAudioProcessor mono ("ZYVTest");
    mono.setPlayConfigDetails (1, 1, 48000.0, 512);
    mono.getLoudness().setSnapshotChannelCount (1);
    // The argument decides where the data goes, not the element's name: a "Target" file lands in
    // type 0. The engine also keeps its own channel count of 1 although the file says 2.
    ASSERT_TRUE (mono.getLoudness().importSnapshotFromFile (0, file));
    EXPECT_TRUE (mono.getLoudness().getSnapshotEnable (0));
    {
        const PluginLocked<LoudnessSnapshots>::Access access (mono.getLoudness().getSnapshots());
        EXPECT_EQ (access->getChannelCount(), 1);
        EXPECT_EQ (*access->getChannelBuckets (0, 0), ramp (1000, 0.0f));
    }

    // A block one byte short is skipped; the other channel still comes in.
    xml->getChildByName ("Target")->setAttribute ("base64:channel_0_buckets",
                                                   juce::MemoryBlock (ramp (1000, 0.0f).data(), 3999).toBase64Encoding());
    // The block now holds 3999 bytes where the bin count of 1000 calls for 4000.
    const auto damaged = tempFile ("damaged");
    ASSERT_TRUE (xml->writeTo (damaged));
    PreparedProcessor other;
    // Success does not mean that every channel arrived: the import is fine with one block skipped.
    // The processor is new, so the null channel 0 below cannot be hidden by earlier data.
    ASSERT_TRUE (other.engine.importSnapshotFromFile (3, damaged));
    other.inspect ([] (LoudnessSnapshots& s)
    {
        EXPECT_EQ (s.getChannelBuckets (3, 0), nullptr);
        EXPECT_EQ (*s.getChannelBuckets (3, 1), ramp (1000, 5000.0f));
    });

    file.getParentDirectory().deleteRecursively();
}

TEST (Snapshots, BadFilesAndFailedExports)
{
    PreparedProcessor p;
    // Only the folder is wanted here; the file of this name is never written.
    const auto folder = tempFile ("bad").getParentDirectory();
    folder.createDirectory();

    // Nothing to export: no file, and the caller learns why.
    const auto none = folder.getChildFile ("none.xml");
    EXPECT_TRUE (p.engine.exportSnapshotToFile (3, none).failed());
    EXPECT_FALSE (none.exists());

    // A path that cannot be written is reported, not passed over.
    p.fill (3, 0, ramp (4, 0.0f));
    // An ordinary file stands where the parent folder would be, so the export fails whatever
    // rights the user running the test has.
    const auto blocked = folder.getChildFile ("blocker");
    ASSERT_TRUE (blocked.replaceWithText ("a file, not a folder"));
    const auto result = p.engine.exportSnapshotToFile (3, blocked.getChildFile ("x.xml"));
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().isNotEmpty());

    struct Case
    {
        const char* name;
        const char* text;
    };

    // Where a block is given in base64, the number before the point is its size in bytes as
    // MemoryBlock writes it, so "4." announces one float. The overflow case has 1073741824 bins:
    // times 4 that is 2^32, which wraps to 0 in 32 bits.
    const Case cases[] = {
        { "not XML", "snapshots" },
        { "another root", "<Other channelCount=\"1\"><Source binCount=\"4\"/></Other>" },
        { "no child", "<Snapshots channelCount=\"1\"/>" },
        { "absurd channel count", "<Snapshots channelCount=\"99999999999\"><Source binCount=\"1\" base64:channel_0_buckets=\"4.AAAAA\"/></Snapshots>" },
        { "bin count overflowing four bytes each", "<Snapshots channelCount=\"1\"><Source binCount=\"1073741824\" base64:channel_0_buckets=\"4.AAAAA\"/></Snapshots>" },
        { "bin count negative", "<Snapshots channelCount=\"1\"><Source binCount=\"-1\" base64:channel_0_buckets=\"4.AAAAA\"/></Snapshots>" },
        { "block as text", "<Snapshots channelCount=\"1\"><Source binCount=\"1\" channel_0_buckets=\"1.5\"/></Snapshots>" },
        { "a block declaring 2 GB", "<Snapshots channelCount=\"1\"><Source binCount=\"1\" base64:channel_0_buckets=\"2000000000.AAAAA\"/></Snapshots>" },
        { "a document type", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><Snapshots channelCount=\"1\"><Source binCount=\"1\"/></Snapshots>" },
    };

    // Holds after every import below: type 1, the destination, is still empty, the channel count
    // was not taken from the file, and the data filled into type 3 above is intact.
    const auto unchanged = [&p]
    {
        p.inspect ([] (LoudnessSnapshots& s)
        {
            EXPECT_FALSE (s.hasSnapshot (1));
            EXPECT_EQ (s.getChannelCount(), 2);
            EXPECT_EQ (*s.getChannelBuckets (3, 0), ramp (4, 0.0f));
        });
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile ("case.xml");
        ASSERT_TRUE (file.replaceWithText (c.text));
        p.engine.importSnapshotFromFile (1, file);
        unchanged();
    }

    // Beyond what the framework's recursive parser survives, endless, or never answering: refused with a reason.
    const auto deep = folder.getChildFile ("deep.xml");
    // 200000 opening tags that are never closed, about 1.6 million characters.
    ASSERT_TRUE (deep.replaceWithText ("<Snapshots channelCount=\"1\">" + juce::String::repeatedString ("<Source>", 200000)));
    const auto fifo = folder.getChildFile ("fifo.xml");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an
    // import that simply opened it would hang the test.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& file : { deep, juce::File ("/dev/zero"), fifo, folder.getChildFile ("missing.xml") })
    {
        SCOPED_TRACE (file.getFullPathName());
        const auto refused = p.engine.importSnapshotFromFile (1, file);
        EXPECT_TRUE (refused.failed());
        // The path in the message tells the user which file was refused.
        EXPECT_TRUE (refused.getErrorMessage().contains (file.getFullPathName())) << refused.getErrorMessage();
        unchanged();
    }

    folder.deleteRecursively();
}

TEST (Snapshots, RandomlyDamagedFilesImportWholeBlocksOrNothing)
{
    PreparedProcessor source;
    source.fill (2, 0, ramp (1000, 0.0f));
    source.fill (2, 1, ramp (1000, 5000.0f));
    const auto file = tempFile ("random");
    ASSERT_TRUE (source.engine.exportSnapshotToFile (2, file).wasOk());
    juce::MemoryBlock good;
    ASSERT_TRUE (file.loadFileAsData (good));

    PreparedProcessor p;
    // The fixed seed gives the same damage on every run, so the trial number in the trace is
    // enough to find a failure again.
    std::mt19937 random (4747);

    for (int trial = 0; trial < 60; ++trial)
    {
        SCOPED_TRACE (trial);
        // Each trial starts from the undamaged bytes, so damage does not add up. The processor, in
        // contrast, is shared by all trials, and type 0 may still hold what an earlier one brought
        // in.
        auto damaged = good;
        auto* bytes = static_cast<unsigned char*> (damaged.getData());

        // Bit flips and XML's own characters, mostly in the head where the counts live; some cuts.
        for (int m = 0; m < 1 + trial % 6; ++m)
        {
            // Trials 0, 3, 6 and so on damage any part of the file, the others only its first 160
            // bytes.
            const auto span = trial % 3 == 0 ? damaged.getSize() : std::min<size_t> (160, damaged.getSize());
            const auto at = random() % span;
            // Even turns flip one bit, odd ones write one of the 11 characters in the literal; the
            // remainder by 11 leaves out its closing zero.
            if (m % 2 == 0)
                bytes[at] ^= static_cast<unsigned char> (1u << (random() % 8));
            else
                bytes[at] = static_cast<unsigned char> ("<>\"=/0-9.&;"[random() % 11]);
        }
        // Trials 3, 7, 11 and so on are cut to a random shorter length. This comes after the last
        // use of bytes, since resizing may move the memory it points to.
        if (trial % 4 == 3)
            damaged.setSize (random() % damaged.getSize());

        ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));
        const auto result = p.engine.importSnapshotFromFile (0, file);
        // Damage may leave the file readable, so both outcomes count, but a refusal has to name
        // the file.
        EXPECT_TRUE (result.wasOk() || result.getErrorMessage().contains (file.getFullPathName())) << result.getErrorMessage();

        // Whatever came in is whole blocks that the file really held.
        p.inspect ([&good] (LoudnessSnapshots& s)
        {
            EXPECT_EQ (s.getChannelCount(), 2);
            for (int channel = 0; channel < 2; ++channel)
            {
                // A channel without data is fine, as a damaged block is skipped.
                if (const auto* values = s.getChannelBuckets (0, channel))
                {
                    // An upper limit: a float takes 4 bytes and base64 only makes them longer, so
                    // a block larger than the undamaged file cannot have come from it.
                    EXPECT_LE (values->size() * 4, good.getSize());
                }
            }
        });
    }

    file.getParentDirectory().deleteRecursively();
}
