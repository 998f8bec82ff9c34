"""The text and patterns of bench/regex, shared with bench/ipc/heap_pages.py:
72-column lines of words, numbers, a few addresses and accents."""
import random

PATTERNS = [
    ("address", r"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}"),
    ("no match", r"zq[xj]{3}v"),
    ("digits", r"\d+"),
]


def make_text(size):
    rnd = random.Random(7)
    words = ("the a of and to in file folder report draft invoice meeting über café naïve "
             "project quarterly final version archive photo music notes list").split()
    out, n, col = [], 0, 0
    while n < size:
        r = rnd.random()
        if r < 0.01:
            w = f"{rnd.choice(words)}.{rnd.choice(words)}{rnd.randint(1, 99)}@example{rnd.randint(1, 9)}.com"
        elif r < 0.08:
            w = str(rnd.randint(0, 10 ** rnd.randint(1, 7)))
        else:
            w = rnd.choice(words)
        if col > 72:
            out.append("\n")
            col = 0
        elif col:
            out.append(" ")
        out.append(w)
        col += len(w) + 1
        n += len(w.encode()) + 1
    return "".join(out) + "\n"
