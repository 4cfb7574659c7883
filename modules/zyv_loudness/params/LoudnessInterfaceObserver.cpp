/*
 * Supplies the observer's defaults: it keeps the name pointer without copying the text, and both
 * attachment hooks do nothing.
 */
#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

LoudnessInterfaceObserver::LoudnessInterfaceObserver (const char* observerName) noexcept
    : name (observerName)
{
}

LoudnessInterfaceObserver::~LoudnessInterfaceObserver() = default;

void LoudnessInterfaceObserver::managerAttached (LoudnessInterfaceManager*) {}

void LoudnessInterfaceObserver::managerDetached (LoudnessInterfaceManager*) {}
