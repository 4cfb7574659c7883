// The file-check window on a real display: dropped WAV and FLAC files and bad inputs,
// the rows against the command line's JSON, live re-evaluation of typed limits,
// rechecks and cancelling, reports, and closing the window or the editor mid-check.
#include "FileCheckTestSupport.h"

#include "../editor/EditorTestSupport.h"
#include "zyv_common/gui/PluginProgressWindow.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckWindow.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "../support/TestEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace filechecktest;

using testsupport::settle;

namespace
{
/** Runs the message loop until the dialog's check has ended (at most 60 s). */
void waitForCheck (LoudnessFileCheckDialog& dialog)
{
    // 3000 rounds of 20 ms make up the 60 s. Running out of time is not reported here, so callers
    // notice it through their checks on the results.
    for (int i = 0; i < 3000 && dialog.isChecking(); ++i)
        settle (20);
    // Handles messages still queued when the check ended, before the caller looks at rows, labels
    // and buttons.
    settle();
}

// The two short files differ in format, rate, channels and length, so their rows can be told
// apart: 3 s of stereo WAV at 48 kHz and 2 s of mono FLAC at 44.1 kHz.
struct Fixtures
{
    // Must stay the first member. The file paths below are built from it, and members are
    // initialised in the order of their declaration.
    TempFolder temp;
    juce::File wav = temp / "tone.wav", flac = temp / "tone.flac", longWav = temp / "long.wav";

    Fixtures()
    {
        // Uses EXPECT because the fatal ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE (writeFileCheckFixture (wav, tone (2, 48000 * 3, 48000.0), 48000, false));
        EXPECT_TRUE (writeFileCheckFixture (flac, tone (1, 44100 * 2, 44100.0, 0.05), 44100, true));
    }

    /** A file long enough that a check is still running when the test cancels it. */
    juce::File makeLong()
    {
        // Written on first request only, so tests that need no long file are spared 30 s of audio.
        // Later calls return the same file.
        if (! longWav.existsAsFile())
        {
            EXPECT_TRUE (writeFileCheckFixture (longWav, tone (2, 48000 * 30, 48000.0), 48000, false));
        }
        return longWav;
    }
};

/** Selects "Custom limits", the last target. */
void selectCustom (LoudnessFileCheckDialog& dialog)
{
    // The synchronous notification runs the dialog's handler before this call returns, so callers
    // can read the new state without running the message loop.
    dialog.getTargetBox().setSelectedItemIndex (dialog.getTargetBox().getNumItems() - 1, juce::sendNotificationSync);
}

// Gives a test a window that already evaluates against the custom limits. Their starting values
// are known, so the expected states do not depend on the built-in profiles.
struct WindowFixture
{
    // Has to precede the reference below, which points at the dialog belonging to this window.
    LoudnessFileCheckWindow window { nullptr };
    LoudnessFileCheckDialog& dialog = *window.getDialog();

    WindowFixture() { selectCustom (dialog); }
};

bool runningAsRoot()
{
    // Root may read a file whatever its permission bits say, so a file with mode 0 does not fail
    // for it.
    return geteuid() == 0;
}
} // namespace

TEST (GuiFileCheck, OpensOnTheFirstProfileWithCustomLimitsLast)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessFileCheckWindow window (nullptr);
    auto& dialog = *window.getDialog();
    EXPECT_EQ (window.getName(), "ZYV File Check");
    EXPECT_EQ (dialog.getWidth(), 1152);
    EXPECT_EQ (dialog.getHeight(), 648);
    const auto profiles = LoudnessFileCheck::getProfiles();
    // One item for each profile, plus the custom entry at the end.
    EXPECT_EQ (dialog.getTargetBox().getNumItems(), static_cast<int> (profiles.size()) + 1);
    EXPECT_EQ (dialog.getTargetBox().getSelectedId(), 1);
    EXPECT_EQ (dialog.getTargetBox().getItemText (dialog.getTargetBox().getNumItems() - 1), "Custom limits");
    // Both checks compare with profiles.empty(), so they hold either way: without profiles the
    // custom entry would be the first item and its fields would be open from the start.
    EXPECT_EQ (dialog.getLimitEditor (0).isEnabled(), profiles.empty());
    EXPECT_EQ (dialog.getLimitEditor (0).getWidth() > 0, profiles.empty());
    // front() requires a list that is not empty.
    if (! profiles.empty())
    {
        EXPECT_EQ (dialog.getNoteEditor().getText(), profiles.front().note);
    }

    WindowFixture f;
    EXPECT_EQ (f.dialog.getTargetBox().getText(), "Custom limits");
    EXPECT_TRUE (f.dialog.getLoudnessBox().isEnabled());
    // These starting texts form the range -24..-22 with a true peak limit of -1. Other tests rely
    // on them, for example when -20 is typed as a minimum above the maximum.
    EXPECT_EQ (f.dialog.getLimitEditor (0).getText(), "-24");
    EXPECT_EQ (f.dialog.getLimitEditor (1).getText(), "-22");
    EXPECT_EQ (f.dialog.getLimitEditor (2).getText(), "-1");
    EXPECT_TRUE (f.dialog.areLimitsValid());
    EXPECT_EQ (f.dialog.getLimitEditor (0).getTooltip(), LoudnessFileCheck::metricName (LoudnessFileCheck::Integrated) + " minimum in LUFS. Leave blank for no limit.");
    EXPECT_EQ (f.dialog.getStatusLabel().getText(), "Add or drop WAV or FLAC files to check them.");
    // Saving and removing need rows to act on, so they stay disabled on an empty list while adding
    // is open.
    EXPECT_FALSE (f.dialog.getButton (LoudnessFileCheckDialog::saveHtmlButton).isEnabled());
    EXPECT_FALSE (f.dialog.getButton (LoudnessFileCheckDialog::removeButton).isEnabled());
    EXPECT_TRUE (f.dialog.getButton (LoudnessFileCheckDialog::addButton).isEnabled());
    // Counts visible columns only: file, seconds and result, plus one for each of the five
    // metrics.
    EXPECT_EQ (f.dialog.getTable().getHeader().getNumColumns (true), 8);
    EXPECT_GT (f.dialog.getLimitEditor (4).getWidth(), 0);

    // With a built-in profile first, the custom area takes no room.
    LoudnessFileCheck::Profile profile;
    profile.name = "Given";
    profile.note = "A given profile.";
    // A profile handed to the constructor is the one selected at the start, and its name and note
    // are shown as they were given.
    LoudnessFileCheckDialog given (nullptr, profile);
    EXPECT_EQ (given.getTargetBox().getText(), "Given");
    EXPECT_FALSE (given.getLoudnessBox().isEnabled());
    EXPECT_EQ (given.getLimitEditor (0).getWidth(), 0);
    EXPECT_EQ (given.getNoteEditor().getText(), "A given profile.");
}

TEST (GuiFileCheck, DroppedFilesGiveOneRowEachAndBadInputsTheirNotes)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixtures fx;
    const auto text = fx.temp / "notes.txt";
    ASSERT_TRUE (text.replaceWithText ("hello"));
    // The name is right and the text even begins like a WAV header, so the file gets past the
    // extension and has to be refused for its content.
    const auto fake = fx.temp / "fake.wav";
    ASSERT_TRUE (fake.replaceWithText ("RIFF but not really a wave file"));
    const auto locked = fx.temp / "locked.wav";
    ASSERT_TRUE (fx.wav.copyFileTo (locked));
    // Takes away all permissions, so the file exists and has a valid name but cannot be opened by
    // an ordinary user.
    chmod (locked.getFullPathName().toRawUTF8(), 0);
    const auto missing = fx.temp / "missing.flac";
    // Kept as plain text because such a file cannot be created: common file systems allow about
    // 255 bytes for one name.
    const auto longName = fx.temp.folder.getFullPathName() + "/" + juce::String::repeatedString ("n", 4000) + ".wav";

    WindowFixture f;
    ASSERT_TRUE (f.dialog.isInterestedInFileDrag ({ fx.wav.getFullPathName() }));
    EXPECT_FALSE (f.dialog.isInterestedInFileDrag ({}));
    // The order of the drop fixes the rows: 0 WAV, 1 FLAC, 2 text, 3 fake, 4 locked, 5 missing, 6
    // long name. The indices below depend on it.
    f.dialog.filesDropped ({ fx.wav.getFullPathName(), fx.flac.getFullPathName(), text.getFullPathName(), fake.getFullPathName(),
                             locked.getFullPathName(), missing.getFullPathName(), longName },
                           10, 10);
    waitForCheck (f.dialog);

    const auto& results = f.dialog.getResults();
    // Fatal, since the rows are indexed from here on.
    ASSERT_EQ (results.size(), 7u);
    EXPECT_EQ (results[0].state, LoudnessFileCheck::ScanState::Complete);
    EXPECT_EQ (results[1].state, LoudnessFileCheck::ScanState::Complete);
    EXPECT_EQ (f.dialog.getCellText (0, LoudnessFileCheckDialog::fileColumn), "tone.wav");
    // 144,000 frames at 48 kHz give 3.000, and 88,200 frames at 44.1 kHz give 2.000 in the next
    // row.
    EXPECT_EQ (f.dialog.getCellText (0, LoudnessFileCheckDialog::secondsColumn), "3.000");
    EXPECT_EQ (f.dialog.getCellText (1, LoudnessFileCheckDialog::secondsColumn), "2.000");
    EXPECT_EQ (f.dialog.getCellText (2, LoudnessFileCheckDialog::resultColumn), "The file's name ends in \".txt\"; supported files: WAV (.wav) and FLAC (.flac).");
    for (size_t row = 2; row < results.size(); ++row)
    {
        // The owner reads a file whatever its mode.
        if (row == 4 && runningAsRoot())
            continue;
        // Each bad input keeps a row with a reason and without numbers, so a file that was dropped
        // cannot vanish unnoticed.
        EXPECT_NE (results[row].state, LoudnessFileCheck::ScanState::Complete) << row;
        EXPECT_TRUE (results[row].note.isNotEmpty()) << row;
        EXPECT_EQ (f.dialog.getCellText (static_cast<int> (row), LoudnessFileCheckDialog::secondsColumn), "Unavailable") << row;
        EXPECT_EQ (f.dialog.getCellText (static_cast<int> (row), LoudnessFileCheckDialog::firstMetricColumn), "Unavailable") << row;
    }
    // The last row added ends up selected.
    EXPECT_EQ (f.dialog.getTable().getSelectedRow(), 6);
    EXPECT_EQ (f.dialog.getStatusLabel().getText(), "7 file(s). Hover over a result or value for its limit and status.");
    EXPECT_TRUE (f.dialog.getCellTooltip (0, LoudnessFileCheckDialog::fileColumn).startsWith (fx.wav.getFullPathName() + "\nMeasured "));
    EXPECT_EQ (f.dialog.getCellTooltip (0, LoudnessFileCheckDialog::secondsColumn), "48000 Hz, 2 channel(s), Stereo");
    EXPECT_TRUE (f.dialog.getCellTooltip (0, LoudnessFileCheckDialog::firstMetricColumn).contains ("(limit "));
    // Integrated has a range by default, while the field for the loudness range is blank. The two
    // tooltips therefore show both wordings.
    EXPECT_TRUE (f.dialog.getCellTooltip (0, LoudnessFileCheckDialog::firstMetricColumn + LoudnessFileCheck::Lra).contains ("no limit selected"));

    // Cells are coloured by status: a green or red tint where a limit applies, none in the file column.
    f.dialog.getTable().deselectAllRows();
    settle();
    const auto shot = editortest::snapshot (f.dialog);
    editortest::savePng (shot, "zyv-file-check-results.png");
    auto* cell = f.dialog.getTable().getCellComponent (LoudnessFileCheckDialog::firstMetricColumn, 0);
    auto* fileCell = f.dialog.getTable().getCellComponent (LoudnessFileCheckDialog::fileColumn, 0);
    // A table gives no component for a cell it is not currently showing, so both pointers are
    // checked before use.
    ASSERT_NE (cell, nullptr);
    ASSERT_NE (fileCell, nullptr);
    const auto status = f.dialog.getCellStatus (0, LoudnessFileCheckDialog::firstMetricColumn);
    // The colour comparison needs a verdict, as a cell that was not evaluated has neither tint to
    // look for.
    ASSERT_NE (status, LoudnessFileCheck::Status::NotEvaluated);
    // The snapshot shows the whole dialog, so the point has to be converted from cell to dialog
    // coordinates. It lies 3 pixels from the right and top edges, away from the middle of the
    // cell.
    const auto inCell = f.dialog.getLocalPoint (cell, juce::Point<int> (cell->getWidth() - 3, 3));
    const auto pixel = shot.getPixelAt (inCell.x, inCell.y);
    // The measured level of the tone decides which branch applies. Only the stronger colour
    // channel is compared, so the exact shade may change.
    if (status == LoudnessFileCheck::Status::WithinRange)
        EXPECT_GT (pixel.getGreen(), pixel.getRed()) << pixel.toString();
    else
        EXPECT_GT (pixel.getRed(), pixel.getGreen()) << pixel.toString();
    // The verdict is also available as text, so it does not depend on seeing the colour. The file
    // column has no verdict and stays without one.
    EXPECT_EQ (cell->getDescription(), status == LoudnessFileCheck::Status::WithinRange ? "Within range" : "Outside range");
    EXPECT_EQ (fileCell->getDescription(), "");
    EXPECT_EQ (cell->getTitle(), LoudnessFileCheck::metricName (LoudnessFileCheck::Integrated) + " (LUFS)");

    chmod (locked.getFullPathName().toRawUTF8(), 0600);
}

TEST (GuiFileCheck, AToneRowEqualsTheCommandLinesJson)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixtures fx;
    // Measures the same file through the command line first. The window then has to arrive at the
    // same numbers by its own route.
    const auto run = runCli ({ "--check-file=" + fx.wav.getFullPathName() });
    ASSERT_EQ (run.code, 0) << run.err;
    const auto report = juce::JSON::parse (juce::String (run.out));
    const auto cli = report["files"][0]["measurements"];

    WindowFixture f;
    f.dialog.checkFiles ({ fx.wav.getFullPathName() });
    waitForCheck (f.dialog);
    ASSERT_EQ (f.dialog.getResults().size(), 1u);
    for (int metric = 0; metric < LoudnessFileCheck::metricCount; ++metric)
    {
        // JSON has no NaN, so a missing measurement arrives as null, which reads as a void value.
        // It is turned back into NaN here so that valueText yields "Unavailable", as in the cell.
        // Both sides are compared as text with two decimals.
        const auto value = cli[metric]["value"];
        const auto expected = LoudnessFileCheck::valueText (value.isVoid() ? std::numeric_limits<double>::quiet_NaN() : static_cast<double> (value));
        EXPECT_EQ (f.dialog.getCellText (0, LoudnessFileCheckDialog::firstMetricColumn + metric), expected) << metric;
    }
}

TEST (GuiFileCheck, TypedLimitsReevaluateAtOnceWithoutMeasuring)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixtures fx;
    WindowFixture f;
    f.dialog.checkFiles ({ fx.wav.getFullPathName() });
    waitForCheck (f.dialog);
    // Serves as proof later on: if this time is unchanged, the file was evaluated again but not
    // measured again.
    const auto measuredAt = f.dialog.getResults()[0].measuredAt;
    const auto note = f.dialog.getCellText (0, LoudnessFileCheckDialog::resultColumn);

    // The first four are not accepted as finite numbers, the first because of its decimal comma.
    // "-20" is a number but makes the range -20..-22, which is inverted.
    const juce::StringArray invalid { "-23,5", "abc", "nan", "inf", "-20" /* above the maximum */ };
    for (const auto& text : invalid)
    {
        // The second argument sends the change notice that typing would send. The notice arrives
        // through the message loop, so the dialog has not reacted before settle() has run.
        f.dialog.getLimitEditor (0).setText (text, true);
        settle();
        EXPECT_FALSE (f.dialog.areLimitsValid()) << text;
        EXPECT_EQ (f.dialog.getStatusLabel().getText(), "Enter finite numbers, minimum <= maximum, and a nonnegative LRA limit.");
        // The row stays, but its old verdict must not remain visible while the limits cannot be
        // read. The reports are blocked for the same reason.
        EXPECT_EQ (f.dialog.getCellText (0, LoudnessFileCheckDialog::resultColumn), "Invalid limits");
        EXPECT_EQ (f.dialog.getCellStatus (0, LoudnessFileCheckDialog::firstMetricColumn), LoudnessFileCheck::Status::NotEvaluated);
        EXPECT_FALSE (f.dialog.getButton (LoudnessFileCheckDialog::saveHtmlButton).isEnabled());
        EXPECT_FALSE (f.dialog.getButton (LoudnessFileCheckDialog::saveCsvButton).isEnabled());
        EXPECT_TRUE (f.dialog.getCellTooltip (0, LoudnessFileCheckDialog::firstMetricColumn).contains ("invalid limits"));
    }

    // This is the starting text, so the verdict from before the invalid entries has to come back
    // from the stored values alone.
    f.dialog.getLimitEditor (0).setText ("-24", true);
    settle();
    EXPECT_TRUE (f.dialog.areLimitsValid());
    EXPECT_EQ (f.dialog.getCellText (0, LoudnessFileCheckDialog::resultColumn), note);
    EXPECT_TRUE (f.dialog.getButton (LoudnessFileCheckDialog::saveHtmlButton).isEnabled());
    EXPECT_EQ (f.dialog.getResults()[0].measuredAt, measuredAt);

    // The negative LRA limit, then the loudness measurement switched to RMS.
    f.dialog.getLimitEditor (4).setText ("-1", true);
    settle();
    EXPECT_FALSE (f.dialog.areLimitsValid());
    // A blank field means no limit, so clearing it makes the limits valid again without typing a
    // number.
    f.dialog.getLimitEditor (4).setText ("", true);
    // Id 2 is the RMS entry. The two loudness fields are shared by both measurements, so their
    // tooltips have to take on the new name and unit.
    f.dialog.getLoudnessBox().setSelectedId (2, juce::sendNotificationSync);
    settle();
    EXPECT_TRUE (f.dialog.areLimitsValid());
    EXPECT_EQ (f.dialog.getLimitEditor (1).getTooltip(), LoudnessFileCheck::metricName (LoudnessFileCheck::Rms) + " maximum in "
                                                              + LoudnessFileCheck::metricUnit (LoudnessFileCheck::Rms) + ". Leave blank for no limit.");
}

TEST (GuiFileCheck, RecheckKeepsOneRowAndACancelledRecheckKeepsTheOldResult)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixtures fx;
    const auto longFile = fx.makeLong();
    WindowFixture f;
    f.dialog.checkFiles ({ fx.wav.getFullPathName(), longFile.getFullPathName() });
    waitForCheck (f.dialog);
    ASSERT_EQ (f.dialog.getResults().size(), 2u);
    // Belongs to the long file in row 1 and is compared after the cancelled recheck.
    const auto first = f.dialog.getResults()[1].measuredAt;
    ASSERT_EQ (f.dialog.getResults()[1].state, LoudnessFileCheck::ScanState::Complete);

    // Checked again: still one row per file, updated in place.
    juce::Thread::sleep (5);
    f.dialog.checkFiles ({ fx.wav.getFullPathName() });
    waitForCheck (f.dialog);
    ASSERT_EQ (f.dialog.getResults().size(), 2u);
    EXPECT_EQ (f.dialog.getResults()[0].file, fx.wav);

    // A recheck cancelled at once: the old result stays; during the check nothing may act on the list.
    f.dialog.checkFiles ({ longFile.getFullPathName() });
    // No message loop runs between the start and these checks, so the dialog is still in its
    // checking state.
    ASSERT_TRUE (f.dialog.isChecking());
    ASSERT_NE (f.dialog.getProgressWindow(), nullptr);
    for (const auto which : { LoudnessFileCheckDialog::recheckButton, LoudnessFileCheckDialog::removeButton,
                              LoudnessFileCheckDialog::clearButton, LoudnessFileCheckDialog::saveHtmlButton, LoudnessFileCheckDialog::saveCsvButton })
        EXPECT_FALSE (f.dialog.getButton (which).isEnabled()) << which;
    EXPECT_FALSE (f.dialog.isInterestedInFileDrag ({ fx.flac.getFullPathName() }));
    // This call and the next must have no effect during a check. The FLAC file would add a third
    // row and clearing would leave none, so the two rows counted below rule out both.
    f.dialog.checkFiles ({ fx.flac.getFullPathName() });
    f.dialog.clearResults();
    // Cancelling is only a request, so the test still waits for the check to end.
    f.dialog.getProgressWindow()->cancel();
    waitForCheck (f.dialog);
    ASSERT_EQ (f.dialog.getResults().size(), 2u);
    EXPECT_EQ (f.dialog.getResults()[1].state, LoudnessFileCheck::ScanState::Complete);
    // The unchanged time shows that the row still holds the first result, not a new or partial
    // one.
    EXPECT_EQ (f.dialog.getResults()[1].measuredAt, first);
    EXPECT_TRUE (f.dialog.getButton (LoudnessFileCheckDialog::clearButton).isEnabled());

    // Remove takes the selected row, Clear the rest.
    f.dialog.getTable().selectRow (0);
    // Removes the WAV row, after which the long file moves up to row 0.
    f.dialog.removeSelected();
    ASSERT_EQ (f.dialog.getResults().size(), 1u);
    EXPECT_EQ (f.dialog.getResults()[0].file, longFile);
    f.dialog.clearResults();
    EXPECT_TRUE (f.dialog.getResults().empty());
    EXPECT_FALSE (f.dialog.getButton (LoudnessFileCheckDialog::clearButton).isEnabled());
}

TEST (GuiFileCheck, ReportsAreSavedButNeverOntoAnInput)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixtures fx;
    WindowFixture f;
    f.dialog.checkFiles ({ fx.wav.getFullPathName(), fx.flac.getFullPathName() });
    waitForCheck (f.dialog);

    const auto wavBefore = fx.wav.getSize();
    // Both links have a harmless name ending in .html but lead to the audio file. Comparing paths
    // or extensions would not reveal that, so the refusal has to recognise the file itself.
    const auto link = fx.temp / "link.html";
    ASSERT_TRUE (fx.wav.createSymbolicLink (link, true));
    const auto hardLink = fx.temp / "hard.html";
    // link() returns 0 on success. Without the hard link the third target would not test anything.
    ASSERT_EQ (::link (fx.wav.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    for (const auto& target : { fx.wav, link, hardLink })
    {
        EXPECT_FALSE (f.dialog.writeReport (target, true));
        EXPECT_EQ (f.dialog.getStatusLabel().getText(), "A report cannot overwrite an input audio file.");
    }
    // The refusal message alone would not show that the input was left alone, so its size is
    // compared as well.
    EXPECT_EQ (fx.wav.getSize(), wavBefore);

    juce::File given;
    // Takes the place of the file chooser and answers at once. It holds a reference to given, so
    // each assignment below sets the answer for the next call of saveReport.
    f.dialog.askForReportFile = [&given] (bool, std::function<void (const juce::File&)> answer) { answer (given); };
    given = fx.temp / "report.html";
    // True asks for HTML and false for CSV.
    f.dialog.saveReport (true);
    EXPECT_EQ (f.dialog.getStatusLabel().getText(), "Saved " + given.getFullPathName());
    const auto html = given.loadFileAsString();
    EXPECT_TRUE (html.contains ("tone.flac"));
    // Removing each CRLF pair must leave no line feed behind. A single bare one, as in "a\r\nb\n",
    // would remain and fail the check.
    EXPECT_FALSE (html.replace ("\r\n", "").contains ("\n"));

    given = fx.temp / "report.csv";
    f.dialog.saveReport (false);
    const auto csv = given.loadFileAsString();
    EXPECT_TRUE (csv.contains ("tone.wav"));
    EXPECT_TRUE (csv.contains ("\r\n"));
    EXPECT_FALSE (csv.replace ("\r\n", "").contains ("\n"));

    given = (fx.temp / "no").getChildFile ("such/folder/report.csv");
    f.dialog.saveReport (false);
    // The reason at the end comes from the failed attempt and may vary, so only the beginning is
    // compared. The full text is printed if it does not match.
    EXPECT_TRUE (f.dialog.getStatusLabel().getText().startsWith ("Could not save " + given.getFullPathName() + ". ")) << f.dialog.getStatusLabel().getText();

    // A refusal names the file once, so that its reason fits on the label's line.
    given = fx.temp / "protected.csv";
    ASSERT_TRUE (given.replaceWithText ("old"));
    ASSERT_EQ (::chmod (given.getFullPathName().toRawUTF8(), 0444), 0);
    f.dialog.saveReport (false);
    EXPECT_EQ (f.dialog.getStatusLabel().getText(), "Could not save " + given.getFullPathName() + ". It is not written: it is write-protected.");
    // The old content has to survive, so the refusal must come before the file is emptied or
    // replaced.
    EXPECT_EQ (given.loadFileAsString(), "old");

    // A cancelled chooser writes nothing.
    given = juce::File();
    f.dialog.saveReport (false);
    EXPECT_TRUE (f.dialog.getStatusLabel().getText().startsWith ("Could not save "));
}

TEST (GuiFileCheck, ClosingTheWindowOrTheEditorMidCheckCancelsAndJoins)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixtures fx;
    const auto longFile = fx.makeLong();

    {
        WindowFixture f;
        // Goes through the window instead of the dialog, and must make the window visible as well
        // as start the check.
        f.window.checkFiles ({ fx.wav.getFullPathName() });
        waitForCheck (f.dialog);
        EXPECT_TRUE (f.window.isVisible());
        f.window.checkFiles ({ longFile.getFullPathName() });
        EXPECT_TRUE (f.dialog.isChecking());
        f.window.closeButtonPressed();
        // Checked without running the message loop in between, so closing has to stop the check
        // before it returns.
        EXPECT_FALSE (f.dialog.isChecking());
        EXPECT_FALSE (f.window.isVisible());
        // Gives late messages from the cancelled check time to arrive. They must not add a row for
        // the long file, which has no earlier result to keep.
        settle (100);
        ASSERT_EQ (f.dialog.getResults().size(), 1u);
        EXPECT_EQ (f.dialog.getResults()[0].file, fx.wav);
    }

    // Declared before the editor that refers to it, so that it is destroyed after the editor.
    LoudnessAudioProcessor processor ("ZYVTest");
    auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
    auto& gui = editor->getMainGui()->getStandard();
    // The window is created on demand and does not exist until the file check is opened.
    EXPECT_EQ (gui.getFileCheckWindow(), nullptr);
    gui.openFileCheck ({ longFile.getFullPathName() });
    auto* window = dynamic_cast<LoudnessFileCheckWindow*> (gui.getFileCheckWindow());
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->getDialog()->isChecking());
    // Lets the check get under way, so that the editor is destroyed while it is running.
    settle (50);
    // Destroys the editor during the check. The window pointer from above must not be used after
    // this line.
    editor.reset();
    // Runs the message loop once more, so that a message still aimed at the destroyed window would
    // show up within this test.
    settle (200);
    EXPECT_EQ (processor.getNumOpenEditors(), 0);
}
