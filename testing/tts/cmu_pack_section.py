#!/usr/bin/python3
"""Converts the CMU pronouncing dictionary of Debian's festlex-cmu into the
English resource pack's CMU section, for tests and benchmarks.

The source is in the speech-tools lexicon form, one entry a line:
  ("word" pos (((phones) stress) ((phones) stress) ...))
with lower-case ARPAbet phones and a stress of 0 or 1 per syllable. Words
made of [a-z'-] are kept; each vowel takes its syllable's stress digit (the
reduced vowel ax becomes AH0); the entries of one word fold into up to 32
pronunciations in source order, exact repeats dropped; symbols become indexes
into the vocabulary given on the command line; entries are sorted bytewise.

Writes the section (uint32 count; per entry a uint32-length word, uint16 k,
k times a uint16 length and its uint16 ids) and a listing of each word's
pronunciations in order ("word<TAB>id id ...|id id ...").
"""

import argparse
import os
import re
import struct

DEFAULT_SOURCE = "/usr/share/festival/dicts/cmu/cmudict-0.4.out"
VOWELS = {"aa", "ae", "ah", "ao", "aw", "ay", "eh", "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw"}
ENTRY = re.compile(r'^\("([^"]*)" \S+ (.*)\)\s*$')
SYLLABLE = re.compile(r"\(\(([^()]*)\) (\d)\)")
WORD = re.compile(r"[a-z'-]+")
MAX_PRONUNCIATIONS = 32


def symbols(syllables):
    out = []
    for phones, stress in SYLLABLE.findall(syllables):
        for phone in phones.split():
            if phone == "ax":
                out.append("AH0")
            elif phone in VOWELS:
                out.append(phone.upper() + stress)
            else:
                out.append(phone.upper())
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--vocabulary", required=True, help="the phoneme vocabulary, space-separated")
    parser.add_argument("section")
    parser.add_argument("listing")
    args = parser.parse_args()
    index = {symbol: i for i, symbol in enumerate(args.vocabulary.split())}

    entries = {}
    with open(args.source, encoding="latin-1") as source:
        for line in source:
            match = ENTRY.match(line)
            if not match or not WORD.fullmatch(match.group(1)):
                continue
            ids = tuple(index[s] for s in symbols(match.group(2)))
            pronunciations = entries.setdefault(match.group(1), [])
            if ids and ids not in pronunciations and len(pronunciations) < MAX_PRONUNCIATIONS:
                pronunciations.append(ids)

    words = sorted(w for w, p in entries.items() if p)
    for path in (args.section, args.listing):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(args.section, "wb") as section, open(args.listing, "w") as listing:
        section.write(struct.pack("<I", len(words)))
        for word in words:
            encoded = word.encode()
            section.write(struct.pack("<I", len(encoded)) + encoded)
            section.write(struct.pack("<H", len(entries[word])))
            for ids in entries[word]:
                section.write(struct.pack("<H%dH" % len(ids), len(ids), *ids))
            listing.write("%s\t%s\n" % (word, "|".join(" ".join(map(str, ids)) for ids in entries[word])))


if __name__ == "__main__":
    main()
