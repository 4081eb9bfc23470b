"""Reference cases of the five spectral and statistical custom layers
("torch.fft.rfft", "torch.fft.irfft", "torch.real", "torch.imag",
"torch.std"). Complex tensors travel with doubled channels: real parts,
then imaginary parts. Shapes are outer first: [c, h, w] or [c, d, h, w]."""

import torch

from ncnn_graph_writer import Graph
from reference_case_table import add_case

# A float transform of up to 1024 points, relative to the largest magnitude.
SPECTRAL_TOLERANCE = 1e-5


def doubled(z):
    """A complex tensor as real channels then imaginary channels."""
    return torch.cat([z.real, z.imag], dim=0)


def complex_of(x):
    k = x.shape[0] // 2
    return torch.complex(x[:k], x[k:2 * k])


def graph_of(layer_type, bottom_count):
    g = Graph()
    bottoms = []
    for i in range(bottom_count):
        g.input("input%d" % i, "in%d" % i)
        bottoms.append("in%d" % i)
    g.layer(layer_type, "op", bottoms, ["out0"])
    return g


def rfft_case(n, w, c):
    def build():
        x = torch.randn(c, n, w)
        y = doubled(torch.fft.rfft(x, dim=1)) / n
        return graph_of("torch.fft.rfft", 1), [("in0", x)], [("out0", y)]

    add_case("rfft_n%d_w%d_c%d" % (n, w, c), build, SPECTRAL_TOLERANCE)


def irfft_case(n, w, k):
    def build():
        bins = n // 2 + 1
        a = torch.randn(2 * k, bins, w)
        b = torch.randn(2 * k, bins, w)
        y = torch.fft.irfft(complex_of(a) * complex_of(b), n=n, dim=1) * n
        return graph_of("torch.fft.irfft", 2), [("in0", a), ("in1", b)], [("out0", y)]

    add_case("irfft_n%d_w%d_k%d" % (n, w, k), build, SPECTRAL_TOLERANCE)


def round_trip_case(n, w, c):
    """irfft(rfft(x), ones + 0i) gives x back."""

    def build():
        x = torch.randn(c, n, w)
        unit = torch.cat([torch.ones(c, n // 2 + 1, w), torch.zeros(c, n // 2 + 1, w)], dim=0)
        g = Graph()
        g.input("input0", "in0")
        g.input("input1", "in1")
        g.layer("torch.fft.rfft", "forward", ["in0"], ["spectrum"])
        g.layer("torch.fft.irfft", "inverse", ["spectrum", "in1"], ["out0"])
        return g, [("in0", x), ("in1", unit)], [("out0", x)]

    add_case("rfft_irfft_n%d_w%d_c%d" % (n, w, c), build, SPECTRAL_TOLERANCE)


def std_case(name, shape):
    def build():
        x = torch.randn(*shape) * 3 + 1
        dim = len(shape) - 2
        y = torch.std(x, dim=dim, keepdim=True, unbiased=True)
        if len(shape) < 3:
            y = y.reshape(1, 1, -1)  # the layer's output is w x 1 x c
        return graph_of("torch.std", 1), [("in0", x)], [("out0", y)]

    add_case(name, build, SPECTRAL_TOLERANCE)


for n in (32, 64, 320, 512, 1024):
    rfft_case(n, 1, 2)
    rfft_case(n, 3, 1)
    irfft_case(n, 1, 1)
    irfft_case(n, 4, 2)
    round_trip_case(n, 2, 2)
rfft_case(96, 5, 3)

std_case("std_3d", (3, 7, 5))
std_case("std_2d", (9, 4))
std_case("std_4d", (2, 3, 6, 5))
std_case("std_two_rows", (1, 2, 8))
