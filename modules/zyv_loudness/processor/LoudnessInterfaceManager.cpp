#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include "zyv_loudness/engine/Loudness.h"

#include <algorithm>
#include <mutex>

LoudnessInterfaceManager::LoudnessInterfaceManager (Loudness* engine,
                                                    LoudnessAudioProcessor* processor,
                                                    LoudnessAudioFile* audioFile,
                                                    LoudnessAudioProcessorEditor* editor)
{
    storeInterfaces (engine, processor, audioFile, editor);
    LoudnessInterfaceManager::interfacesChanged();
}

LoudnessInterfaceManager::~LoudnessInterfaceManager() = default;

void LoudnessInterfaceManager::storeInterfaces (Loudness* engine,
                                                LoudnessAudioProcessor* processor,
                                                LoudnessAudioFile* audioFile,
                                                LoudnessAudioProcessorEditor* editor) noexcept
{
    set = {};
    set.engine = engine;
    set.lookAndFeelManager = engine != nullptr ? engine->getLookAndFeelManager() : nullptr;
    set.processor = processor;
    set.audioFile = audioFile;
    set.editor = editor;
    // The GUI entries come from the editor's main GUI, which fills its own registry's set.
}

void LoudnessInterfaceManager::setInterfaces (Loudness* engine,
                                              LoudnessAudioProcessor* processor,
                                              LoudnessAudioFile* audioFile,
                                              LoudnessAudioProcessorEditor* editor)
{
    interfacesAboutToChange();
    storeInterfaces (engine, processor, audioFile, editor);
    interfacesChanged();
}

void LoudnessInterfaceManager::replaceInterfaces (const LoudnessFullInterfaceSet& interfaces)
{
    interfacesAboutToChange();
    set = interfaces;
    interfacesChanged();
}

void LoudnessInterfaceManager::deliver (LoudnessInterfaceObserver& observer, const LoudnessFullInterfaceSet& interfaces)
{
    observer.interfacesAboutToChange();
    observer.set = interfaces;
    observer.interfacesChanged();
}

void LoudnessInterfaceManager::attachObserver (LoudnessInterfaceObserver* observer)
{
    deliver (*observer, set);

    {
        const std::unique_lock<std::shared_mutex> lock (observerLock);
        observers.push_back (observer);
    }

    observer->managerAttached (this);
    observerAttached (observer);
}

void LoudnessInterfaceManager::detachObserver (LoudnessInterfaceObserver* observer)
{
    observerDetached (observer);
    observer->managerDetached (this);

    const std::unique_lock<std::shared_mutex> lock (observerLock);
    observers.erase (std::remove (observers.begin(), observers.end(), observer), observers.end());
}

void LoudnessInterfaceManager::interfacesChanged()
{
    const std::shared_lock<std::shared_mutex> lock (observerLock);

    for (auto* observer : observers)
        deliver (*observer, set);
}

void LoudnessInterfaceManager::observerAttached (LoudnessInterfaceObserver*) {}

void LoudnessInterfaceManager::observerDetached (LoudnessInterfaceObserver*) {}

int LoudnessInterfaceManager::getNumObservers() const
{
    const std::shared_lock<std::shared_mutex> lock (observerLock);
    return static_cast<int> (observers.size());
}
