"""Writes ncnn graphs (.param text) and weights (.bin) from numpy arrays.

Written from ncnn's published file formats only; it shares nothing with the
C++ loader, so a layout slip on either side shows up as a mismatch.
"""

import struct

import numpy as np

PARAM_MAGIC = 7767517
ARRAY_KEY_BASE = -23300


def _format_float(value):
    text = repr(float(np.float32(value)))
    if "." not in text and "e" not in text:
        text += ".0"
    return text


def _format_value(value):
    if isinstance(value, (float, np.floating)):
        return _format_float(value)
    return str(int(value))


def format_params(params):
    """"id=value" pairs; lists become "-(23300+id)=count,v1,...". Floats are
    always spelled with '.' or 'e', ints never."""
    parts = []
    for key in sorted(params):
        value = params[key]
        if isinstance(value, (list, tuple, np.ndarray)):
            items = [_format_value(v) for v in value]
            parts.append("%d=%s" % (ARRAY_KEY_BASE - key, ",".join([str(len(items))] + items)))
        else:
            parts.append("%d=%s" % (key, _format_value(value)))
    return " ".join(parts)


class Graph:
    """Layers in order, plus the weight stream they load."""

    def __init__(self):
        self._layers = []
        self.weights = bytearray()

    def layer(self, layer_type, name, bottoms, tops, params=None):
        self._layers.append((layer_type, name, list(bottoms), list(tops), params or {}))

    def input(self, name, blob):
        self.layer("Input", name, [], [blob])

    def weight(self, values, flag=True):
        """Appends weights as a type-0 load (a zero flag word and 32-bit
        floats) or, without the flag, as a raw type-1 load."""
        if flag:
            self.weights += struct.pack("<I", 0)
        self.weights += np.ascontiguousarray(values, dtype=np.float32).tobytes()

    def weight_half(self, values):
        """A type-0 load of half floats, padded to 4 bytes."""
        data = np.ascontiguousarray(values, dtype=np.float16).tobytes()
        self.weights += struct.pack("<I", 0x01306B47) + data + b"\0" * (-len(data) % 4)

    def param_text(self):
        seen = set()
        blob_count = 0
        lines = []
        for layer_type, name, bottoms, tops, params in self._layers:
            for blob in bottoms:
                if blob not in seen:
                    seen.add(blob)
                    blob_count += 1
            for blob in tops:
                seen.add(blob)
                blob_count += 1
            line = "%-16s %-12s %d %d" % (layer_type, name, len(bottoms), len(tops))
            if bottoms or tops:
                line += " " + " ".join(bottoms + tops)
            text = format_params(params)
            if text:
                line += " " + text
            lines.append(line)
        return "%d\n%d %d\n%s\n" % (PARAM_MAGIC, len(self._layers), blob_count, "\n".join(lines))


def ncnn_dims(array):
    """ncnn's (dims, w, h, d, c) of an array shaped outer first: [w],
    [h, w], [c, h, w] or [c, d, h, w]."""
    shape = list(array.shape)
    dims = len(shape)
    if dims == 1:
        return dims, shape[0], 1, 1, 1
    if dims == 2:
        return dims, shape[1], shape[0], 1, 1
    if dims == 3:
        return dims, shape[2], shape[1], 1, shape[0]
    if dims == 4:
        return dims, shape[3], shape[2], shape[1], shape[0]
    raise ValueError("ncnn tensors have 1 to 4 dimensions, not %d" % dims)
