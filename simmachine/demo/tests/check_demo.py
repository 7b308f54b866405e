#!/usr/bin/env python3
"""Runs kx-demo for one simulated second and checks its report and WAV files.

usage: check_demo.py KX_DEMO WORK_DIR [--require-audio]

The report must hold every line it promises and a status; each file it lists must be a
well-formed PCM WAV file with the channels, sample size, rate and frames the report gives.
With audio, the device's file carries the host's 1 kHz and the host's file the device's
440 Hz. Exit 0 (audio flowed) or 1 and 3 (a failed step, no audio) with a FAILED status
are accepted unless --require-audio.
Bad options must exit 2 with the option named on stderr.
"""
import os
import re
import shutil
import subprocess
import sys
import wave

LINES = ["model", "device format", "ASIO format", "packets/quantum", "run", "audio",
         "latency reported", "latency measured", "late interrupts", "verifier", "status"]


def fail(text, report=""):
    print("check_demo: " + text)
    if report:
        print(report)
    sys.exit(1)


def check_files(report):
    listed = re.findall(r"(\S+\.wav) \((\d+) ch, (\d+)-bit, (\d+) Hz, (\d+) frames\)", report)
    for path, channels, bits, rate, frames in listed:
        if not os.path.isfile(path):
            fail(path + " is listed but missing", report)
        with wave.open(path, "rb") as w:
            got = (w.getnchannels(), w.getsampwidth() * 8, w.getframerate(), w.getnframes())
        want = (int(channels), int(bits), int(rate), int(frames))
        if got != want:
            fail("%s holds %s, the report says %s" % (path, got, want), report)
        size = os.path.getsize(path)
        data = int(channels) * int(bits) // 8 * int(frames)
        if size != 44 + data + (data & 1):
            fail("%s is %d bytes for %d data bytes" % (path, size, data), report)
    return listed


def tone_hz(path):
    """The frequency of channel 0's tone over the file's second half, by zero crossings."""
    with wave.open(path, "rb") as w:
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
        data = w.readframes(w.getnframes())
    frame = width * channels
    samples = [int.from_bytes(data[i:i + width], "little", signed=True)
               for i in range(0, len(data) - frame + 1, frame)]
    half = samples[len(samples) // 2:]
    crossings = sum(1 for a, b in zip(half, half[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(half) / rate) if half else 0


def main():
    demo, work = sys.argv[1], sys.argv[2]
    require_audio = "--require-audio" in sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out = os.path.join(work, "out")
    run = subprocess.run([demo, "--seconds", "1", "--out", out], cwd=work,
                         capture_output=True, text=True, timeout=280)
    report = run.stdout
    for label in LINES:
        if not re.search(r"^  " + re.escape(label) + r" ", report, re.M):
            fail("no '%s' line in the report" % label, report + run.stderr)
    status = re.search(r"^  status +(.*)$", report, re.M).group(1)
    if run.returncode == 0:
        if status != "ok":
            fail("exit 0 with status '%s'" % status, report)
        listed = check_files(report)
        if len(listed) != 2:
            fail("exit 0 with %d files listed" % len(listed), report)
        if any(int(f[4]) == 0 for f in listed):
            fail("exit 0 with an empty file", report)
        if "round trip" not in report:
            fail("exit 0 without a measured round trip", report)
        # The host plays 1 kHz; the device records 440 Hz.
        for (path, *_), want in zip(listed, (1000.0, 440.0)):
            got = tone_hz(path)
            if abs(got - want) > want * 0.02:
                fail("%s carries %.1f Hz, not %.0f Hz" % (path, got, want), report)
    elif run.returncode in (1, 3) and not require_audio:
        if not status.startswith("FAILED"):
            fail("exit %d with status '%s'" % (run.returncode, status), report)
        check_files(report)
        print("check_demo: the demo ran and reported: " + status)
    else:
        fail("exit %d (stderr: %s)" % (run.returncode, run.stderr.strip()), report)

    for args, named in ((["--seconds", "0"], "--seconds"), (["--model", "0xFFFF"], "--model"),
                        (["--bogus"], "--bogus"), (["--ppq", "2", "--buffer", "64"], "--buffer")):
        bad = subprocess.run([demo] + args, cwd=work, capture_output=True, text=True, timeout=60)
        if bad.returncode != 2 or named not in bad.stderr or bad.stdout:
            fail("%s: exit %d, stderr %r" % (args, bad.returncode, bad.stderr))
    listing = subprocess.run([demo, "--list"], capture_output=True, text=True, timeout=60)
    if listing.returncode != 0 or "0xA361" not in listing.stdout or "C581" not in listing.stdout:
        fail("--list: exit %d, %r" % (listing.returncode, listing.stdout))
    print("check_demo: ok")


if __name__ == "__main__":
    main()
