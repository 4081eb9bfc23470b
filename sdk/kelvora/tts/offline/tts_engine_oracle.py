"""The offline engine's output for the engine test voice, computed in numpy
from the voice's tables when no post-processor acts (no pause repaired, no
pause trimmed, no F0 denoise) and the noise scale is 0.

    tts_engine_oracle.py TABLES_NPZ SPEED VOLUME OUT GROUP...

GROUP: comma-separated token ids, then ":" and the comma-separated indexes
of the clause separator tokens (may be empty). Per group: frames per token
max(1, ceil((d - 0.5) / SPEED)), the latent the prior mean of each token
repeated over its frames, each clause decoded with one token of context on
each side and only its own samples kept; the groups' samples appended as
16-bit: x * VOLUME * 32768 clipped, rounded half away from zero. OUT
receives them as little-endian int16.
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "testing", "tts"))

from make_test_voice import decode  # noqa: E402


def group_samples(tables, ids, separators, speed):
    hop = tables["weights"].shape[1]
    frames = np.maximum(1, np.ceil((tables["frames"][ids] - 0.5) / speed)).astype(np.int64)
    latent = np.repeat(tables["mean"][ids].T, frames, axis=1)
    starts = np.concatenate([[0], np.cumsum(frames)])
    bounds = [0] + [s + 1 for s in separators] + [len(ids)]
    pieces = []
    for first, end in zip(bounds[:-1], bounds[1:]):
        left = frames[first - 1] if first > 0 else 0
        right = frames[end] if end < len(ids) else 0
        lo, hi = starts[first], starts[end]
        wave = decode(latent[:, lo - left:hi + right], tables["weights"], tables["bias"])
        pieces.append(wave[left * hop:(left + hi - lo) * hop])
    return np.concatenate(pieces)


def to_int16(x, volume):
    y = x.astype(np.float64) * float(np.float32(volume)) * 32768.0
    rounded = np.where(y >= 0, np.floor(y + 0.5), np.ceil(y - 0.5))
    return np.clip(rounded, -32768, 32767).astype("<i2")


def main(argv):
    tables = np.load(argv[1])
    speed = float(np.float32(argv[2]))
    out = []
    for group in argv[5:]:
        ids_text, separators_text = group.split(":")
        ids = np.array([int(v) for v in ids_text.split(",")], dtype=np.int64)
        separators = [int(v) for v in separators_text.split(",") if v]
        out.append(to_int16(group_samples(tables, ids, separators, speed), argv[3]))
    np.concatenate(out).tofile(argv[4])


if __name__ == "__main__":
    main(sys.argv)
