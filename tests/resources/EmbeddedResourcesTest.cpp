/*
 * Checks the embedded resource lookup against the files under resources in the source tree. A
 * local table lists the expected identifiers in index order with their file names, and the first
 * test compares lookup, name arrays and bytes with it. Later tests go through the same getResource
 * call: they compare addresses with the named constants, try identifiers that must fail, and
 * decode the images. The last two follow the data outwards, into the structures that
 * PluginGuiResources and PluginProductInfo hand to the common code.
 */
#include "zyv_loudness/resources/EmbeddedResources.h"

#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/gui/PluginGuiResources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Binary mode keeps the carriage returns that the JSON texts contain, so sizes and bytes can be
// compared exactly. A file that cannot be opened gives an empty vector rather than an error, so
// the caller has to check for that.
std::vector<char> readResourceFile (const std::string& fileName)
{
    std::ifstream in (std::string (ZYV_SOURCE_DIR) + "/resources/" + fileName, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

struct Expected
{
    // In the table the identifier is the file name with hyphens dropped and the dot turned into an
    // underscore, while existing underscores stay: zyv-fancy.ttf becomes zyvfancy_ttf.
    const char* identifier;
    const char* fileName;
    int size; // 0: whatever the committed file holds
};

// The identifier order is part of the interface; the small JSON texts have fixed contents.
const Expected table[] = {
    { "licensing_3_png", "licensing_3.png", 0 },
    { "ASIOcompatiblelogoSteinbergTMBW_png", "ASIO-compatible-logo-Steinberg-TM-BW.png", 0 },
    { "zyv1024x1024noborder_png", "zyv-1024x1024-no-border.png", 0 },
    { "zyv512x512_png", "zyv-512x512.png", 0 },
    { "zyv256x256_png", "zyv-256x256.png", 0 },
    { "meter_jpg", "meter.jpg", 0 },
    { "panel_jpg", "panel.jpg", 0 },
    { "presets_json", "presets.json", 0 },
    { "themes_json", "themes.json", 0 },
    { "sourceRanges_json", "sourceRanges.json", 226 },
    { "targetRanges_json", "targetRanges.json", 5163 },
    { "visualRanges_json", "visualRanges.json", 528 },
    { "zyv_ttf", "zyv.ttf", 0 },
    { "zyvfancy_ttf", "zyv-fancy.ttf", 0 },
    { "zyvsymbolic_ttf", "zyv-symbolic.ttf", 0 },
    { "paramsMigration_json", "paramsMigration.json", 0 },
    { "shaders_json", "shaders.json", 0 },
    { "background_jpg", "background.jpg", 0 },
    { "slider_jpg", "slider.jpg", 0 },
    { "splValues_json", "splValues.json", 19 },
    { "channelArrangementPresets_json", "channelArrangementPresets.json", 41 },
    { "channelArrangementDefaults_json", "channelArrangementDefaults.json", 70 },
    { "zyv48x48_png", "zyv-48x48.png", 0 },
    { "AudiowideRegular_ttf", "Audiowide-Regular.ttf", 0 },
};
} // namespace

TEST (EmbeddedResources, EveryResourceResolvesWithItsBytesAndATrailingZero)
{
    // Fatal, because the loop below indexes the table up to resourceCount; with more resources
    // than rows it would read past the end.
    ASSERT_EQ (EmbeddedResources::resourceCount, static_cast<int> (std::size (table)));

    for (int i = 0; i < EmbeddedResources::resourceCount; ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE (e.identifier);
        EXPECT_STREQ (EmbeddedResources::resourceIdentifiers[i], e.identifier);
        EXPECT_STREQ (EmbeddedResources::resourceFileNames[i], e.fileName);
        EXPECT_STREQ (EmbeddedResources::getResourceFileName (e.identifier), e.fileName);

        // Starts at an impossible size, so a lookup that left it untouched could not match the
        // file's size.
        int size = -1;
        const char* data = EmbeddedResources::getResource (e.identifier, size);
        ASSERT_NE (data, nullptr);

        const auto file = readResourceFile (e.fileName);
        // An empty read would make the memcmp below compare zero bytes and pass.
        ASSERT_FALSE (file.empty());
        EXPECT_EQ (size, static_cast<int> (file.size()));
        // A fixed size catches a changed file even when the embedded copy changed with it. The 19
        // for splValues.json includes two CRLF pairs; with bare line feeds the text would be 17
        // bytes.
        if (e.size != 0)
        {
            EXPECT_EQ (size, e.size);
        }
        EXPECT_EQ (std::memcmp (data, file.data(), file.size()), 0);
        // The zero lies just past the reported size and is not counted in it. The string
        // comparisons and strstr searches on the JSON constants below rely on it.
        EXPECT_EQ (data[size], 0);
    }
}

TEST (EmbeddedResources, NamedConstantsAreTheLookedUpBytes)
{
    int size = 0;
    // Both sides are const char*, so this compares addresses, not text: the lookup must return the
    // constant itself.
    EXPECT_EQ (EmbeddedResources::getResource ("presets_json", size), EmbeddedResources::presets_json);
    EXPECT_EQ (size, EmbeddedResources::presets_jsonSize);

    int plainSize = 0, fancySize = 0;
    const char* plain = EmbeddedResources::getResource ("zyv_ttf", plainSize);
    const char* fancy = EmbeddedResources::getResource ("zyvfancy_ttf", fancySize);
    // These two fonts hold the same bytes, so only their addresses show that each identifier leads
    // to its own array. The sizes must agree first, since plainSize bounds the memcmp on both.
    ASSERT_EQ (plainSize, fancySize);
    EXPECT_NE (plain, fancy);
    EXPECT_EQ (std::memcmp (plain, fancy, static_cast<size_t> (plainSize)), 0);
}

TEST (EmbeddedResources, UnknownIdentifiersGiveNothing)
{
    // The cast gives the list a single element type, as a bare nullptr would not deduce to const
    // char*. The other entries are an empty name, a file name in place of an identifier, the wrong
    // case, and a valid identifier with one character too many.
    for (const char* id : { static_cast<const char*> (nullptr), "", "presets.json", "PRESETS_JSON", "presets_json2" })
    {
        // A nonzero start shows that a failed lookup itself writes 0 to size.
        int size = 123;
        EXPECT_EQ (EmbeddedResources::getResource (id, size), nullptr) << (id != nullptr ? id : "(null)");
        EXPECT_EQ (size, 0);
    }

    EXPECT_EQ (EmbeddedResources::getResourceFileName ("shaders.json"), nullptr);
    EXPECT_EQ (EmbeddedResources::getResourceFileName (nullptr), nullptr);
    EXPECT_STREQ (EmbeddedResources::getResourceFileName ("shaders_json"), "shaders.json");
}

// Line endings and indentation count here: the texts use CRLF, so a checkout or editor that
// converts them to LF breaks these comparisons. The target ranges are searched for two excerpts
// instead of being compared whole.
TEST (EmbeddedResources, SmallJsonTextsAreExact)
{
    EXPECT_STREQ (EmbeddedResources::splValues_json, "{\r\n    \"spl\": []\r\n}");
    EXPECT_STREQ (EmbeddedResources::channelArrangementDefaults_json,
                  "{\r\n    \"channelArrangementDefaults\": {\r\n        \"counts\": []\r\n    }\r\n}");
    EXPECT_NE (std::strstr (EmbeddedResources::targetRanges_json,
                            "\"name\": \"ACX Chapter (-20.5, -3)\",\r\n            \"name_only\": \"ACX Chapter\",\r\n"
                            "            \"targetLUFS\": -20.5,\r\n            \"maxDBTP\": -3.0,\r\n"
                            "            \"rangeLUFS\": 2.5,\r\n            \"limiterTargetLUFS\": -18.0,\r\n"
                            "            \"purposeKey\": \"acx-chapter\""),
               nullptr);
    EXPECT_NE (std::strstr (EmbeddedResources::targetRanges_json, "\"fileCheck\": [\r\n        {\r\n            \"id\": \"measure-only\""), nullptr);
}

TEST (EmbeddedResources, NoKernelsAreStored)
{
    EXPECT_EQ (findStoredKernel (0, 0, 0, 0, false, 48000.0), nullptr);
}

#include <juce_graphics/juce_graphics.h>

TEST (EmbeddedResources, ImagesDecodeAtTheirSizes)
{
    const struct
    {
        const char* identifier;
        // Zero means the dimensions are not checked; the image still has to decode.
        int width, height;
    } images[] = {
        { "licensing_3_png", 474, 443 },
        { "ASIOcompatiblelogoSteinbergTMBW_png", 474, 443 },
        { "zyv1024x1024noborder_png", 1024, 1024 },
        { "zyv512x512_png", 512, 512 },
        { "zyv256x256_png", 256, 256 },
        { "zyv48x48_png", 48, 48 },
        { "meter_jpg", 0, 0 },
        { "panel_jpg", 0, 0 },
        { "background_jpg", 0, 0 },
        { "slider_jpg", 0, 0 },
    };

    for (const auto& i : images)
    {
        SCOPED_TRACE (i.identifier);
        int size = 0;
        const char* data = EmbeddedResources::getResource (i.identifier, size);
        // JUCE picks the decoder from the data, not from a name, and returns an invalid image when
        // decoding fails.
        const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        ASSERT_TRUE (image.isValid());
        if (i.width != 0)
        {
            EXPECT_EQ (image.getWidth(), i.width);
            EXPECT_EQ (image.getHeight(), i.height);
        }
    }
}

TEST (EmbeddedResources, TheProductHandsTheCommonGuiItsImagesAndFonts)
{
    const auto& gui = PluginGuiResources::get();
    const struct
    {
        // A reference, so the row looks at the product's own entry. The texture index matters: 0
        // is the background, 1 the panel, 2 the meter and 3 the slider.
        const PluginEmbeddedData& handedIn;
        const char* identifier;
    } expected[] = {
        { gui.textures[0], "background_jpg" }, { gui.textures[1], "panel_jpg" }, { gui.textures[2], "meter_jpg" },
        { gui.textures[3], "slider_jpg" }, { gui.mainFont, "zyv_ttf" }, { gui.fancyFont, "zyvfancy_ttf" },
        { gui.symbolicFont, "zyvsymbolic_ttf" }, { gui.titleFont, "AudiowideRegular_ttf" },
    };

    for (const auto& e : expected)
    {
        int size = 0;
        // Address equality again: the GUI must be handed the embedded array itself, and a copy
        // with equal contents would fail.
        EXPECT_EQ (e.handedIn.data, EmbeddedResources::getResource (e.identifier, size)) << e.identifier;
        EXPECT_EQ (e.handedIn.size, size) << e.identifier;
    }
}

// These are literal texts, so a change of the product's version or names has to be made here as
// well.
TEST (EmbeddedResources, TheProductHandsTheCommonLibraryItsNames)
{
    const auto& info = PluginProductInfo::get();
    EXPECT_STREQ (info.name, "ZYV Kavrel");
    EXPECT_STREQ (info.shortName, "ZYVKavrel");
    EXPECT_STREQ (info.familyName, "Kavrel");
    EXPECT_STREQ (info.maker, "ZYV Software");
    EXPECT_STREQ (info.commonTestCategory, "ZYV Common");
    EXPECT_STREQ (info.version, "6.0.3");
}
