#!/usr/bin/env python3
"""Writes the example firmware archives for the simulator into examples/.

    python3 scripts/make-example-archives.py [--out DIR] [--fuzz-corpus DIR]

Every run writes the same bytes, so the committed archives can be rebuilt and
compared. With --fuzz-corpus it also writes the seed corpus of the archive
fuzzer: a valid plain and a valid protected archive and one archive per way of
failing validation.

The protected example frames a plain archive whose bytes are masked with a
SHA-256 key stream. That only stands in for the module's encryption: the
configurator treats the body as opaque and the simulator has no key either.
"""

import argparse
import hashlib
import json
import os
import struct

PLAIN_MAGIC = b"VLP1"
PROTECTED_MAGIC = b"VLX1"


def manifest_text(manifest):
    return json.dumps(manifest, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def record(path, data):
    return {"path": path, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def manifest_for(version, entry, files, records=None):
    return {
        "format": 1,
        "version": version,
        "entry": entry,
        "files": records if records is not None else [record(path, data) for path, data in files],
    }


def plain_archive(manifest, payloads, text=None, magic=PLAIN_MAGIC, declared_size=None, trailing=b""):
    text = manifest_text(manifest) if text is None else text
    size = len(text) if declared_size is None else declared_size
    return magic + struct.pack(">I", size) + hashlib.sha256(text).digest() + text + b"".join(payloads) + trailing


def build_plain(version, entry, files):
    return plain_archive(manifest_for(version, entry, files), [data for _, data in files])


def key_stream(seed, size):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(seed + struct.pack(">I", counter)).digest()
        counter += 1
    return bytes(out[:size])


def protected_archive(inner, key_id=1, inner_size=None):
    nonce = hashlib.sha256(b"nonce:" + inner).digest()[:16]
    body = bytes(a ^ b for a, b in zip(inner, key_stream(nonce, len(inner))))
    size = len(inner) if inner_size is None else inner_size
    return (PROTECTED_MAGIC + struct.pack(">I", size) + hashlib.sha256(inner).digest() + nonce
            + struct.pack(">I", key_id) + body)


# --- example content: a small application for a VELT module -------------------

MAIN_PY = b'''"""Application entry: reads the sensors and publishes their values."""
import time

from app import config, sensors
from lib import tables


def run(bus):
    settings = config.load()
    period = settings.get("interval_ms", 1000)
    readers = sensors.open_all(settings.get("sensors", []))
    last = time.ticks_ms()
    while True:
        now = time.ticks_ms()
        if time.ticks_diff(now, last) >= period:
            last = now
            for name, reader in readers.items():
                raw = reader.read()
                if raw is None:
                    continue
                bus.publish({"sensor": {name: tables.smooth(name, raw)}})
        bus.poll(20)


def main(bus):
    try:
        run(bus)
    except KeyboardInterrupt:
        pass
'''

SENSORS_PY = b'''"""Sensor readers for the ports configured in app/config.json."""
from machine import ADC, Pin


class AnalogReader:
    def __init__(self, pin, scale, offset):
        self._adc = ADC(Pin(pin))
        self._scale = scale
        self._offset = offset

    def read(self):
        try:
            value = self._adc.read_u16()
        except OSError:
            return None
        return value * self._scale + self._offset


class DigitalReader:
    def __init__(self, pin, invert=False):
        self._pin = Pin(pin, Pin.IN, Pin.PULL_UP)
        self._invert = invert

    def read(self):
        value = self._pin.value()
        return (not value) if self._invert else bool(value)


def open_all(entries):
    readers = {}
    for entry in entries:
        kind = entry.get("kind")
        if kind == "analog":
            readers[entry["name"]] = AnalogReader(entry["pin"], entry.get("scale", 1.0), entry.get("offset", 0.0))
        elif kind == "digital":
            readers[entry["name"]] = DigitalReader(entry["pin"], entry.get("invert", False))
    return readers
'''

CONFIG_PY = b'''"""Reads app/config.json; falls back to the defaults when it is missing or broken."""
import json

DEFAULTS = {"interval_ms": 1000, "sensors": []}


def load(path="app/config.json"):
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return dict(DEFAULTS)
    merged = dict(DEFAULTS)
    merged.update(data)
    return merged
'''

CONFIG_JSON = json.dumps({
    "interval_ms": 2000,
    "sensors": [
        {"name": "supply", "kind": "analog", "pin": 26, "scale": 0.000503, "offset": 0.0},
        {"name": "flow", "kind": "analog", "pin": 27, "scale": 0.0015, "offset": -0.2},
        {"name": "door", "kind": "digital", "pin": 14, "invert": True},
    ],
}, indent=2).encode("utf-8") + b"\n"


def tables_py():
    """A generated module: the smoothing filter and its lookup tables."""
    lines = [b'"""Lookup tables and the smoothing filter (generated; do not edit)."""', b""]
    # A 10-bit NTC curve in tenths of a degree, one value per ADC step of 4.
    curve = []
    for step in range(256):
        x = step / 255.0
        curve.append(int(round(1250 - 1650 * x + 520 * x * x)))
    lines.append(b"NTC_TENTHS = (")
    for i in range(0, len(curve), 12):
        lines.append(b"    " + b", ".join(str(v).encode() for v in curve[i:i + 12]) + b",")
    lines.append(b")")
    lines.append(b"")
    crc = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (0xEDB88320 ^ (c >> 1)) if c & 1 else c >> 1
        crc.append(c)
    lines.append(b"CRC32 = (")
    for i in range(0, len(crc), 6):
        lines.append(b"    " + b", ".join(b"0x%08x" % v for v in crc[i:i + 6]) + b",")
    lines.append(b")")
    lines.append(b"")
    lines += [
        b"_state = {}",
        b"",
        b"",
        b"def smooth(name, value, weight=0.25):",
        b"    previous = _state.get(name)",
        b"    if previous is None:",
        b"        _state[name] = value",
        b"        return value",
        b"    result = previous + (value - previous) * weight",
        b"    _state[name] = result",
        b"    return result",
        b"",
    ]
    return b"\n".join(lines)


def example_files(version):
    return [
        ("app/main.py", MAIN_PY),
        ("app/sensors.py", SENSORS_PY),
        ("app/config.py", CONFIG_PY),
        ("app/config.json", CONFIG_JSON),
        ("app/__init__.py", b""),
        ("lib/__init__.py", b""),
        ("lib/tables.py", tables_py()),
        ("VERSION", version.encode("utf-8") + b"\n"),
    ]


def examples():
    plain = build_plain("1.5.0", "app.main", example_files("1.5.0"))
    inner = build_plain("1.6.0", "app.main", example_files("1.6.0"))
    return {
        "velt-app-1.5.0.vlp": plain,
        "velt-app-protected.vlp": protected_archive(inner),
    }


# --- fuzz seeds -----------------------------------------------------------------

def fuzz_seeds():
    files = [("main.py", b"print('hello')\n" * 8), ("lib/util.py", b"X = 1\n")]
    payloads = [data for _, data in files]
    good = manifest_for("1.0.0", "main", files)
    plain = plain_archive(good, payloads)

    def edited(change):
        manifest = json.loads(json.dumps(good))
        change(manifest)
        return plain_archive(manifest, payloads)

    def set_record(index, name, value):
        return lambda m: m["files"][index].__setitem__(name, value)

    # The largest single file after the others: refused before its payload is read.
    big = record("big.bin", b"")
    big["size"] = 524288
    return {
        "valid-plain": plain,
        "valid-protected": protected_archive(plain),
        "archive-size": b"",
        "incomplete-protected": PROTECTED_MAGIC + struct.pack(">I", 40) + bytes(52),
        "protected-header": protected_archive(plain, inner_size=540713),
        "unexpected-end": plain[:-1],
        "archive-magic": plain_archive(good, payloads, magic=b"VLP2"),
        "manifest-size": plain_archive(good, payloads, declared_size=16385),
        "manifest-digest": plain[:8] + bytes(32) + plain[40:],
        "manifest-json": plain_archive(good, payloads, text=manifest_text(good)[:-1]),
        "manifest-utf8": plain_archive(good, payloads, text=manifest_text(good).replace(b"1.0.0", b"1.0\xff")),
        "manifest-format": edited(lambda m: m.__setitem__("format", 2)),
        "firmware-version": edited(lambda m: m.__setitem__("version", "")),
        "entry-module": edited(lambda m: m.__setitem__("entry", "app..main")),
        "file-list": edited(lambda m: m.__setitem__("files", [])),
        "file-record": edited(lambda m: m["files"].__setitem__(1, "lib/util.py")),
        "file-path": edited(set_record(1, "path", "lib/.ready")),
        "file-size": edited(set_record(1, "size", 1.0)),
        "file-digest": edited(set_record(1, "sha256", good["files"][1]["sha256"].upper())),
        "payload-too-large": plain_archive(manifest_for("1.0.0", "main", files, good["files"] + [big]), payloads),
        "file-digest-mismatch": plain_archive(good, [payloads[0], b"X = 2\n"]),
        "entry-missing": edited(lambda m: m.__setitem__("entry", "app.main")),
        "trailing-data": plain_archive(good, payloads, trailing=b"\n"),
    }


def write_all(directory, named):
    os.makedirs(directory, exist_ok=True)
    for name, data in sorted(named.items()):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
        print("%-60s %7d bytes" % (os.path.join(directory, name), len(data)))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Writes the example firmware archives.")
    parser.add_argument("--out", default=os.path.join(root, "examples"), help="folder of the examples")
    parser.add_argument("--fuzz-corpus", metavar="DIR", help="also write the archive fuzzer's seeds here")
    args = parser.parse_args()
    write_all(args.out, examples())
    if args.fuzz_corpus:
        write_all(args.fuzz_corpus, fuzz_seeds())


if __name__ == "__main__":
    main()
