// Reports the thread sanitizer should not raise in the test programs.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions()
{
    // State loading holds the processor mutex and then notifies under the engine's listener
    // read lock; a reset notifies under that read lock and the processor takes its mutex.
    // Both sides hold the listener lock shared, and glibc's reader/writer lock lets a reader
    // in while another reader holds it even with a writer waiting, so the cycle cannot close.
    return "deadlock:LoudnessAudioProcessor::resetBegan\n";
}
#endif
