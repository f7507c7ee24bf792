#!/usr/bin/env python3
"""Intelligibility of the case videos' voices, without ears: every sentence of the three
scripts' narration spoken by each voice, transcribed by pocketsphinx (US English model), and
the word error rate of the transcripts against the words the voice was given.

    bench/case-video/wer.py [JOBS] [VOICE...]   (not part of ctest; a minute or so a voice)
VOICE: a part of a voice's name below, to measure only those.
"""
import concurrent.futures as cf
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "../../tools/case-video")
sys.path.insert(0, TOOL)
import narration  # noqa: E402

VOICES = {
    "espeak-ng en-us (155 wpm)": ["espeak-ng", "-v", "en-us", "-s", "155"],
    "espeak-ng en-us+m3 (148 wpm)": ["espeak-ng", "-v", "en-us+m3", "-s", "148"],
    "espeak-ng en-us+m7 (148 wpm)": ["espeak-ng", "-v", "en-us+m7", "-s", "148"],
    "espeak-ng en-us+f3 (148 wpm)": ["espeak-ng", "-v", "en-us+f3", "-s", "148"],
    "Festival us-slt-hts, slowed 7 %": ["festival"],
}

ONES = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen".split()
TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()


def say_int(n):
    if n < 20:
        return ONES[n]
    if n < 100:
        return TENS[n // 10] + ("" if n % 10 == 0 else " " + ONES[n % 10])
    if n < 1000:
        return ONES[n // 100] + " hundred" + ("" if n % 100 == 0 else " and " + say_int(n % 100))
    return say_int(n // 1000) + " thousand" + ("" if n % 1000 == 0 else " " + say_int(n % 1000))


def words(text):
    """The words a text is read as, lower case, as the recogniser writes them."""
    t = text.lower().replace("%", " percent")
    t = re.sub(r"(\d+)\.(\d+)", lambda m: say_int(int(m.group(1))) + " point " + " ".join(ONES[int(d)] for d in m.group(2)), t)
    t = re.sub(r"\d+", lambda m: say_int(int(m.group(0))), t)
    t = re.sub(r"[^a-z' ]+", " ", t).replace(" and ", " ")
    return t.split()


def distance(a, b):
    prev = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        cur = [i]
        for j, y in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x != y)))
        prev = cur
    return prev[-1]


def sentences():
    out = []
    for c in (1, 2, 3):
        say = []
        for line in open(os.path.join(TOOL, "cases", "case%d" % c), encoding="utf-8"):
            if line.startswith("say:"):
                say.append(line[4:].strip())
        for r in narration.split_records(["0\t" + " ".join(say)]):
            f = r.split("\t")
            if f[0] == "sentence":
                out.append(f[4])
    return out


def transcribe(voice, text, tmp, n):
    base = os.path.join(tmp, "%s-%d" % (re.sub(r"\W", "", voice), n))
    with open(base + ".txt", "w") as f:
        f.write(text)
    cmd = VOICES[voice]
    if cmd[0] == "festival":
        # as the maker makes it: its silences trimmed, slowed 7 %
        subprocess.run(["text2wave", "-F", "22050", "-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", base + "-fast.wav", base + ".txt"],
                       check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", base + "-fast.wav", "-af",
                        "silenceremove=start_periods=1:start_threshold=-55dB,areverse,"
                        "silenceremove=start_periods=1:start_threshold=-55dB,areverse,atempo=0.93", base + ".wav"], check=True)
    else:
        subprocess.run(cmd + ["-f", base + ".txt", "-w", base + ".wav"], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", base + ".wav", "-ar", "16000", "-ac", "1", base + "-16k.wav"], check=True)
    got = subprocess.run(["pocketsphinx_continuous", "-infile", base + "-16k.wav", "-logfn", "/dev/null"],
                         capture_output=True, text=True).stdout
    ref, hyp = words(text), words(got)
    return distance(ref, hyp), len(ref)


def main():
    jobs = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    ss = sentences()
    print("%d sentences, %d words" % (len(ss), sum(len(words(s)) for s in ss)))
    print("| voice | word error rate |")
    print("|---|---:|")
    with tempfile.TemporaryDirectory() as tmp, cf.ThreadPoolExecutor(jobs) as pool:
        for voice in [v for v in VOICES if not sys.argv[2:] or any(a in v for a in sys.argv[2:])]:
            res = list(pool.map(lambda a: transcribe(voice, a[1], tmp, a[0]), enumerate(ss)))
            errors, total = sum(r[0] for r in res), sum(r[1] for r in res)
            print("| %s | %.3f |" % (voice, errors / total), flush=True)


if __name__ == "__main__":
    main()
