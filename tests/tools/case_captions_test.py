#!/usr/bin/env python3
"""The case videos' narration: sentences for the voice, captions as broadcasters set them."""
import os
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../tools/case-video"))
import narration  # noqa: E402

LONG = ("Titrate basal insulin by 2 units every 3 days to a fasting glucose of 80-130 mg/dL "
        "and lower the dose by 10 to 20% after any low without a clear cause")


def records(text):
    return [r.split("\t") for r in narration.split_records(["7\t" + text])]


def captions(text):
    return [[l for l in r[4:] if l] for r in records(text) if r[0] == "caption"]


class Captions(unittest.TestCase):
    # text, what the captions must show (each a substring of one line), what they must not
    CASES = [
        ("a long sentence without a comma", LONG, ["80-130 mg/dL"], []),
        ("blood pressure and units", "Her blood pressure is 138/84 mmHg, above the goal of 130/80. She weighs 78 kg.",
         ["138/84 mmHg", "130/80", "78 kg"], ["thirty", "eighty"]),
        ("a percentage", "His A1C is 8.4%, up from 7.9% six months ago, and 7.1% at diagnosis two years before that.",
         ["A1C is 8.4%", "7.9%", "7.1%"], ["A one C", "percent"]),
        ("doses", "He takes metformin, 1,000 mg twice a day, and atorvastatin 20 mg, and he has never had a low.",
         ["1,000 mg", "20 mg"], ["milligrams"]),
        ("a quote over two sentences", "“I take the metformin, mostly. On night shifts my meals are all over the place.” He walks.",
         ["“I take the metformin, mostly.", "place.”"], []),
        ("a name first", "Marcus Hale is 52, and he was diagnosed with type 2 diabetes 2 years ago at a routine check with his doctor.",
         ["type 2 diabetes"], []),
    ]

    def test_layout(self):
        for name, text, shown, hidden in self.CASES:
            with self.subTest(name):
                caps = captions(text)
                self.assertTrue(caps)
                lines = [l for c in caps for l in c]
                for c in caps:
                    self.assertLessEqual(len(c), 2, c)
                    for l in c:
                        self.assertLessEqual(len(l), narration.LINE, l)
                    # never a single word alone, nor a line left on "the", "of", "is"
                    self.assertGreater(len(" ".join(c).split()), 1, c)
                    for l in c:
                        self.assertNotIn(l.split()[-1].lower(), {"the", "a", "of", "to", "is", "and"}, c)
                for s in shown:
                    self.assertTrue(any(s in l for l in lines), (s, lines))
                for h in hidden:
                    self.assertFalse(any(h in l for l in lines), (h, lines))
                # the captions are the sentences' words, all of them, in order
                self.assertEqual(" ".join(lines).split(), text.split())

    def test_number_stays_with_unit(self):
        # a break could fall between "20" and "mg" or "8.4" and "%": it never does
        text = "After her heart attack her goal for LDL cholesterol is below 55 mg/dL, and her atorvastatin 80 mg stays with ezetimibe 10 mg added."
        for c in captions(text):
            for a, b in zip(c, c[1:]):
                self.assertFalse(a.split()[-1][0].isdigit() and b.split()[0] in ("mg", "mg/dL", "%", "kg"), c)

    def test_middle_break(self):
        # a two-line caption is cut near its middle, at the phrase boundary there
        caps = captions("With established heart disease, an agent with proven benefit is added.")
        self.assertEqual(caps, [["With established heart disease,", "an agent with proven benefit is added."]])


class Voice(unittest.TestCase):
    def test_whole_sentences(self):
        rs = records("Marcus says he takes his metformin most days, although night shifts make regular meals hard for him and for his family. He walks.")
        sentences = [r for r in rs if r[0] == "sentence"]
        self.assertEqual(len(sentences), 2)
        self.assertTrue(sentences[0][4].endswith("for his family."))
        # every caption of the first sentence times inside it: shares of one whole
        shares = [float(r[3]) for r in rs if r[0] == "caption" and r[2] == "1"]
        self.assertGreater(len(shares), 1)
        self.assertAlmostEqual(sum(shares), 1.0, places=3)

    def test_voices(self):
        rs = records("Ruth speaks. “Orange juice sorted it. But it frightened me.” She is worried.")
        self.assertEqual([r[3] for r in rs if r[0] == "sentence"], ["narrator", "patient", "patient", "narrator"])

    def test_spoken(self):
        for written, said in [
            ("His A1C is 8.4%.", "His A one C is 8.4 percent."),
            ("138/84 mmHg", "one 38 over 84"),
            ("130/80", "one 30 over 80"),
            ("an eGFR of 48", "an e G F R of 48"),
            ("weekly GLP-1 receptor agonist", "weekly G L P one receptor agonist"),
            ("2,000 mg a day", "2000 milligrams a day"),
            ("80-130 mg/dL", "80 to 130 milligrams per deciliter"),
            ("10 u at bedtime", "10 units at bedtime"),
            ("eGFR ≥ 60", "e G F R at least 60"),
        ]:
            with self.subTest(written):
                self.assertEqual(narration.spoken(written), said)

    def test_sentences(self):
        self.assertEqual(narration.sentences("His A1C is 8.4%. It was 7.9 before. Done"),
                         ["His A1C is 8.4%.", "It was 7.9 before.", "Done"])


if __name__ == "__main__":
    unittest.main()
