#!/usr/bin/python3
"""Segments texts with Debian's python3-jieba, as the segmenter's oracle.

Usage: jieba_oracle.py CACHE_DIR FORTUNES OUTPUT

The texts: "我来到北京清华大学"; every distinct maximal run of Han characters
(U+4E00..U+9FD5) of the FORTUNES file, ANSI colour codes removed, in order;
then 1,000 seeded random strings of 1 to 40 characters drawn from the Han
characters of jieba's four-state emission tables. OUTPUT gets one line per
text: the text, jieba.cut(text, HMM=True) and jieba.cut_for_search(text) as
words joined by "/", jieba.posseg.cut(text) as word_tag pairs joined by "/",
and the same with the emission added after the choice of predecessor (below),
separated by tabs. jieba keeps its cache in CACHE_DIR.

jieba's part-of-speech Viterbi adds a character's emission to every
predecessor's score before taking the best; the segmenter adds it to the
best. They differ only where the emission is the floor, -3.14e100, which
absorbs the scores so that every predecessor ties and the greater state
wins. The last column is jieba's own cut with its Viterbi changed in that one
place only.
"""

import os
import random
import re
import sys

import jieba
import jieba.finalseg.prob_emit as seg_emit
import jieba.posseg

HAN_RUN = re.compile("[\u4e00-\u9fd5]+")
ANSI = re.compile(rb"\x1b\[[^@-~]*[@-~]?")
FLOOR = -3.14e100


def viterbi_emission_after_max(obs, states, start_p, trans_p, emit_p):
    """jieba.posseg.viterbi with the emission added after the max.

    A state leads to about 20 of the 256, so each predecessor offers its own
    transitions rather than every candidate asking every predecessor: the same
    maxima over (score, state), as a missing transition (-inf) never wins.
    """
    scores = [{}]
    back = [{}]
    all_states = trans_p.keys()
    for y in states.get(obs[0], all_states):
        scores[0][y] = start_p[y] + emit_p[y].get(obs[0], FLOOR)
        back[0][y] = ""
    for t in range(1, len(obs)):
        previous = [x for x in back[t - 1] if trans_p[x]]
        expected = {y for x in previous for y in trans_p[x]}
        candidates = set(states.get(obs[t], all_states)) & expected
        if not candidates:
            candidates = expected if expected else all_states
        chosen = {}
        for x in previous:
            score = scores[t - 1][x]
            for y, transition in trans_p[x].items():
                if y in candidates:
                    offer = (score + transition, x)
                    if y not in chosen or offer > chosen[y]:
                        chosen[y] = offer
        scores.append({y: s + emit_p[y].get(obs[t], FLOOR) for y, (s, _) in chosen.items()})
        back.append({y: x for y, (_, x) in chosen.items()})
    best, state = max((scores[-1][y], y) for y in back[-1])
    route = [None] * len(obs)
    for i in range(len(obs) - 1, -1, -1):
        route[i] = state
        state = back[i][state]
    return best, route


def tagged(text):
    return "/".join(w.word + "_" + w.flag for w in jieba.posseg.cut(text))


def texts(fortunes_path):
    found = ["我来到北京清华大学"]
    seen = set()
    with open(fortunes_path, "rb") as f:
        data = ANSI.sub(b"", f.read())
    for raw in data.split(b"\n"):
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError:
            continue
        for run in HAN_RUN.findall(line):
            if run not in seen:
                seen.add(run)
                found.append(run)
    characters = sorted({c for table in seg_emit.P.values() for c in table
                         if "\u4e00" <= c <= "\u9fd5"})
    rng = random.Random(1010)
    for _ in range(1000):
        found.append("".join(rng.choice(characters)
                             for _ in range(rng.randint(1, 40))))
    return found


def main():
    cache_dir, fortunes_path, output_path = sys.argv[1:4]
    jieba.setLogLevel(60)
    jieba.dt.tmp_dir = cache_dir
    jieba.initialize()
    jieba_viterbi = jieba.posseg.viterbi
    with open(output_path + ".tmp", "w", encoding="utf-8") as out:
        for text in texts(fortunes_path):
            jieba_tagged = tagged(text)
            jieba.posseg.viterbi = viterbi_emission_after_max
            emission_after_max = tagged(text)
            jieba.posseg.viterbi = jieba_viterbi
            out.write("\t".join([
                text,
                "/".join(jieba.cut(text, HMM=True)),
                "/".join(jieba.cut_for_search(text)),
                jieba_tagged,
                emission_after_max,
            ]) + "\n")
    # Whole or not at all: a build stopped halfway leaves no output.
    os.replace(output_path + ".tmp", output_path)


if __name__ == "__main__":
    main()
