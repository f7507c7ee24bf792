#!/usr/bin/env python3
"""Narration of the case videos: a scene's `say:` text, written as it is shown (numerals,
units, symbols), into whole sentences for the voice and captions laid out as broadcasters
set them.

    narration.py split < SAY_RECORDS     SCENE<TAB>TEXT lines in, one record a line out:
        sentence<TAB>SCENE<TAB>N<TAB>VOICE<TAB>SPOKEN     VOICE: narrator or patient
        caption<TAB>SCENE<TAB>N<TAB>WEIGHT<TAB>LINE1<TAB>LINE2
    narration.py spoken TEXT             the spoken form of one text

A caption is at most two lines of at most 42 characters, broken at a phrase boundary near
its middle, never a single word, and never parts a number from its unit. Its WEIGHT is its
share of the sentence's spoken length, so the maker can time it inside the sentence's audio.
"""
import re
import sys

LINE = 42          # characters a caption line holds
SPOKEN_MAX = 74    # spoken characters a caption may take: under 6 s at the voices' pace
SPOKEN_MIN = 18    # over 1 s

# Written forms a clinician reads out in another way, in the order they are tried.
_ACRONYMS = [
    (r"\bA1C\b", "A one C"), (r"\beGFR\b", "e G F R"), (r"\bGLP-1\b", "G L P one"),
    (r"\bSGLT2\b", "S G L T two"), (r"\bLDL\b", "L D L"), (r"\bGIP\b", "G I P"),
    (r"\bUACR\b", "U A C R"), (r"\bASCVD\b", "A S C V D"), (r"\bCKD\b", "C K D"),
    (r"\bMEN2\b", "men two"), (r"\bMTC\b", "M T C"), (r"\bMI\b", "M I"), (r"\bACE\b", "ace"),
    (r"\bBMI\b", "B M I"), (r"\bDPP-4\b", "D P P four"), (r"\bT2D\b", "type 2 diabetes"),
]
_UNITS = [
    (r"mL/min/1\.73 ?m²", ""), (r"mg/dL", "milligrams per deciliter"), (r"mmol/L", "millimoles per liter"),
    (r"mg/g", "milligrams per gram"), (r"kg/m²", ""), (r"mg/day", "milligrams a day"),
    (r"mmHg", ""), (r"/min\b", "a minute"), (r"\bmg\b", "milligrams"), (r"\bkg\b", "kilograms"),
    (r"\bmL\b", "milliliters"), (r"\bcm\b", "centimeters"), (r"\boz\b", "ounces"), (r"\bg\b", "grams"),
    (r"\bu\b", "units"),
]


_ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]


def _bp(m):
    # 138/84 is read "one thirty-eight over eighty-four"; 130/80 "one thirty over eighty"
    def part(n):
        if len(n) == 3 and n[1:] != "00":
            return _ONES[int(n[0])] + " " + ("oh " + n[2] if n[1] == "0" else n[1:])
        return n
    return part(m.group(1)) + " over " + part(m.group(2))


def spoken(text):
    """What the voice is given for a text written as it is shown."""
    t = text.replace("“", "").replace("”", "").replace("’", "'")
    for pat, rep in _ACRONYMS:
        t = re.sub(pat, rep, t)
    t = re.sub(r"\b(\d{2,3})/(\d{2,3})\b", _bp, t)
    t = re.sub(r"(\d),(\d{3})\b", r"\1\2", t)                       # 2,000: two thousand
    t = re.sub(r"(\d(?:\.\d+)?)\s*[-–]\s*(\d)", r"\1 to \2", t)      # 2-4 weeks, 30-44
    t = re.sub(r"(\d)\s*%", r"\1 percent", t)
    for pat, rep in _UNITS:
        t = re.sub(r"(?<=\d)\s*" + pat, (" " + rep) if rep else "", t)
    t = t.replace("≥", " at least ").replace("≤", " at most ").replace("<", " below ").replace(">", " above ")
    t = t.replace("·", ",").replace("–", ",").replace(" - ", ", ").replace(";", ",")
    t = re.sub(r"\s+([,.?!])", r"\1", t)
    return re.sub(r"\s+", " ", t).strip()


# Sentences end at . ? ! (and a closing quote) before a space; "8.4" and "e.g." stay whole.
def sentences(text):
    text = re.sub(r"\s+", " ", text).strip()
    out, start = [], 0
    for m in re.finditer(r"[.?!][”\"]?(?= +[^a-z0-9])", text):
        if re.search(r"\b(e\.g|i\.e|vs|Dr)\.$", text[:m.end()]):
            continue
        out.append(text[start:m.end()].strip())
        start = m.end()
    if text[start:].strip():
        out.append(text[start:].strip())
    return out


_UNIT_TOKEN = re.compile(r"^(%|mmHg|mg/dL|mg/g|mg|kg|g|u|units?|mL|mmol/L|mL/min/1\.73|m²|kg/m²|mg/day|cm|oz|/min|weeks?|days?|months?|years?)[,.;:?!”]*$")
_NUMBER = re.compile(r"^[<>≤≥~]?\d[\d,./]*(?:-\d[\d.]*)?%?[,.;:?!”]*$")
_BEFORE = {"and", "but", "or", "so", "because", "which", "who", "with", "without", "while", "when",
           "if", "until", "after", "before", "than", "that", "where", "since", "though", "although"}
_WEAK_START = {"to", "for", "from", "in", "on", "at", "by", "about", "into", "over"}
_NO_END = {"a", "an", "the", "his", "her", "its", "their", "of", "to", "is", "are", "was", "and", "or",
           "by", "at", "in", "on", "for", "from", "with", "<", ">", "≤", "≥", "every", "no", "not", "each",
           "he", "she", "it", "they", "we", "i", "you", "has", "have", "had", "be", "been"}


def _glued(a, b):
    """Whether the break between tokens a and b would part what belongs together."""
    if _NUMBER.match(a) and _UNIT_TOKEN.match(b):
        return True
    if a in ("<", ">", "≤", "≥", "~"):
        return True
    if _NUMBER.match(a) and b.lower().startswith("diabetes"):
        return True                               # "type 2 diabetes" is one name
    if a.lower() in ("type", "day", "stage", "case", "step", "a1c", "egfr", "uacr", "ldl") and _NUMBER.match(b):
        return True
    return False


def _cost(tokens, j):
    """The cost of a break before token j (tokens[:j] | tokens[j:]); None where it may not go."""
    if j < 2 or len(tokens) - j < 2:
        return None                               # never a single word alone
    a, b = tokens[j - 1], tokens[j]
    if _glued(a, b):
        return None
    cost = 0.0
    if re.search(r"[,;:]$|[.?!]”?$", a) or a in ("-", "–", "—"):
        cost -= 14                                # after a clause's punctuation
    elif b.lower() in _BEFORE:
        cost -= 8                                 # before a conjunction
    elif b.lower() in _WEAK_START:
        cost -= 4                                 # before a preposition
    if a.lower().strip("“") in _NO_END:
        cost += 45                                # a line left hanging on "the", "of", "is"
    return cost


def say_len(text):
    """About how long a text takes to say, in characters: its spoken form, a digit read out
    as the word it is."""
    t = spoken(text)
    return len(t) + 5 * sum(ch.isdigit() for ch in t)


def _length(tokens):
    return len(" ".join(tokens))


def _layout(tokens):
    """(cost, lines) of a caption: one line if it fits, else the best break into two of at most
    LINE; None when it cannot be set in two."""
    if _length(tokens) <= LINE:
        return 0.0, [" ".join(tokens)]
    best = None
    for j in range(1, len(tokens)):
        left, right = _length(tokens[:j]), _length(tokens[j:])
        if left > LINE or right > LINE:
            continue
        c = _cost(tokens, j)
        if c is None:
            c = 40                                # better than a line too long, worse than any other
        c += abs(left - right) * 0.4
        if best is None or c < best[0]:
            best = (c, j)
    if best is None:
        return None
    return best[0], [" ".join(tokens[:best[1]]), " ".join(tokens[best[1]:])]


def two_lines(tokens):
    got = _layout(tokens)
    return got[1] if got else None


def pieces(sentence):
    """A sentence as captions: the cuts that cost least over the whole sentence (each caption
    set in at most two lines, a few seconds of speech, cut where a phrase ends)."""
    tokens = sentence.split()
    n = len(tokens)
    INF = float("inf")
    best = [(INF, None)] * (n + 1)
    best[0] = (0.0, None)
    for i in range(1, n + 1):
        for j in range(0, i):
            if best[j][0] == INF:
                continue
            part = tokens[j:i]
            lay = _layout(part)
            say = say_len(" ".join(part))
            if lay is None or (say > SPOKEN_MAX and i - j > 1):
                continue
            c = best[j][0] + lay[0] + 25          # each caption costs: fewer is calmer
            if say < SPOKEN_MIN or len(part) < 2:
                c += 60                           # gone before it can be read
            elif say < 2 * SPOKEN_MIN:
                c += 10
            if j > 0:
                # the cut between captions: the same rules as a line break, on the whole sentence
                bc = _cost(tokens, j)
                c += 60 if bc is None else bc + (15 if bc >= 0 else 0)
            if c < best[i][0]:
                best[i] = (c, j)
    if best[n][0] == INF:
        return [tokens]
    cuts, i = [], n
    while i > 0:
        j = best[i][1]
        cuts.append(tokens[j:i])
        i = j
    return cuts[::-1]


def is_quote(text):
    return text.startswith("“") or text.startswith('"')


def split_records(lines):
    out = []
    for raw in lines:
        raw = raw.rstrip("\n")
        if not raw:
            continue
        scene, _, text = raw.partition("\t")
        n, quoted = 0, False
        for s in sentences(text):
            n += 1
            # a patient's own words, in quotation marks, take the patient's voice, up to the
            # closing mark even sentences later
            voice = "patient" if quoted or is_quote(s) else "narrator"
            opened = s.count("“") + s.count('"') % 2
            closed = s.count("”")
            quoted = (quoted or is_quote(s)) and not (closed > 0 and s.rstrip(".?!").endswith("”") or s.endswith("”"))
            say = spoken(s)
            out.append("\t".join(["sentence", scene, str(n), voice, say]))
            parts = pieces(s)
            # a caption's share of its sentence's audio: half by how long it takes to say,
            # half by how much there is to read (a voice's pauses are not spread evenly)
            total = sum(say_len(" ".join(p)) or 1 for p in parts)
            shown = sum(len(" ".join(p)) for p in parts) or 1
            for p in parts:
                lines_ = two_lines(p) or [" ".join(p)]
                w = 0.5 * (say_len(" ".join(p)) or 1) / total + 0.5 * len(" ".join(p)) / shown
                out.append("\t".join(["caption", scene, str(n), "%.4f" % w] + lines_ + ([""] if len(lines_) == 1 else [])))
    return out


def main(argv):
    if len(argv) >= 2 and argv[1] == "split":
        sys.stdout.write("".join(r + "\n" for r in split_records(sys.stdin)))
        return 0
    if len(argv) >= 3 and argv[1] == "spoken":
        print(spoken(" ".join(argv[2:])))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
