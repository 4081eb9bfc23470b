#!/usr/bin/python3
"""Times Debian's python3-jieba on a text, as the segmenter benchmark's peer.

Usage: jieba_speed_peer.py CACHE_DIR TEXT_FILE OUT_FILE

jieba is initialised first (its cache in CACHE_DIR); then only
jieba.cut(text, HMM=True) and jieba.cut_for_search(text), each consumed
whole, are timed, best of three, and jieba.posseg.cut(text) once (it takes
about a minute). OUT_FILE gets the three wall times, then the three CPU times
of the same runs (best of each), in seconds: on a busy machine the CPU times
compare where the wall times do not.
"""

import sys
import time

import jieba
import jieba.posseg


def best_times(work, runs=3):
    """The best wall time and the best CPU time of `runs` runs."""
    best_wall = best_cpu = None
    for _ in range(runs):
        wall = time.perf_counter()
        cpu = time.process_time()
        work()
        cpu = time.process_time() - cpu
        wall = time.perf_counter() - wall
        best_wall = wall if best_wall is None else min(best_wall, wall)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    return best_wall, best_cpu


def main():
    cache_dir, text_path, out_path = sys.argv[1:4]
    jieba.setLogLevel(60)
    jieba.dt.tmp_dir = cache_dir
    jieba.initialize()
    with open(text_path, encoding="utf-8") as f:
        text = f.read()
    cut = best_times(lambda: sum(1 for _ in jieba.cut(text, HMM=True)))
    search = best_times(lambda: sum(1 for _ in jieba.cut_for_search(text)))
    pos = best_times(lambda: sum(1 for _ in jieba.posseg.cut(text)), runs=1)
    with open(out_path, "w") as out:
        out.write("%.9f %.9f %.9f %.9f %.9f %.9f\n" %
                  (cut[0], search[0], pos[0], cut[1], search[1], pos[1]))


if __name__ == "__main__":
    main()
