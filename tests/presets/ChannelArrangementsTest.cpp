// Which channels an engine measures, processes and lets through: the host layout,
// stored defaults and the per-instance override, and their hand-over to the block routine.
#include "../support/HostParamsTestSupport.h"

#include "zyv_loudness/presets/LoudnessChannelArrangements.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Entry = LoudnessChannelArrangementEntry;
using Flags = std::pair<bool, bool>; // processed, audible

// Gives one pair per channel of the effective arrangement, whose length can differ from that of
// the override.
std::vector<Flags> flagsOf (const LoudnessChannelArrangements& arrangements)
{
    std::vector<Flags> flags;
    for (size_t i = 0; i < arrangements.getEffectiveArrangement().size(); ++i)
        flags.push_back (arrangements.getChannelFlags (static_cast<int> (i)));
    return flags;
}

std::vector<int> typesOf (const LoudnessChannelArrangements& arrangements)
{
    std::vector<int> types;
    for (const auto& entry : arrangements.getEffectiveArrangement())
        types.push_back (entry.type);
    return types;
}

/** Arrangements of an engine whose settings slots live in the test. */
struct StoredArrangements : LoudnessChannelArrangements
{
    explicit StoredArrangements (Loudness* engine) : LoudnessChannelArrangements (engine, engine) {}

    // Reading and writing go to the two members below instead of the engine's global settings, so
    // a test can plant any stored value and look at what was written.
    juce::var readArrangementSlot (bool defaults) const override { return defaults ? defaultsSlot : presetsSlot; }
    void writeArrangementSlot (bool defaults, const juce::var& value) override { (defaults ? defaultsSlot : presetsSlot) = value; }
    void setHost (const juce::AudioChannelSet& set) { storeHostChannelSet (set); }

    juce::var presetsSlot, defaultsSlot;
};

struct PreparedProcessor
{
    PreparedProcessor() { processor.prepareToPlay (48000.0, 512); }

    LoudnessAudioProcessor processor { "ZYVTest" };
    // Refers into processor, so it must stay declared after it: members are initialised in order
    // of declaration.
    Loudness& engine = processor.getLoudness();
};
} // namespace

//==============================================================================
TEST (ChannelArrangements, HostLayoutOverrideAndSoloDecideTheChannels)
{
    PreparedProcessor p;
    auto& engine = p.engine;
    // silent is processed but not heard; offButHeard passes through without being processed.
    const Flags both { true, true }, neither { false, false }, silent { true, false }, offButHeard { false, true };

    engine.setHostChannelSet (juce::AudioChannelSet::create5point1());
    // The types are JUCE's channel type numbers: left 1, right 2, centre 3, LFE 4, left surround 5
    // and right surround 6.
    EXPECT_EQ (typesOf (engine), (std::vector<int> { 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ (flagsOf (engine), std::vector<Flags> (6, both));
    EXPECT_FALSE (engine.hasAnySolo());
    EXPECT_EQ (engine.getChannelDisplayName (2), "Channel 3 - Centre");

    // Three entries on six channels: the rest are switched off, and stay audible without a solo.
    engine.setOverrideArrangement ({ { 0 }, { 3 }, { 0, false } });
    // Channel 0 keeps left (1), channel 1 changes from right to centre (3), and channel 2 keeps
    // its own centre (3) although it is switched off.
    EXPECT_EQ (typesOf (engine), (std::vector<int> { 1, 3, 3, 4, 5, 6 })) << "type 0 keeps the host's";
    EXPECT_EQ (flagsOf (engine), (std::vector<Flags> { both, both, offButHeard, offButHeard, offButHeard, offButHeard }));
    for (size_t i = 3; i < 6; ++i)
        EXPECT_EQ (engine.getEffectiveArrangement()[i], (Entry { static_cast<int> (i + 1), false, false, false }));

    engine.setHostChannelSet (juce::AudioChannelSet::stereo());
    // The fields of an entry are type, on, solo and mute, and those left out take their defaults.
    // A solo on channel 1 leaves channel 0 neither processed nor audible.
    engine.setOverrideArrangement ({ {}, { 0, true, true } });
    EXPECT_TRUE (engine.hasAnySolo());
    EXPECT_EQ (flagsOf (engine), (std::vector<Flags> { neither, both }));

    // Mute beats solo for what is heard, but the channel is still processed.
    engine.setOverrideArrangement ({ {}, { 0, true, true, true } });
    EXPECT_EQ (flagsOf (engine), (std::vector<Flags> { neither, silent }));
    // Solo does not switch a channel on: it is heard, but unprocessed.
    engine.setOverrideArrangement ({ {}, { 0, false, true, false } });
    EXPECT_EQ (flagsOf (engine), (std::vector<Flags> { neither, offButHeard }));

    // An override longer than the host is cut to the host's channels.
    engine.setOverrideArrangement (LoudnessChannelArrangement (9));
    EXPECT_EQ (engine.getEffectiveArrangement().size(), 2u);

    // Without a host layout: the engine's input count of unknown channels.
    engine.clearOverride();
    // An empty channel set means that the host gave no layout. The two inputs then get type 0,
    // which has no name, so the display name is just the number.
    engine.setHostChannelSet ({});
    EXPECT_EQ (typesOf (engine), (std::vector<int> { 0, 0 }));
    EXPECT_EQ (flagsOf (engine), std::vector<Flags> (2, both));
    EXPECT_EQ (engine.getChannelDisplayName (0), "Channel 1");
    EXPECT_EQ (engine.getChannelTypeName (0), "");
    // An index past the last channel still gets a numbered name instead of failing.
    EXPECT_EQ (engine.getChannelDisplayName (7), "Channel 8");
}

TEST (ChannelArrangements, StoredDefaultsAndPresets)
{
    PreparedProcessor p;
    StoredArrangements arrangements (&p.engine);
    arrangements.setHost (juce::AudioChannelSet::stereo());

    arrangements.defaultsSlot = juce::JSON::parse (R"({
        "counts": [ "junk", {"channelCount": 2, "arrangement": {"channels": []}},
                    {"channelCount": 2, "arrangement": {"channels": [{"type": 2, "mute": true}]}} ],
        "all": {"channels": [{"solo": true}]}})");
    arrangements.applyArrangement (false);
    // The string and the entry with an empty channel list are passed over, and the third entry is
    // used. It makes channel 0 type 2 and muted. Channel 1 is not listed, so it is switched off
    // and keeps the host's type, right, which is also 2.
    EXPECT_EQ (arrangements.getEffectiveArrangement(), (LoudnessChannelArrangement { { 2, true, false, true }, { 2, false, false, false } }));

    // Another count falls back to "all"; the override wins over both.
    arrangements.setHost (juce::AudioChannelSet::createLCR());
    arrangements.applyArrangement (false);
    EXPECT_TRUE (arrangements.hasAnySolo());
    // The solo came from the stored "all" entry. Three plain entries hide it, and the override
    // takes effect without a call to applyArrangement.
    arrangements.setOverrideArrangement ({ {}, {}, {} });
    EXPECT_FALSE (arrangements.hasAnySolo());

    // Storing twice for one count keeps one entry; storing for all counts leaves the counts.
    arrangements.saveDefaultArrangement ({ { 5 } }, 3, false);
    arrangements.saveDefaultArrangement ({ { 6 } }, 3, false);
    arrangements.saveDefaultArrangement ({ { 7 } }, 0, true);
    const auto defaults = arrangements.getStoredArrangementDefaults();
    const auto* counts = defaults.getProperty ("counts", {}).getArray();
    ASSERT_NE (counts, nullptr);
    // The three stored elements stay, the junk string included, and the two saves for three
    // channels share one new element at the end: 3 + 1 = 4.
    EXPECT_EQ (counts->size(), 4);
    EXPECT_EQ (channelArrangementFromVar (counts->getLast().getProperty ("arrangement", {})), (LoudnessChannelArrangement { { 6 } }));
    EXPECT_EQ (arrangements.getDefaultArrangementForChannelCount (3), (LoudnessChannelArrangement { { 6 } }));
    // No entry exists for eight channels, so the arrangement saved for all counts answers.
    EXPECT_EQ (arrangements.getDefaultArrangementForChannelCount (8), (LoudnessChannelArrangement { { 7 } }));

    // The presets: four factory ones first, whatever the slot holds.
    for (const auto& stored : { juce::var(), juce::var (4), juce::JSON::parse (R"([{"name": "Mine", "user": true}])") })
    {
        // A slot that is void or holds a number counts as having no stored presets. The array adds
        // its one entry to the four factory presets.
        arrangements.presetsSlot = stored;
        const auto presets = arrangements.getChannelArrangementPresets();
        ASSERT_GE (presets.size(), 4);
        EXPECT_EQ (presets[0]["name"].toString(), "Stereo");
        EXPECT_EQ (presets[3]["name"].toString(), "7.1.4 ITU");
        // 7.1.4 has 7 + 1 + 4 = 12 channels.
        EXPECT_EQ (channelArrangementFromVar (presets[3]["arrangement"])->size(), 12u);
        EXPECT_EQ (presets.size(), stored.isArray() ? 5 : 4);
    }

    // Without an owner nothing is read or stored.
    StoredArrangements orphan (nullptr);
    orphan.saveDefaultArrangement ({ { 1 } }, 1, true);
    EXPECT_TRUE (orphan.defaultsSlot.isVoid());
    // The factory presets and the numbered names need no engine, so they work here too.
    EXPECT_EQ (orphan.getChannelArrangementPresets().size(), 4);
    EXPECT_EQ (orphan.getChannelDisplayName (0), "Channel 1");
}

TEST (ChannelArrangements, OverrideTextFromAStateIsBounded)
{
    // Lists longer than any layout are cut; an empty list is an empty override, not none.
    juce::String many = R"({"channels": [)";
    for (int i = 0; i < 5000; ++i)
        many << (i > 0 ? "," : "") << "{}";
    many << "]}";

    EXPECT_EQ (channelArrangementFromVar (parseArrangementJson (many))->size(), static_cast<size_t> (LoudnessChannelArrangements::maxChannels));
    // Only a missing list means that there is no override, which lets the stored defaults apply
    // again.
    EXPECT_EQ (overrideArrangementFromVar (parseArrangementJson (R"({"channels": []})")), LoudnessChannelArrangement {});
    EXPECT_FALSE (overrideArrangementFromVar (parseArrangementJson ("{}")).has_value());

    // Text far longer than any layout's is not parsed at all: a state of millions of entries loads at once, without one.
    juce::MemoryOutputStream huge;
    huge << R"({"channels": [{"type": 1})";
    // Each pass adds 13 characters, about 1.3 million in all. The 5000 short entries above, some
    // 15,000 characters, are still parsed, so the length limit lies between the two.
    for (int i = 0; i < 100000; ++i)
        huge << R"(, {"type": 1})";
    huge << "]}";
    EXPECT_TRUE (parseArrangementJson (huge.toString()).isVoid());
}

//==============================================================================
TEST (ChannelArrangements, TheBlockRoutineSilencesWhatASoloLeavesOut)
{
    PreparedProcessor p;
    p.engine.setOverrideArrangement ({ {}, { 0, true, true } });

    juce::AudioBuffer<float> buffer (p.processor.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    // A fixed seed gives the same noise in each run.
    juce::Random random (7);

    // Processing happens in place, so the noise is written anew before each block. The checks look
    // at the last block alone, after 40 * 512 = 20480 samples, about 0.43 seconds at 48 kHz.
    for (int block = 0; block < 40; ++block)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        p.processor.processBlock (buffer, midi);
    }

    // The channel left out must be exactly zero, not merely quiet, while the soloed one must still
    // carry signal.
    EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_GT (buffer.getMagnitude (1, 0, 512), 0.0f);
}

TEST (ChannelArrangements, ApplyingWhileBlocksRunNeverShowsHalfAnArrangement)
{
    // Run under the address or thread sanitizer to see a freed list read.
    PreparedProcessor p;
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (p.processor.getTotalNumInputChannels(), 64);
        juce::MidiBuffer midi;
        while (! done.load())
        {
            buffer.clear();
            p.processor.processBlock (buffer, midi);
        }
    });

    for (int i = 0; i < 40; ++i)
    {
        // Even steps set an override of 1 to 7 entries, some with solo, and odd steps clear it.
        // The list thus keeps changing its length and content while the audio thread works with
        // it.
        if (i % 2 == 0)
            p.engine.setOverrideArrangement (LoudnessChannelArrangement (static_cast<size_t> (1 + i % 7), Entry { 0, true, i % 3 == 0 }));
        else
            p.engine.clearOverride();
    }

    done.store (true);
    audio.join();
    // The last step is i = 39, which clears the override, so the two channels of the processor's
    // own layout remain.
    EXPECT_EQ (p.engine.getEffectiveArrangement().size(), 2u);
}

TEST (ChannelArrangements, CopyStateFromTakesTheArrangementUnlessOnlyParameters)
{
    PreparedProcessor first, second;
    first.engine.setHostChannelSet (juce::AudioChannelSet::create5point1());
    first.engine.setOverrideArrangement ({ { 0, true, true } });

    // With true only parameters are copied: the second engine gains no override and stays at its
    // own two channels.
    second.engine.copyStateFrom (&first.engine, true);
    EXPECT_FALSE (second.engine.getOverrideArrangement().has_value());
    EXPECT_EQ (second.engine.getEffectiveArrangement().size(), 2u);

    second.engine.copyStateFrom (&first.engine, false);
    // A full copy brings the host layout along with the override. The second engine then has six
    // channels, though its own processor was set up with two.
    EXPECT_EQ (second.engine.getOverrideArrangement(), first.engine.getOverrideArrangement());
    EXPECT_EQ (second.engine.getHostChannelSet(), first.engine.getHostChannelSet());
    EXPECT_EQ (second.engine.getEffectiveArrangement(), first.engine.getEffectiveArrangement());
    EXPECT_EQ (flagsOf (second.engine), flagsOf (first.engine));

    // Without a source the engine keeps its own arrangement.
    second.engine.copyStateFrom (nullptr, false);
    // Six channels are left from the copy above; a null source does not take the engine back to
    // two.
    EXPECT_EQ (second.engine.getEffectiveArrangement().size(), 6u);
}

TEST (ChannelArrangements, DefaultsLiveInTheGlobalSettings)
{
    PreparedProcessor p;
    auto& engine = p.engine;
    engine.setHostChannelSet (juce::AudioChannelSet::stereo());

    // A new per-count default takes effect at the next apply, and is saved with the settings.
    engine.saveDefaultArrangement ({ { 0, true, false, true } }, 2, false);
    // Saving a default leaves the running arrangement alone, so channel 0 is still processed and
    // audible until applyArrangement is called. It is then muted, and channel 1, which the saved
    // list does not mention, is switched off but heard.
    EXPECT_EQ (engine.getChannelFlags (0), (Flags { true, true }));
    engine.applyArrangement (true);
    EXPECT_EQ (engine.getChannelFlags (0), (Flags { true, false }));
    EXPECT_EQ (engine.getChannelFlags (1), (Flags { false, true }));
    EXPECT_TRUE (juce::JSON::toString (engine.getJsonSlot (LoudnessGlobals::channelArrangementDefaultsSlot))
                     .contains ("\"channelArrangementDefaults\""));

    juce::Array<juce::var> presets { juce::JSON::parse (R"({"name": "Mine", "user": true, "arrangement": {"channels": [{}]}})") };
    engine.saveChannelArrangementPreset (presets);
    // Saving and loading again sends the values through the settings file, so the checks below
    // read what the file holds: four factory presets plus "Mine", and the default for two
    // channels.
    ASSERT_TRUE (engine.saveGlobalSettings());
    engine.loadGlobalSettings();
    EXPECT_EQ (engine.getChannelArrangementPresets().size(), 5);
    EXPECT_EQ (engine.getDefaultArrangementForChannelCount (2), (LoudnessChannelArrangement { { 0, true, false, true } }));

    // Leave the shared settings file as it was for later tests.
    engine.setArrangementDefaults (juce::JSON::parse (R"({"counts": []})"));
    engine.saveChannelArrangementPreset (juce::Array<juce::var>());
    engine.saveGlobalSettings();
}

TEST (ChannelArrangements, PresetsSavedByTwoInstancesBothSurvive)
{
    LoudnessGlobals::getGlobalSettingsFile().deleteFile();
    { Loudness first; }

    // Both opened before either saves; each adds its own preset, then the second saves on closing.
    auto one = std::make_unique<Loudness>();
    auto two = std::make_unique<Loudness>();
    // Saving a preset list replaces the whole list the engine holds, so the helper copies the
    // current one and appends to it. If the slot holds no array, it starts from an empty list.
    const auto add = [] (Loudness& engine, const juce::String& name)
    {
        juce::Array<juce::var> stored;
        if (const auto* presets = engine.getStoredArrangementPresets().getArray())
            stored = *presets;
        stored.add (juce::JSON::parse ("{ \"name\": \"" + name + "\", \"user\": true, \"arrangement\": { \"channels\": [] } }"));
        engine.saveChannelArrangementPreset (stored);
    };

    add (*one, "From one");
    ASSERT_TRUE (one->saveGlobalSettings()) << one->getLastSaveError();
    // This engine was opened before "From one" was saved, so its own list lacks that preset. Its
    // save has to merge with the file, as writing just its own list would lose the other one.
    add (*two, "From two");
    ASSERT_TRUE (two->saveGlobalSettings()) << two->getLastSaveError();
    // The first engine built its list without "From two" and closes last, so closing it must not
    // drop that preset either. The reader is created after both are gone and sees the final file.
    two.reset();
    one.reset();

    Loudness reader;
    juce::StringArray names;
    for (const auto& entry : *reader.getStoredArrangementPresets().getArray())
        names.add (entry["name"].toString());
    EXPECT_TRUE (names.contains ("From one")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("From two")) << names.joinIntoString (", ");
}
