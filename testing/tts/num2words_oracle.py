"""Reads numbers with Debian's num2words, the English number readers' oracle.

Standard input: one request per line, "cardinal <digits>" or "ordinal <digits>".
Standard output: one JSON object, {"words": [...], "ns_per_call": <float>},
the words in request order and the mean time of one num2words call (the
interpreter's call overhead included, its start-up excluded).
"""
import json
import sys
import time

from num2words import num2words


def main():
    requests = []
    for line in sys.stdin:
        kind, digits = line.split()
        requests.append(("ordinal" if kind == "ordinal" else "cardinal", int(digits)))
    words = []
    start = time.perf_counter_ns()
    for kind, value in requests:
        words.append(num2words(value, to=kind))
    elapsed = time.perf_counter_ns() - start
    json.dump({"words": words, "ns_per_call": elapsed / max(len(requests), 1)}, sys.stdout)


if __name__ == "__main__":
    main()
