/*
 * Drives an offline capture: audio is rendered through the loudness engine while the editor is
 * shown, with automation and script commands applied at block times. The constructor turns
 * arguments into engine, output and format settings; run() then checks the script, resets the
 * engine, applies limiter mode, preset and time-zero automation in that order, and opens the
 * window that renders the file. Script commands reach the editor through view targets built when
 * needed. Measurements take one of two routes, chosen by the engine's optimisation phase: a row
 * for each block, or the stored timeline in one go. Both share measurementsFile, and
 * measurementsWritten tells whether the timeline still has to be written.
 */
#include "zyv_loudness/app/LoudnessCapture.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_common/gui/PluginWindowServices.h"
#include "zyv_common/processor/PluginLocked.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/editor/LoudnessPresetBrowser.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace PluginCaptureAutomation;

namespace
{
// Stands for "no level" in the measurements: series start from it, a missing meter bank yields it,
// and the timeline rows use it for the two columns they have no value for.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Pairs a spelling of a sub-page name with its kind. Several names may share one kind, as
// "lookahead" and "look-ahead" do, so a new alias needs only another row.
struct SubView
{
    const char* name;
    // The identity of the sub-page, not its place among the tabs; applyCaptureView turns it into a
    // tab position.
    int kind;
};

constexpr SubView levelingViews[] { { "target", 0 }, { "ballistics", 1 }, { "lookahead", 2 }, { "look-ahead", 2 },
                                    { "sidechain", 3 }, { "lowlevel", 4 }, { "low-level", 4 } };
constexpr SubView limiterViews[] { { "momentary", 0 }, { "shortterm", 1 }, { "short-term", 1 }, { "rms", 2 },
                                   { "truepeak", 3 },  { "true-peak", 3 }, { "peak", 4 },      { "integrated", 5 } };
// Kinds listed in tab order: the index in this array is the tab position. A new limiter kind must
// be added here as well, or its search runs off the end and gives position 6.
constexpr int limiterOrder[] { 5, 1, 0, 2, 4, 3 };

// Returns the kind of the first row whose name equals the given one, or -1. The comparison is
// exact, so callers pass text that is already in lower case.
template <size_t N>
int findKind (const SubView (&views)[N], const juce::String& name)
{
    for (const auto& view : views)
        if (name == view.name)
            return view.kind;
    return -1;
}

// Maps a lower-case view name to a main page index, or -1. Names of the compression page's
// sections all lead to page 0, including the dotted "limiting.ballistics" and
// "limiting.compensation", which match here as whole names.
int mainPageOf (const juce::String& name)
{
    static const juce::StringArray compression { "dynamics", "meters",   "compression", "optimization", "leveling",
                                                 "limiting", "sync",     "spectrum",    "contour",      "truegain",
                                                 "equalizer", "lfosynth", "limiting.ballistics", "limiting.compensation" };
    if (compression.contains (name))
        return 0;

    // The empty first entry keeps list index and page number equal, because page 0 is handled
    // above: "loudness" gives 1 and "update" gives 6. An empty name finds index 0, and a name not
    // in the list gives -1; the test below turns both into -1.
    static const juce::StringArray pages { "", "loudness", "limiter", "visualization", "theme", "settings", "update" };
    const auto page = pages.indexOf (name);
    return page > 0 ? page : -1;
}

// Returns false so that a caller can report the name and fail in one return statement.
bool unknownView (const juce::String& name)
{
    writeConsoleText ("Unknown capture view: " + name + "\n", true);
    return false;
}

juce::ArgumentList processArguments()
{
    return getProcessArgumentList();
}

} // namespace

bool printCaptureViewUnavailable (const juce::String& name)
{
    writeConsoleText ("Capture view is unavailable: " + name + "\n", true);
    return false;
}

// Resolves a name in three steps: main pages, then "presets", then the dotted "leveling." and
// "limiter." groups. Matching ignores case and outer spaces, while messages show the name as it
// was given. The function touches the editor only through the target's callbacks, so run() can use
// it with an empty target just to check a name.
bool applyCaptureView (LoudnessCaptureViewTarget& target, const juce::String& givenName)
{
    const auto name = givenName.trim().toLowerCase();
    // Calling an empty std::function would throw, so unset callbacks are skipped. A target without
    // an editor therefore still accepts a valid name and changes nothing.
    const auto call = [] (const auto& function, auto... values)
    {
        if (function)
            function (values...);
    };

    if (const auto page = mainPageOf (name); page >= 0)
    {
        call (target.selectMainPage, page);
        return true;
    }

    if (name == "presets")
    {
        call (target.openPresetBrowser);
        return true;
    }

    if (name.startsWith ("leveling."))
    {
        const auto kind = findKind (levelingViews, name.fromFirstOccurrenceOf (".", false, false));
        if (kind < 0)
            return unknownView (givenName);

        // The standalone application has no sidechain page.
        const auto position = target.standalone ? (kind == 3 ? -1 : kind == 4 ? 3 : kind) : kind;
        // In the standalone application the kinds after the sidechain move up by one: "target"
        // stays 0, "lookahead" stays 2, "lowlevel" goes from 4 to 3, and "sidechain" becomes -1
        // and is refused here. Elsewhere the kind is the position.
        if (position < 0)
            return printCaptureViewUnavailable (givenName);

        // The main page is selected before its sub-page, here and for the limiter below.
        call (target.selectMainPage, 0);
        call (target.selectCompressionSubPage, position);
        return true;
    }

    if (name.startsWith ("limiter."))
    {
        const auto kind = findKind (limiterViews, name.fromFirstOccurrenceOf (".", false, false));
        if (kind < 0)
            return unknownView (givenName);

        // The position is the index at which the kind stands in limiterOrder: "truepeak" is kind 3
        // and gives 5, "integrated" is kind 5 and gives 0. The kinds in limiterViews all occur
        // there, so the search finds a match.
        const auto position = static_cast<int> (std::find (std::begin (limiterOrder), std::end (limiterOrder), kind) - std::begin (limiterOrder));
        call (target.selectMainPage, 2);
        call (target.selectLimiterSubPage, position);
        return true;
    }

    return unknownView (givenName);
}

//==============================================================================
LoudnessCapture::LoudnessCapture() : LoudnessCapture (processArguments())
{
}

// The default constructor delegates here with the process arguments, so both ways of building a
// capture go through the same initialise().
LoudnessCapture::LoudnessCapture (const juce::ArgumentList& argumentList)
    : LoudnessAudioProcessor ("ZYVKavrel"), PluginCapture ("ZYV Kavrel", argumentList)
{
    initialise();
}

void LoudnessCapture::initialise()
{
    auto& engine = getLoudness();
    // A rate below 1 is raised to 1, so the engine is not handed zero or a negative rate;
    // sampleRateChanged() keeps the same lower bound.
    engine.setSampleRate (juce::jmax (1.0f, captureSampleRate));
    engine.setPlaybackState (PluginPlaybackState::PlayingOffline);

    addAutomationParameters (*this, {});

    // Gives an empty string for an option that is absent. The rest of the class reads an empty
    // path as "not asked for".
    const auto text = [this] (const char* option)
    { return arguments.containsOption (option) ? arguments.getValueForOption (option) : juce::String(); };
    referencePath = text ("--referencePath");
    measurementsPath = text ("--measurementsPath");

    const std::pair<const char*, CaptureType> switches[] { { "--720p", CAPTURE_TYPE_720P },
                                                           { "--qmo-landscape", CAPTURE_TYPE_LANDSCAPE },
                                                           { "--qmo-square", CAPTURE_TYPE_SQUARE },
                                                           { "--qmo-vertical", CAPTURE_TYPE_VERTICAL } };
    for (const auto& [option, type] : switches)
        if (arguments.containsOption (option))
            options.selectFormat (type);
    if (arguments.containsOption ("--normal"))
        options.formats[CAPTURE_TYPE_NORMAL] = true;

    // The output gets copies of the options, so this must come after the format switches above; a
    // format chosen later would not reach it.
    auto& output = getCaptureOutput();
    output.backgroundFolder = options.backgroundFolder;
    output.backgroundFrameCount = options.backgroundFrameCount;
    output.video = options.video;
    output.videoWriting = options.videoWriting;
    output.formats = options.formats;
    output.screenshot = options.screenshot;

    // Without video the component is not put on the desktop here.
    if (options.video)
        addToDesktop (getDesktopWindowStyleFlags());
}

LoudnessCapture::~LoudnessCapture()
{
    // Finishes the measurements file if a run ended before its last callback could do so; it does
    // nothing when the file is already closed.
    closeMeasurementsFile();
    // The window and its editor go before the processor part they refer to.
    closeDocumentWindow (*this);
}

void LoudnessCapture::sampleRateChanged (float rate)
{
    getLoudness().setSampleRate (juce::jmax (1.0f, rate));
}

bool LoudnessCapture::applyCapturePreset (const juce::String& name)
{
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (getLoudness());
    const auto preset = presets.findPresetByName (name);

    // A void tree means that no preset has this name. It is reported before anything is applied,
    // so the engine's parameters stay as they were.
    if (preset.isVoid())
    {
        reportFailure ("Capture preset not found: " + name + "\n");
        return false;
    }

    presets.applyResetOnPresetLoad (preset);
    presets.applyPreset (preset, true);
    return true;
}

bool LoudnessCapture::run()
{
    // The reference is the user's own file, read or not: no output takes its place.
    if (! checkOptions ({ { "measurements file", measurementsPath } }, { { "reference", referencePath } }))
        return false;

    // No sidechain bus in the standalone processor: the file would be read and then ignored.
    if (options.sidechainPath.isNotEmpty() && getBusCount (true) < 2)
    {
        reportFailure ("Capture sidechain is not supported: this processor has no sidechain input.\n");
        return false;
    }

    // An export asked for is written, or the run is refused: a missing output never ends in success.
    const auto exports = std::count_if (automation.ranges.begin(), automation.ranges.end(),
                                        [] (const Range& range) { return range.kind == commandKind && range.index == exportCommand; });

    if (options.exportPath.isNotEmpty() && exports == 0)
    {
        reportRefusal ("Capture export " + options.exportPath + " is never written: the script has no \"export\" command "
                       "(--export=,<time>).\n");
        return false;
    }

    // Script commands that can only fail are refused before the run rather than halfway through it.
    for (const auto& range : automation.ranges)
    {
        if (range.kind != commandKind)
            continue;

        if (range.index == exportCommand && options.exportPath.isEmpty())
        {
            reportFailure ("Capture script \"export\" needs --exportPath=<file.wav>.\n");
            return false;
        }

        // A target with no callbacks turns applyCaptureView into a pure check of the name. The
        // standalone flag is set from the same source as in makeViewTarget(), so a name refused
        // there is already refused here.
        LoudnessCaptureViewTarget dryRun;
        dryRun.standalone = juce::JUCEApplicationBase::isStandaloneApp();
        if (range.index == captureViewCommand && ! applyCaptureView (dryRun, range.text))
        {
            // applyCaptureView has already printed what is wrong, so the failure is recorded
            // without a second text.
            reportFailure ({});
            return false;
        }
    }

    auto& engine = getLoudness();

    // A capture shows no window to tell of the settings file: what it says goes to standard error,
    // as it does for the runs without a window.
    if (const auto notice = engine.takeSettingsNotice(); notice.isNotEmpty())
        writeConsoleText (notice + "\n", true);

    // The order counts: the reset comes first because it would undo later settings, then the
    // limiter mode, then the preset, then the automation at time zero. Where two of them set the
    // same parameter, the later one wins.
    engine.reset (true, true, true);
    // The mode becomes 1 only when the parameter exists and "--nolimiting" is absent; otherwise it
    // is 0.
    engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, hasIntParameter (PLUGIN_PARAM_INT_LIMITER_MODE) && ! arguments.containsOption ("--nolimiting") ? 1 : 0,
                   false);

    if (arguments.containsOption ("--capturePreset") && ! applyCapturePreset (arguments.getValueForOption ("--capturePreset")))
        return false;

    // Script commands are held back here because the editor does not exist yet; they start with
    // the first block in processCaptureFile().
    processParameters (0.0f, false);

    // Set by the last callback below, which refers to it; it stays false if the window's run never
    // gets as far as rendering.
    bool result = false;
    runWindowWithContent (
        *this, [this]() -> juce::Component* { return juce::AudioProcessor::createEditorIfNeeded(); },
        [this] (juce::Component*& content)
        {
            // The editor pointer is set before rendering begins, so that commands can reach it. It
            // is null if the content is of another class, and the commands check for that.
            editor = dynamic_cast<LoudnessAudioProcessorEditor*> (content);
            const auto w = content->getWidth(), h = content->getHeight();
            const bool mini = getLoudness().getBool (PLUGIN_PARAM_BOOL_MINI_MODE);
            // The initial size is the lower limit. In mini mode it is the upper limit too, which
            // fixes the size; otherwise the window may grow without a bound.
            setResizeLimits (w, h, mini ? w : std::numeric_limits<int>::max(), mini ? h : std::numeric_limits<int>::max());
        },
        [this, &result]
        {
            result = processCaptureFile();
            return result ? 1 : 0;
        });

    // The member does not own the editor, so it is cleared once the window's run is over and no
    // later command can use it.
    editor = nullptr;

    // Only a run that did its work is asked for its videos and screenshot.
    if (! getCaptureOutput().closeStreams() && result)
        reportFailure ("Capture videos or screenshot were not written completely (no frames drawn, or ffmpeg with libx265 missing or failing).\n");

    // hasFailed() is asked as well because some failures, such as a measurements file that cannot
    // be opened, are reported without stopping the render.
    return result && ! hasFailed();
}

// Hands processFile its four callbacks: one prepares the engine for the input, one applies
// automation for a block, one records a processed block, and one finishes the measurements at the
// end.
bool LoudnessCapture::processCaptureFile()
{
    measurementsWritten = false;
    auto& engine = getLoudness();

    const auto inputInfo = [this, &engine] (const PluginCaptureAudioFile::InputInfo& info) -> std::optional<PluginCaptureAudioFile::ProcessingInfo>
    {
        // Videos are counted at 60 frames a second and a part of a frame is rounded up: 48000
        // samples at 48000 Hz make 60 frames, 48001 make 61. A rate of zero gives no frames
        // instead of a division by zero.
        getCaptureOutput().totalFrames = info.sampleRate > 0.0 ? static_cast<int> (std::ceil (info.numSamples / info.sampleRate * 60.0)) : 0;
        engine.setHostChannelSet (info.layout);
        const auto engineBlockSize = engine.getBlockSizeSamples();
        engine.prepare (engineBlockSize, info.numChannels, info.numChannels, info.sampleRate);
        engine.reconfigure (info.numChannels, info.numChannels, false, info.sampleRate);
        // The latency is read only after prepare and reconfigure, so that it belongs to this
        // file's rate and channels.
        const auto latency = engine.getLatencySamples();
        getCaptureOutput().clockDelay = static_cast<std::uint64_t> (juce::jmax (0, latency));
        return PluginCaptureAudioFile::ProcessingInfo { latency, engineBlockSize };
    };

    return processFile (
        *this, inputInfo, [this] (const PluginCaptureAudioFile::BlockInfo& block) { return processParameters (block.time, true); },
        [this] (const PluginCaptureAudioFile::BlockInfo& block)
        {
            // Blocks that start inside the latency get no row. With a latency of 1000 and blocks
            // at 0, 512 and 1024, the first row comes from the block at 1024.
            if (block.position >= block.latency)
                appendBlockMeasurements();
        },
        [this] (const PluginCaptureAudioFile::InputInfo&, const PluginCaptureAudioFile::ProcessingInfo&)
        {
            // An export may already have written the timeline. Load, optimisation and reference
            // commands clear the flag, so a timeline that has changed since then is written again.
            if (! measurementsWritten)
                writeMeasurementHistory();
            closeMeasurementsFile();
        });
}

// Product commands go to runProductCommand() through the callback; a false result from it reports
// that a command failed.
bool LoudnessCapture::processParameters (float time, bool runCommands)
{
    return processAutomation (*this, time, runCommands,
                              [this] (Range& range, float at) { return runProductCommand (range, at); });
}

LoudnessCaptureViewTarget LoudnessCapture::makeViewTarget()
{
    LoudnessCaptureViewTarget target;
    target.standalone = juce::JUCEApplicationBase::isStandaloneApp();

    // Without an editor or its main GUI the target keeps its empty callbacks, and view commands
    // then succeed without an effect.
    auto* gui = editor != nullptr && editor->getMainGui() != nullptr ? &editor->getMainGui()->getStandard() : nullptr;
    if (gui == nullptr)
        return target;

    // The callbacks hold a plain pointer to the GUI, so a target must not outlive the editor.
    // runProductCommand() builds a new one for each view command and drops it straight after. Each
    // tab index is followed by updateLayout(), which brings the change on screen.
    target.selectMainPage = [gui] (int page)
    {
        gui->mainTabIndex = page;
        gui->updateLayout();
    };
    target.selectCompressionSubPage = [gui] (int position)
    {
        gui->levelerTabIndex = position;
        gui->updateLayout();
    };
    target.selectLimiterSubPage = [gui] (int position)
    {
        gui->limiterTabIndex = position;
        gui->updateLayout();
    };
    target.openPresetBrowser = [gui]
    {
        if (gui->getPresetBrowser() == nullptr)
            return;
        gui->positionPresetBrowser();
        gui->getPresetBrowser()->toFront (false);
        gui->getPresetBrowser()->showBrowser();
    };
    return target;
}

// Joins a status of two paragraphs into one line: "Error\n\nNo memory" becomes " (Error: No
// memory)". An empty status gives an empty string, so callers can append the result without a
// check.
juce::String LoudnessCapture::statusInBrackets()
{
    const auto status = getAudioFile().getLastStatus().replace ("\n\n", ": ").trim();
    return status.isNotEmpty() ? " (" + status + ")" : juce::String();
}

bool LoudnessCapture::runProductCommand (Range& range, float time)
{
    // The bubble is the one command that is not marked as executed, because it has to be worked
    // out again as time moves. For a range from 2 to 6 seconds, time 5 gives 0.75 and shows the
    // text, while time 6 gives 1.0 and clears it. A span of zero shows nothing and avoids the
    // division.
    if (range.index == textBubbleCommand)
    {
        const auto span = range.endTime - range.startTime;
        textBubble = span > 0.0f && (time - range.startTime) / span < 1.0f ? range.text : juce::String();
        if (editor != nullptr)
            editor->broadcastTextBubble (textBubble);
        return true;
    }

    // Marked before the work is done, so a command runs once even though its range may be met
    // again in later blocks.
    range.kind = executedKind;
    auto& player = getPlaybackState();

    switch (range.index)
    {
        case zoomCommand:
            if (editor != nullptr)
                editor->setVisualizerMaximised (range.endValue > 0.5f);
            return true;

        case loadCommand:
            loadAudioFiles (juce::StringArray (options.inputPath));
            measurementsWritten = false;

            // A load that failed (memory for the file's samples and levels) ends the run with its reason,
            // not with a later command's "no file".
            if (! getAudioFile().isFileLoaded())
            {
                reportFailure ("Capture load failed: " + options.inputPath + statusInBrackets() + "\n");
                return false;
            }
            return true;

        case optimizeCommand:
        {
            // The file mutex is held for the whole optimisation. The loaded state is read before
            // the attempt, so the failure check below uses the state the command started from.
            const std::lock_guard<std::mutex> lock (getFileMutex());
            const bool loaded = getAudioFile().getFileState() >= static_cast<std::int32_t> (AudioFileState::Loaded);

            if (getAudioFile().optimize (player))
            {
                // The result has changed, so a timeline written earlier no longer counts as
                // current.
                measurementsWritten = false;
            }
            else if (loaded && getAudioFile().getLastStatus().startsWith ("Error"))
            {
                reportFailure ("Capture optimisation failed: " + options.inputPath + statusInBrackets() + "\n");
                return false;
            }
            return true;
        }

        case exportCommand:
            // Headless: a chooser would wait for a user who is not there.
            if (options.exportPath.isEmpty())
            {
                reportFailure ("Capture script \"export\" needs --exportPath=<file.wav>.\n");
                return false;
            }
            // The path passed as UTF-8 points into options.exportPath, which stays alive
            // throughout the call.
            if (! getAudioFile().exportFile (player, options.exportPath.toRawUTF8(), true))
            {
                reportFailure ("Capture export failed: " + options.exportPath + statusInBrackets() + "\n");
                return false;
            }
            measurementsWritten = writeMeasurementHistory();
            return true;

        case startPlaybackCommand:
            // The limit is the largest float below 2^31. A float of 2147483648 would not fit the
            // 32-bit integer, and converting it would be undefined.
            getAudioFile().startPlaybackAt (player, static_cast<std::int32_t> (juce::jlimit (0.0f, 2147483520.0f, range.endValue)));
            return true;

        case autoPanZoomCommand:
            if (editor != nullptr)
            {
                auto& loop = editor->getRenderLoop();
                PluginCaptureView::setAutoPanZoom (loop.getCaptureViews(), loop.getCaptureFormats(), range.endValue > 0.5f);
            }
            return true;

        case referenceCommand:
            if (referencePath.isNotEmpty())
                measurementsWritten = false;
            return true;

        case captureViewCommand:
        {
            auto target = makeViewTarget();
            if (applyCaptureView (target, range.text))
                return true;
            reportFailure ({});
            return false;
        }

        default:
            return true;
    }
}

//==============================================================================
bool LoudnessCapture::openMeasurementsFile()
{
    if (measurementsPath.isEmpty())
        return false;
    // An open file is kept, so rows from successive blocks go to the same writer and the row count
    // runs on.
    if (measurementsFile != nullptr && measurementsFile->getStream() != nullptr)
        return true;

    // Written into a copy that replaces the file whole when closed (a device or pipe, such as
    // /dev/stdout, as it is): another writer of the same file at once never mixes with this one.
    const auto file = resolveUserPathOrNone (measurementsPath);
    measurementsFile = std::make_unique<PluginDocumentWriter> (file, PluginDocumentKind::report);
    measurementRow = 0;

    if (measurementsFile->getStream() != nullptr)
        return true;

    // appendBlockMeasurements() tries again for each block, so the flag keeps one bad path from
    // being reported over and over. The close shares the flag.
    if (! measurementsFailureReported)
    {
        measurementsFailureReported = true;
        reportFailure ("Capture measurements file cannot be written: " + measurementsPath + " (" + measurementsFile->getStatus().getErrorMessage() + ")\n");
    }

    measurementsFile.reset();
    return false;
}

void LoudnessCapture::closeMeasurementsFile()
{
    if (measurementsFile == nullptr)
        return;

    // finish() comes before the writer is released because its result tells whether the rows
    // reached the file; the destructor could not report that.
    if (const auto finished = measurementsFile->finish(); finished.failed() && ! measurementsFailureReported)
    {
        measurementsFailureReported = true;
        reportFailure ("Capture measurements file could not be written completely: " + measurementsPath + " (" + finished.getErrorMessage() + ")\n");
    }

    measurementsFile.reset();
}

void LoudnessCapture::writeMeasurementsRow (int row, bool hasSixth, float v1, float v2, float v3, float v4, float v5, float v6)
{
    if (measurementsFile != nullptr && measurementsFile->getStream() != nullptr)
        writeCaptureCsvRow (measurementsFile->getStream(), row, hasSixth, v1, v2, v3, v4, v5, v6);
}

void LoudnessCapture::appendBlockMeasurements()
{
    auto& engine = getLoudness();

    // Rows are written block by block only up to the running phase. Past it,
    // writeMeasurementHistory() takes over, and its test is the exact opposite of this one.
    if (measurementsPath.isEmpty() || engine.getPhase() > LOUDNESS_OPTIMIZATION_RUNNING || ! openMeasurementsFile())
        return;

    // The type is limited to 0 to 11 before it is used as an index. The history is read with the
    // type itself, the meter banks with its unlinked counterpart.
    const auto type = juce::jlimit (0, 11, engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
    const auto unlinked = LoudnessParams::getUnlinkedLoudnessType (type);
    float history[3] { minusInfinity, minusInfinity, minusInfinity };
    {
        // The inner scope releases the history lock before the meter banks are read and the row is
        // written.
        const PluginLocked<LoudnessHistory>::Access access (engine.getHistory());
        for (int series = 0; series < 3; ++series)
            history[series] = access->getValueAgo (0, type, series, 0);
    }

    const auto level = [unlinked] (LoudnessMeterBank* bank)
    { return bank != nullptr ? bank->getMeasurement (0, static_cast<LoudnessWindowType> (unlinked)) : minusInfinity; };

    writeMeasurementsRow (measurementRow++, false, history[0], history[1], history[2], level (engine.getSidechainBankLocked()),
                          level (engine.getOutputBankLocked()));
}

bool LoudnessCapture::writeMeasurementHistory()
{
    auto& engine = getLoudness();

    if (measurementsPath.isEmpty() || engine.getPhase() <= LOUDNESS_OPTIMIZATION_RUNNING)
        return false;

    // Closing first gives the timeline a new writer and a row count from zero. In an ordinary file
    // the timeline thus replaces the block rows instead of following them.
    closeMeasurementsFile();
    if (! openMeasurementsFile())
        return false;

    const auto type = juce::jlimit (0, 11, engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
    {
        // The access object keeps the analysis state locked while the rows are written, so the
        // block count and the cells belong together; the scope ends before the file is closed.
        PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
        auto& timeline = analysis->analysisTimeline;

        for (int block = 0; block < timeline.getBlockCount(); ++block)
        {
            const auto cell = timeline.getSlot (block, type, 0);
            writeMeasurementsRow (block, false, cell[0], cell[1], cell[2], minusInfinity, minusInfinity);
        }
    }

    closeMeasurementsFile();
    return true;
}
