#pragma once

#include "zyv_common/app/PluginCaptureAudioFile.h"
#include "zyv_common/app/PluginCaptureAutomation.h"
#include "zyv_common/app/PluginCaptureOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class PluginAudioProcessor;

/**
    The capture window of a capture run: it owns the run's arguments, options, audio
    file, block loop and automation. A product derives from it together with its
    processor and adds its own commands and outputs.

    Failures go to standard error as they happen; hasFailed() then decides the exit code.
*/
class PluginCapture : public juce::DocumentWindow
{
public:
    /** A product command: the range and the block time; false stops the run. */
    using ProductCommand = std::function<bool (PluginCaptureAutomation::Range&, float)>;

    /** A window with the title and a close button, not yet on the desktop; reads the options. */
    explicit PluginCapture (const juce::String& title);
    /** Same, over the given arguments instead of the process command line. */
    PluginCapture (const juce::String& title, const juce::ArgumentList& arguments);
    ~PluginCapture() override;

    /** Reads the inputs, opens the output and runs the processor over them. */
    bool processFile (juce::AudioProcessor& processor, const PluginCaptureAudioFile::InputInfoCallback& inputInfo,
                      const PluginCaptureAudioFile::BlockPredicate& predicate, const PluginCaptureAudioFile::BlockCallback& block,
                      const PluginCaptureAudioFile::EndCallback& end);

    /** Collects the processor's automatable parameters and the automation and command arguments. */
    void addAutomationParameters (PluginAudioProcessor& processor, const std::function<void (const juce::String&)>& otherArgument);

    /** Applies the automation at a time; the common commands run here, the others go to the product. */
    bool processAutomation (PluginAudioProcessor& processor, float time, bool runCommands, const ProductCommand& productCommand);

    /** A file the run names, by its role ("reference", "measurements file"); an empty path names none. */
    struct NamedFile
    {
        juce::String role, path;
    };

    /** The checks made before anything runs: paths present, a plain capture name, and no file the
        run writes (the output, the export, the product's outputs) the same file as one it reads
        (the input, the sidechain, the product's inputs) or another it writes. False after reporting. */
    bool checkOptions (const std::vector<NamedFile>& productOutputs, const std::vector<NamedFile>& productInputs = {});

    /** A new capture sample rate was set by the "sampleRate" command. */
    virtual void sampleRateChanged (float rate);

    /** Writes the text to standard error and marks the run failed. */
    void reportFailure (const juce::String& text);
    /** Writes the text to standard error and marks the run refused (and failed): its command line
        asks what cannot be done, and nothing ran. */
    void reportRefusal (const juce::String& text);
    /** True once a failure was reported. */
    bool hasFailed() const noexcept { return failed; }
    /** True once a refusal was reported. */
    bool wasRefused() const noexcept { return refused; }

    /** Refuses the run, naming the command, when a script command would never execute over the
        input's blocks; true when each would. */
    bool checkScriptTiming (const PluginCaptureAudioFile::ProcessingInfo& processing);

    void closeButtonPressed() override {}
    /** Only the resizable window's part: the title-bar buttons do not follow the window's activity. */
    void activeWindowStatusChanged() override;

    juce::ArgumentList arguments;
    PluginCaptureOptions options;
    PluginCaptureAudioFile audioFile;
    PluginCaptureParameters automation;
    float captureSampleRate = 44100.0f;
    int loopCount = 1;

private:
    bool failed = false;
    bool refused = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCapture)
};

/** Reads a parameter of the table as float; 0 outside the tables. */
float readCaptureParameter (const PluginAudioProcessor& processor, int kind, int index);
/** Writes a parameter of the table without notifying the host: integers rounded, halves away from zero. */
void writeCaptureParameter (PluginAudioProcessor& processor, int kind, int index, float value);
