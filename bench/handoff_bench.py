"""Hand-off latency under Wine, beside the cost of a bare second instance.

Starts the program (with the test engine) once, then alternately
  - launches a second instance with "zumira-app://auth?code=<code>" and
    measures from just before its start to the delivery that the engine
    logged as evaluated on the UI thread ("eval"), and
  - launches the same program as a second instance with no argument and
    measures from its start to its exit.
The first figure is the second instance's own cost plus the watcher's wait
for its next pass (up to 250 ms) and the hand-over to the UI thread, so
the ratio of the two tells what the hand-off adds. Each hand-off starts at a
random point of the watcher's 250 ms period, or the loop would lock onto
its phase.

    ZUMIRA_BUILD_DIR=build python3 bench/handoff_bench.py [--count 40]
"""
import argparse
import random
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "wine"))
from bench import App, Desktop  # noqa: E402


def percentile(values, p):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=40, help="hand-offs and bare starts each (>= 30)")
    args = parser.parse_args()
    if args.count < 30:
        parser.error("--count must be at least 30")

    desktop = Desktop("handoff-bench").start()
    try:
        app = App(desktop)
        first = app.start()
        app.wait_event("run", timeout=60)
        app.run()  # warms the prefix's caches for the program's second start

        handoff, bare = [], []
        phase = random.Random(2101)
        for i in range(args.count):
            code = f"Bench-{i:03d}"
            time.sleep(phase.uniform(0, 0.25))
            started = time.time()
            second = app.start(f"zumira-app://auth?code={code}")
            delivered = app.wait_event("eval", lambda e, c=code: c in e["js"], timeout=30)[0]
            if not delivered["ui"]:
                raise AssertionError("a delivery was evaluated off the UI thread")
            handoff.append(delivered["t"] - started)
            second.wait(timeout=30)

            started = time.time()
            if app.run() != 0:
                raise AssertionError("a bare second instance did not end with exit code 0")
            bare.append(time.time() - started)

        if app.close(first) != 0:
            raise AssertionError("the running instance did not end with exit code 0")
    finally:
        desktop.kill_spawned()
        desktop.stop()

    def row(name, values):
        return (f"{name:<44} median {statistics.median(values) * 1000:7.1f} ms"
                f"   p95 {percentile(values, 95) * 1000:7.1f} ms")

    print(f"{args.count} runs each, Wine, test engine")
    print(row("second instance start -> delivery evaluated", handoff))
    print(row("bare second instance, start -> exit", bare))
    print(f"{'ratio (hand-off / bare)':<44} median {statistics.median(handoff) / statistics.median(bare):7.2f}"
          f"      p95 {percentile(handoff, 95) / percentile(bare, 95):7.2f}")


if __name__ == "__main__":
    main()
