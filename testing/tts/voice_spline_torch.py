"""The offline voice graphs' spline in torch: the inverse of the monotonic
rational-quadratic spline of "Neural Spline Flows" (Durkan et al.), with the
constants the voice layers and their graphs share."""

import torch
import torch.nn.functional as F

# The offline voice layers' constants (their graphs and ours share them).
SPLINE_BINS = 10
SPLINE_TAIL_BOUND = 5.0
SPLINE_MIN_SIZE = 1e-3
SPLINE_SCALE = 1.0 / 192 ** 0.5
SPLINE_UNIT_DERIVATIVE = 0.5397424697875977
RELATIVE_WINDOW_RADIUS = 4


def inverse_rational_quadratic_spline(x, widths, heights, derivatives):
    """The inverse monotonic rational-quadratic spline of "Neural Spline
    Flows" (Durkan et al.) with identity tails outside [-5, 5]: x [N],
    unnormalised widths and heights [N, 10], inner derivatives [N, 9]."""
    bound = SPLINE_TAIL_BOUND
    inside = (x >= -bound) & (x <= bound)
    out = x.clone()
    y = x[inside]

    def knots(unnormalised):
        sizes = SPLINE_MIN_SIZE + (1 - SPLINE_MIN_SIZE * SPLINE_BINS) * torch.softmax(unnormalised * SPLINE_SCALE, -1)
        edges = F.pad(torch.cumsum(sizes, -1), (1, 0)) * 2 * bound - bound
        edges[..., 0] = -bound
        edges[..., -1] = bound
        return edges, edges[..., 1:] - edges[..., :-1]

    xs, bin_widths = knots(widths[inside])
    ys, bin_heights = knots(heights[inside])
    slopes = SPLINE_MIN_SIZE + F.softplus(F.pad(derivatives[inside], (1, 1), value=SPLINE_UNIT_DERIVATIVE))
    k = (torch.sum(y[:, None] >= ys, -1) - 1).clamp(0, SPLINE_BINS - 1)[:, None]
    x_k = xs.gather(-1, k)[:, 0]
    y_k = ys.gather(-1, k)[:, 0]
    w = bin_widths.gather(-1, k)[:, 0]
    h = bin_heights.gather(-1, k)[:, 0]
    d0 = slopes.gather(-1, k)[:, 0]
    d1 = slopes[:, 1:].gather(-1, k)[:, 0]
    delta = h / w
    t = y - y_k
    s = d0 + d1 - 2 * delta
    a = h * (delta - d0) + t * s
    b = h * d0 - t * s
    c = -delta * t
    root = 2 * c / (-b - torch.sqrt((b * b - 4 * a * c).clamp(min=0)))
    out[inside] = root * w + x_k
    return out
