#!/usr/bin/env python3
"""Runs a program on a new pseudo-terminal, as its controlling terminal, and plays a dialogue.

    pty-run.py JSON

JSON: {"argv": [...], "steps": [{"expect": TEXT, "send": TEXT}, ...], "timeout": SECONDS,
"pidfile": PATH (optional: where the program's process id is written once it runs)}. Each
step waits until TEXT has appeared in what the program wrote to the terminal since the previous
step, then types its "send". Prints JSON: the whole transcript (latin-1), the exit status or
signal, whether the terminal had echo and canonical mode back at the end, and the step that timed
out, if any.
"""
import json
import os
import pty
import select
import sys
import termios
import time

spec = json.loads(sys.argv[1])
pid, master = pty.fork()
if pid == 0:
    try:
        os.execvp(spec["argv"][0], spec["argv"])
    finally:
        os._exit(127)

if spec.get("pidfile"):
    with open(spec["pidfile"] + ".tmp", "w") as f:
        f.write(str(pid))
    os.rename(spec["pidfile"] + ".tmp", spec["pidfile"])

deadline = time.monotonic() + spec.get("timeout", 30)
transcript = b""
seen_from = 0
stuck = None
modes = None


def read_some(wait):
    global transcript
    ready, _, _ = select.select([master], [], [], wait)
    if not ready:
        return True
    try:
        data = os.read(master, 4096)
    except OSError:
        data = b""
    if not data:
        return False
    transcript += data
    return True


alive = True
for i, step in enumerate(spec["steps"]):
    want = step["expect"].encode("latin-1")
    while alive and want not in transcript[seen_from:] and time.monotonic() < deadline:
        alive = read_some(0.05)
    if want not in transcript[seen_from:]:
        stuck = i
        break
    seen_from = transcript.index(want, seen_from) + len(want)
    # Give the program time to switch the terminal's mode after its prompt.
    time.sleep(0.2)
    os.write(master, step["send"].encode("latin-1"))

while alive and time.monotonic() < deadline:
    alive = read_some(0.05)

# The mode the program left the terminal in: the pty keeps it after the last slave closes.
try:
    lflag = termios.tcgetattr(master)[3]
    modes = {"echo": bool(lflag & termios.ECHO), "canonical": bool(lflag & termios.ICANON)}
except termios.error:
    pass

status = None
signal = None
try:
    for _ in range(100):
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.05)
    else:
        os.kill(pid, 9)
        done, code = os.waitpid(pid, 0)
    if os.WIFEXITED(code):
        status = os.WEXITSTATUS(code)
    else:
        signal = os.WTERMSIG(code)
except ChildProcessError:
    pass

print(json.dumps({"transcript": transcript.decode("latin-1"), "status": status, "signal": signal,
                  "stuck": stuck, "modes": modes}))
