#pragma once

#include "zyv_loudness/params/LoudnessInterfaces.h"

class LoudnessInterfaceManager;

/** An object attached to a registry: it receives a copy of the registry's set whenever it changes. */
class LoudnessInterfaceObserver : public LoudnessInterfaces<true, true, true, false>
{
public:
    /** All entries empty. */
    explicit LoudnessInterfaceObserver (const char* observerName) noexcept;
    ~LoudnessInterfaceObserver() override;

    /** Attached to a registry. */
    virtual void managerAttached (LoudnessInterfaceManager* manager);
    /** Detached from a registry. */
    virtual void managerDetached (LoudnessInterfaceManager* manager);

    /** The name given at construction. */
    const char* getObserverName() const noexcept { return name; }

private:
    friend class LoudnessInterfaceManager;

    const char* name;
};
