/*
 * Passes the observer name to the observer base and gives the component its name.
 */
#include "zyv_loudness/pages/LoudnessGuiComponentManager.h"

LoudnessGuiComponentManager::LoudnessGuiComponentManager (const char* observerName)
    : LoudnessInterfaceObserver (observerName)
{
    setName ("LoudnessGuiComponentManager");
}

LoudnessGuiComponentManager::~LoudnessGuiComponentManager() = default;
