#!/usr/bin/env python3
# Checks the files that schedule the updater's unattended runs, without systemd or Windows running:
#   check_schedule.py systemd SERVICE TIMER   the user units, with `systemd-analyze verify --user`
#                                             where it is installed (exit 77: it is not)
#   check_schedule.py windows CMD             the batch file's schtasks lines, switch by switch
# Exits 1 naming every fault found.
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
faults = []


def fault(text):
    faults.append(text)


def finish():
    for text in faults:
        print("FAULT: " + text, file=sys.stderr)
    return 1 if faults else 0


# ---- systemd ----


def unit_settings(path):
    """{(section, key): [values]} of a unit file; comments and blank lines skipped."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                continue
            key, sep, value = line.partition("=")
            if not sep or section is None:
                fault(f"{path}:{number}: not a setting: {line}")
                continue
            settings.setdefault((section, key.strip()), []).append(value.strip())
    return settings


def only(settings, section, key, path):
    values = settings.get((section, key), [])
    if len(values) != 1:
        fault(f"{path}: [{section}] {key}= must be set once, not {values}")
        return None
    return values[0]


def check_units(service, timer):
    svc = unit_settings(service)
    tmr = unit_settings(timer)
    # A run at log-on that is not unattended would open the updater's window unasked.
    exec_start = only(svc, "Service", "ExecStart", service)
    if exec_start is not None:
        words = exec_start.split()
        if len(words) < 2 or words[-1] != "--background":
            fault(f"{service}: ExecStart must run the updater with --background: {exec_start}")
        if not (words[0].startswith("/") or words[0].startswith("%h/")):
            fault(f"{service}: ExecStart must name the updater by an absolute path: {words[0]}")
    if only(svc, "Service", "Type", service) != "oneshot":
        fault(f"{service}: a run that ends by itself is Type=oneshot")
    if only(tmr, "Timer", "Persistent", timer) not in ("true", "yes", "1", "on"):
        fault(f"{timer}: a day missed while the machine was off must be made up (Persistent=true)")
    for key in ("OnCalendar", "OnStartupSec"):
        only(tmr, "Timer", key, timer)
    if "timers.target" not in (only(tmr, "Install", "WantedBy", timer) or "").split():
        fault(f"{timer}: enabling the timer must hook it into timers.target")
    unit = tmr.get(("Timer", "Unit"), [os.path.splitext(os.path.basename(timer))[0] + ".service"])
    if unit != [os.path.basename(service)]:
        fault(f"{timer}: starts {unit}, not {os.path.basename(service)}")
    if faults:
        return

    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        print("systemd-analyze is not installed (Debian package systemd): the units were not "
              "verified by systemd")
        sys.exit(SKIPPED)
    with tempfile.TemporaryDirectory() as scratch:
        # verify wants the program ExecStart names to exist: a home folder of the check's own
        # holds a stand-in where a per-user installation keeps the updater.
        home = os.path.join(scratch, "home")
        program = exec_start.split()[0].replace("%h", home, 1)
        os.makedirs(os.path.dirname(program))
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, 0o755)
        units = os.path.join(scratch, "units")
        os.makedirs(units)
        copies = [shutil.copy(path, units) for path in (service, timer)]
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), SYSTEMD_PAGER="", LC_ALL="C")
        result = subprocess.run([analyze, "verify", "--user", *copies], env=env,
                                capture_output=True, text=True, timeout=120)
        output = (result.stdout + result.stderr).strip()
        if output:
            print(output)
        if result.returncode != 0:
            fault(f"systemd-analyze verify exited with {result.returncode}")
        # Warnings (an unknown key, a bad value ignored) leave the exit status alone.
        names = [os.path.basename(path) for path in copies]
        for line in output.splitlines():
            if any(name in line for name in names):
                fault(f"systemd-analyze: {line}")


# ---- the Windows batch file ----

# Switches of schtasks taking a value, and those that stand alone.
VALUED = {"/TN", "/TR", "/SC", "/ST", "/DELAY"}
FLAGS = {"/F"}
CREATE_REQUIRED = {"/TN", "/TR", "/SC", "/F"}
DELETE_ALLOWED = {"/TN", "/F"}
# Where the batch file lies in the check: %~dp0 is its folder, with the trailing separator.
SAMPLE_FOLDER = "C:\\Program Files (x86)\\Lumen Courier\\"


def command_words(line):
    """Words of a command line as schtasks receives them: blanks outside quotes separate, a
    quote opens or closes, and \\" is a quote inside the word. Stops at || or & outside quotes."""
    words, word, quoted, started, i = [], "", False, False, 0
    while i < len(line):
        c = line[i]
        if c == "\\" and line.startswith('\\"', i):
            word += '"'
            started = True
            i += 2
            continue
        if c == '"':
            quoted = not quoted
            started = True
        elif not quoted and c in "|&":
            break
        elif not quoted and c in " \t":
            if started:
                words.append(word)
            word, started = "", False
        else:
            word += c
            started = True
        i += 1
    if quoted:
        fault(f"unbalanced quotes: {line}")
    if started:
        words.append(word)
    return words


def expand(text, variables):
    def value(match):
        name = match.group(1)
        if name not in variables:
            fault(f"%{name}% is never set: {text}")
            return ""
        return variables[name]

    # A value may hold %~dp0 itself, so the batch file's folder goes in last.
    text = re.sub(r"%([A-Za-z_][A-Za-z0-9_]*)%", value, text)
    return text.replace("%~dp0", SAMPLE_FOLDER)


def check_create(switches, line):
    missing = CREATE_REQUIRED - switches.keys()
    if missing:
        fault(f"/Create without {sorted(missing)}: {line}")
        return None
    schedule = switches["/SC"].upper()
    if schedule == "DAILY":
        start = re.fullmatch(r"([01][0-9]|2[0-3]):([0-5][0-9])", switches.get("/ST", ""))
        if not start:
            fault(f"a daily task needs /ST HH:MM: {line}")
        if "/DELAY" in switches:
            fault(f"/DELAY belongs to event schedules, not DAILY: {line}")
    elif schedule == "ONLOGON":
        if "/ST" in switches:
            fault(f"a log-on task has no start time: {line}")
        if "/DELAY" in switches and not re.fullmatch(r"[0-9]{4}:[0-5][0-9]", switches["/DELAY"]):
            fault(f"/DELAY is mmmm:ss: {line}")
    else:
        fault(f"/SC must be ONLOGON or DAILY, not {schedule}: {line}")
    run = switches["/TR"]
    # The program quoted, for the spaces of its folder, then the one argument.
    target = re.fullmatch(r'"([^"]+)" --background', run)
    if not target:
        fault(f'/TR must be "<updater>" --background, not {run}: {line}')
    elif not target.group(1).lower().endswith("\\lumen-updater.exe"):
        fault(f"/TR does not run lumen-updater.exe: {run}")
    if len(run) > 261:
        fault(f"/TR is longer than the 261 characters schtasks takes: {run}")
    return schedule


def check_batch(path):
    with open(path, "rb") as f:
        raw = f.read()
    # cmd.exe finds labels and resumes after a goto by byte offsets that a file with bare line
    # feeds puts out of step.
    if re.search(rb"(?<!\r)\n", raw):
        fault(f"{path}: lines must end in CR LF")
    lines = raw.decode("ascii").replace("\r\n", "\n").split("\n")

    variables = {}
    labels = {}
    sections = [["(start)", []]]
    for number, line in enumerate(lines, 1):
        text = line.strip()
        if not text or text.lower().startswith("rem ") or text.lower() == "rem":
            continue
        if text.startswith(":"):
            labels[text[1:].lower()] = number
            sections.append([text[1:].lower(), []])
            continue
        # A path holding a parenthesis ("Program Files (x86)") ends a parenthesised block early.
        if text.endswith("(") or text.startswith(")"):
            fault(f"{path}:{number}: a parenthesised block: {text}")
        setting = re.fullmatch(r'set "([A-Za-z_][A-Za-z0-9_]*)=([^"]*)"', text, re.IGNORECASE)
        if setting and setting.group(1) not in variables:
            variables[setting.group(1)] = setting.group(2)
        sections[-1][1].append((number, text))

    for label in re.findall(r"\bgoto\s+:?(\S+)", "\n".join(lines), re.IGNORECASE):
        if label.lower() not in labels:
            fault(f"{path}: goto {label} has no label")
    if not re.search(r'^if /I "%~1"=="remove" goto remove$', "\n".join(lines), re.MULTILINE):
        fault(f'{path}: no removal mode (if /I "%~1"=="remove" goto remove)')
    # No section may run on into the next one.
    for name, commands in sections:
        if commands and not re.match(r"exit /b\b", commands[-1][1], re.IGNORECASE):
            fault(f"{path}: the commands after {name} run on past line {commands[-1][0]}")

    created = {}
    deleted = []
    for name, commands in sections:
        for number, text in commands:
            if not text.lower().startswith("schtasks"):
                continue
            where = f"{path}:{number}"
            words = command_words(expand(text, variables))
            if len(words) < 2 or words[1].upper() not in ("/CREATE", "/DELETE"):
                fault(f"{where}: neither /Create nor /Delete: {text}")
                continue
            action = words[1].upper()
            switches = {}
            rest = words[2:]
            while rest:
                switch = rest.pop(0).upper()
                if switch in switches:
                    fault(f"{where}: {switch} given twice")
                if switch in VALUED:
                    if not rest or rest[0].startswith("/"):
                        fault(f"{where}: {switch} without a value")
                        continue
                    switches[switch] = rest.pop(0)
                elif switch in FLAGS:
                    switches[switch] = True
                else:
                    fault(f"{where}: unknown switch or stray word {switch}")
            if not switches.get("/TN"):
                fault(f"{where}: no task name")
                continue
            if re.search(r'[:*?"<>|]', switches["/TN"]):
                fault(f"{where}: a task name cannot hold {switches['/TN']}")
            if action == "/CREATE":
                if name != "(start)":
                    fault(f"{where}: tasks are created in the main part, not under :{name}")
                schedule = check_create(switches, text)
                if schedule in created.values():
                    fault(f"{where}: a second {schedule} task")
                if switches["/TN"] in created:
                    fault(f"{where}: task {switches['/TN']} is created twice")
                created[switches["/TN"]] = schedule
            else:
                if name != "remove":
                    fault(f"{where}: tasks are deleted under :remove only")
                if switches.keys() - DELETE_ALLOWED or "/F" not in switches:
                    fault(f"{where}: /Delete takes /TN and /F only, and /F always: {text}")
                deleted.append(switches["/TN"])

    if sorted(created.values(), key=str) != ["DAILY", "ONLOGON"]:
        fault(f"{path}: one ONLOGON and one DAILY task must be created, not {created}")
    if sorted(deleted) != sorted(created):
        fault(f"{path}: removal deletes {deleted}, but {sorted(created)} are created")


# Faults the batch file could have, each of which the check must find: a check that passes a
# broken file is no check.
BATCH_FAULTS = [
    ("bare line feeds", lambda t: t.replace("\r\n", "\n")),
    ("a create without /F", lambda t: t.replace("/SC DAILY /ST 12:30 /F", "/SC DAILY /ST 12:30")),
    ("a weekly schedule", lambda t: t.replace("/SC DAILY", "/SC WEEKLY")),
    ("an impossible start time", lambda t: t.replace("/ST 12:30", "/ST 24:30")),
    ("no --background", lambda t: t.replace('\\" --background" /SC ONLOGON', '\\"" /SC ONLOGON')),
    ("the path unquoted", lambda t: t.replace('/TR "\\"%UPDATER%\\" --background" /SC DAILY',
                                              '/TR "%UPDATER% --background" /SC DAILY')),
    ("removal misses a task", lambda t: re.sub(r'schtasks /Delete /TN "%DAILY_TASK%"[^\r]*\r\n', "", t)),
    ("no removal mode", lambda t: t.replace('if /I "%~1"=="remove" goto remove', "")),
    ("creation runs on into removal", lambda t: t.replace("exit /b 0\r\n\r\n:missing", "\r\n:missing")),
    ("a block", lambda t: t.replace('goto missing\r\n', '(\r\n  goto missing\r\n)\r\n', 1)),
    ("an unknown switch", lambda t: t.replace("/DELAY 0005:00", "/DELAYED 0005:00")),
    ("an unset variable", lambda t: t.replace('set "DAILY_TASK=', 'set "DAILYTASK=')),
]


def check_batch_and_its_check(path):
    check_batch(path)
    if faults:
        return
    with open(path, "rb") as f:
        original = f.read().decode("ascii")
    missed = []
    for name, change in BATCH_FAULTS:
        broken = change(original)
        if broken == original:
            missed.append(f"the check's own case '{name}' no longer changes {path}")
            continue
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, os.path.basename(path))
            with open(copy, "wb") as f:
                f.write(broken.encode("ascii"))
            check_batch(copy)
        found = len(faults)
        faults.clear()
        if found == 0:
            missed.append(f"a batch file with {name} passes the check")
    faults.extend(missed)


def main(argv):
    if len(argv) == 4 and argv[1] == "systemd":
        check_units(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "windows":
        check_batch_and_its_check(argv[2])
    else:
        print("usage: check_schedule.py systemd SERVICE TIMER | windows CMD", file=sys.stderr)
        return 2
    return finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
