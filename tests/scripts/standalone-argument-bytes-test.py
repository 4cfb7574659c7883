#!/usr/bin/env python3
"""Arguments whose bytes are not UTF-8 against the built standalone, without a display:

    standalone-argument-bytes-test.py <standalone> <fixture.wav> [--random=N] [--seed=N]

Such an argument is refused before anything runs: exit 2, nothing on standard output, nothing
written, and on standard error its place, its first byte that is not UTF-8 and the argument with
each such byte as \\xHH. An argument list that is all UTF-8 runs as it would anyway. No run ends on
a signal. Python's strict decoder (shortest forms, no surrogates, nothing past U+10FFFF) is the
judge of what is UTF-8. A table of chosen bytes first, then N random byte strings (500 unless
told; the seed is printed, so that a failing run can be repeated)."""
import os
import random
import shutil
import subprocess
import sys
import tempfile

app, wav = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
options = dict(a[2:].split('=', 1) for a in sys.argv[3:] if a.startswith('--') and '=' in a)
count = int(options.get('random', 500))
seed = int(options.get('seed', random.SystemRandom().randrange(1 << 32)))

work = tempfile.mkdtemp()
env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
env['HOME'] = os.path.join(work, 'home')
os.makedirs(env['HOME'])
out_dir = os.path.join(work, 'out')
os.makedirs(out_dir)
failures = 0


def utf8_length(data, i):
    """The length of the UTF-8 sequence at i, 0 when none starts there."""
    for n in (1, 2, 3, 4):
        try:
            data[i:i + n].decode('utf-8')
            return n
        except UnicodeDecodeError:
            pass
    return 0


def refusal(place, argument):
    first, shown, i = None, b'', 0
    while i < len(argument):
        n = utf8_length(argument, i)
        if n:
            shown += argument[i:i + n]
            i += n
        else:
            first = i + 1 if first is None else first
            shown += b'\\x%02X' % argument[i]
            i += 1
    return (b'Argument %d is not UTF-8 text (byte %d is not): ' % (place, first) + shown
            + b'\nArguments are read as UTF-8 text; a file whose name is in another encoding must be renamed first.\n')


def is_utf8(argument):
    try:
        argument.decode('utf-8')
        return True
    except UnicodeDecodeError:
        return False


def run(arguments):
    for entry in os.listdir(out_dir):
        path = os.path.join(out_dir, entry)
        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    p = subprocess.run([app.encode()] + arguments, cwd=out_dir, env=env, capture_output=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def check(name, arguments, normal=None):
    """Refused by the first argument that is not UTF-8; otherwise a run that ends by itself, for
    which normal (given the exit code, standard output and error) says whether it went right."""
    global failures
    code, out, err = run(arguments)
    bad = [i for i, a in enumerate(arguments, 1) if not is_utf8(a)]
    if bad:
        ok = code == 2 and err == refusal(bad[0], arguments[bad[0] - 1]) and out == b'' and not os.listdir(out_dir)
    else:
        ok = code >= 0 and b'not UTF-8' not in err and (normal is None or normal(code, out, err))
    if not ok:
        failures += 1
        print('FAIL: %s: %r gave exit %d\n  stderr: %r\n  stdout: %r' % (name, arguments, code, err[:400], out[:200]))
    return ok


report = os.path.join(out_dir, '').encode()
check_file = b'--check-file=' + wav.encode()
capture = [b'--capture', b'--novideo', b'--inputPath=' + wav.encode()]

# Bytes that are not UTF-8, each in every kind of place: the value of a report, a state file or a
# capture's output, a bare word, the first argument and one after an empty one.
chosen = {
    'one 0x80': b'\x80',
    'six 0x80': b'\x80' * 6,
    'twelve 0x80 and ".json"': b'\x80' * 12 + b'.json',
    'a long run of 0x80': b'\x80' * 4096,
    'every continuation byte in a run': bytes(range(0x80, 0xC0)),
    '0xFF': b'\xff', '0xFE 0xFF': b'\xfe\xff', 'runs of 0xFF': b'\xff' * 64,
    'a Latin-1 name': b'caf\xe9.json',
    'a cut two-byte sequence at the end': b'name\xc3',
    'a cut three-byte sequence': b'a\xe2\x82b',
    'a cut four-byte sequence at the end': b'name\xf0\x9f\x98',
    'a lead byte before a lead byte': b'\xc3\xc3\xa9',
    'an overlong NUL': b'a\xc0\x80b', 'an overlong slash': b'\xc0\xaf', 'an overlong 0x7F': b'\xc1\xbf',
    'an overlong three-byte form': b'\xe0\x80\xaf', 'an overlong four-byte form': b'\xf0\x80\x80\xaf',
    'an overlong U+FFFF in four bytes': b'\xf0\x8f\xbf\xbf',
    'the surrogate U+D800': b'\xed\xa0\x80', 'the surrogate U+DFFF': b'\xed\xbf\xbf',
    'a surrogate pair encoded as two sequences': b'\xed\xa0\xbd\xed\xb8\x80',
    'past U+10FFFF': b'\xf4\x90\x80\x80', 'a lead byte 0xF5': b'\xf5\x80\x80\x80',
    'a five-byte form': b'\xf8\x88\x80\x80\x80', 'a six-byte form': b'\xfc\x84\x80\x80\x80\x80',
    'valid text then 0x80': '\u00e9\U0001F600'.encode() + b'\x80',
}
for name, bad in chosen.items():
    for where, arguments in (
            ('a report', [check_file, b'--check-json=' + report + bad]),
            ('a report, by itself', [check_file, b'--check-json=' + bad]),
            ('a state file', [b'--savePreset=' + report + bad]),
            ('a capture output', capture + [b'--outputPath=' + report + bad]),
            ('a checked file', [b'--check-file=' + bad]),
            ('the first argument', [bad, check_file]),
            ('an option name', [b'--check-js' + bad + b'=x.json', check_file]),
            ('a word after an empty argument', [check_file, b'', bad])):
        check(name + ' in ' + where, arguments)

# The same names in UTF-8 run: the report lands under the name given.
for name, text in (('U+0080', '\u0080'), ('U+07FF', '\u07ff'), ('U+0800', '\u0800'), ('U+D7FF', '\ud7ff'),
                   ('U+E000', '\ue000'), ('U+FFFD', '\ufffd'), ('U+FFFF', '\uffff'), ('U+10000', '\U00010000'),
                   ('an emoji', '\U0001F600'), ('U+10FFFF', '\U0010FFFF'), ('Latin-1 in UTF-8', 'caf\u00e9')):
    target = text.encode() + b'.json'
    check('a report named with ' + name, [check_file, b'--check-json=' + report + target],
          lambda code, out, err, target=target: code == 0 and os.path.isfile(os.path.join(out_dir.encode(), target)))

# Random byte strings: raw bytes, mostly high ones, and UTF-8 text with one byte changed, cut or
# added, as a report's value, a bare word or an option's name, among other arguments.
rng = random.Random(seed)
print('random byte strings: %d, seed %d' % (count, seed))


def random_text():
    text = ''.join(chr(rng.choice((rng.randrange(0x80, 0x800), rng.randrange(0x800, 0xD800),
                                   rng.randrange(0xE000, 0x10000), rng.randrange(0x10000, 0x110000), ord('a'))))
                   for _ in range(rng.randrange(1, 12))).encode()
    i = rng.randrange(len(text) + 1)
    kind = rng.randrange(4)
    if kind == 0:
        return text[:i] + bytes([rng.randrange(0x80, 0x100)]) + text[i + 1:]
    if kind == 1:
        return text[:i]
    if kind == 2:
        return text[:i] + bytes([rng.randrange(0x80, 0x100)]) + text[i:]
    return text


for n in range(count):
    if rng.randrange(2):
        data = bytes(rng.choice((rng.randrange(1, 0x80), rng.randrange(0x80, 0x100), rng.randrange(0x80, 0xC0)))
                     for _ in range(rng.randrange(1, 40)))
    else:
        data = random_text()
    data = data or b'\x80'
    form = rng.randrange(3)
    if form == 0:
        arguments = [check_file, b'--check-json=' + report + data.replace(b'/', b'_')]
    elif form == 1:
        arguments = [check_file, data]
    else:
        arguments = [b'--' + data + b'=1', check_file]
    if rng.randrange(4) == 0:
        rng.shuffle(arguments)
    check('random string %d' % n, arguments)

shutil.rmtree(work)
print('failures: %d' % failures)
sys.exit(1 if failures else 0)
