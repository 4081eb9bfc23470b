"""Reference cases of the offline voice graphs' own layers, for
generate_reference_cases.py: numpy's flip, the relative-position index rules
written as masks over (row, column) grids, and the spline's identity
parameters. Arrays are outer first: [w], [h, w], [c, h, w] or [c, d, h, w]."""

import numpy as np

from ncnn_graph_writer import Graph
from reference_case_table import add_case

WINDOW_RADIUS = 4
WINDOW = 2 * WINDOW_RADIUS + 1
# ln(e^(1 - 0.001) - 1): a derivative of exactly 1 after the layer's softplus.
UNIT_DERIVATIVE = 0.5397424697875977


def chain(layers, inputs, params=None):
    """Inputs named in0..., then `layers` applied one after the other to in0
    (a single layer may take every input); the last top is out0."""
    g = Graph()
    for i in range(inputs):
        g.input("input%d" % i, "in%d" % i)
    bottoms = ["in%d" % i for i in range(inputs)]
    for index, layer_type in enumerate(layers):
        top = "out0" if index == len(layers) - 1 else "t%d" % index
        g.layer(layer_type, "op%d" % index, bottoms, [top], params if index == 0 else None)
        bottoms = [top]
    return g


def flip_case(name, shape, axes):
    def build():
        x = np.random.randn(*shape).astype(np.float32)
        return chain(["Flip"], 1, {0: list(axes)}), [("in0", x)], [("out0", np.flip(x, axis=tuple(axes)))]

    add_case("flip_" + name, build)


def relative_to_absolute(x):
    """[c, T, W] relative positions -> [c, T, T]: entry (i, j) is relative
    position j - i, held in column j - i + 4 when that column exists."""
    c, t, width = x.shape
    i, j = np.meshgrid(np.arange(t), np.arange(t), indexing="ij")
    column = j - i + WINDOW_RADIUS
    inside = (column >= 0) & (column < width)
    out = np.zeros((c, t, t), dtype=np.float32)
    out[:, inside] = x[:, i[inside], column[inside]]
    return out


def absolute_to_relative(x):
    """[c, T, >=T] -> [c, T, 9]: window column k of row i is absolute column
    i + k - 4 when it lies in [0, T)."""
    c, t = x.shape[0], x.shape[1]
    i, k = np.meshgrid(np.arange(t), np.arange(WINDOW), indexing="ij")
    column = i + k - WINDOW_RADIUS
    inside = (column >= 0) & (column < t)
    out = np.zeros((c, t, WINDOW), dtype=np.float32)
    out[:, inside] = x[:, i[inside], column[inside]]
    return out


K_TYPES = ["RelativePositionEmbedding", "relative_embeddings_k_module",
           "piper.train.vits.attentions.relative_embeddings_k_module"]
V_TYPES = ["relative_embeddings_v_module", "piper.train.vits.attentions.relative_embeddings_v_module"]
SPLINE_TYPES = ["PiecewiseRationalQuadraticTransform", "piecewise_rational_quadratic_transform_module",
                "piper.train.vits.modules.piecewise_rational_quadratic_transform_module"]


def relative_cases():
    for n, (t, c) in enumerate(((1, 1), (3, 2), (9, 1), (50, 3))):
        k_type = K_TYPES[n % len(K_TYPES)]
        v_type = V_TYPES[n % len(V_TYPES)]

        def build_k(t=t, c=c, k_type=k_type):
            x = np.random.randn(c, t, WINDOW).astype(np.float32)
            return chain([k_type], 1), [("in0", x)], [("out0", relative_to_absolute(x))]

        def build_v(t=t, c=c, v_type=v_type):
            x = np.random.randn(c, t, t).astype(np.float32)
            return chain([v_type], 1), [("in0", x)], [("out0", absolute_to_relative(x))]

        def build_round_trip(t=t, c=c, k_type=k_type, v_type=v_type):
            # Relative positions that name a column outside the matrix are lost.
            x = np.random.randn(c, t, WINDOW).astype(np.float32)
            band = absolute_to_relative(relative_to_absolute(np.ones_like(x)))
            return chain([k_type, v_type], 1), [("in0", x)], [("out0", x * band)]

        add_case("relative_k_t%d_c%d" % (t, c), build_k)
        add_case("relative_v_t%d_c%d" % (t, c), build_v)
        add_case("relative_k_then_v_t%d_c%d" % (t, c), build_round_trip)


def spline_identity_cases():
    """Zero widths and heights give knots -5, -4, ..., 5; with every
    derivative 1 the spline is the identity, inside the bound and out."""
    for layer_type in SPLINE_TYPES:
        def build(layer_type=layer_type):
            x = np.concatenate([np.array([-7.0, -5.0, 5.0, 5.5], dtype=np.float32),
                                np.random.uniform(-5, 5, 12).astype(np.float32)])
            parameters = np.zeros((len(x), 29), dtype=np.float32)
            parameters[:, 20:] = UNIT_DERIVATIVE
            return chain([layer_type], 2), [("in0", parameters), ("in1", x)], [("out0", x)]

        add_case("spline_identity_" + layer_type.replace(".", "_"), build)


flip_case("1d", (7,), [0])
flip_case("2d_rows_reversed", (3, 5), [-1])
flip_case("2d_rows_and_columns", (3, 5), [0, 1])
flip_case("3d_channels", (4, 2, 3), [0])
flip_case("3d_height_and_width", (2, 3, 4), [-2, -1])
flip_case("4d_depth", (2, 3, 2, 4), [1])
flip_case("4d_every_axis", (2, 3, 2, 4), [0, -3, 2, -1])
relative_cases()
spline_identity_cases()
