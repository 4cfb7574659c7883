# gdb script for ardour-roll-trace.sh: marks when Ardour's VST3 host loads a preset, sets a
# program and hears a restart from the plug-in, when the plug-in's framework sets the program from
# its controller, when its VST3 component is (de)activated or told to start or stop processing,
# on which thread, and how many of its process calls (and runs of its audio path) came on other
# threads meanwhile ("@@ trace <call> ..." on stderr). The plug-in's side is traced by its framework's
# symbols: Ardour's own activate and deactivate are inlined where a restart calls them. Exits with
# the program's status, or 128 + the signal that stopped it.
import sys

import gdb

for setting in ("pagination off", "confirm off", "breakpoint pending on", "print thread-events off",
                "print inferior-events off"):
    gdb.execute("set " + setting)
gdb.execute("handle SIGPIPE SIGUSR1 SIGUSR2 SIG32 SIG33 SIG34 SIG35 SIGPROF nostop noprint pass")

open_calls = {}  # id -> [label, thread, [framework process calls, plug-in processBlock calls] meanwhile]


def say(text):
    sys.stderr.write("@@ trace " + text + "\n")
    sys.stderr.flush()


class Process(gdb.Breakpoint):
    # A stop per block (gdb allows no enabling from another stop): fine for one instance in real
    # time, though it slows each block a little.
    def __init__(self, where, slot):
        super().__init__(where, internal=True)
        self.slot = slot

    def stop(self):
        me = gdb.selected_thread().num
        for call in open_calls.values():
            if call[1] != me:
                call[2][self.slot] += 1
        if self.slot == 0:
            blocks.enter()
        else:
            blocks.ran = True
            # juce::AudioBuffer starts with its channel count and length.
            buffer = int(gdb.parse_and_eval("$rsi"))
            channels = int(gdb.parse_and_eval("*(int*)%d" % buffer))
            length = int(gdb.parse_and_eval("*(int*)%d" % (buffer + 4)))
            if channels < 2 or length != blocks.length:
                say("block at %s: processBlock with %d channels of %d samples" % (blocks.position, channels, length))
        return False


class Blocks:
    """Marks each block the host hands over whose timeline position is not the last one plus the
    last length, and each one for which the plug-in's processBlock did not run."""

    def __init__(self):
        self.position, self.length, self.ran, self.again = None, 0, True, False

    def enter(self):
        # Vst::ProcessData: numSamples at 8, processContext at 72; its projectTimeSamples at 16.
        data = int(gdb.parse_and_eval("$rsi"))
        length = int(gdb.parse_and_eval("*(int*)%d" % (data + 8)))
        context = int(gdb.parse_and_eval("*(long*)%d" % (data + 72)))
        position = int(gdb.parse_and_eval("*(long*)%d" % (context + 16))) if context else None
        if not self.ran and len(processes) > 1:
            say("block at %s: no processBlock" % self.position)
        if None not in (self.position, position) and position != self.position + self.length:
            # A stopped transport hands over one position again and again: marked once.
            if position != self.position or not self.again:
                say("block at %d after one at %d" % (position, self.position))
            self.again = position == self.position
        self.position, self.length, self.ran = position, length, False


blocks = Blocks()


# The framework's entry for a block, and the plug-in's own processBlock (found by name in its
# module once loaded): an entry without the second left the host's buffers as they came.
processes = [Process("juce::JuceVST3Component::process", 0)]


def plugin_loaded(event):
    if ".vst3/" not in (event.new_objfile.filename or ""):
        return
    # gdb's pattern takes "(" as itself.
    found = gdb.execute("info functions ::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)$", to_string=True)
    for line in found.splitlines():
        name = line.split(None, 1)[-1].strip() if line.startswith("0x") else ""
        if name and not name.startswith("juce::"):
            processes.append(Process(name.split("(")[0], 1))
            say("counting %s" % name)


gdb.events.new_objfile.connect(plugin_loaded)


class Return(gdb.FinishBreakpoint):
    def __init__(self, key):
        super().__init__(gdb.newest_frame(), internal=True)
        self.key = key

    def stop(self):
        label, thread, seen = open_calls.pop(self.key)
        say("%s return thread %d process-calls-meanwhile %d audio-runs-meanwhile %d" % (label, thread, seen[0], seen[1]))
        return False

    def out_of_scope(self):
        open_calls.pop(self.key, None)


class Call(gdb.Breakpoint):
    def __init__(self, where, label, argument):
        super().__init__(where, internal=True)
        self.label, self.argument, self.count = label, argument, 0

    def stop(self):
        thread = gdb.selected_thread()
        # A function found at two locations stops twice in one call.
        if any(c[0] == self.label and c[1] == thread.num for c in open_calls.values()):
            return False
        extra = ""
        if self.argument:
            extra = " %s 0x%x" % (self.argument, int(gdb.parse_and_eval("$rsi")) & 0xffffffff)
        say("%s enter thread %d '%s'%s" % (self.label, thread.num, thread.name or "", extra))
        self.count += 1
        key = (self.label, thread.num, self.count)
        open_calls[key] = [self.label, thread.num, [0, 0]]
        Return(key)
        return False


class Event(gdb.Breakpoint):
    """A call marked on entry only, with its thread."""

    def __init__(self, where, label):
        super().__init__(where, internal=True)
        self.label = label

    def stop(self):
        thread = gdb.selected_thread()
        say("%s thread %d '%s'" % (self.label, thread.num, thread.name or ""))
        return False


# What Ardour's process thread does to the insert around a latency change: passing its input
# through (bypass), hearing the change, or (de)activating the insert.
for where, label in (("ARDOUR::PluginInsert::bypass", "insert-bypass"),
                     ("ARDOUR::PluginInsert::latency_changed", "insert-latency-changed"),
                     ("ARDOUR::PluginInsert::activate", "insert-activate"),
                     ("ARDOUR::PluginInsert::deactivate", "insert-deactivate"),
                     # The framework's block for a bypassed plug-in: the input passed as it came.
                     ("juce::AudioProcessor::processBlockBypassed", "framework-bypassed-block")):
    Event(where, label)

for where, label, argument in (("ARDOUR::VST3Plugin::load_preset", "load_preset", None),
                               ("Steinberg::VST3PI::set_program", "set_program", "program"),
                               ("juce::JuceVST3EditController::ProgramChangeParameter::setNormalized",
                                "program-parameter-set", None),
                               ("Steinberg::VST3PI::restartComponent", "restartComponent", "flags"),
                               ("juce::JuceVST3Component::setActive", "setActive", "state"),
                               ("juce::JuceVST3Component::setProcessing", "setProcessing", "state")):
    Call(where, label, argument)

gdb.execute("run")
inferior = gdb.selected_inferior()
if inferior.pid != 0:
    signal = 6
    try:
        signal = int(gdb.parse_and_eval("$_siginfo.si_signo"))
    except gdb.error:
        pass
    say("crashed with signal %d" % signal)
    gdb.execute("thread apply all bt 25")
    gdb.execute("kill")
    gdb.execute("quit %d" % (128 + signal))
code = 0
try:
    code = int(gdb.parse_and_eval("$_exitcode"))
except (gdb.error, TypeError):
    pass
gdb.execute("quit %d" % code)
