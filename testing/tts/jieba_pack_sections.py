#!/usr/bin/python3
"""Writes Debian python3-jieba's data as the pack's Jieba sections.

Usage: jieba_pack_sections.py OUT_DIR

Writes OUT_DIR/lexicon.bin (the lexicon with its header), hmm.bin (the
four-state segmentation model) and pos.bin (the lexicon's tags and the
part-of-speech model), in the little-endian layout the Chinese resource pack
reads. jieba's cache goes into OUT_DIR too.

- A word listed twice keeps the later line's frequency and tag, as jieba's
  own table does; the header total is jieba's total (the sum over every
  line), which may exceed the sum of the kept frequencies.
- Transitions jieba leaves out of its four-state model get its floor value.
- Part-of-speech states are numbered in the order of their (position, tag)
  tuples, so "the greater state number wins a tie" matches a comparison of
  jieba's state tuples.
"""

import os
import struct
import sys

import jieba
import jieba.finalseg.prob_emit as seg_emit
import jieba.finalseg.prob_start as seg_start
import jieba.finalseg.prob_trans as seg_trans
import jieba.posseg.char_state_tab as pos_chars
import jieba.posseg.prob_emit as pos_emit
import jieba.posseg.prob_start as pos_start
import jieba.posseg.prob_trans as pos_trans

FLOOR = -3.14e100
STATES = "BEMS"


def lexicon_words():
    """(word, frequency, tag) by word, later lines winning."""
    words = {}
    path = os.path.join(os.path.dirname(jieba.__file__), "dict.txt")
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.split()
            if len(fields) < 2:
                continue
            tag = fields[2] if len(fields) > 2 else "x"
            words[fields[0]] = (int(fields[1]), tag)
    return sorted(((w, f, t) for w, (f, t) in words.items()),
                  key=lambda entry: entry[0].encode("utf-8"))


def lexicon_section(words, total):
    out = [struct.pack("<IQB3x", len(words), total,
                       max(len(w) for w, _, _ in words))]
    for word, frequency, _ in words:
        text = word.encode("utf-8")
        out.append(struct.pack("<HBBI", len(text), len(word), 0, frequency))
        out.append(text)
    return b"".join(out)


def hmm_section():
    out = [struct.pack("<4d", *(seg_start.P[s] for s in STATES))]
    for source in STATES:
        out.append(struct.pack("<4d", *(seg_trans.P[source].get(target, FLOOR)
                                        for target in STATES)))
    for state in STATES:
        table = sorted((ord(c), p) for c, p in seg_emit.P[state].items())
        out.append(struct.pack("<I", len(table)))
        out.extend(struct.pack("<Id", c, p) for c, p in table)
    return b"".join(out)


def pos_section(words):
    out = [struct.pack("<I", len(words))]
    for _, _, tag in words:
        text = tag.encode("ascii")
        out.append(struct.pack("<B", len(text)) + text)
    states = sorted(pos_start.P)
    number = {state: i for i, state in enumerate(states)}
    out.append(struct.pack("<H", len(states)))
    for position, tag in states:
        text = tag.encode("ascii")
        out.append(struct.pack("<BBd", STATES.index(position), len(text),
                               pos_start.P[(position, tag)]) + text)
    transitions = sorted((number[a], number[b], p)
                         for a, row in pos_trans.P.items() for b, p in row.items())
    out.append(struct.pack("<I", len(transitions)))
    out.extend(struct.pack("<HHd", *t) for t in transitions)
    emissions = sorted((number[s], ord(c), p)
                       for s, row in pos_emit.P.items() for c, p in row.items())
    out.append(struct.pack("<I", len(emissions)))
    out.extend(struct.pack("<HId", *e) for e in emissions)
    characters = sorted((ord(c), sorted(number[s] for s in candidates))
                        for c, candidates in pos_chars.P.items())
    out.append(struct.pack("<I", len(characters)))
    for c, candidates in characters:
        out.append(struct.pack("<IH", c, len(candidates)))
        out.append(struct.pack("<%dH" % len(candidates), *candidates))
    return b"".join(out)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    jieba.setLogLevel(60)
    jieba.dt.tmp_dir = out_dir
    jieba.initialize()
    words = lexicon_words()
    sections = {
        "lexicon.bin": lexicon_section(words, jieba.dt.total),
        "hmm.bin": hmm_section(),
        "pos.bin": pos_section(words),
    }
    for name, data in sections.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
