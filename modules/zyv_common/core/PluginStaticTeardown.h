#pragma once

/**
    A host may release the plug-in from its own exit (a global's destructor, an atexit handler) after
    the module's static objects are destroyed: the framework's and ours. What a release would do with
    them (the settings save) asks this first and is skipped once the teardown has begun; the
    framework, still initialised then for a plug-in still held, is never shut down.
*/

/** True once the module's static objects have begun to be destroyed; false before watchStaticTeardown. */
bool hasStaticTeardownBegun() noexcept;

/** Starts watching (once; later calls do nothing). Called after the static objects that the
    guarded work needs exist, so that the watch ends before any of them is destroyed. */
void watchStaticTeardown();
