"""Reference values of the F0 denoise vocoder's tests, computed in double
precision by numpy and scipy and written as little-endian float64.

    vocoder_dsp_oracle.py fft SEED OUT
        For n = 32, 64, ..., 4096 in turn: a real signal x (n values) and
        numpy.fft.rfft(x) (n/2 + 1 complex values as re, im pairs); a complex
        signal z (n pairs), numpy.fft.fft(z) (n pairs) and
        numpy.fft.ifft(z) * n (n pairs).
    vocoder_dsp_oracle.py dft SEED FRAMES N... OUT
        For each length N in turn, FRAMES random frames of N values, each
        followed by the magnitudes |X[k]|, k = 0 .. N/2, of its DFT summed
        directly (no FFT).
    vocoder_dsp_oracle.py highpass FS COUNT SEED OUT
        COUNT samples of white noise through a 10th-order Butterworth
        high-pass at 4 kHz (scipy.signal), RMS 0.1.
"""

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


def highpass_noise(rng, fs, count):
    sos = signal.butter(10, 4000.0, btype="highpass", fs=fs, output="sos")
    noise = signal.sosfilt(sos, rng.standard_normal(count + 4096))[4096:]
    return [noise * (0.1 / np.sqrt(np.mean(noise * noise)))]


def main(argv):
    mode = argv[1]
    if mode == "fft":
        values = fft_cases(np.random.default_rng(int(argv[2])))
    elif mode == "dft":
        values = dft_cases(np.random.default_rng(int(argv[2])), int(argv[3]),
                           [int(n) for n in argv[4:-1]])
    elif mode == "highpass":
        values = highpass_noise(np.random.default_rng(int(argv[4])), int(argv[2]), int(argv[3]))
    else:
        raise SystemExit("unknown mode " + mode)
    np.concatenate(values).astype("<f8").tofile(argv[-1])


if __name__ == "__main__":
    main(sys.argv)
