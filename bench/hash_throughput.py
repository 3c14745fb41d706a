#!/usr/bin/env python3
"""Throughput and peak memory of the installer digest step (file_sha256_hex).

Hashes a 256 MiB file with test-tools/hash_tool.exe under Wine and with
sha256sum, and prints both rates and their ratio; then the tool's peak
working set and peak pagefile use for a 16 MiB and a 256 MiB file, which
must be the same give or take a few pages: the file goes through one
64 KiB buffer. The files are hashed once before timing, so both sides read
from the page cache. Not a test: nothing here passes or fails on speed.

  ZUMIRA_BUILD_DIR=build-updater python3 bench/hash_throughput.py [--runs N]
"""
import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("ZUMIRA_BUILD_DIR", ROOT / "build")).resolve()
HASH_TOOL = BUILD / "test-tools" / "hash_tool.exe"
MIB = 1024 * 1024


def wine_env():
    env = dict(os.environ, WINEPREFIX=str(BUILD / "wine" / "bench"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    return env


def make_file(path, size):
    if path.exists() and path.stat().st_size == size:
        return
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(os.urandom(MIB))


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def hash_tool(path):
    out = subprocess.run(["wine", str(HASH_TOOL), windows_path(path)], env=wine_env(), capture_output=True,
                         check=True, timeout=600).stdout
    return json.loads(out)


def sha256sum(path):
    start = time.perf_counter()
    out = subprocess.run(["sha256sum", str(path)], capture_output=True, check=True, text=True).stdout
    return out.split()[0], time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each; the best counts")
    parser.add_argument("--keep", action="store_true", help="keep the data files for the next run")
    args = parser.parse_args()
    if not HASH_TOOL.exists():
        sys.exit(f"{HASH_TOOL} is missing: build the project first")

    data = BUILD / "bench-data"
    data.mkdir(exist_ok=True)
    small, large = data / "16MiB.bin", data / "256MiB.bin"
    make_file(small, 16 * MIB)
    make_file(large, 256 * MIB)
    (BUILD / "wine").mkdir(exist_ok=True)
    try:
        # Warm-up: the page cache, and the prefix on its first use.
        reference, _ = sha256sum(large)
        warm = hash_tool(large)
        if warm["sha256"] != reference:
            sys.exit(f"digests differ: {warm['sha256']} vs {reference}")

        tool_seconds = min(hash_tool(large)["seconds"] for _ in range(args.runs))
        sum_seconds = min(sha256sum(large)[1] for _ in range(args.runs))
        tool_rate, sum_rate = 256 / tool_seconds, 256 / sum_seconds
        print(f"256 MiB  file_sha256_hex (Wine, in-process): {tool_rate:8.1f} MiB/s  ({tool_seconds:.3f} s)")
        print(f"256 MiB  sha256sum (native, whole process):  {sum_rate:8.1f} MiB/s  ({sum_seconds:.3f} s)")
        print(f"ratio file_sha256_hex / sha256sum: {tool_rate / sum_rate:.2f}")

        print("peak memory of the hashing process:")
        peaks = {}
        for path, label in ((small, "16 MiB"), (large, "256 MiB")):
            r = hash_tool(path)
            peaks[label] = r
            print(f"  {label:>7}: working set {r['peak_working_set'] / MIB:7.2f} MiB, "
                  f"pagefile {r['peak_pagefile'] / MIB:7.2f} MiB")
        grow_ws = (peaks["256 MiB"]["peak_working_set"] - peaks["16 MiB"]["peak_working_set"]) / MIB
        grow_pf = (peaks["256 MiB"]["peak_pagefile"] - peaks["16 MiB"]["peak_pagefile"]) / MIB
        print(f"  growth from 16 to 256 MiB: working set {grow_ws:+.2f} MiB, pagefile {grow_pf:+.2f} MiB")
    finally:
        if not args.keep:
            small.unlink(missing_ok=True)
            large.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
