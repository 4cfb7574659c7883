#pragma once

#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

#include <shared_mutex>
#include <vector>

/**
    A registry: owns the current interface set and hands a copy of it to every
    attached observer whenever it changes. Observers are not owned; the same
    observer may be attached more than once.
*/
class LoudnessInterfaceManager : public LoudnessInterfaces<true, true, true, false>
{
public:
    /** Stores the set and runs interfacesChanged once. */
    LoudnessInterfaceManager (Loudness* engine,
                              LoudnessAudioProcessor* processor,
                              LoudnessAudioFile* audioFile,
                              LoudnessAudioProcessorEditor* editor);
    /** Releases the list without telling the observers. */
    ~LoudnessInterfaceManager() override;

    /** interfacesAboutToChange, store the new set, interfacesChanged. */
    void setInterfaces (Loudness* engine,
                        LoudnessAudioProcessor* processor,
                        LoudnessAudioFile* audioFile,
                        LoudnessAudioProcessorEditor* editor);

    /** interfacesAboutToChange, store the whole set (GUI entries included), interfacesChanged. */
    void replaceInterfaces (const LoudnessFullInterfaceSet& interfaces);

    /** Hands the set to the observer, then appends it to the list. */
    void attachObserver (LoudnessInterfaceObserver* observer);
    /** Runs the detach hooks, then removes every entry of the observer. */
    void detachObserver (LoudnessInterfaceObserver* observer);

    /** The broadcast: every observer, in attach order, receives the set. */
    void interfacesChanged() override;

    /** Hook after an observer was attached. */
    virtual void observerAttached (LoudnessInterfaceObserver* observer);
    /** Hook before an observer is detached. */
    virtual void observerDetached (LoudnessInterfaceObserver* observer);

    /** Number of list entries, duplicates counted. */
    int getNumObservers() const;

private:
    void storeInterfaces (Loudness* engine,
                          LoudnessAudioProcessor* processor,
                          LoudnessAudioFile* audioFile,
                          LoudnessAudioProcessorEditor* editor) noexcept;
    static void deliver (LoudnessInterfaceObserver& observer, const LoudnessFullInterfaceSet& interfaces);

    mutable std::shared_mutex observerLock;
    std::vector<LoudnessInterfaceObserver*> observers;

    LoudnessInterfaceManager (const LoudnessInterfaceManager&) = delete;
    LoudnessInterfaceManager& operator= (const LoudnessInterfaceManager&) = delete;
};
