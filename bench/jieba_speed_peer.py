#!/usr/bin/python3
"""Times Debian's python3-jieba on a text, as the segmenter benchmark's peer.

Usage: jieba_speed_peer.py CACHE_DIR TEXT_FILE OUT_FILE

jieba is initialised first (its cache in CACHE_DIR); then only
jieba.cut(text, HMM=True) and jieba.cut_for_search(text), each consumed
whole, are timed, best of three, and jieba.posseg.cut(text) once (it takes
about a minute). OUT_FILE gets the three times in seconds.
"""

import sys
import time

import jieba
import jieba.posseg


def best_time(work, runs=3):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    cache_dir, text_path, out_path = sys.argv[1:4]
    jieba.setLogLevel(60)
    jieba.dt.tmp_dir = cache_dir
    jieba.initialize()
    with open(text_path, encoding="utf-8") as f:
        text = f.read()
    cut = best_time(lambda: sum(1 for _ in jieba.cut(text, HMM=True)))
    search = best_time(lambda: sum(1 for _ in jieba.cut_for_search(text)))
    pos = best_time(lambda: sum(1 for _ in jieba.posseg.cut(text)), runs=1)
    with open(out_path, "w") as out:
        out.write("%.9f %.9f %.9f\n" % (cut, search, pos))


if __name__ == "__main__":
    main()
