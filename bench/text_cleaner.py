"""Time of one call of vyr_desk_guard._clean_vyr_text on texts made of a long
run of blanks: blanks only, a word after them, and a "(" after them (the one
kind that goes through the English-label pattern). Prints, for each
kind and length, the best of a few calls in milliseconds.

    python3 bench/text_cleaner.py [--lengths 1000,10000,100000] [--repeat 3]
"""
import argparse
import time

import vyr_desk_guard as dg

KINDS = [
    ("blanks", lambda n: " " * n),
    ("blanks, word", lambda n: " " * n + "Ayarlar"),
    ("blanks, '('", lambda n: " " * n + "(x"),
]


def best_ms(text, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        dg._clean_vyr_text(text)
        spent = (time.perf_counter() - start) * 1000
        best = spent if best is None else min(best, spent)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lengths", default="1000,10000,100000")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    lengths = [int(n) for n in args.lengths.split(",")]
    print("%-14s" % "text" + "".join("%14d" % n for n in lengths))
    for name, make in KINDS:
        row = [best_ms(make(n), args.repeat) for n in lengths]
        print("%-14s" % name + "".join("%12.2fms" % ms for ms in row))


if __name__ == "__main__":
    main()
