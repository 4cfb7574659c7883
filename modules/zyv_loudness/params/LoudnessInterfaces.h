#pragma once

class Loudness;
class PluginLookAndFeelManager;
class LoudnessAudioProcessor;
class LoudnessAudioFile;
class LoudnessAudioProcessorEditor;
class LoudnessGuiStandard;
class LoudnessGuiComponents;
class LoudnessGuiRanges;

/** The entries of an interface set that need only the engine side: engine, look-and-feel manager, processor. */
template <bool withAudioFile, bool withEditor, bool withGui, bool flag>
struct LoudnessInterfaceSet
{
    Loudness* engine = nullptr;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
    LoudnessAudioProcessor* processor = nullptr;
};

/** The full set of eight entries that registries hand to their observers; none is owned. */
template <bool flag>
struct LoudnessInterfaceSet<true, true, true, flag>
{
    Loudness* engine = nullptr;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
    LoudnessAudioProcessor* processor = nullptr;
    LoudnessAudioFile* audioFile = nullptr;
    LoudnessAudioProcessorEditor* editor = nullptr;
    LoudnessGuiStandard* guiStandard = nullptr;
    LoudnessGuiComponents* guiComponents = nullptr;
    LoudnessGuiRanges* guiRanges = nullptr;
};

/** The full interface set. */
using LoudnessFullInterfaceSet = LoudnessInterfaceSet<true, true, true, false>;

/** An object that holds an interface set and hears when it is about to change and has changed. */
template <bool withAudioFile, bool withEditor, bool withGui, bool flag>
class LoudnessInterfaces
{
public:
    virtual ~LoudnessInterfaces() = default;

    /** The set is about to be replaced: take listeners off the old engine. */
    virtual void interfacesAboutToChange() {}
    /** The set has been replaced: put listeners on the new engine. */
    virtual void interfacesChanged() {}

    /** The current set. */
    const LoudnessInterfaceSet<withAudioFile, withEditor, withGui, flag>& getInterfaces() const noexcept { return set; }

protected:
    LoudnessInterfaceSet<withAudioFile, withEditor, withGui, flag> set;
};
