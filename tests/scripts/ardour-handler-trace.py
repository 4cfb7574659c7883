# gdb script for ardour-lua-traced.sh: traces the component-handler calls into Ardour, runs the
# program, and on a crash prints every thread's backtrace. Exits with the program's status, or
# 128 + the signal that stopped it.
import os
import sys

import gdb

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set breakpoint pending on")
gdb.execute("set print thread-events off")
gdb.execute("set print inferior-events off")
gdb.execute("handle SIGPIPE SIGUSR1 SIGUSR2 SIG32 SIG33 SIG34 SIG35 SIGPROF nostop noprint pass")

# glibc's checking allocator in the program (not in gdb): a damaged heap is found at the next
# allocator call that meets it, nearer to the writer.
if os.environ.get("ZYV_ARDOUR_MALLOC_CHECK"):
    gdb.execute("set environment LD_PRELOAD=libc_malloc_debug.so.0")
    gdb.execute("set environment MALLOC_CHECK_=3")

process_threads = set()


def say(text):
    sys.stderr.write("@@ " + text + "\n")
    sys.stderr.flush()


class HandlerCall(gdb.Breakpoint):
    def __init__(self, label):
        super().__init__("Steinberg::VST3PI::" + label, internal=True)
        self.label = label

    def stop(self):
        thread = gdb.selected_thread()
        text = "handler %s thread %d '%s'" % (self.label, thread.num, thread.name or "")
        if thread.num in process_threads:
            text += " a process thread"
        if self.label == "restartComponent":
            text += " flags 0x%x" % (int(gdb.parse_and_eval("$rsi")) & 0xffffffff)
            HandlerReturn(self.label, thread.num)
        say(text)
        return False


class HandlerReturn(gdb.FinishBreakpoint):
    """Marks a handler call's return, so that what Ardour did meanwhile on other threads shows."""

    def __init__(self, label, thread_num):
        super().__init__(gdb.newest_frame(), internal=True)
        self.label = label
        self.thread_num = thread_num

    def stop(self):
        say("handler %s returned thread %d" % (self.label, self.thread_num))
        return False

    def out_of_scope(self):
        pass


class ProcessCall(gdb.Breakpoint):
    def __init__(self):
        super().__init__("Steinberg::VST3PI::process", internal=True)

    def stop(self):
        process_threads.add(gdb.selected_thread().num)
        return False


for label in ("restartComponent", "performEdit", "beginEdit", "endEdit", "setDirty"):
    HandlerCall(label)
ProcessCall()

gdb.execute("run")

inferior = gdb.selected_inferior()
if inferior.pid != 0:
    signal = 6
    try:
        signal = int(gdb.parse_and_eval("$_siginfo.si_signo"))
    except gdb.error:
        pass
    say("crashed with signal %d; every thread's backtrace follows on stdout" % signal)
    gdb.execute("thread apply all bt 25")
    gdb.execute("kill")
    gdb.execute("quit %d" % (128 + signal))

code = 0
try:
    code = int(gdb.parse_and_eval("$_exitcode"))
except (gdb.error, TypeError):
    pass
gdb.execute("quit %d" % code)
