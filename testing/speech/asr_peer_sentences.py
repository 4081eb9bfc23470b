"""Sentences of the loopback recognition service: written and spoken words,
and pocketsphinx deciding between candidate sentences."""

import os
import re

SPHINX_MODEL = "/usr/share/pocketsphinx/model/en-us"


def written_words(sentence):
    """Words with the spacing that follows them, so that "".join() gives the
    sentence back; CJK characters are words of their own."""
    return re.findall(r"[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef]\s*|"
                      r"[^\s\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef]+\s*", sentence.strip())


def spoken_form(word):
    return re.sub(r"[^a-z']", "", word.lower())


def spoken_words(sentence):
    return [w for w in (spoken_form(word) for word in written_words(sentence)) if w]


def heard_word(word):
    """A decoder word without its alternate-pronunciation mark; None for fillers."""
    if word.startswith(("<", "[", "+")):
        return None
    return re.sub(r"\(\d+\)$", "", word)


class SphinxDecoder:
    """pocketsphinx under a JSGF grammar whose alternatives are the candidates.
    Each utterance gets a fresh decoder: the live cepstral mean would otherwise
    carry one sentence's audio into the next one's decoding."""

    def __init__(self, candidates, folder):
        words = sorted({w for c in candidates for w in spoken_words(c)})
        self.dictionary = os.path.join(folder, "words.dict")
        wanted = set(words)
        with open(os.path.join(SPHINX_MODEL, "cmudict-en-us.dict")) as full, \
                open(self.dictionary, "w") as subset:
            for line in full:
                head = line.split(" ", 1)[0]
                if re.sub(r"\(\d+\)$", "", head) in wanted:
                    subset.write(line)
        alternatives = " | ".join(f"( {' '.join(spoken_words(c))} )" for c in candidates)
        self.grammar = (f"#JSGF V1.0;\ngrammar candidates;\n"
                        f"public <sentence> = {alternatives};\n")
        self.renew()

    def renew(self):
        from pocketsphinx.pocketsphinx import Decoder

        config = Decoder.default_config()
        config.set_string("-hmm", os.path.join(SPHINX_MODEL, "en-us"))
        config.set_string("-dict", self.dictionary)
        config.set_string("-logfn", "/dev/null")
        # Wide beams: synthetic speech falls off the default ones.
        config.set_float("-beam", 1e-80)
        config.set_float("-wbeam", 1e-80)
        self.decoder = Decoder(config)
        self.decoder.set_jsgf_string("candidates", self.grammar)
        self.decoder.set_search("candidates")

    def start(self):
        self.decoder.start_utt()

    def feed(self, pcm):
        self.decoder.process_raw(pcm, False, False)

    def partial(self):
        hyp = self.decoder.hyp()
        return [w for w in (heard_word(x) for x in hyp.hypstr.split()) if w] if hyp else []

    def finish(self):
        """The heard words and their (first, last) 10 ms frames."""
        self.decoder.end_utt()
        hyp = self.decoder.hyp()
        if not hyp:
            return [], []
        segments = [(heard_word(s.word), s.start_frame, s.end_frame) for s in self.decoder.seg()]
        segments = [s for s in segments if s[0]]
        return [s[0] for s in segments], [(s[1], s[2]) for s in segments]


def candidate_for(heard, candidates, whole):
    """The first candidate the heard words are (whole: all of; else a prefix of)."""
    for candidate in candidates:
        spoken = spoken_words(candidate)
        if (spoken == heard) if whole else (heard and spoken[:len(heard)] == heard):
            return candidate
    return None


def spread_words(tokens, start_ms, end_ms):
    span = max(end_ms - start_ms, len(tokens))
    return [{"word": token, "start_time": start_ms + span * i // len(tokens),
             "end_time": start_ms + span * (i + 1) // len(tokens)}
            for i, token in enumerate(tokens)]
