#pragma once

#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_common/params/PluginParamsListener.h"
#include "zyv_loudness/editor/LoudnessCaptureMarks.h"
#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Loudness;
class LoudnessAudioProcessor;

/**
    One control per engine parameter: a styled slider per float, a combo box per
    integer, a toggle per boolean, each bound to its host parameter, except the
    transient settings, which the settings page's Apply button writes. In capture
    runs a changed parameter marks its control's area for the capture views.
*/
class LoudnessGuiComponents : public LoudnessInterfaceObserver,
                              public PluginGuiParameterComponents,
                              public PluginParamsListener
{
public:
    /** Creates every control inside the parent (the standard GUI); binding comes with updateParameterAttachments. */
    LoudnessGuiComponents (LoudnessAudioProcessor& processor, juce::Component* parent);
    /** Leaves the engine's parameter listeners, then the controls go (attachments first). */
    ~LoudnessGuiComponents() override;

    /** One slider per float, styled by its index (global-settings lock held). */
    void createSliders (juce::Component* parent);
    /** Binds the controls: transient floats configured only, transient integers and booleans left unbound. */
    void updateParameterAttachments (LoudnessAudioProcessor& processor, Loudness& engine);
    /** Starts listening to the engine's parameters (capture marking). */
    void listenTo (Loudness& engine);

    /** Attachment mode of a control (kind as LoudnessChangeFlags counts them) for the table. */
    static int getAttachMode (int kind, int index, const LoudnessParams& params);
    /** The area that capture marking uses for a control, in its parent; empty without the control. */
    juce::Rectangle<float> getControlRegion (int kind, int index) const;

    void floatParamChanged (int index, bool notify, float oldValue, float newValue) override;
    void intParamChanged (int index, int oldValue, int newValue, bool notify) override;
    void boolParamChanged (int index, bool oldValue, bool newValue, bool notify) override;

    /** Capture marking; the editor connects its capture views. */
    LoudnessCaptureMarks captureMarks;

private:
    Loudness* listenedEngine = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiComponents)
};
