#include "zyv_loudness/app/LoudnessStandaloneFilterApp.h"

#include "zyv_common/app/PluginCommandLine.h"
#include "zyv_loudness/app/LoudnessCapture.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

juce::String LoudnessStandaloneFilterApp::getUsageText()
{
    return getApplicationName() + " standalone CLI\n"
           "\n"
           "Usage:\n"
           "  <standalone-app> [--help] [--resetParams] [--loadPreset=<path>] [--savePreset=<path>]\n"
           "\n"
           "Options:\n"
           "  --help               Show this help and exit.\n"
           "  --resetParams        Reset parameters after loading the remembered standalone state.\n"
           "  --loadPreset=<path>  Load a preset/state file before opening the window.\n"
           "  --savePreset=<path>  Save the resulting preset/state file and exit.\n"
           "\n"
           "Notes:\n"
           "  --loadPreset and --savePreset use the same file format as the standalone\n"
           "  app's \"Save current state...\" and \"Load a saved state...\" commands.\n";
}

bool LoudnessStandaloneFilterApp::dumpParamTraits (const juce::ArgumentList& arguments, int& exitCode)
{
    if (! arguments.containsOption ("--dump-param-traits"))
        return false;

    const auto path = arguments.containsOption ("--dump-param-traits-path") ? arguments.getValueForOption ("--dump-param-traits-path")
                                                                               : juce::String();
    LoudnessAudioProcessor processor ("ZYVKavrel");
    exitCode = PluginAudioParameterState::writeParamTraitsFor (processor, path) ? 0 : 1;
    return true;
}

juce::String LoudnessStandaloneFilterApp::applyStartupOptions (const PluginStandaloneOptions& options)
{
    auto* processor = dynamic_cast<LoudnessAudioProcessor*> (getStandaloneProcessor());
    if (processor == nullptr)
        return "Failed to access the standalone processor.\n";

    // The remembered state is already in: the reset comes after it and before "--loadPreset".
    if (hasCommandLineOption ("--resetParams"))
        processor->getLoudness().reset (true, true, true);

    return PluginStandaloneFilterApp::applyStartupOptions (options);
}

juce::String LoudnessStandaloneFilterApp::takeSettingsNotice()
{
    juce::StringArray notices { PluginStandaloneFilterApp::takeSettingsNotice() };

    if (auto* processor = dynamic_cast<LoudnessAudioProcessor*> (getStandaloneProcessor()))
        notices.add (processor->getLoudness().takeSettingsNotice());

    notices.removeEmptyStrings();
    return notices.joinIntoString ("\n\n");
}

void LoudnessStandaloneFilterApp::setupMainWindow()
{
    if (isTestMode())
    {
        if (auto* window = dynamic_cast<juce::StandaloneFilterWindow*> (getMainWindow()))
            if (auto* holder = window->getPluginHolder())
            {
                holder->stopPlaying();
                holder->getMuteInputValue() = false;
            }

        if (auto* button = findOptionsButton())
            button->setVisible (false);
    }

    PluginStandaloneFilterApp::setupMainWindow();
}

bool LoudnessStandaloneFilterApp::runCapture (const juce::ArgumentList&, int& exitCode)
{
    bool ok = false;
    {
        LoudnessCapture capture;
        ok = capture.run();
    }
    exitCode = ok ? 0 : 1;
    return true;
}

juce::JUCEApplicationBase* createStandaloneApplication()
{
    return new LoudnessStandaloneFilterApp();
}

// The framework's entry of the standalone program (its own application class is switched off).
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return createStandaloneApplication();
}
