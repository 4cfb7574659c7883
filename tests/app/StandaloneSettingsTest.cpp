// The standalone's own settings file ("filterState", the audio settings, the window place): one
// that does not read whole is kept beside itself, noted once, and what did read is used.
#include "zyv_loudness/app/LoudnessStandaloneFilterApp.h"

#include <gtest/gtest.h>

// Each case starts a new application object on a settings file broken in a different way. The same
// checks then cover the values read, the notice, the kept copy and the bytes left on disk.
TEST (StandaloneSettings, ADamagedFileIsCopiedNotedAndWhatReadIsUsed)
{
    const auto file = juce::File ("~/.config").getChildFile ("ZYV Kavrel.settings");
    file.getParentDirectory().createDirectory();

    struct Case
    {
        const char* what;
        juce::String text;
        bool keepsWindowX;
    };

    // The head leaves PROPERTIES open, so each case decides how the text goes on or breaks.
    // Dropping 20 characters leaves 13 of the last line's 33, which then ends at name=" and has no
    // windowX to read.
    const juce::String head ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n<VALUE name=\"windowX\" val=\"40\"/>\n");
    const Case cases[] = {
        { "200,000 nested elements", head + "<VALUE name=\"audioSetup\">" + juce::String::repeatedString ("<DEVICESETUP>", 200000), true },
        { "deep XML held in an attribute", head + "<VALUE name=\"audioSetup\" val=\"" + juce::String::repeatedString ("&lt;a&gt;", 200000) + "\"/></PROPERTIES>", true },
        { "cut short", head.dropLastCharacters (20), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Copies from an earlier case or run would spoil the count of exactly one below.
        for (auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "ZYV Kavrel.settings.damaged-*"))
            f.deleteFile();
        ASSERT_TRUE (file.replaceWithText (c.text));
        // The bytes are read back from disk because writing text can change line endings, so
        // c.text itself is no reliable baseline.
        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));

        {
            // The application lives in its own block so that it is destroyed, with any saving that
            // brings, before the file is read again.
            LoudnessStandaloneFilterApp app;
            auto* settings = app.getUserSettings();
            ASSERT_NE (settings, nullptr);
            EXPECT_EQ (settings->containsKey ("windowX"), c.keepsWindowX);
            EXPECT_EQ (settings->getXmlValue ("audioSetup"), nullptr);

            const auto notice = app.takeSettingsNotice();
            EXPECT_TRUE (notice.contains (file.getFullPathName())) << notice;
            // Taking the notice also clears it, so the second call has to come back empty.
            EXPECT_TRUE (app.takeSettingsNotice().isEmpty());

            const auto copies = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "ZYV Kavrel.settings.damaged-*");
            ASSERT_EQ (copies.size(), 1);
            // The damaged file must still be in place: the copy is compared with it, byte for
            // byte.
            EXPECT_TRUE (copies[0].hasIdenticalContentTo (file));
            EXPECT_TRUE (notice.contains (copies[0].getFullPathName())) << notice;
        }

        // Nothing was changed, so closing wrote nothing.
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_TRUE (after == written);
    }

    file.deleteFile();
}
