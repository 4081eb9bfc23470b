#!/usr/bin/python3
"""Audio-weighted real-time-factor statistics of synthesised slices, in numpy.

Reads rows "sample_count sample_rate channels total_us" and writes
"p99 average" (17 significant digits): each slice's audio is
sample_count * 1e6 / (channels * rate) rounded half away from zero (at least
1 us); the RTF is max(total, 0) / audio; a histogram of 1001 bins of 0.01
(the last for RTF 10 and above) is weighted by audio; the p99 is the first
bin whose running sum reaches audio - audio // 100, reported as its centre
but no larger than the largest RTF, or the largest RTF for the last bin.
"""
import sys

import numpy as np


def main(source, target):
    rows = np.loadtxt(source, dtype=np.int64, ndmin=2)
    samples, rate, channels, total = rows.T
    audio = samples.astype(np.float64) * 1e6 / (channels.astype(np.float64) * rate)
    audio = np.maximum(np.floor(audio + 0.5), 1).astype(np.int64)
    rtf = np.maximum(total, 0).astype(np.float64) / audio.astype(np.float64)
    bins = np.where(rtf >= 10.0, 1000, np.minimum(np.floor(rtf / 0.01), 999)).astype(np.int64)
    histogram = np.zeros(1001, dtype=np.int64)
    np.add.at(histogram, bins, audio)
    audio_sum = int(audio.sum())
    target_sum = audio_sum - audio_sum // 100
    b = int(np.argmax(np.cumsum(histogram) >= target_sum))
    p99 = rtf.max() if b == 1000 else min((b + 0.5) * 0.01, rtf.max())
    average = float(np.maximum(total, 0).sum()) / float(audio_sum)
    with open(target, "w") as out:
        out.write("%.17g %.17g\n" % (p99, average))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
