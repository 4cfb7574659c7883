// Reports the thread sanitizer should not raise in the test programs (zyv_tests, the host-load test
// and the standalone program that the tests run).

#if defined(__SANITIZE_THREAD__)
// Default visibility: the sanitizer's runtime finds it only among the program's exported symbols,
// and the standalone's target hides everything else.
extern "C" __attribute__ ((visibility ("default"))) const char* __tsan_default_suppressions();

extern "C" __attribute__ ((visibility ("default"))) const char* __tsan_default_suppressions()
{
    // Mesa's software rasteriser (the display tests' GL driver) is not instrumented: its worker
    // threads' own locking is invisible, so its mutexes and buffers read as racing. Only races with
    // a frame in that library are left out. Ignoring its calls altogether (called_from_lib) would
    // hide its unlocks from the lock-order checker and report false cycles through libLLVM.
    // The framework's progress window keeps its progress in a plain double that the worker writes
    // and the bar's timer reads, by design; a stale value there only delays the bar.
    // The framework's VST3 client on Linux runs a message thread of its own, where it expects the
    // latency to be set, and keeps it in a plain field that the host reads on the host's thread.
    // Only the writes through writeLatencyForHost are left out: the processor calls it on that
    // message thread or in prepareToPlay alone, so a write from any other thread is reported.
    // The same client sends a parameter change made on that message thread to its edit
    // controller's plain value there, while the host sets and reads that value on its own thread;
    // a program change announced on that message thread reads the program parameter's plain value
    // there too, while the host sets it on its own thread. Only the accesses to those fields are
    // left out (race_top: the top frame alone): what the client calls from there, the product's
    // parameters and listeners included, is still reported.
    return "race:swrast_dri.so\n"
           "race:juce::ThreadWithProgressWindow::setProgress\n"
           "race:juce::ProgressBar::timerCallback\n"
           // A real race in the VST3 SDK, not ours to mend: on Linux its reference counting
           // (FUnknownPrivate::atomicAdd) adds atomically and then reads the counter back with a
           // plain load, so two threads releasing at once can both read the other's result.
           "race:Steinberg::FUnknownPrivate::atomicAdd\n"
           "race:writeLatencyForHost\n"
           "race_top:juce::JuceVST3EditController::Param::setNormalized\n"
           "race_top:juce::JuceVST3EditController::ProgramChangeParameter::setNormalized\n"
           // The framework's updateHostDisplay reads its listener count without its lock, then takes
           // each listener under the lock by an index checked there: one removed meanwhile (a host
           // terminating the controller on its thread) is skipped. The top frame alone: what it
           // calls on each listener is still reported.
           "race_top:juce::AudioProcessor::updateHostDisplay\n"
           // glibc's mktime reads the time zone under the C library's own lock, which the
           // uninstrumented library takes outside the sanitizer's sight (date texts on two threads).
           "race:tzset_internal\n";
}
#endif
