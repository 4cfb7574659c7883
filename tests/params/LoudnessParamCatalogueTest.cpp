/*
 * Checks the static parameter catalogue that the rest of the parameter code indexes into. Three
 * kinds of entry, float, integer and boolean, have separate index ranges, and the tests go from
 * index to id and back, from enumerator to id, and from row to range, default, choices and
 * successor. The info getters answer a bad index with null, while the text getters answer with a
 * fallback string, and both behaviours are pinned. Counts and out-of-range probes are written as
 * numbers, so adding an entry means updating them together.
 */
#include "ParamsTestSupport.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <cstring>
#include <set>
#include <string>

// Walks the three kinds in turn with one shared set of ids, so a clash between, say, a boolean and
// a float is caught as well as one within a kind.
TEST (LoudnessParamCatalogue, CountsIdsAndLookups)
{
    // These counts double as the first invalid indices: 207, 74 and 87 are used further down to
    // probe the fallbacks just past the end.
    EXPECT_EQ (LoudnessParams::numFloats, 207);
    EXPECT_EQ (LoudnessParams::numInts, 74);
    EXPECT_EQ (LoudnessParams::numBools, 87);

    // Ids are unique across all three kinds, since the state keys them in one tree.
    std::set<std::string> ids;

    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        const char* id = LoudnessParams::getParamFloatId (i);
        // insert returns a pair whose second part is false when the id is already in the set, so a
        // duplicate fails here and prints the id.
        EXPECT_TRUE (ids.insert (id).second) << id;
        // Looking the id up again must lead back to the same index, which ties the lookup to the
        // table order.
        EXPECT_EQ (LoudnessParamCatalogue::findFloatIndex (id), i) << id;
    }

    for (int i = 0; i < LoudnessParams::numInts; ++i)
    {
        const char* id = LoudnessParams::getParamIntId (i);
        EXPECT_TRUE (ids.insert (id).second) << id;
        EXPECT_EQ (LoudnessParamCatalogue::findIntIndex (id), i) << id;
    }

    for (int i = 0; i < LoudnessParams::numBools; ++i)
    {
        const char* id = LoudnessParams::getParamBoolId (i);
        EXPECT_TRUE (ids.insert (id).second) << id;
        EXPECT_EQ (LoudnessParamCatalogue::findBoolIndex (id), i) << id;
    }

    // 207 + 74 + 87 = 368. One duplicate id would leave the set at 367.
    EXPECT_EQ (ids.size(), 368u);
    EXPECT_EQ (LoudnessParamCatalogue::findFloatIndex ("nope"), -1);
    EXPECT_EQ (LoudnessParamCatalogue::findIntIndex (nullptr), -1);
    // "blockSize" is a float id, so the boolean lookup must miss it: a lookup searches its own
    // kind and reports -1 otherwise.
    EXPECT_EQ (LoudnessParamCatalogue::findBoolIndex ("blockSize"), -1);
    // One past the last float gives null rather than a substitute row, so code that takes an index
    // from outside has to test the pointer.
    EXPECT_EQ (LoudnessParamCatalogue::getFloatInfo (207), nullptr);
    EXPECT_EQ (LoudnessParamCatalogue::getIntInfo (-1), nullptr);
}

// Guards the pairing between the enumerators and the table rows. A row added on one side but not
// the other shifts what follows, and the next sampled pair then fails.
TEST (LoudnessParamCatalogue, EnumeratorsNameTheirRows)
{
    struct Row { int index; const char* id; };

    // Row is spelled out on each element because a range-for over bare nested braces could not
    // deduce the element type.
    for (const auto& r : { Row { PLUGIN_PARAM_FLOAT_BLOCK_SIZE, "blockSize" },
                           Row { PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, "lookaheadMsV2" },
                           Row { PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, "gainReduction" },
                           Row { PLUGIN_PARAM_FLOAT_EQ_WEIGHT, "EQWeight" },
                           Row { PLUGIN_PARAM_FLOAT_EQ_BAND_8_Q, "eqBand8Q" },
                           Row { PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE, "gainChangeWrite" },
                           Row { PLUGIN_PARAM_FLOAT_SYNC_ALIGNMENT_MS, "syncAlignmentMs" } })
        EXPECT_STREQ (LoudnessParams::getParamFloatId (r.index), r.id);

    for (const auto& r : { Row { PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, "blockSizeUnits" },
                           Row { PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, "IIRContourTypeV2" },
                           Row { PLUGIN_PARAM_INT_PHASE_MODE, "phaseMode" },
                           Row { PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, "gainChangeWriteMode" },
                           Row { PLUGIN_PARAM_INT_SYNC_THRESHOLD_MODE, "syncThresholdMode" } })
        EXPECT_STREQ (LoudnessParams::getParamIntId (r.index), r.id);

    for (const auto& r : { Row { PLUGIN_PARAM_BOOL_SIDECHAIN, "sidechain" },
                           Row { PLUGIN_PARAM_BOOL_PREFER_DARK, "preferDark" },
                           Row { PLUGIN_PARAM_BOOL_HOST_BPM, "hostBPM" },
                           Row { PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, "compensationLearn" } })
        EXPECT_STREQ (LoudnessParams::getParamBoolId (r.index), r.id);
}

TEST (LoudnessParamCatalogue, RowsAreConsistent)
{
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        // Dereferenced without a test because i stays inside the range for which the catalogue has
        // to supply a row.
        const auto& info = *LoudnessParamCatalogue::getFloatInfo (i);

        if (info.hasRange)
        {
            // The comparison is strict, so a registered float range must have some width; equal
            // ends fail.
            EXPECT_LT (info.minimum, info.maximum) << info.id;
            EXPECT_GT (info.interval, 0.0f) << info.id;

            if (info.hasDefault)
            {
                // Both ends are allowed as defaults. A NaN default fails, since its comparisons
                // are false.
                EXPECT_TRUE (info.defaultValue >= info.minimum && info.defaultValue <= info.maximum) << info.id;
            }
        }

        // A negative supersededBy means that the entry has no successor.
        if (info.supersededBy >= 0)
        {
            const auto* successor = LoudnessParamCatalogue::getFloatInfo (info.supersededBy);
            // ASSERT rather than EXPECT: it leaves the test on null, before the next line reads
            // through the pointer.
            ASSERT_NE (successor, nullptr) << info.id;
            // Succession is one step long. The successor must itself be current, so a reader of a
            // legacy entry follows a single link and needs no loop.
            EXPECT_LT (successor->supersededBy, 0) << info.id << " points at a legacy entry";
        }

        // Plug-in-only entries are host parameters by definition.
        if ((info.flags & PLUGIN_PARAM_FLAG_PLUGIN_ONLY) != 0)
        {
            EXPECT_TRUE (info.hasRange) << info.id;
        }
    }

    for (int i = 0; i < LoudnessParams::numInts; ++i)
    {
        const auto& info = *LoudnessParamCatalogue::getIntInfo (i);

        if (info.hasRange && info.hasDefault)
        {
            EXPECT_TRUE (info.defaultValue >= info.minimum && info.defaultValue <= info.maximum) << info.id;
        }

        if (info.hasDefault && info.numChoices > 0)
        {
            // Choices are counted from zero, so a list of eight admits defaults up to 7.
            EXPECT_LT (info.defaultValue, info.numChoices) << info.id;
        }

        // A registered choice parameter offers exactly one choice per value of its range.
        if (info.hasRange && info.numChoices > 0)
        {
            // The + 1 accounts for value zero: a maximum of 7 needs eight choices.
            EXPECT_EQ (info.numChoices, info.maximum + 1) << info.id;
        }

        // Every slot below numChoices must point at a real, non-empty string. An entry without a
        // list has a count of zero and skips the loop.
        for (int v = 0; v < info.numChoices; ++v)
            EXPECT_GT (std::strlen (info.choices[v]), 0u) << info.id << " " << v;

        if (info.supersededBy >= 0)
        {
            EXPECT_LT (LoudnessParamCatalogue::getIntInfo (info.supersededBy)->supersededBy, 0) << info.id;
        }
    }

    // Slots 0, 1 and 2 count floats, integers and booleans. An entry counts as a host parameter
    // when it carries a range, the same test that registerCatalogueRanges uses.
    int registered[3] = {};
    for (int i = 0; i < LoudnessParams::numFloats; ++i) registered[0] += LoudnessParamCatalogue::getFloatInfo (i)->hasRange ? 1 : 0;
    for (int i = 0; i < LoudnessParams::numInts; ++i)   registered[1] += LoudnessParamCatalogue::getIntInfo (i)->hasRange ? 1 : 0;
    for (int i = 0; i < LoudnessParams::numBools; ++i)  registered[2] += LoudnessParamCatalogue::getBoolInfo (i)->hasRange ? 1 : 0;

    // The plug-in's host parameters: 109 float, 34 integer, 40 boolean.
    EXPECT_EQ (registered[0], 109);
    EXPECT_EQ (registered[1], 34);
    EXPECT_EQ (registered[2], 40);
}

TEST (LoudnessParamCatalogue, TextTablesAndTheirFallbacks)
{
    // The fallbacks differ by text. A bad float index yields the id and name of blockSize but an
    // empty short name and description, whereas integers and booleans also take their description
    // from the fallback entry.
    EXPECT_STREQ (LoudnessParams::getParamFloatId (207), "blockSize");
    EXPECT_STREQ (LoudnessParams::getParamFloatId (-1), "blockSize");
    EXPECT_STREQ (LoudnessParams::getParamFloatName (-1), "Blocksize (samples)");
    EXPECT_STREQ (LoudnessParams::getParamFloatShortName (207), "");
    EXPECT_STREQ (LoudnessParams::getParamFloatDescription (207), "");
    EXPECT_STREQ (LoudnessParams::getParamIntId (74), "blockSizeUnits");
    EXPECT_STREQ (LoudnessParams::getParamIntName (-3), "Blocksize Units");
    EXPECT_STREQ (LoudnessParams::getParamIntDescription (74), LoudnessParams::getParamIntDescription (0));
    EXPECT_STREQ (LoudnessParams::getParamBoolId (87), "sidechain");
    EXPECT_STREQ (LoudnessParams::getParamBoolShortName (87), "Sidechain");
    EXPECT_STREQ (LoudnessParams::getParamBoolDescription (-1), "Sidechain enable/disable");

    // Texts are the system's own, typos and all.
    EXPECT_STREQ (LoudnessParams::getParamFloatName (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN), "Attack (beats denominator");
    EXPECT_STREQ (LoudnessParams::getParamFloatName (PLUGIN_PARAM_FLOAT_RELEASE_RATE), "Release Rate (dB/s");
    EXPECT_STREQ (LoudnessParams::getParamFloatShortName (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN), "/ ");
    // The two escaped bytes are the UTF-8 encoding of the Greek letter beta.
    EXPECT_STREQ (LoudnessParams::getParamFloatShortName (PLUGIN_PARAM_FLOAT_KAISER_BETA), "Kaiser \xce\xb2");
    EXPECT_STREQ (LoudnessParams::getParamFloatDescription (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS), "");
    EXPECT_STREQ (LoudnessParams::getParamFloatDescription (PLUGIN_PARAM_FLOAT_LIMITER_CEILING_TRUE_PEAK),
                  "Limiter ceiling (True Peak). Determines the maximum output loudness of the limiter for true peak loudness.");
    EXPECT_STREQ (LoudnessParams::getParamIntDescription (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE),
                  "Layout output mode. Determines which signal(s) to draw into the output visualization.");
    EXPECT_STREQ (LoudnessParams::getParamBoolShortName (PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED), "");
    EXPECT_STREQ (LoudnessParams::getParamBoolDescription (PLUGIN_PARAM_BOOL_CHANNEL_LINK_TRUE_PEAK),
                  "Channel-link (True peak). If enabled, true peak loudness will be linked across channels.");
    // Compares just the first 22 characters, the length of the quoted prefix, so the rest of the
    // description is free to change.
    EXPECT_EQ (std::strncmp (LoudnessParams::getParamBoolDescription (PLUGIN_PARAM_BOOL_BREATH), "Enable \"breath\" effect", 22), 0);

    // Kinds 0, 1 and 2 select float, integer and boolean. Index 39 names a different parameter in
    // each, so an index means nothing without its kind; kind 3 yields an empty id.
    EXPECT_STREQ (LoudnessParams::getParamIdByKind (0, 39), "lookaheadMsV2");
    EXPECT_STREQ (LoudnessParams::getParamIdByKind (1, 39), "IIRContourTypeV2");
    EXPECT_STREQ (LoudnessParams::getParamIdByKind (2, 39), "playbackLoop");
    EXPECT_STREQ (LoudnessParams::getParamIdByKind (3, 0), "");

    // Every entry has a name, and every float and boolean a short label or an intended empty one.
    for (int i = 0; i < LoudnessParams::numFloats; ++i) EXPECT_GT (std::strlen (LoudnessParams::getParamFloatName (i)), 0u) << i;
    // Integers and booleans are checked by description. Floats are checked by name instead,
    // because a float description may be empty, as the one for PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS
    // is.
    for (int i = 0; i < LoudnessParams::numInts; ++i)   EXPECT_GT (std::strlen (LoudnessParams::getParamIntDescription (i)), 0u) << i;
    for (int i = 0; i < LoudnessParams::numBools; ++i)  EXPECT_GT (std::strlen (LoudnessParams::getParamBoolDescription (i)), 0u) << i;
}
