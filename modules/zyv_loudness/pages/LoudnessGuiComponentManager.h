#pragma once

#include "zyv_common/gui/GuiComponentManager.h"
#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

/**
    A component manager that is also an interface observer: the base of the panels
    that build their controls by name and reach the engine through the editor's
    registry (the standard GUI, the preset and theme manager panels).
*/
class LoudnessGuiComponentManager : public LoudnessInterfaceObserver,
                                    public GuiComponentManager
{
public:
    /** The component is named "LoudnessGuiComponentManager". */
    explicit LoudnessGuiComponentManager (const char* observerName);
    ~LoudnessGuiComponentManager() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiComponentManager)
};
