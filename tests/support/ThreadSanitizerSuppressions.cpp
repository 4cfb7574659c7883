// Reports the thread sanitizer should not raise in the test programs (zyv_tests, the host-load test
// and the standalone program that the tests run).

#if defined(__SANITIZE_THREAD__)
// Default visibility: the sanitizer's runtime finds it only among the program's exported symbols,
// and the standalone's target hides everything else.
extern "C" __attribute__ ((visibility ("default"))) const char* __tsan_default_suppressions();

extern "C" __attribute__ ((visibility ("default"))) const char* __tsan_default_suppressions()
{
    // State loading holds the processor mutex and then notifies under the engine's listener
    // read lock; a reset notifies under that read lock and the processor takes its mutex.
    // Both sides hold the listener lock shared, and glibc's reader/writer lock lets a reader
    // in while another reader holds it even with a writer waiting, so the cycle cannot close.
    // Mesa's software rasteriser (the display tests' GL driver) is not instrumented: its worker
    // threads' own locking is invisible, so its mutexes and buffers read as racing. Only races with
    // a frame in that library are left out. Ignoring its calls altogether (called_from_lib) would
    // hide its unlocks from the lock-order checker and report false cycles through libLLVM.
    // The framework's progress window keeps its progress in a plain double that the worker writes
    // and the bar's timer reads, by design; a stale value there only delays the bar.
    // The framework's VST3 client on Linux runs a message thread of its own, where it expects the
    // latency to be set, and keeps it in a plain field that the host reads on the host's thread.
    // The same client sends a parameter change made on that message thread to its edit
    // controller's plain value there, while the host sets and reads that value on its own thread.
    return "deadlock:LoudnessAudioProcessor::resetBegan\n"
           "race:swrast_dri.so\n"
           "race:juce::ThreadWithProgressWindow::setProgress\n"
           "race:juce::ProgressBar::timerCallback\n"
           // The VST3 SDK's reference counts use the compiler's atomic add, which the sanitizer
           // does not pair with the counts' plain reads in the SDK's own smart pointers.
           "race:Steinberg::FUnknownPrivate::atomicAdd\n"
           "race:juce::JuceVST3Component::getLatencySamples\n"
           "race:juce::JuceVST3EditController::Param::setNormalized\n"
           // glibc's mktime reads the time zone under the C library's own lock, which the
           // uninstrumented library takes outside the sanitizer's sight (date texts on two threads).
           "race:tzset_internal\n";
}
#endif
