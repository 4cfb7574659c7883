#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Loudness;
class LoudnessAudioProcessor;

/** Asks for the batch export's folder and file name pattern; OK stores both in the engine. */
class LoudnessAudioFileExportDialog : public juce::Component,
                                      public juce::Button::Listener
{
public:
    /** The fields start with the engine's folder and pattern; 600 x 140. */
    explicit LoudnessAudioFileExportDialog (Loudness& engine);
    ~LoudnessAudioFileExportDialog() override;

    /** Browse, Reset, OK and Cancel. */
    void buttonClicked (juce::Button* button) override;
    /** Four rows of 22 pixels inside a 10-pixel margin. */
    void resized() override;

    /** Shows the dialog modally over the processor's editor window; true on OK. Message thread only. */
    static bool showModal (Loudness& engine, LoudnessAudioProcessor* processor);

    /** The folder field. */
    juce::TextEditor& getFolderField() noexcept { return folderField; }
    /** The pattern field. */
    juce::TextEditor& getPatternField() noexcept { return patternField; }
    /** A button by its text ("Browse...", "Reset", "OK", "Cancel"); nullptr for another text. */
    juce::TextButton* getButton (const juce::String& text) noexcept;

private:
    void endDialog (int result);

    Loudness& engine;
    juce::Label folderLabel { {}, "Export Directory:" };
    juce::Label patternLabel { {}, "Filename Pattern:" };
    juce::TextEditor folderField;
    juce::TextEditor patternField;
    juce::Label noteLabel { {}, "Note: Enter %filename% for input filename" };
    juce::TextButton browseButton { "Browse..." };
    juce::TextButton resetButton { "Reset" };
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioFileExportDialog)
};
