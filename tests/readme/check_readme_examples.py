#!/usr/bin/env python3
"""Runs the command-line examples of the README as written and compares what they print.

Usage: check_readme_examples.py SOURCE_DIR BUILD_DIR

Every indented line of the README's "Command line" part that begins with "$ " is a command
(a line ending in a backslash goes on with the next). They run in order in one bash session, in
a scratch folder where "build-demo" is BUILD_DIR and "examples" the source tree's; each command
that starts the simulator in the background begins a new session (the one before has ended its
own simulator by then), and the sessions run at the same time, each in a folder, line and
configuration of its own, as they only wait on their simulator and modules. The lines
after a command up to the next one are what it must print: exactly, with "..." for any number of
further lines; the figures of "health" vary from run to run and are compared as numbers only.
What the examples take as given is set up here, in the scratch folder: the simulator's line is
the folder's own (not /tmp/velt-bus, so runs do not meet), a background command's standard output
goes to a file and the next command waits for the line to exist, and the MQTT examples get a
broker on a free port and a simulated gateway whose second module had its alias and port C
changed after the backup.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SECTION_START = "**Command line.**"
SECTION_END = "## Development"
README_LINK = "/tmp/velt-bus"
README_MQTT = "127.0.0.1:28731"
MARK = "@@readme-example@@"


def examples(readme):
    """(command, expected lines) in README order."""
    text = readme[readme.index(SECTION_START):readme.index(SECTION_END)]
    out = []
    command = None
    for raw in text.splitlines():
        if not raw.startswith("    "):
            if raw.strip():
                command = None  # prose ends a block
            continue
        line = raw[4:]
        if command is not None and out and out[-1][0].endswith("\\"):
            out[-1] = (out[-1][0][:-1] + " " + line.strip(), out[-1][1])
        elif line.startswith("$ "):
            out.append((line[2:], []))
            command = True
        elif command:
            out[-1][1].append(line)
    return out


def numbers_only(line):
    return re.sub(r"-?\d+(\.\d+)?(e[-+]?\d+)?", "#", line)


def matches(expected, actual, loose):
    """Expected lines in order, "..." standing for any run of lines."""
    def same(e, a):
        return e == a or (loose and numbers_only(e) == numbers_only(a))

    def walk(i, j):
        if i == len(expected):
            return j == len(actual)
        if expected[i] == "...":
            return any(walk(i + 1, k) for k in range(j, len(actual) + 1))
        return j < len(actual) and same(expected[i], actual[j]) and walk(i + 1, j + 1)

    return walk(0, 0)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


class MqttRoad:
    """A broker and a simulated gateway: the modules as they are after the README's changes."""

    def __init__(self, work, build):
        self.port = free_port()
        conf = os.path.join(work, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\n" % self.port)
            if os.geteuid() == 0:
                f.write("user root\n")
        broker = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.broker = subprocess.Popen([broker, "-c", conf], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        wait_for(lambda: self._accepts(), 10, "the broker")
        modules = os.path.join(work, "mqtt-modules.json")
        with open(modules, "w") as f:
            # The second module's alias and port C as changed; module 4 is off.
            f.write('{"modules":[{"address":"1a2b3c01","alias":"Hall"},'
                    '{"address":"1a2b3c02","hw":"VELT-ENV1","alias":"Pantry",'
                    '"ports":{"A":"impulse_counter","C":"pwm_1khz"},"sensors":{"sht3x":1,"scd4x":1}},'
                    '{"address":"1a2b3c03","alias":"Boiler room",'
                    '"ports":{"A":"adc_raw_passive","B":"output","C":"pwm_25khz"},"sensors":{"ds":1}}]}')
        self.sim = subprocess.Popen(
            [os.path.join(build, "tools/velt-sim/velt-sim"), "--mqtt", "127.0.0.1:%d" % self.port,
             "--config", modules], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.sim.stdout.readline()
        if not line.startswith("mqtt "):
            raise RuntimeError("velt-sim did not reach the broker")

    def _accepts(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                return True
        except OSError:
            return False

    def close(self):
        for process in (self.sim, self.broker):
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def sessions(steps):
    """The steps' indexes, one list per bash session."""
    out = [[]]
    for index, (command, _) in enumerate(steps):
        starts_simulator = "velt-sim" in command and command.rstrip().endswith("&")
        if starts_simulator and out[-1]:
            out.append([])
        out[-1].append(index)
    return out


def session_script(steps, indexes, work, mqtt):
    """The bash script of one session, in its folder WORK."""
    link = os.path.join(work, "velt-bus")
    script = ["set -u", "status=0"]
    for index in indexes:
        run = steps[index][0].replace(README_LINK, link)
        if README_MQTT in run:
            run = run.replace(README_MQTT, "127.0.0.1:%d" % mqtt.port)
        background = run.rstrip().endswith("&")
        if background:
            run = run.rstrip()[:-1] + " >>background.out &"
        # The example's own $? stays what its previous command left.
        script.append("echo %s %d; (exit $status); %s" % (MARK, index, run))
        script.append("status=$?; echo %s rc $status" % MARK)
        if background:
            script.append("for i in $(seq 1 100); do [ -e %s ] && break; sleep 0.1; done" % link)
    return "\n".join(script)


def start_session(source, build, work):
    """A folder for one session: build-demo, examples and its own configuration and cache."""
    os.mkdir(work)
    os.symlink(build, os.path.join(work, "build-demo"))
    os.symlink(os.path.join(source, "examples"), os.path.join(work, "examples"))
    config_home = os.path.join(work, "config")
    os.mkdir(config_home)
    env = dict(os.environ, XDG_CONFIG_HOME=config_home, XDG_CACHE_HOME=os.path.join(work, "cache"))
    env.pop("VELT_MQTT_PASSWORD", None)
    return env


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        steps = examples(f.read())
    if len(steps) < 10:
        print("found only %d examples in the README" % len(steps))
        return 1
    failures = 0
    outputs = {}
    with tempfile.TemporaryDirectory(prefix="velt-readme-") as scratch:
        mqtt = None
        running = []
        try:
            if any(README_MQTT in command for command, _ in steps):
                mqtt = MqttRoad(scratch, build)
            for number, indexes in enumerate(sessions(steps)):
                work = os.path.join(scratch, "session-%d" % number)
                env = start_session(source, build, work)
                running.append(subprocess.Popen(
                    ["bash", "-c", session_script(steps, indexes, work, mqtt)], cwd=work, env=env,
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
            deadline = time.monotonic() + 600
            printed = []
            for process in running:
                try:
                    printed.append(process.communicate(timeout=max(1, deadline - time.monotonic()))[0])
                except subprocess.TimeoutExpired:
                    process.kill()
                    printed.append(process.communicate()[0])
        finally:
            for process in running:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            if mqtt:
                mqtt.close()
        for text in printed:
            current = None
            for line in text.splitlines():
                if line.startswith(MARK + " rc "):
                    current = None
                elif line.startswith(MARK + " "):
                    current = int(line.split()[1])
                    outputs[current] = []
                elif current is not None:
                    outputs[current].append(line)
    for index, (command, expected) in enumerate(steps):
        actual = outputs.get(index)
        if actual is None:
            print("NOT RUN: $ " + command)
            failures += 1
            continue
        if command.rstrip().endswith("&"):
            continue
        loose = " health " in command
        if matches(expected, actual, loose):
            print("ok: $ " + command)
        else:
            failures += 1
            print("MISMATCH: $ " + command)
            print("  expected:\n    " + "\n    ".join(expected))
            print("  printed:\n    " + "\n    ".join(actual))
    print("%d of %d README examples as written" % (len(steps) - failures, len(steps)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
