"""Seeded random cases of the long-pause trim and the PAD blend, with the
results numpy computes from their description.

    pause_postprocess_oracle.py SEED OUT_DIR

OUT_DIR receives cases.txt, one line per record ("key value ..."):
  trim HOP PAD THRESHOLD TARGET / blend HOP   starts a case
  ids ..., durations ..., excluded ..., indexes ...  its inputs
  out_durations ..., stats COUNT REMOVED      trim results
  pcm COUNT / out COUNT                       sample counts of the input and
                                              the expected output
and the samples in order of the cases: pcm.f32 (inputs), out.f64 (expected
samples), source.i64 (for the trim, the input sample each output sample
copies, -1 for a cross-faded one), mask.u8 (blend: the input mask, then the
expected mask).
"""

import os
import sys

import numpy as np

FADE_LIMIT = 32


def trim(ids, durations, pad, excluded, hop, threshold, target, pcm):
    n = len(ids)
    start = np.concatenate([[0], np.cumsum(durations)]) * hop
    head = (target + 1) // 2
    tail = target - head
    out, source = [], []
    durations = list(durations)
    read = 0
    count = removed = 0
    for i in range(2, n - 2):
        if ids[i] != pad or durations[i] <= threshold or ids[i - 1] in excluded or ids[i + 1] in excluded:
            continue
        begin, end, pad_end = start[i] + head * hop, start[i + 1] - tail * hop, start[i + 1]
        out.extend(pcm[read:begin].astype(np.float64))
        source.extend(range(read, begin))
        fade = min(pad_end - end, end - begin, FADE_LIMIT)
        for k in range(fade):
            w = 0.0 if fade == 1 else k / (fade - 1)
            out.append((1 - w) * float(pcm[begin + k]) + w * float(pcm[end + k]))
            source.append(-1)
        read = end + fade
        count += 1
        removed += durations[i] - target
        durations[i] = target
    out.extend(pcm[read:].astype(np.float64))
    source.extend(range(read, len(pcm)))
    return durations, count, removed, np.array(out, dtype=np.float64), np.array(source, dtype=np.int64)


def blend(durations, hop, indexes, pcm, mask):
    start = np.concatenate([[0], np.cumsum(durations)]) * hop
    out, out_mask = [], []
    copy = 0
    for b in indexes:
        length = min(durations[b - 1], durations[b + 1]) * hop
        s, e = start[b] - length, start[b + 1]
        out.append(pcm[copy:s])
        out_mask.append(mask[copy:s])
        out.append(np.float32(0.5) * (pcm[s:s + length] + pcm[e:e + length]))
        out_mask.append(mask[s:s + length] | mask[e:e + length])
        copy = e + length
    out.append(pcm[copy:])
    out_mask.append(mask[copy:])
    return np.concatenate(out).astype(np.float32), np.concatenate(out_mask)


def words(key, values):
    return " ".join([key] + [str(int(v)) for v in values])


def main():
    rng = np.random.default_rng(int(sys.argv[1]))
    out_dir = sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    pcms, outs, sources, masks = [], [], [], []
    for _ in range(60):
        n = int(rng.integers(5, 30))
        pad = 0
        ids = np.where(rng.random(n) < 0.4, pad, rng.integers(1, 10, n))
        durations = np.where(ids == pad, rng.integers(1, 80, n), rng.integers(1, 12, n))
        hop = int(rng.choice([1, 3, 8, 20]))
        threshold = int(rng.integers(5, 40))
        target = int(rng.integers(1, threshold + 1))
        excluded = rng.choice(np.arange(1, 10), int(rng.integers(0, 3)), replace=False)
        pcm = (0.5 * rng.standard_normal(int(durations.sum()) * hop)).astype(np.float32)
        new_durations, count, removed, out, source = trim(list(ids), list(durations), pad, set(excluded), hop,
                                                          threshold, target, pcm)
        lines += ["trim %d %d %d %d" % (hop, pad, threshold, target), words("ids", ids),
                  words("durations", durations), words("excluded", excluded),
                  words("out_durations", new_durations), "stats %d %d" % (count, removed),
                  "pcm %d" % len(pcm), "out %d" % len(out)]
        pcms.append(pcm)
        outs.append(out)
        sources.append(source)
    for _ in range(60):
        n = int(rng.integers(3, 25))
        durations = rng.integers(1, 12, n)
        hop = int(rng.choice([1, 3, 8]))
        indexes = []
        b = int(rng.integers(1, 4))
        while b <= n - 2:
            indexes.append(b)
            b += int(rng.integers(3, 7))
        pcm = (0.5 * rng.standard_normal(int(durations.sum()) * hop)).astype(np.float32)
        mask = rng.integers(0, 2, len(pcm)).astype(np.uint8)
        out, out_mask = blend(list(durations), hop, indexes, pcm, mask)
        lines += ["blend %d" % hop, words("durations", durations), words("indexes", indexes),
                  "pcm %d" % len(pcm), "out %d" % len(out)]
        pcms.append(pcm)
        outs.append(out.astype(np.float64))
        masks += [mask, out_mask]
    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    np.concatenate(pcms).astype(np.float32).tofile(os.path.join(out_dir, "pcm.f32"))
    np.concatenate(outs).astype(np.float64).tofile(os.path.join(out_dir, "out.f64"))
    np.concatenate(sources).astype(np.int64).tofile(os.path.join(out_dir, "source.i64"))
    np.concatenate(masks).astype(np.uint8).tofile(os.path.join(out_dir, "mask.u8"))


if __name__ == "__main__":
    main()
