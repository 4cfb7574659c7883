/*
 * Pins down the order and number of calls between an interface registry and its observers. The
 * observer and manager doubles write to one shared log, so calls from both sides appear in a
 * single sequence that the tests compare with exact lists. The tests cover attaching,
 * broadcasting, detaching and the end of the registry's life.
 */
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Log = std::vector<std::string>;

// Logs its notifications and what engine its copy names when it is told of a change.
struct LoggingObserver : LoudnessInterfaceObserver
{
    LoggingObserver (Log& logToUse, std::string tagToUse)
        : LoudnessInterfaceObserver ("LoggingObserver"), log (logToUse), tag (std::move (tagToUse)) {}

    void interfacesAboutToChange() override { log.push_back (tag + ":aboutToChange"); }
    // Reads the interfaces during the call itself, so "engine" in the log proves that the new set
    // had arrived before this notification, not merely by the end of the test.
    void interfacesChanged() override { log.push_back (tag + ":changed " + (getInterfaces().engine != nullptr ? "engine" : "none")); }
    void managerAttached (LoudnessInterfaceManager*) override { log.push_back (tag + ":attached"); }
    void managerDetached (LoudnessInterfaceManager*) override { log.push_back (tag + ":detached"); }

    // Held by reference: the log must outlive its observers and managers, so each test declares it
    // before them.
    Log& log;
    std::string tag;
};

struct LoggingManager : LoudnessInterfaceManager
{
    explicit LoggingManager (Log& logToUse) : LoudnessInterfaceManager (nullptr, nullptr, nullptr, nullptr), log (logToUse) {}

    void observerAttached (LoudnessInterfaceObserver* o) override { log.push_back (std::string ("manager:observerAttached ") + o->getObserverName()); }
    void observerDetached (LoudnessInterfaceObserver* o) override { log.push_back (std::string ("manager:observerDetached ") + o->getObserverName()); }

    Log& log;
};
} // namespace

TEST (LoudnessInterfaceManager, AttachDeliversTheSetBeforeListingTheObserver)
{
    Loudness engine;
    Log log;
    LoggingManager manager (log);
    // Nobody is attached yet, so this logs nothing; the observer can learn of the engine only
    // through the attach below.
    manager.setInterfaces (&engine, nullptr, nullptr, nullptr);

    LoggingObserver a (log, "a");
    manager.attachObserver (&a);
    EXPECT_EQ (log, (Log { "a:aboutToChange", "a:changed engine", "a:attached", "manager:observerAttached LoggingObserver" }));
    EXPECT_EQ (a.getInterfaces().engine, &engine);
    // The call above passed only the engine, so this pointer has to be taken from it.
    EXPECT_EQ (a.getInterfaces().lookAndFeelManager, engine.getLookAndFeelManager());
    EXPECT_EQ (a.getInterfaces().editor, nullptr);
    EXPECT_EQ (a.getInterfaces().guiStandard, nullptr);

    // Locals die in reverse order, the observer before the manager, so it leaves the list while
    // still alive.
    manager.detachObserver (&a);
}

TEST (LoudnessInterfaceManager, BroadcastReachesObserversInAttachOrderOncePerEntry)
{
    Loudness engine;
    Log log;
    LoggingManager manager (log);
    LoggingObserver a (log, "a"), b (log, "b");

    manager.attachObserver (&a);
    manager.attachObserver (&b);
    // A repeated attach adds a second entry: a, b, a makes three, and a is told twice per
    // broadcast.
    manager.attachObserver (&a);
    EXPECT_EQ (manager.getNumObservers(), 3);

    log.clear();
    manager.setInterfaces (&engine, nullptr, nullptr, nullptr);
    EXPECT_EQ (log, (Log { "a:aboutToChange", "a:changed engine",
                           "b:aboutToChange", "b:changed engine",
                           "a:aboutToChange", "a:changed engine" }));

    // One detach removes both entries; its hooks run once.
    log.clear();
    manager.detachObserver (&a);
    // Detaching tells the manager first and then the observer, the reverse of attaching.
    EXPECT_EQ (log, (Log { "manager:observerDetached LoggingObserver", "a:detached" }));
    EXPECT_EQ (manager.getNumObservers(), 1);

    // Detaching an observer that is not attached still runs the hooks.
    log.clear();
    manager.detachObserver (&a);
    EXPECT_EQ (log.size(), 2u);
    EXPECT_EQ (manager.getNumObservers(), 1);

    manager.detachObserver (&b);
}

TEST (LoudnessInterfaceManager, DestroyedRegistryLeavesCopiesAsTheyWere)
{
    Loudness engine;
    Log log;
    LoggingObserver a (log, "a");
    {
        LoggingManager manager (log);
        manager.setInterfaces (&engine, nullptr, nullptr, nullptr);
        // Left attached on purpose: the manager dies at the end of this scope, while the observer
        // and engine live on.
        manager.attachObserver (&a);
    }
    EXPECT_EQ (a.getInterfaces().engine, &engine);
}
