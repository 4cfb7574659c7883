// Every road that writes a document through the one document writer, with a document larger than
// the stream's buffer, into an output whose first write fails (a pipe whose reader has gone, a full
// device, a full file system): the road fails with the reason, or refuses an output it does not
// write into, saying why; nothing crashes. Each case runs in a process of its own, so that a crash
// is counted rather than ending the run. The standalone's roads run the built program that
// ZYV_STANDALONE names.
#include "../support/FailingOutputs.h"
#include "../support/SettingsFileFixtures.h"
#include "../support/SettingsLockHolder.h"
#include "zyv_common/app/PluginCaptureOutput.h"
#include "zyv_common/processor/PluginSettingsFile.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest_FileCheck.h"
#include "zyv_loudness/editor/LoudnessPresetManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/store/LoudnessMeasurementDump.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"
#include "zyv_loudness/presets/LoudnessPresetFiles.h"
#include "zyv_loudness/presets/LoudnessSnapshots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace
{
using namespace failingoutputs;

/** A road that writes a document: through the standalone's command line (arguments), or in this
    process (write, which answers the failure; empty when written). */
struct Road
{
    const char* name;
    const char* fileName;   // the document's name where a path is named
    std::function<juce::StringArray (const juce::String& target)> arguments;
    std::function<juce::String (const juce::File& target)> write;
    int failureCode = 0;     // the standalone's exit code for a document not written
    bool takesStreams = true;   // a device or pipe is written into; otherwise refused, saying why
    enum class Place { named, standardOutput, fixed } place = Place::named;   // where the document goes
};

/** Keeps what is logged, from any thread. */
struct KeptLog : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        text << message << "\n";
    }

    juce::String get()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return text;
    }

    std::mutex lock;
    juce::String text;
};

juce::Image noiseImage (int size)
{
    juce::Image image (juce::Image::RGB, size, size, false);
    juce::Random random (7);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixelAt (x, y, juce::Colour (static_cast<juce::uint32> (random.nextInt())).withAlpha (1.0f));
    return image;
}
} // namespace

TEST (DocumentsIntoFailingOutputs, EveryRoadFailsWithTheReasonAndNothingCrashes)
{
    const auto standalone = juce::SystemStats::getEnvironmentVariable ("ZYV_STANDALONE", {});
    const bool haveStandalone = standalone.isNotEmpty() && juce::File (standalone).existsAsFile();
    if (! haveStandalone)
        std::printf ("[ skipped  ] the standalone's roads: ZYV_STANDALONE does not name the built application\n");

    const struct Work
    {
        juce::File folder = juce::File::createTempFile ("zyv-documents");
        ~Work() { folder.deleteRecursively(); }
    } workFolder;
    const auto& work = workFolder.folder;
    ASSERT_TRUE (work.getChildFile ("home").createDirectory());
    ASSERT_TRUE (work.getChildFile ("many").createDirectory());

    // 200 names of one short file: a report of a few hundred kB.
    const auto wav = work.getChildFile ("in.wav");
    juce::AudioBuffer<float> tone (2, 14400);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, 0.1f * std::sin (0.13f * static_cast<float> (i)));
    ASSERT_TRUE (writeFileCheckFixture (wav, tone, 48000, false));
    juce::StringArray names;
    for (int i = 0; i < 200; ++i)
    {
        const auto name = work.getChildFile ("many").getChildFile (juce::String (i) + ".wav");
        ASSERT_EQ (::link (wav.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()), 0);
        names.add ("\"" + name.getFullPathName() + "\"");
    }
    const auto list = work.getChildFile ("many.json");
    ASSERT_TRUE (list.replaceWithText ("[" + names.joinIntoString (",") + "]"));

    // A long input for the capture: a measurement row per block.
    const auto longWav = work.getChildFile ("long.wav");
    juce::AudioBuffer<float> longTone (2, 48000 * 20);
    for (int i = 0; i < longTone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            longTone.setSample (c, i, 0.1f * std::sin (0.05f * static_cast<float> (i)));
    ASSERT_TRUE (writeFileCheckFixture (longWav, longTone, 48000, false));

    // What the in-process roads write, made before any child starts.
    const juce::var presets (SettingsFileFixtures::fullUserPresets (40));
    LoudnessSnapshots snapshots;
    snapshots.setChannelCount (2);
    std::vector<float> buckets (20000);
    for (size_t i = 0; i < buckets.size(); ++i)
        buckets[i] = -70.0f + 0.003f * static_cast<float> (i);
    for (int c = 0; c < 2; ++c)
        snapshots.setChannelBuckets (1, c, static_cast<int> (buckets.size()), buckets.data());
    LoudnessTimeline timeline;
    timeline.prepare (1);
    timeline.setBlockCapacity (10000);
    const auto screenshot = noiseImage (400);
    const auto settingsText = juce::JSON::toString (presets, true);

    const auto checkInputs = "--check-inputs=" + list.getFullPathName();
    const Road roads[] {
        { "the file check's printed JSON", "printed.json",
          [&] (const juce::String&) { return juce::StringArray { checkInputs }; }, {}, 2, true, Road::Place::standardOutput },
        { "--check-json", "report.json",
          [&] (const juce::String& target) { return juce::StringArray { checkInputs, "--check-json=" + target }; }, {}, 2 },
        { "--check-csv", "report.csv",
          [&] (const juce::String& target) { return juce::StringArray { checkInputs, "--check-json=/dev/null", "--check-csv=" + target }; }, {}, 2 },
        { "--check-html", "report.html",
          [&] (const juce::String& target) { return juce::StringArray { checkInputs, "--check-json=/dev/null", "--check-html=" + target }; }, {}, 2 },
        { "--dump-param-traits", "traits.json",
          [&] (const juce::String& target) { return juce::StringArray { "--dump-param-traits", "--dump-param-traits-path=" + target }; }, {}, 1 },
        { "--savePreset", "saved.state",
          [&] (const juce::String& target) { return juce::StringArray { "--savePreset=" + target }; }, {}, 1, false },
        { "the capture's measurements", "measurements.csv",
          [&] (const juce::String& target) {
              return juce::StringArray { "--capture", "--novideo", "--inputPath=" + longWav.getFullPathName(),
                                         "--outputPath=" + work.getChildFile ("captured.wav").getFullPathName(), "--measurementsPath=" + target };
          }, {}, 1 },
        { "a preset or theme file", "exported.preset", {},
          [&] (const juce::File& target) { return LoudnessPresetFiles::writeFile (target, presets).getErrorMessage(); }, 0, false },
        { "the preset manager's export", "exported.theme", {},
          [&] (const juce::File& target) { return LoudnessPresetManager::writeEntries (presets, target).getErrorMessage(); }, 0, false },
        { "a snapshot", "snapshot.xml", {},
          [&] (const juce::File& target) { return exportSnapshotToFile (snapshots, 1, target).getErrorMessage(); }, 0, false },
        { "a measurement dump", "dump.csv", {},
          [&] (const juce::File& target) { return LoudnessMeasurementDump::dumpMeasurementsCsv (timeline, target.getFullPathName(), 0); } },
        { "a settings file", "user.settings", {},
          [&] (const juce::File& target) {
              PluginSettingsFile settings (target);
              settings.setValue ("presets", settingsText);
              return settings.save() ? juce::String() : settings.getLastSaveError();
          }, 0, false },
        { "the capture's screenshot", "agents", {},
          [&] (const juce::File& target) {
              // Written as agents/<name>.png in the working folder.
              target.getParentDirectory().setAsCurrentWorkingDirectory();
              return saveCaptureScreenshot (screenshot) ? juce::String() : juce::String ("not written");
          }, 0, false, Road::Place::fixed },
    };

    FullFileSystem full;
    if (! full.mounted)
        std::printf ("[ skipped  ] %s: %s\n", nameOf (Output::fullFileSystem), full.whyNot.toRawUTF8());

    // The standalone's environment: a home of its own, no display.
    std::vector<std::string> environment;
    for (auto** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "HOME=", 5) != 0 && std::strncmp (*entry, "DISPLAY=", 8) != 0)
            environment.emplace_back (*entry);
    environment.push_back ("HOME=" + work.getChildFile ("home").getFullPathName().toStdString());

    const auto runRoad = [&] (const Road& road, int out, const juce::String& target) {
        if (road.arguments == nullptr)
            return inChild (out, [&] {
                const auto failure = road.write (juce::File (target));
                std::fprintf (stderr, "%s", failure.isEmpty() ? "written" : failure.toRawUTF8());
            });

        std::vector<std::string> texts { standalone.toStdString() };
        for (const auto& argument : road.arguments (target))
            texts.push_back (argument.toStdString());
        std::vector<char*> argv, envp;
        for (auto& a : texts)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        const auto folder = work.getFullPathName().toStdString();

        return inChild (out, [&] {
            if (::chdir (folder.c_str()) == 0)
                ::execve (argv[0], argv.data(), envp.data());
            ::_exit (127);
        });
    };
    const auto applies = [&] (const Road& road) { return road.arguments == nullptr || haveStandalone; };

    // Into a plain folder first: each road writes its whole document there, larger than the stream's buffer.
    std::map<juce::String, juce::String> figures;
    for (const auto& road : roads)
    {
        if (! applies (road))
            continue;

        SCOPED_TRACE (road.name);
        const auto folder = work.getChildFile ("plain").getChildFile (road.fileName + juce::String ("-written"));
        ASSERT_TRUE (folder.createDirectory());
        const auto target = folder.getChildFile (road.fileName);
        const int out = road.place != Road::Place::standardOutput
                            ? ::open ("/dev/null", O_WRONLY | O_CLOEXEC)
                            : ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE (out, 0);
        const auto outcome = runRoad (road, out, target.getFullPathName());
        ::close (out);
        EXPECT_TRUE (outcome.exited (0)) << outcome.describe() << "\n" << outcome.text;
        EXPECT_FALSE (outcome.text.contains ("Sanitizer")) << outcome.text;
        if (road.arguments == nullptr)
        {
            EXPECT_EQ (outcome.text, "written");
        }

        juce::int64 bytes = 0;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
            bytes += file.getSize();
        EXPECT_GT (bytes, BUFSIZ);
        figures[juce::String (road.name) + " | written whole"] = juce::String (bytes / 1024) + " kB";
    }

    int crashes = 0, cases = 0;
    for (const auto& road : roads)
        for (const auto output : { Output::deadPipe, Output::fullDevice, Output::fullFileSystem })
        {
            const bool throughStandalone = road.arguments != nullptr;
            if (! applies (road) || (output == Output::fullFileSystem && ! full.mounted))
                continue;
            // A document at a fixed place meets only the full file system.
            if (road.place == Road::Place::fixed && output != Output::fullFileSystem)
                continue;

            SCOPED_TRACE (juce::String (road.name) + " into " + nameOf (output));
            ++cases;

            // Standard output is the failing output where the road writes there, or the road names
            // it as /dev/stdout; /dev/null otherwise.
            int out = -1;
            juce::String target;
            if (output == Output::deadPipe)
            {
                out = deadPipe();
                target = "/dev/stdout";
            }
            else if (output == Output::fullDevice)
            {
                out = ::open (road.place == Road::Place::standardOutput ? "/dev/full" : "/dev/null", O_WRONLY | O_CLOEXEC);
                target = "/dev/full";
            }
            else
            {
                target = full.folder.getChildFile (road.fileName).getFullPathName();
                out = road.place != Road::Place::standardOutput
                          ? ::open ("/dev/null", O_WRONLY | O_CLOEXEC)
                          : ::open (target.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            }
            ASSERT_GE (out, 0);
            const auto outcome = runRoad (road, out, target);
            ::close (out);

            // A stream is written into and fails with the system's reason; a road that writes only
            // files refuses a device or pipe, saying so.
            const bool refused = ! road.takesStreams && output != Output::fullFileSystem;
            const auto reason = refused ? juce::String ("device or") : juce::String (reasonOf (output));

            figures[juce::String (road.name) + " | " + nameOf (output)] = outcome.describe();
            crashes += outcome.crashed() ? 1 : 0;

            EXPECT_FALSE (outcome.crashed()) << outcome.describe() << "\n" << outcome.text;
            EXPECT_TRUE (outcome.exited (throughStandalone ? road.failureCode : 0)) << outcome.describe() << "\n" << outcome.text;
            EXPECT_TRUE (outcome.text.contains (reason)) << outcome.text;
            // A sanitizer's report may end the program with the road's own failure code.
            EXPECT_FALSE (outcome.text.contains ("Sanitizer")) << outcome.text;
        }

    for (const auto& [cell, outcome] : figures)
        std::printf ("[ figures  ] %s: %s\n", cell.toRawUTF8(), outcome.toRawUTF8());
    std::printf ("[ figures  ] %d cases, %d crashes\n", cases, crashes);
}

// The pending settings file stands at a fixed place beside the settings file and is written by this
// process's own saving thread, so it is met here rather than in a child: an instance closed while
// another process holds the settings lock keeps its changes in the pending file, which a full file
// system refuses.
TEST (DocumentsIntoFailingOutputs, ThePendingSettingsFileOnAFullFileSystemFailsWithTheReason)
{
    FullFileSystem full ("4m", false);
    if (! full.mounted)
        GTEST_SKIP() << full.whyNot;

    const juce::String previousHome (std::getenv ("HOME"));
    ASSERT_EQ (::setenv ("HOME", full.folder.getFullPathName().toRawUTF8(), 1), 0);
    ASSERT_TRUE (LoudnessGlobals::getGlobalSettingsFile().isAChildOf (full.folder));
    ASSERT_TRUE (LoudnessGlobals::getGlobalSettingsFile().getParentDirectory().createDirectory());
    { Loudness first; } // the settings file exists, so a later save merges into it

    KeptLog log;
    {
        SettingsFileFixtures::LockHolder holder;
        ASSERT_TRUE (holder.holds());
        full.fill();
        juce::Logger::setCurrentLogger (&log);
        {
            Loudness closing;
            closing.setJsonSlot (LoudnessGlobals::presetsSlot, juce::var (SettingsFileFixtures::fullUserPresets (40)));
        }

        // Bounded: the closed instance's changes are written at once, not when the lock is free.
        for (int i = 0; i < 3000 && ! log.get().contains ("could not be kept"); ++i)
            juce::Thread::sleep (10);
        juce::Logger::setCurrentLogger (nullptr);

        // With room again and the lock free they land, so that nothing waits to be written here
        // once the file system is gone.
        full.folder.getChildFile ("filler").deleteFile();
    }
    for (int i = 0; i < 3000 && ! LoudnessGlobals::getGlobalSettingsFile().loadFileAsString().contains ("User 40"); ++i)
        juce::Thread::sleep (10);
    EXPECT_TRUE (LoudnessGlobals::getGlobalSettingsFile().loadFileAsString().contains ("User 40"));

    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    std::printf ("[ figures  ] logged: %s", log.get().toRawUTF8());
    EXPECT_TRUE (log.get().contains ("could not be kept for the next start: ")) << log.get();
    EXPECT_TRUE (log.get().contains ("(No space left on device; is the disk full?)")) << log.get();
}

// The encoder meets the full disk when it finishes its file (the frames it holds, its index): it
// must not pass for done. The video stays out of its place, the reason is told, and nothing of
// it is left.
TEST (DocumentsIntoFailingOutputs, ACaptureVideoOnAFullFileSystemIsNotWritten)
{
    const auto path = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});
    if (std::none_of (path.begin(), path.end(), [] (const juce::String& folder) { return juce::File (folder).getChildFile ("ffmpeg").existsAsFile(); }))
        GTEST_SKIP() << "ffmpeg is not installed";

    // Room for the encoder's first writes, not for the whole video.
    FullFileSystem full ("512k", false);
    if (! full.mounted)
        GTEST_SKIP() << full.whyNot;

    {
        const int fd = ::open (full.folder.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE (fd, 0);
        static const char block[64 * 1024] {};
        for (int i = 0; i < 7; ++i)
            ASSERT_EQ (::write (fd, block, sizeof (block)), static_cast<ssize_t> (sizeof (block)));
        ::close (fd);
    }

    PluginCaptureVideoStream stream (full.folder.getFullPathName(), "full", "-720p");
    const auto video = stream.getOutputFile();

    // Noise does not compress: a second of 160 x 160 holds more than the room left, and less than
    // the encoder keeps before it writes (so that the failure comes only as it finishes).
    testing::internal::CaptureStderr(); // before the encoder starts: it writes where this process does
    juce::Random random (11);
    for (int frame = 0; frame < 60 && ! stream.failed; ++frame)
    {
        juce::Image image (juce::Image::RGB, 160, 160, false);
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x)
                image.setPixelAt (x, y, juce::Colour (static_cast<juce::uint32> (random.nextInt())).withAlpha (1.0f));
        writeCaptureVideoFrame (stream, image);
    }
    closeVideoEncoderPipe (stream);
    const juce::String said (testing::internal::GetCapturedStderr());

    std::printf ("[ figures  ] the encoder said: %s\n[ figures  ] refusal: %s\n", said.getLastCharacters (300).toRawUTF8(),
                 stream.refusal.toRawUTF8());
    EXPECT_TRUE (stream.failed);
    EXPECT_TRUE (stream.refusal.startsWith ("Capture video " + video.getFullPathName() + " is not written: ")) << stream.refusal;
    EXPECT_TRUE (said.contains ("No space left on device")) << said;
    EXPECT_FALSE (video.exists());
    EXPECT_EQ (full.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0); // no private folder
}
