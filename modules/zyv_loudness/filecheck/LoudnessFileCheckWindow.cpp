/*
 * Lets the user collect audio files, measures them in a job with a progress window, and shows and
 * saves how they compare with the chosen limits. Paths from the chooser, a drop or a recheck all
 * go through checkFiles(); its job fills a list of its own, which finishCheck() merges into the
 * results on the message thread. updateProfile() must follow each change to the limits, the
 * results or the checking flag, because it refreshes the profile, status line, buttons and table.
 * Cells, tooltips and reports judge the stored values by the current profile, so new limits need
 * no new measurement.
 */
#include "zyv_loudness/filecheck/LoudnessFileCheckWindow.h"
#include "zyv_common/core/PluginSystemPaths.h"
#include "zyv_common/core/PluginFileWrite.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginProgressWindow.h"
#include "zyv_common/gui/PluginWindowServices.h"
#include "zyv_common/gui/PluginTooltipWindow.h"

#include <algorithm>
#include <cmath>

namespace
{
using Check = LoudnessFileCheck;

// One custom limit: the caption, which also serves as the editor's title, and the text the editor
// starts with. An empty start text means no limit.
struct LimitRow
{
    const char* label;
    const char* initial;
};

// The position is the meaning: updateProfile() reads editors 0 to 4 as minimum, maximum, true
// peak, sample peak and LRA, and its tooltip table uses the same order. Moving a row here means
// moving it in both places.
constexpr LimitRow limitRows[LoudnessFileCheckDialog::numLimits] = {
    { "Minimum", "-24" }, { "Maximum", "-22" }, { "True peak max", "-1" }, { "Sample peak max", "" }, { "LRA max", "" },
};

struct ButtonRow
{
    const char* text;
    const char* tooltip;
};

// Row i creates buttons[i], while the click handlers and the layout use constants such as
// addButton and saveCsvButton as indices. The rows therefore have to stand in the order of those
// constants.
constexpr ButtonRow buttonRows[LoudnessFileCheckDialog::numButtons] = {
    { "Add files ...", "Add WAV or FLAC files and measure them" },
    { "Recheck all", "Measure every listed file again" },
    { "Remove", "Remove the selected file from the list" },
    { "Clear", "Remove all files from the list" },
    { "Save HTML ...", "Save a readable report for all listed files" },
    { "Save CSV ...", "Save a spreadsheet summary of all listed files" },
};

const juce::String invalidLimitsText ("Enter finite numbers, minimum <= maximum, and a nonnegative LRA limit.");

juce::String metricHeader (int metric)
{
    return Check::metricName (metric) + " (" + Check::metricUnit (metric) + ")";
}

juce::File resolvePath (const juce::String& path)
{
    return resolveUserPathOrNone (path);
}

/** A cell's label: clicks go through to the table. */
struct CellLabel : juce::Label
{
    CellLabel()
    {
        // With the label transparent to the mouse, the table row beneath gets the click that
        // selects it and the hover that leads to getCellTooltip().
        setInterceptsMouseClicks (false, false);
        setBorderSize ({ 0, 8, 0, 8 });
    }
};
} // namespace

//==============================================================================
LoudnessFileCheckDialog::LoudnessFileCheckDialog (PluginLookAndFeelManager* manager, std::optional<Check::Profile> initialProfile)
    : lookAndFeelManager (manager)
{
    titleLabel.setText ("File Check", juce::dontSendNotification);
    titleLabel.setFont (uiFont (26.0f));
    descriptionLabel.setText ("Check finished audio against selected limits. Drop WAV or FLAC files here.", juce::dontSendNotification);
    targetLabel.setText ("Target", juce::dontSendNotification);
    targetBox.setTitle ("Target");
    targetBox.setTooltip ("Reference target or custom limits used to evaluate each file");
    loudnessLabel.setText ("Loudness", juce::dontSendNotification);
    loudnessBox.setTitle ("Loudness measurement");
    loudnessBox.setTooltip ("Measurement the minimum and maximum apply to");

    // A profile handed in goes to the front, so that selecting id 1 below makes it the starting
    // target. Ids are index + 1 because a JUCE combo box keeps 0 for "nothing selected". With
    // three profiles, they get ids 1 to 3 and "Custom limits" gets 4, at index 3, which is the
    // index isCustom() looks for.
    profiles = Check::getProfiles();
    if (initialProfile.has_value())
        profiles.insert (profiles.begin(), *initialProfile);
    for (size_t i = 0; i < profiles.size(); ++i)
        targetBox.addItem (profiles[i].name, static_cast<int> (i) + 1);
    targetBox.addItem ("Custom limits", static_cast<int> (profiles.size()) + 1);
    targetBox.setSelectedId (1, juce::dontSendNotification);
    targetBox.onChange = [this] { updateProfile(); };

    // updateProfile() takes the selected id minus 1 as the metric, so these two ids need
    // Integrated to be metric 0 and Rms metric 1.
    loudnessBox.addItem (metricHeader (Check::Integrated), 1);
    loudnessBox.addItem (metricHeader (Check::Rms), 2);
    loudnessBox.setSelectedId (1, juce::dontSendNotification);
    loudnessBox.onChange = [this] { updateProfile(); };

    for (int i = 0; i < numLimits; ++i)
    {
        auto label = std::make_unique<juce::Label>();
        label->setText (limitRows[i].label, juce::dontSendNotification);
        label->setFont (uiFont (13.0f));
        auto editor = std::make_unique<juce::TextEditor>();
        editor->setTitle (limitRows[i].label);
        editor->setFont (uiFont (13.0f));
        // Set without a notification and before the handler is attached: updateProfile() walks all
        // limit editors and buttons, and at this point some of them do not exist yet.
        editor->setText (limitRows[i].initial, false);
        editor->onTextChange = [this] { updateProfile(); };
        limitLabels[static_cast<size_t> (i)] = std::move (label);
        limitEditors[static_cast<size_t> (i)] = std::move (editor);
    }

    for (int i = 0; i < numButtons; ++i)
    {
        auto button = std::make_unique<juce::TextButton> (buttonRows[i].text);
        button->getProperties().set (PluginComponentStyle::themed, true);
        button->setTooltip (buttonRows[i].tooltip);
        buttons[static_cast<size_t> (i)] = std::move (button);
    }
    buttons[addButton]->onClick = [this] { chooseFiles(); };
    // A recheck takes the same route as adding files. finishCheck() finds each file in the list
    // already and replaces its entry in place, so the rows keep their order.
    buttons[recheckButton]->onClick = [this] {
        juce::StringArray paths;
        for (const auto& result : results)
            paths.add (result.file.getFullPathName());
        checkFiles (paths);
    };
    buttons[removeButton]->onClick = [this] { removeSelected(); };
    buttons[clearButton]->onClick = [this] { clearResults(); };
    buttons[saveHtmlButton]->onClick = [this] { saveReport (true); };
    buttons[saveCsvButton]->onClick = [this] { saveReport (false); };

    table.setModel (this);
    table.setTitle ("File check results");
    table.setRowHeight (32);
    auto& header = table.getHeader();
    header.addColumn ("File", fileColumn, 235, 140, 1600);
    header.addColumn ("Result", resultColumn, 150, 100, 400);
    header.addColumn ("Seconds", secondsColumn, 80, 65, 150);
    for (int metric = 0; metric < Check::metricCount; ++metric)
    {
        const auto text = metricHeader (metric);
        // Measured in the header's own bold face; the look-and-feel keeps 12 px of the column for its margins.
        const auto width = juce::jmax (80, static_cast<int> (std::ceil (uiFont (13.0f).boldened().getStringWidthFloat (text))) + 16);
        // The starting width is also the minimum, so dragging a column cannot cut off its heading.
        // A heading 91.2 px wide gives 92 + 16 = 108. The ids run on from firstMetricColumn, and
        // the cell methods subtract it again to get the metric.
        header.addColumn (text, firstMetricColumn + metric, width, width, 240);
    }
    header.setStretchToFitActive (true);

    noteEditor.setMultiLine (true, true);
    noteEditor.setFont (lookAndFeelManager != nullptr ? lookAndFeelManager->getFont (14.0f) : juce::Font (14.0f));
    noteEditor.setTitle ("Profile context");
    noteEditor.setReadOnly (true);
    noteEditor.setCaretVisible (false);

    // The default seams: the platform's choosers, answered asynchronously.
    askForAudioFiles = [this] (std::function<void (const juce::Array<juce::File>&)> answer) {
        // The chooser is a member because launchAsync() returns at once, and the object has to
        // live until the user has answered.
        chooser = std::make_unique<juce::FileChooser> ("Check finished audio files", juce::File(), "*.wav;*.flac", true);
        chooser->launchAsync (getOpenFilesChooserFlags (true), [answer] (const juce::FileChooser& fc) { answer (fc.getResults()); });
    };
    askForReportFile = [this] (bool html, std::function<void (const juce::File&)> answer) {
        const auto start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                               .getChildFile (html ? "ZYV File Check.html" : "ZYV File Check.csv");
        chooser = std::make_unique<juce::FileChooser> ("Save file-check report", start, html ? "*.html" : "*.csv", true);
        // A cancelled chooser answers with an empty File, which saveReport() takes as "do not
        // save".
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [answer] (const juce::FileChooser& fc) { answer (fc.getResult()); });
    };

    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &descriptionLabel, &targetLabel, &targetBox, &noteEditor,
                                                             &loudnessLabel, &loudnessBox })
        addAndMakeVisible (c);
    for (int i = 0; i < numLimits; ++i)
    {
        addAndMakeVisible (*limitLabels[static_cast<size_t> (i)]);
        addAndMakeVisible (*limitEditors[static_cast<size_t> (i)]);
    }
    for (auto& button : buttons)
        addAndMakeVisible (*button);
    addAndMakeVisible (table);
    addAndMakeVisible (statusLabel);

    if (lookAndFeelManager != nullptr)
        lookAndFeelManager->applyLookAndFeel (this, 1);
    // Setting the size calls resized(), which goes through the limit editors and buttons without
    // null checks, so all of them must have been created by now. updateProfile() then fills in the
    // note, status line and button states for the starting target.
    setSize (1152, 648);
    updateProfile();
}

LoudnessFileCheckDialog::~LoudnessFileCheckDialog()
{
    // The job writes only into its own list: stopping it here leaves nothing behind.
    progress.reset();
    chooser.reset();
    // The dialog itself is the table's model, so the table is detached before the results it would
    // ask for are destroyed.
    table.setModel (nullptr);
}

// Works without a look-and-feel manager too, by falling back to the static font maker.
juce::Font LoudnessFileCheckDialog::uiFont (float height) const
{
    return lookAndFeelManager != nullptr ? lookAndFeelManager->getFancyFont (height) : PluginLookAndFeelManager::makeFancyFont (height);
}

// "Custom limits" is added after the last profile, so its zero-based index equals the number of
// profiles. With nothing selected the index is -1 and the answer is false.
bool LoudnessFileCheckDialog::isCustom() const
{
    return targetBox.getSelectedItemIndex() == static_cast<int> (profiles.size());
}

//==============================================================================
void LoudnessFileCheckDialog::updateProfile()
{
    // Rebuilds everything that depends on the target, the limits, the results or a running check.
    // Nothing is measured here: the table asks for its cells again, and they are judged by the new
    // profile.
    const auto custom = isCustom();
    loudnessLabel.setEnabled (custom);
    loudnessBox.setEnabled (custom);
    for (int i = 0; i < numLimits; ++i)
    {
        limitLabels[static_cast<size_t> (i)]->setEnabled (custom);
        limitEditors[static_cast<size_t> (i)]->setEnabled (custom);
    }

    // With no selection the id is 0 and the difference -1, which the clamp turns into metric 0.
    const auto loudnessMetric = juce::jlimit (0, 1, loudnessBox.getSelectedId() - 1);
    const std::pair<int, const char*> tips[numLimits] = {
        { loudnessMetric, "minimum" }, { loudnessMetric, "maximum" }, { Check::TruePeak, "maximum" },
        { Check::SamplePeak, "maximum" }, { Check::Lra, "maximum" },
    };
    for (int i = 0; i < numLimits; ++i)
        limitEditors[static_cast<size_t> (i)]->setTooltip (Check::metricName (tips[i].first) + " " + tips[i].second + " in "
                                                           + Check::metricUnit (tips[i].first) + ". Leave blank for no limit.");

    // A listed profile counts as valid; only custom limits can fail, when customProfile() rejects
    // the entered texts. The flag matters beyond this method: cells, tooltips and reports test it
    // before they judge a value by the profile.
    limitsValid = true;
    if (custom)
    {
        Check::CustomLimits limits;
        limits.loudnessMetric = loudnessMetric;
        limits.minimum = limitEditors[0]->getText();
        limits.maximum = limitEditors[1]->getText();
        limits.truePeakMaximum = limitEditors[2]->getText();
        limits.samplePeakMaximum = limitEditors[3]->getText();
        limits.lraMaximum = limitEditors[4]->getText();
        limitsValid = Check::customProfile (limits, profile);
    }
    else if (const auto index = targetBox.getSelectedItemIndex(); juce::isPositiveAndBelow (index, static_cast<int> (profiles.size())))
    {
        // Reached only with a valid index. If nothing is selected, the profile set earlier stays
        // in force.
        profile = profiles[static_cast<size_t> (index)];
    }

    noteEditor.setText (profile.note, false);

    const auto count = static_cast<int> (results.size());
    // Invalid limits take precedence over the other two messages. Each call rewrites the line, so
    // the outcome shown by writeReport() lasts until the next update.
    if (! limitsValid)
        statusLabel.setText (invalidLimitsText, juce::dontSendNotification);
    else if (count == 0)
        statusLabel.setText ("Add or drop WAV or FLAC files to check them.", juce::dontSendNotification);
    else
        statusLabel.setText (juce::String (count) + " file(s). Hover over a result or value for its limit and status.",
                             juce::dontSendNotification);

    // While a check runs the list is about to change: nothing may act on it.
    const auto idle = ! checking;
    // Saving needs valid limits because a report contains verdicts. Recheck, remove and clear work
    // on the list alone and stay available while the limits are being corrected.
    buttons[saveHtmlButton]->setEnabled (idle && limitsValid && count > 0);
    buttons[saveCsvButton]->setEnabled (idle && limitsValid && count > 0);
    buttons[recheckButton]->setEnabled (idle && count > 0);
    buttons[removeButton]->setEnabled (idle && count > 0);
    buttons[clearButton]->setEnabled (idle && count > 0);
    // Stays enabled during a check as well; files chosen in that time are dropped by the first
    // test in checkFiles().
    buttons[addButton]->setEnabled (true);

    // Makes the table read the row count again and refresh its cell labels, which is how changed
    // results and verdicts reach the screen.
    table.updateContent();
    table.repaint();
    // The row of custom limits takes up space only while "Custom limits" is selected, so a new
    // target can move everything below it.
    resized();
}

// Starts one job for all the paths. An empty list or a check already under way makes the call do
// nothing, so two jobs never run side by side.
void LoudnessFileCheckDialog::checkFiles (const juce::StringArray& paths)
{
    if (paths.isEmpty() || checking)
        return;

    // Set before updateProfile(), which reads the flag to disable the buttons that act on the
    // list.
    checking = true;
    updateProfile();

    progress = std::make_unique<PluginProgressWindow> ("Checking finished audio ...");
    if (auto* alert = progress->getAlertWindow())
        alert->setLookAndFeel (&getLookAndFeel());

    // The job owns what it writes; the dialog takes it on the message thread once the job has ended.
    auto measured = std::make_shared<std::vector<Check::Result>>();
    // The job reports through this bare pointer to the window that runs it. The window belongs to
    // progress, so progress must not be reset while the job could still use the pointer without
    // being stopped first.
    auto* window = progress.get();
    // The completion callback can come when the dialog is already gone; the safe pointer is then
    // null and the measurements are dropped.
    juce::Component::SafePointer<LoudnessFileCheckDialog> self (this);
    progress->startTask (
        [paths, measured, window] {
            const auto n = paths.size();
            for (int i = 0; i < n; ++i)
            {
                const auto file = resolvePath (paths[i]);
                window->setStatusMessage (file.getFileName() + " (" + juce::String (i + 1) + "/" + juce::String (n) + ")");
                auto result = Check::measure (file, [window, i, n] (double fraction) {
                    // Each file counts as an equal share of the bar, whatever its length. Halfway
                    // through the third of four files, i is 2 and the bar stands at (2 + 0.5) / 4
                    // = 0.625. The returned false carries a cancel request into measure().
                    window->setProgress ((i + fraction) / n);
                    return ! window->threadShouldExit();
                });
                // The state is read before the result is moved into the list. A cancelled file is
                // still handed over, but it ends the loop, so the files after it get no entry.
                const auto cancelled = result.state == Check::ScanState::Cancelled;
                measured->push_back (std::move (result));
                if (cancelled)
                    break;
            }
            return true;
        },
        [self, measured] (bool) {
            if (self != nullptr)
                self->finishCheck (std::move (*measured));
        });
}

// Merges by file: an unknown file is appended, a known one is replaced where it stands. A
// cancelled result never replaces an older one. If A and B are listed and a recheck completes A
// but is cancelled in B, A gets its new values and B keeps its old ones. A file given twice in one
// batch ends up as one row.
void LoudnessFileCheckDialog::finishCheck (std::vector<Check::Result> newResults)
{
    for (auto& result : newResults)
    {
        const auto existing = std::find_if (results.begin(), results.end(), [&result] (const Check::Result& r) { return r.file == result.file; });
        if (existing == results.end())
            results.push_back (std::move (result));
        else if (result.state != Check::ScanState::Cancelled)
            *existing = std::move (result);
    }

    // The flag has to be cleared before updateProfile(), or the buttons would stay disabled after
    // the check.
    progress.reset();
    checking = false;
    updateProfile();
    if (! results.empty())
    {
        // updateProfile() has just told the table its new row count; before that, a newly added
        // row could not be selected. After a recheck this is simply the last row of the list.
        const auto last = static_cast<int> (results.size()) - 1;
        table.selectRow (last, false, true);
        table.scrollToEnsureRowIsOnscreen (last);
    }
}

// Resetting progress stops the job. Nothing is merged here, so the list stays as it was before the
// check began.
void LoudnessFileCheckDialog::cancelCheck()
{
    if (! checking)
        return;
    progress.reset();
    checking = false;
    updateProfile();
}

// The question goes through a replaceable function, and an empty one turns the call into a no-op.
// Its answer may come much later, hence the safe pointer. A cancelled choice arrives as an empty
// list, which checkFiles() ignores.
void LoudnessFileCheckDialog::chooseFiles()
{
    if (! askForAudioFiles)
        return;

    juce::Component::SafePointer<LoudnessFileCheckDialog> self (this);
    askForAudioFiles ([self] (const juce::Array<juce::File>& files) {
        if (self == nullptr)
            return;
        juce::StringArray paths;
        for (const auto& file : files)
            paths.add (file.getFullPathName());
        self->checkFiles (paths);
    });
}

void LoudnessFileCheckDialog::removeSelected()
{
    // Without a selection the row is -1, which the range test below rejects together with a row
    // past the end.
    const auto row = table.getSelectedRow();
    if (checking || ! juce::isPositiveAndBelow (row, static_cast<int> (results.size())))
        return;
    results.erase (results.begin() + row);
    table.updateContent();
    updateProfile();
}

void LoudnessFileCheckDialog::clearResults()
{
    if (checking)
        return;
    results.clear();
    table.updateContent();
    updateProfile();
}

// The conditions are tested here, before the user is asked, and again in writeReport(), because
// the limits or the list can change while the chooser is open.
void LoudnessFileCheckDialog::saveReport (bool html)
{
    if (checking || ! limitsValid || results.empty() || ! askForReportFile)
        return;

    juce::Component::SafePointer<LoudnessFileCheckDialog> self (this);
    askForReportFile (html, [self, html] (const juce::File& file) {
        if (self != nullptr && file != juce::File())
            self->writeReport (file, html);
    });
}

// Writes the listed results as judged by the current profile. The return value is true only if the
// file was written; a refusal because of an input file or a failed write is explained in the
// status line.
bool LoudnessFileCheckDialog::writeReport (const juce::File& file, bool html)
{
    if (checking || ! limitsValid || results.empty())
        return false;

    // The same file under another name counts too.
    for (const auto& result : results)
        if (namesSameFile (result.file, file))
        {
            statusLabel.setText ("A report cannot overwrite an input audio file.", juce::dontSendNotification);
            return false;
        }

    const auto text = html ? Check::html (results, profile) : Check::csv (results, profile);
    // The CSV's rows end in CR LF already; a line feed inside a quoted name stays the name's.
    juce::MemoryOutputStream bytes;
    // Both forms are written as UTF-8 without a byte order mark. For HTML, CR LF pairs are first
    // reduced to LF and each LF is then written as CR LF, so a profile note with either kind of
    // break gives uniform line ends.
    if (html)
        bytes.writeText (text.replace ("\r\n", "\n"), false, false, "\r\n");
    else
        bytes.writeText (text, false, false, nullptr);
    const auto written = writeDocument (file, bytes.getData(), bytes.getDataSize(), PluginDocumentKind::report);
    // The path once: the reason must fit beside it in the one line the label has.
    const auto reason = written.getErrorMessage().replace ("The file \"" + file.getFullPathName() + "\" ", "It ");
    statusLabel.setText (written.wasOk() ? "Saved " + file.getFullPathName() : "Could not save " + file.getFullPathName() + ". " + reason,
                         juce::dontSendNotification);
    return written.wasOk();
}

//==============================================================================
juce::String LoudnessFileCheckDialog::getCellText (int row, int column) const
{
    // A row outside the list gives empty text, so a request for a row that has just been removed
    // reads nothing.
    if (! juce::isPositiveAndBelow (row, static_cast<int> (results.size())))
        return {};

    const auto& result = results[static_cast<size_t> (row)];
    switch (column)
    {
        case fileColumn: return result.file.getFileName();
        // The note depends on the profile, so it is withheld while the limits are invalid.
        // Measured values in the other columns stay visible.
        case resultColumn: return limitsValid ? Check::resultNote (result, profile) : juce::String ("Invalid limits");
        case secondsColumn: return result.sampleRate > 0.0 ? juce::String (result.getDuration(), 3) : juce::String ("Unavailable");
        default: break;
    }

    // Undoes the column numbering from the constructor: column firstMetricColumn + 2 shows
    // values[2]. A column outside the metric range gives empty text.
    const auto metric = column - firstMetricColumn;
    return juce::isPositiveAndBelow (metric, Check::metricCount) ? Check::valueText (result.values[static_cast<size_t> (metric)])
                                                                 : juce::String();
}

// The result column gets the verdict over the whole file, a metric column only its own.
// NotEvaluated also stands for invalid limits and for a row or column out of range, so callers
// need no checks of their own.
Check::Status LoudnessFileCheckDialog::getCellStatus (int row, int column) const
{
    if (! limitsValid || ! juce::isPositiveAndBelow (row, static_cast<int> (results.size())))
        return Check::Status::NotEvaluated;

    const auto& result = results[static_cast<size_t> (row)];
    if (column == resultColumn)
        return result.summarize (profile);
    const auto metric = column - firstMetricColumn;
    return juce::isPositiveAndBelow (metric, Check::metricCount) ? result.evaluate (profile, metric) : Check::Status::NotEvaluated;
}

int LoudnessFileCheckDialog::getNumRows()
{
    return static_cast<int> (results.size());
}

// A selected row swaps the text and background colours. Odd rows, counted from 0, are shifted 3 %
// towards the other colour of the pair, which gives faint stripes in both states.
void LoudnessFileCheckDialog::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    auto& lf = getLookAndFeel();
    const auto text = lf.findColour (juce::ListBox::textColourId);
    const auto back = lf.findColour (juce::ListBox::backgroundColourId);
    auto fill = selected ? text : back;
    if ((row & 1) != 0)
        fill = fill.interpolatedWith (selected ? back : text, 0.03f);
    g.fillAll (fill);
}

// The table passes in the component it used for this cell before, and whatever is returned takes
// its place. A label is reused where possible, so each property that depends on the cell has to be
// set on every call.
juce::Component* LoudnessFileCheckDialog::refreshComponentForCell (int row, int column, bool selected, juce::Component* existing)
{
    auto* label = dynamic_cast<CellLabel*> (existing);
    if (label == nullptr)
    {
        // The cast also fails for a null pointer, and deleting null does nothing. A component of
        // another type must be deleted here, since the table leaves that to its model.
        delete existing;
        label = new CellLabel();
    }

    auto& lf = getLookAndFeel();
    label->setText (getCellText (row, column), juce::dontSendNotification);
    label->setTitle (table.getHeader().getColumnName (column));
    label->setFont (uiFont (14.0f));
    // Follows paintRowBackground(): on a selected row the text takes the list's background colour,
    // or it would vanish against the swapped fill.
    label->setColour (juce::Label::textColourId,
                      lf.findColour (selected ? juce::ListBox::backgroundColourId : juce::ListBox::textColourId));

    // The verdict colours are translucent, so stripes and selection show through. The description
    // gives the same verdict in words for assistive technology.
    auto background = juce::Colours::transparentBlack;
    juce::String description;
    switch (getCellStatus (row, column))
    {
        case Check::Status::WithinRange:
            background = juce::Colour (0xff2f9e5f).withAlpha (0.35f);
            description = "Within range";
            break;
        case Check::Status::OutsideRange:
            background = juce::Colour (0xffd9483b).withAlpha (0.35f);
            description = "Outside range";
            break;
        case Check::Status::NotEvaluated: break;
    }
    if (column == fileColumn || column == secondsColumn)
    {
        background = juce::Colours::transparentBlack;
        description = {};
    }
    // Set even when transparent or empty, because a reused label would otherwise keep the verdict
    // of the cell it showed before.
    label->setColour (juce::Label::backgroundColourId, background);
    label->setDescription (description);
    return label;
}

// Joins the value with one of three endings: invalid limits, no limit selected, or the verdict
// with its limit. Only NaN reads "Unavailable" here; an infinite value goes through valueText()
// and keeps its unit.
juce::String LoudnessFileCheckDialog::metricDetail (const Check::Result& result, int metric) const
{
    const auto value = result.values[static_cast<size_t> (metric)];
    auto text = Check::metricName (metric) + ": "
                + (std::isnan (value) ? juce::String ("Unavailable") : Check::valueText (value) + " " + Check::metricUnit (metric));
    if (! limitsValid)
        return text + ", invalid limits";
    if (! profile.findLimit (metric).has_value())
        return text + ", no limit selected";
    return text + ", " + Check::statusName (result.evaluate (profile, metric)).toLowerCase() + " (limit "
           + Check::limitText (profile, metric) + ")";
}

juce::String LoudnessFileCheckDialog::getCellTooltip (int row, int column)
{
    if (! juce::isPositiveAndBelow (row, static_cast<int> (results.size())))
        return {};

    const auto& result = results[static_cast<size_t> (row)];
    switch (column)
    {
        case fileColumn: return result.file.getFullPathName() + "\nMeasured " + Check::measuredAtText (result);
        case resultColumn:
        {
            // Adds one line for each limit of the profile, but only for a complete measurement;
            // otherwise the note stands alone.
            auto text = getCellText (row, column);
            if (limitsValid && result.state == Check::ScanState::Complete)
                for (const auto& limit : profile.limits)
                    text << "\n" << metricDetail (result, limit.metric);
            return text;
        }
        case secondsColumn:
            return result.sampleRate > 0.0 ? Check::sampleRateText (result.sampleRate) + " Hz, " + juce::String (result.channels)
                                                 + " channel(s), " + result.layout
                                           : getCellText (row, column);
        default: break;
    }

    const auto metric = column - firstMetricColumn;
    if (! juce::isPositiveAndBelow (metric, Check::metricCount))
        return {};
    return metricDetail (result, metric) + "\n" + Check::metricDescription (metric);
}

// Refusing the drag during a check means a drop cannot hand over files that checkFiles() would
// ignore. File types are not tested here.
bool LoudnessFileCheckDialog::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! files.isEmpty() && ! checking;
}

void LoudnessFileCheckDialog::filesDropped (const juce::StringArray& files, int, int)
{
    checkFiles (files);
}

//==============================================================================
void LoudnessFileCheckDialog::lookAndFeelChanged()
{
    // Text already in an editor keeps the colour it was entered with, so it is recoloured by hand.
    // The cell labels take their colours in refreshComponentForCell(), which updateContent()
    // triggers.
    auto& lf = getLookAndFeel();
    const auto text = lf.findColour (juce::TextEditor::textColourId);
    noteEditor.applyColourToAllText (text);
    for (auto& editor : limitEditors)
    {
        editor->applyColourToAllText (text);
        editor->setTextToShowWhenEmpty ("No limit", text.withMultipliedAlpha (0.5f));
    }
    table.updateContent();
    repaint();
}

void LoudnessFileCheckDialog::resized()
{
    // Cuts strips off the top one after another; a strip never exceeds the height left, so in a
    // small area the later parts shrink to nothing. The status line then comes off the bottom and
    // the table gets the rest. At 1152 x 648 that leaves it 320 px of height, or 266 with the
    // custom limits shown.
    auto area = getLocalBounds().reduced (20);
    const auto take = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };

    titleLabel.setBounds (take (36));
    descriptionLabel.setBounds (take (28));
    take (10);
    {
        auto row = take (30);
        targetLabel.setBounds (row.removeFromLeft (juce::jmin (60, row.getWidth())));
        targetBox.setBounds (row.removeFromLeft (juce::jmin (390, row.getWidth())));
    }
    take (8);
    noteEditor.setBounds (take (70));
    take (10);

    if (isCustom())
    {
        auto custom = take (54);
        const auto labelHeight = juce::jmin (23, custom.getHeight());
        auto left = custom.removeFromLeft (juce::jmin (175, custom.getWidth()));
        loudnessLabel.setBounds (left.removeFromTop (labelHeight));
        loudnessBox.setBounds (left);
        const auto gap = juce::jmin (10, custom.getWidth());
        // Each column has a gap in front of it. At a width of 1152, 937 px are left beside the
        // loudness box, so a column gets (937 - 5 * 10) / 5 = 177 px, with 2 px unused.
        const auto columnWidth = juce::jmax (0, (custom.getWidth() - numLimits * gap) / numLimits);
        for (int i = 0; i < numLimits; ++i)
        {
            custom.removeFromLeft (juce::jmin (gap, custom.getWidth()));
            auto column = custom.removeFromLeft (juce::jmin (columnWidth, custom.getWidth()));
            limitLabels[static_cast<size_t> (i)]->setBounds (column.removeFromTop (labelHeight));
            limitEditors[static_cast<size_t> (i)]->setBounds (column);
        }
    }
    else
    {
        // Empty bounds hide the controls without touching their visibility, and since no strip is
        // taken, the table gains the space.
        loudnessLabel.setBounds ({});
        loudnessBox.setBounds ({});
        for (int i = 0; i < numLimits; ++i)
        {
            limitLabels[static_cast<size_t> (i)]->setBounds ({});
            limitEditors[static_cast<size_t> (i)]->setBounds ({});
        }
    }

    take (16);
    {
        auto row = take (32);
        const auto place = [&row] (juce::Component& c, int width, bool fromRight) {
            const auto w = juce::jmin (width, row.getWidth());
            c.setBounds (fromRight ? row.removeFromRight (w) : row.removeFromLeft (w));
            fromRight ? row.removeFromRight (juce::jmin (8, row.getWidth())) : row.removeFromLeft (juce::jmin (8, row.getWidth()));
        };
        for (const auto which : { addButton, recheckButton, removeButton, clearButton })
            place (*buttons[static_cast<size_t> (which)], 112, false);
        // Placed from the right edge inwards, so the CSV button comes first and ends up outermost,
        // with the HTML button to its left.
        place (*buttons[saveCsvButton], 116, true);
        place (*buttons[saveHtmlButton], 116, true);
    }
    take (12);
    auto status = area.removeFromBottom (juce::jmin (28, area.getHeight()));
    area.removeFromBottom (juce::jmin (8, area.getHeight()));
    table.setBounds (area);
    statusLabel.setBounds (status);
}

//==============================================================================
LoudnessFileCheckWindow::LoudnessFileCheckWindow (PluginLookAndFeelManager* manager, std::optional<Check::Profile> initialProfile)
    : juce::DocumentWindow ("ZYV File Check", manager != nullptr ? manager->getBackgroundColour() : juce::Colours::black,
                            juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (false);
    setResizable (true, false);
    dialog = new LoudnessFileCheckDialog (manager, std::move (initialProfile));
    // The window takes ownership of the dialog and, through the second argument, its size. The
    // resize limits below rely on that: the opening size becomes the minimum.
    setContentOwned (dialog, true);
    if (manager != nullptr)
        manager->applyLookAndFeel (this, 1);
    // Drops the fixed colour given to the base class, so the background follows the look-and-feel
    // from here on.
    removeColour (juce::ResizableWindow::backgroundColourId);
    setResizeLimits (getWidth(), getHeight(), 2400, 1600);
    centreWithSize (getWidth(), getHeight());
    tooltipWindow = std::make_unique<PluginTooltipWindow> (*this, 1500);
}

LoudnessFileCheckWindow::~LoudnessFileCheckWindow()
{
    // The tooltip window was created on this window and goes first. The content is deleted next,
    // which stops a running check, and the look-and-feel is released last, once nothing inside
    // needs it.
    tooltipWindow.reset();
    clearContentComponent();
    setLookAndFeel (nullptr);
}

// Shows the window even if there is nothing to check, so an empty list simply opens it. Paths that
// arrive during a check are ignored by the dialog.
void LoudnessFileCheckWindow::checkFiles (const juce::StringArray& paths)
{
    setVisible (true);
    toFront (true);
    if (dialog != nullptr)
        dialog->checkFiles (paths);
}

// Closing stops a running check but does not destroy the window. Outside a modal state it is only
// hidden, so the listed results are still there when it is shown again.
void LoudnessFileCheckWindow::closeButtonPressed()
{
    if (dialog != nullptr)
        dialog->cancelCheck();

    if (isCurrentlyModal (false) && getCurrentlyModalComponent() == this)
        exitModalState (0);
    else
        setVisible (false);
}
