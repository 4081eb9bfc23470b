#!/usr/bin/python3
"""Segments text with Debian's python3-jieba, as the segmenter's oracle.

Usage: jieba_oracle.py CACHE_DIR INPUT OUTPUT

INPUT holds one text per line (UTF-8). For each, OUTPUT gets one line:
jieba.cut(text, HMM=True) and jieba.cut_for_search(text), each as its words
joined by "/", separated by a tab. jieba keeps its cache in CACHE_DIR.
"""

import sys

import jieba


def main():
    cache_dir, input_path, output_path = sys.argv[1:4]
    jieba.setLogLevel(60)
    jieba.dt.tmp_dir = cache_dir
    jieba.initialize()
    with open(input_path, encoding="utf-8") as source, \
            open(output_path, "w", encoding="utf-8") as out:
        for line in source:
            text = line.rstrip("\n")
            out.write("/".join(jieba.cut(text, HMM=True)) + "\t" +
                      "/".join(jieba.cut_for_search(text)) + "\n")


if __name__ == "__main__":
    main()
