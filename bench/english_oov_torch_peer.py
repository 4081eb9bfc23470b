#!/usr/bin/python3
"""The English OOV model's prediction in torch.nn.GRUCell, timed: the speed
peer of the model's benchmark. Run as: english_oov_torch_peer.py DIR WEIGHTS
WORDS, where WEIGHTS holds the twelve float32 tensors back to back in the
model's order and WORDS one lower-case word a line. Prints "torch predict S":
the median CPU time of one word's prediction on one thread, Python's call
overhead included.
"""

import sys
import time

import numpy
import torch

HIDDEN = 256
SHAPES = [("enc_emb", (29, 256)), ("enc_w_ih", (768, 256)), ("enc_w_hh", (768, 256)),
          ("enc_b_ih", (768,)), ("enc_b_hh", (768,)), ("dec_emb", (74, 256)),
          ("dec_w_ih", (768, 256)), ("dec_w_hh", (768, 256)), ("dec_b_ih", (768,)),
          ("dec_b_hh", (768,)), ("fc_w", (74, 256)), ("fc_b", (74,))]


def load(path):
    values = numpy.fromfile(path, dtype="<f4")
    tensors, at = {}, 0
    for name, shape in SHAPES:
        size = int(numpy.prod(shape))
        tensors[name] = torch.from_numpy(values[at:at + size].reshape(shape).copy())
        at += size
    return tensors


def cell(t, prefix):
    gru = torch.nn.GRUCell(HIDDEN, HIDDEN)
    with torch.no_grad():
        gru.weight_ih.copy_(t[prefix + "_w_ih"])
        gru.weight_hh.copy_(t[prefix + "_w_hh"])
        gru.bias_ih.copy_(t[prefix + "_b_ih"])
        gru.bias_hh.copy_(t[prefix + "_b_hh"])
    return gru


def predict(t, encoder, decoder, word):
    ids = [ord(c) - ord("a") + 3 if "a" <= c <= "z" else 1 for c in word] + [2]
    h = torch.zeros(1, HIDDEN)
    for i in ids:
        h = encoder(t["enc_emb"][i].unsqueeze(0), h)
    out, previous = [], 2
    for _ in range(20):
        h = decoder(t["dec_emb"][previous].unsqueeze(0), h)
        best = int(torch.argmax(t["fc_b"] + t["fc_w"] @ h[0]))
        if best == 3:
            break
        if best < 4:
            return []
        out.append(best)
        previous = best
    return out


def main():
    torch.set_num_threads(1)
    t = load(sys.argv[2])
    words = open(sys.argv[3]).read().split()
    encoder, decoder = cell(t, "enc"), cell(t, "dec")
    times = []
    with torch.no_grad():
        for word in words[:5]:
            predict(t, encoder, decoder, word)
        for _ in range(3):
            for word in words:
                start = time.thread_time()
                predict(t, encoder, decoder, word)
                times.append(time.thread_time() - start)
    times.sort()
    print("torch predict %.9f" % times[len(times) // 2])


if __name__ == "__main__":
    main()
