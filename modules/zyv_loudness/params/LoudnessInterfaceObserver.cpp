#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

#include "zyv_loudness/engine/Loudness.h"

LoudnessInterfaceObserver::LoudnessInterfaceObserver (const char* observerName) noexcept
    : name (observerName)
{
}

LoudnessInterfaceObserver::LoudnessInterfaceObserver (Loudness* engine, const char* observerName) noexcept
    : name (observerName)
{
    set.engine = engine;
    set.lookAndFeelManager = engine != nullptr ? engine->getLookAndFeelManager() : nullptr;
}

LoudnessInterfaceObserver::~LoudnessInterfaceObserver() = default;

void LoudnessInterfaceObserver::managerAttached (LoudnessInterfaceManager*) {}

void LoudnessInterfaceObserver::managerDetached (LoudnessInterfaceManager*) {}
