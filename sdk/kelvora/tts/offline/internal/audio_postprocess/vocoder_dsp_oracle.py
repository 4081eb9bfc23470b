"""Reference values of the F0 denoise vocoder's tests, computed in double
precision by numpy and scipy and written as little-endian float64.

    vocoder_dsp_oracle.py --table CALLS OUT_DIR
        Each call of the file CALLS (one a line: a mode below and its
        numbers, without OUT; blank lines and "#" comments skipped) in turn,
        the values of the Nth (from 0) to OUT_DIR/N.f64; the calls, one a
        line, to OUT_DIR/index.txt. numpy and scipy are imported once.
    vocoder_dsp_oracle.py fft SEED OUT
        For n = 32, 64, ..., 4096 in turn: a real signal x (n values) and
        numpy.fft.rfft(x) (n/2 + 1 complex values as re, im pairs); a complex
        signal z (n pairs), numpy.fft.fft(z) (n pairs) and
        numpy.fft.ifft(z) * n (n pairs).
    vocoder_dsp_oracle.py dft SEED FRAMES N... OUT
        For each length N in turn, FRAMES random frames of N values, each
        followed by the magnitudes |X[k]|, k = 0 .. N/2, of its DFT summed
        directly (no FFT).
    vocoder_dsp_oracle.py decimate FS COUNT SEED OUT
        COUNT random samples x, then the F0 estimator's working signal of x
        at FS: padded, reflected, filtered forward and backward by
        scipy.signal.lfilter with the decimation ratio's coefficients and
        sampled, ceil(COUNT / r) values.
    vocoder_dsp_oracle.py highpass FS COUNT SEED [CORNER] OUT
        COUNT samples of white noise through a 10th-order Butterworth
        high-pass at CORNER Hz (4 kHz by default; scipy.signal), RMS 0.1.
    vocoder_dsp_oracle.py lowpass FS COUNT SEED OUT
        The same through a low-pass at 3.5 kHz.
    vocoder_dsp_oracle.py smooth FRAMES START END OUT
        An F0 contour of FRAMES values, 0 outside START .. END and a step
        from 120 to 180 Hz in the middle of that run, then the run smoothed:
        padded by 300 frames plus the frames outside it with its end values,
        filtered forward and backward by scipy.signal.lfilter from zero
        state with the smoothing low-pass, 0 outside the run.
    vocoder_dsp_oracle.py spectra SEED FS N WIDTH F0 OUT
        A random power spectrum P (N/2 + 1 values), P with the DC
        correction at F0, P smoothed linearly over WIDTH Hz, random signed
        values V and V smoothed without the floor.
    vocoder_dsp_oracle.py resonance FS COUNT F0 FREQ BANDWIDTH OUT
        COUNT samples of unit pulses every FS / F0 samples through a
        two-pole resonance at FREQ Hz (pole radius exp(-pi BANDWIDTH / FS)),
        then the filter's power response at the harmonics F0, 2 F0, ...
        up to 4000 Hz.
"""

import os
import sys

import numpy as np
from scipy import signal


def fft_cases(rng):
    values = []
    n = 32
    while n <= 4096:
        x = rng.standard_normal(n)
        z = rng.standard_normal(n) + 1j * rng.standard_normal(n)
        values += [x, np.fft.rfft(x).view(np.float64), z.view(np.float64),
                   np.fft.fft(z).view(np.float64), (np.fft.ifft(z) * n).view(np.float64)]
        n *= 2
    return values


def dft_cases(rng, frames, lengths):
    values = []
    for n in lengths:
        k = np.arange(n // 2 + 1)[:, None]
        t = np.arange(n)[None, :]
        basis = np.exp(-2j * np.pi * ((k * t) % n) / n)
        for _ in range(frames):
            y = rng.uniform(-1.0, 1.0, n) * np.hanning(n)
            values += [y, np.abs(basis @ y)]
    return values


def filtered_noise(rng, fs, count, btype, corner):
    sos = signal.butter(10, corner, btype=btype, fs=fs, output="sos")
    noise = signal.sosfilt(sos, rng.standard_normal(count + 4096))[4096:]
    return [noise * (0.1 / np.sqrt(np.mean(noise * noise)))]


# (a0, a1, a2, b0, b1) of the third-order low-pass for ratios 2 and 3.
LOW_PASSES = {
    2: (0.04115673456775719, -0.42599112459189636, 0.041037215479961225,
        0.16797464681802227, 0.5039239404540667),
    3: (0.9503937898323742, -0.6742914674152679, 0.15412211621346475,
        0.07122194517117864, 0.2136658355135359),
}


def decimated(rng, fs, count):
    x = rng.uniform(-1.0, 1.0, count)
    r = max(1, min(12, int(fs / 8000 + 0.5)))
    a0, a1, a2, b0, b1 = LOW_PASSES[r]
    lag = int(np.ceil(140 / r)) * r
    p = np.concatenate([np.full(lag, x[0]), x, np.full(lag, x[-1])])
    length = len(p)
    e = np.concatenate([2 * p[0] - p[9:0:-1], p, 2 * p[-1] - p[-2:-11:-1]])
    b = [b0, b1, b1, b0]
    a = [1.0, -a0, -a1, -a2]
    e = signal.lfilter(b, a, e)
    e = signal.lfilter(b, a, e[::-1])[::-1]
    start = length - r * ((length - 1) // r)
    d = e[np.arange(start, length + 9, r) + 8]
    first = lag // r
    return [x, d[first:first + -(-count // r)]]


# The F0 contour's smoothing low-pass, w_t = z_t + A1 w_(t-1) + A2 w_(t-2),
# out_t = B0 (w_t + w_(t-2)) + B1 w_(t-1).
SMOOTH_A1, SMOOTH_A2 = 1.7347257688092754, -0.7660066009432641
SMOOTH_B0, SMOOTH_B1 = 0.007820208033497172, 0.015640416066994345


def smoothed(frames, start, end):
    contour = np.zeros(frames)
    middle = (start + end) // 2
    contour[start:middle + 1] = 120.0
    contour[middle + 1:end + 1] = 180.0
    z = np.concatenate([np.full(start + 300, contour[start]), contour[start:end + 1],
                        np.full(frames + 299 - end, contour[end])])
    b = [SMOOTH_B0, SMOOTH_B1, SMOOTH_B0]
    a = [1.0, -SMOOTH_A1, -SMOOTH_A2]
    z = signal.lfilter(b, a, z)
    z = signal.lfilter(b, a, z[::-1])[::-1]
    out = np.zeros(frames)
    out[start:end + 1] = z[start + 300:end + 301]
    return [contour, out]


def dc_correction(p, fs, n, f0):
    q = p.copy()
    out = p.copy()
    x = f0 * n / fs
    for j in range(min(int(x) + 1, n // 2 + 1)):
        pos = min(max(x - j, 0.0), n // 2)
        a = int(pos)
        b = min(a + 1, n // 2)
        out[j] += q[a] + (q[b] - q[a]) * (pos - a)
    return out


def linear_smoothing(p, fs, n, width, floored):
    delta = fs / n
    margin = int(width / delta) + 1
    half = n // 2
    mirrored = np.concatenate([p[[min(margin - k, half) for k in range(margin)]], p[:half],
                               p[[half - k for k in range(margin + 1)]]])
    u = np.cumsum(mirrored * delta)
    origin = -(margin - 0.5) * delta
    j = np.arange(half + 1)

    def value(pos):
        pos = np.clip(pos, 0, len(u) - 1)
        a = pos.astype(int)
        b = np.minimum(a + 1, len(u) - 1)
        return u[a] + (u[b] - u[a]) * (pos - a)

    diff = value((j * delta + width / 2 - origin) / delta) - value(
        (j * delta - width / 2 - origin) / delta)
    return (np.maximum(1e-18, diff) if floored else diff) / width


def spectra(rng, fs, n, width, f0):
    p = rng.uniform(0.0, 1.0, n // 2 + 1)
    v = rng.standard_normal(n // 2 + 1)
    return [p, dc_correction(p, fs, n, f0), linear_smoothing(p, fs, n, width, True), v,
            linear_smoothing(v, fs, n, width, False)]


def resonance(fs, count, f0, freq, bandwidth):
    pulses = np.zeros(count)
    pulses[::int(round(fs / f0))] = 1.0
    r = np.exp(-np.pi * bandwidth / fs)
    a = [1.0, -2.0 * r * np.cos(2.0 * np.pi * freq / fs), r * r]
    harmonics = f0 * np.arange(1, int(4000 // f0) + 1)
    _, h = signal.freqz([1.0], a, worN=harmonics, fs=fs)
    return [signal.lfilter([1.0], a, pulses), np.abs(h) ** 2]


def main(argv):
    mode = argv[1]
    if mode == "fft":
        values = fft_cases(np.random.default_rng(int(argv[2])))
    elif mode == "dft":
        values = dft_cases(np.random.default_rng(int(argv[2])), int(argv[3]),
                           [int(n) for n in argv[4:-1]])
    elif mode == "decimate":
        values = decimated(np.random.default_rng(int(argv[4])), int(argv[2]), int(argv[3]))
    elif mode == "highpass":
        values = filtered_noise(np.random.default_rng(int(argv[4])), int(argv[2]), int(argv[3]),
                                "highpass", float(argv[5]) if len(argv) > 6 else 4000.0)
    elif mode == "lowpass":
        values = filtered_noise(np.random.default_rng(int(argv[4])), int(argv[2]), int(argv[3]),
                                "lowpass", 3500.0)
    elif mode == "spectra":
        values = spectra(np.random.default_rng(int(argv[2])), float(argv[3]), int(argv[4]),
                         float(argv[5]), float(argv[6]))
    elif mode == "resonance":
        values = resonance(float(argv[2]), int(argv[3]), float(argv[4]), float(argv[5]),
                           float(argv[6]))
    elif mode == "smooth":
        values = smoothed(int(argv[2]), int(argv[3]), int(argv[4]))
    else:
        raise SystemExit("unknown mode " + mode)
    np.concatenate(values).astype("<f8").tofile(argv[-1])


def table(calls_file, out_dir):
    with open(calls_file) as f:
        calls = [line.split() for line in f if line.strip() and not line.startswith("#")]
    os.makedirs(out_dir, exist_ok=True)
    for n, call in enumerate(calls):
        main([sys.argv[0]] + call + [os.path.join(out_dir, "%d.f64" % n)])
    with open(os.path.join(out_dir, "index.txt"), "w") as f:
        f.writelines(" ".join(call) + "\n" for call in calls)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--table"] and len(sys.argv) == 4:
        table(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv)
