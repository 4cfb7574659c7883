#pragma once

#include "zyv_common/app/PluginCapture.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <functional>
#include <memory>

class LoudnessAudioProcessorEditor;

/**
    The editor state a capture view switches: pages, sub-pages and the preset browser.
    The capture binds it to its editor; tests bind it to plain values.
*/
struct LoudnessCaptureViewTarget
{
    bool standalone = true;                          ///< the standalone application has no sidechain sub-page
    std::function<void (int page)> selectMainPage;   ///< 0 compression .. 6 update, then the layout
    std::function<void (int position)> selectCompressionSubPage;
    std::function<void (int position)> selectLimiterSubPage;
    std::function<void()> openPresetBrowser;
};

/** Switches the editor to a named view; false (after a message on standard error) for an unknown or unavailable one. */
bool applyCaptureView (LoudnessCaptureViewTarget& target, const juce::String& name);

/** Writes "Capture view is unavailable: <name>" to standard error; false. */
bool printCaptureViewUnavailable (const juce::String& name);

/**
    The product's capture run: a processor and its capture window in one. It renders the
    input through the processor while the editor shows, runs the automation and the editor
    script on audio time and writes the processed WAV file and the measurements CSV; the
    processor's block path feeds the videos and the screenshot.
*/
class LoudnessCapture : public LoudnessAudioProcessor,
                        public PluginCapture
{
public:
    /** Reads the options, formats and automation from the process command line. */
    LoudnessCapture();
    /** Same, over the given arguments (tests). */
    explicit LoudnessCapture (const juce::ArgumentList& arguments);
    ~LoudnessCapture() override;

    /** The whole run; false when anything failed (reported on standard error). */
    bool run();
    /** Applies a preset by name; false (reported) when there is none. */
    bool applyCapturePreset (const juce::String& name);
    /** Renders the input file through the processor. */
    bool processCaptureFile();
    /** The automation at a time, with or without the editor script. */
    bool processParameters (float time, bool runCommands);

    /** The capture sample rate becomes the table's sample rate. */
    void sampleRateChanged (float rate) override;

    bool openMeasurementsFile();
    void closeMeasurementsFile();
    void writeMeasurementsRow (int row, bool hasSixth, float v1, float v2, float v3, float v4, float v5, float v6 = 0.0f);
    /** One row for the block just processed. */
    void appendBlockMeasurements();
    /** The whole stored timeline, after an optimisation; false when not written. */
    bool writeMeasurementHistory();

    /** The text bubble the script shows now; empty for none. */
    const juce::String& getTextBubble() const noexcept { return textBubble; }

    juce::String referencePath;
    juce::String measurementsPath;
    std::unique_ptr<PluginDocumentWriter> measurementsFile;
    int measurementRow = 0;
    bool measurementsWritten = false;
    LoudnessAudioProcessorEditor* editor = nullptr;

private:
    void initialise();
    bool runProductCommand (PluginCaptureAutomation::Range& range, float time);
    /** The audio file's last status as " (text)" for a failure's line, or nothing. */
    juce::String statusInBrackets();
    LoudnessCaptureViewTarget makeViewTarget();

    juce::String textBubble;
    bool measurementsFailureReported = false;
};
