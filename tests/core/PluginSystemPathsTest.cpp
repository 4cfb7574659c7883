// A name the user gives means the file the system opens by it: ".." after a link goes up from
// where the link leads, "~name" is a name in the working folder, and a home folder or working
// folder that cannot be used is refused by name, never taken as "/" or expanded without end.
#include "zyv_common/core/PluginSystemPaths.h"
#include "zyv_loudness/presets/LoudnessGlobals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
/** A folder of links and files, the working folder while the test runs. */
class SystemPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zyv-system-paths-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        char* real = ::realpath (pattern, nullptr);
        root = real;
        std::free (real);

        ASSERT_EQ (::getcwd (previous, sizeof (previous)), previous);
        ASSERT_EQ (::chdir (root.c_str()), 0);

        for (const auto* folder : { "real", "real/sub", "real/sub/inner", "home" })
            ASSERT_EQ (::mkdir (folder, 0755), 0) << folder;

        for (const auto* file : { "a.wav", "real/a.wav", "file.txt" })
            ASSERT_TRUE (juce::File (juce::String (root) + "/" + file).replaceWithText (file));

        const std::pair<const char*, const char*> links[] {
            { "real/sub", "lnk" }, { "lnk", "lnk2" }, { "real/sub/inner", "deep" }, { "nowhere", "dangling" },
            { "../real", "home/link" },
        };
        for (const auto& [target, link] : links)
            ASSERT_EQ (::symlink (target, link), 0) << link;

        if (const auto* home = std::getenv ("HOME"))
            savedHome = home;
    }

    void TearDown() override
    {
        if (savedHome)
            ::setenv ("HOME", savedHome->c_str(), 1);
        else
            ::unsetenv ("HOME");

        EXPECT_EQ (::chdir (previous), 0);
        juce::File (juce::String (root)).deleteRecursively();
    }

    juce::String at (const juce::String& name) const { return juce::String (root) + (name.isEmpty() ? "" : "/" + name); }

    std::string root;
    char previous[4096] {};
    std::optional<std::string> savedHome;
};

struct Case
{
    const char* name;
    const char* file;    ///< under the test's folder ("" for the folder itself); null when refused
    const char* refusal; ///< a part of the reason when refused
};

TEST_F (SystemPaths, ANameMeansTheFileTheSystemOpens)
{
    const Case cases[] {
        { "a.wav", "a.wav", nullptr },
        { "./a.wav", "a.wav", nullptr },
        { "lnk/../a.wav", "real/a.wav", nullptr },          // up from where the link leads
        { "lnk2/../a.wav", "real/a.wav", nullptr },         // a link to a link
        { "deep/../../a.wav", "real/a.wav", nullptr },      // two levels up from a link's folder
        { "lnk/./../a.wav", "real/a.wav", nullptr },
        { "lnk/inner/../../a.wav", "real/a.wav", nullptr },
        { "lnk/..", "real", nullptr },
        { "lnk", "lnk", nullptr },                          // the last name as given: a link is the writer's to judge
        { ".", "", nullptr },
        { "new/r.json", "new/r.json", nullptr },            // a folder a write makes
        { "~r.json", "~r.json", nullptr },                  // a name, not a user's home
        { "~mail/r.json", "~mail/r.json", nullptr },
        { "~nouser/x", "~nouser/x", nullptr },
        { "dir/~", "dir/~", nullptr },
        { "new/../r.json", nullptr, "does not exist" },     // the system goes up from no folder that is not there
        { "file.txt/x", "file.txt/x", nullptr },           // below a file: the read or write that tries says why
        { "dangling/x", "dangling/x", nullptr },
        { "file.txt/../a.wav", nullptr, "is not a folder" },
        { "dangling/../a.wav", nullptr, "is not a folder" },
        { "", nullptr, "no file was named" },
    };

    for (const auto& c : cases)
    {
        juce::String why;
        const auto file = resolveUserPath (c.name, why);

        if (c.file != nullptr)
        {
            EXPECT_TRUE (why.isEmpty()) << c.name << ": " << why;
            EXPECT_EQ (file.getFullPathName(), at (c.file)) << c.name;
        }
        else
        {
            EXPECT_EQ (file, juce::File()) << c.name;
            EXPECT_TRUE (why.contains (c.refusal)) << c.name << ": " << why;
        }
    }

    // An absolute name is walked the same way.
    juce::String why;
    EXPECT_EQ (resolveUserPath (at ("lnk/../a.wav"), why).getFullPathName(), at ("real/a.wav"));
    EXPECT_EQ (resolveUserPath ("/..", why).getFullPathName(), "/");
}

TEST_F (SystemPaths, TildeAloneOrFollowedBySlashIsTheHomeFolderAsTheSystemReachesIt)
{
    ::setenv ("HOME", at ("home").toRawUTF8(), 1);

    const std::pair<const char*, const char*> cases[] {
        { "~", "home" }, { "~/", "home" }, { "~/r.json", "home/r.json" }, { "~/link/../a.wav", "a.wav" },
        { "~/link/sub/../a.wav", "real/a.wav" },
    };

    for (const auto& [name, file] : cases)
    {
        juce::String why;
        EXPECT_EQ (resolveUserPath (name, why).getFullPathName(), at (file)) << name << ": " << why;
    }

    // A HOME that itself holds a link and "..": the folder the system reaches.
    ::setenv ("HOME", at ("home/link/sub/..").toRawUTF8(), 1);
    juce::String why;
    EXPECT_EQ (getCheckedHomeFolder (why).getFullPathName(), at ("real")) << why;
}

TEST_F (SystemPaths, AHomeThatIsNoAbsolutePathIsRefusedByNameAndNothingIsMadeFromIt)
{
    const std::pair<const char*, const char*> homes[] {
        { "~", "not an absolute path: \"~\"" },
        { "~/x", "not an absolute path: \"~/x\"" },
        { "", "is empty" },
        { "relative/x", "not an absolute path: \"relative/x\"" },
    };

    for (const auto& [home, reason] : homes)
    {
        ::setenv ("HOME", home, 1);
        juce::String why;

        EXPECT_EQ (getCheckedHomeFolder (why), juce::File()) << home;
        EXPECT_TRUE (why.contains ("HOME") && why.contains (reason)) << home << ": " << why;

        EXPECT_EQ (resolveUserPath ("~/r.json", why), juce::File()) << home;
        EXPECT_TRUE (why.contains (reason)) << home << ": " << why;

        // Names in the working folder and absolute ones do not need the home folder.
        EXPECT_EQ (resolveUserPath ("~r.json", why).getFullPathName(), at ("~r.json")) << home << ": " << why;

        // The settings have no place, and say why; the framework's home is none (it recursed for "~").
        EXPECT_EQ (LoudnessGlobals::getGlobalSettingsFile(), juce::File()) << home;
        EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), juce::File()) << home;
        EXPECT_FALSE (juce::File ("~/.config").isAChildOf (juce::File (juce::String (root)))) << home;
    }

    // Nothing was made in the working folder (a relative HOME would have put ".config" under it).
    EXPECT_FALSE (juce::File (at ("relative")).exists());
    EXPECT_FALSE (juce::File (at ("~")).exists());
}

TEST_F (SystemPaths, AWorkingFolderThatIsGoneIsRefusedByNameNotTakenAsTheRoot)
{
    ASSERT_EQ (::mkdir ("gone", 0755), 0);
    ASSERT_EQ (::chdir ("gone"), 0);
    ASSERT_EQ (::rmdir (at ("gone").toRawUTF8()), 0);

    juce::String why;
    EXPECT_EQ (getCheckedWorkingFolder (why), juce::File());
    EXPECT_TRUE (why.contains ("working folder is gone")) << why;

    for (const auto* name : { "r.json", "~r.json", "./r.json", "lnk/../a.wav" })
    {
        EXPECT_EQ (resolveUserPath (name, why), juce::File()) << name;
        EXPECT_TRUE (why.contains ("working folder is gone")) << name << ": " << why;
    }

    // An absolute name needs no working folder.
    EXPECT_EQ (resolveUserPath (at ("lnk/../a.wav"), why).getFullPathName(), at ("real/a.wav")) << why;
}
} // namespace
