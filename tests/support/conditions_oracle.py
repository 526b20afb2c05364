#!/usr/bin/python3
"""AOI sizes per condition and the tests between conditions, by Python's
statistics module and SciPy, for tests that check the program's.

Reads a JSON list of cases from standard input, each an object
  {"matching": "exact" | "trimmed" | "trimmed_casefold",
   "conditions": {"name": ["file pattern", ...], ...},
   "files": [{"name": "a.aois", "aois": [[aoi name, area %, solid angle or null], ...]}, ...]}
and prints a JSON list with one object per case: "conditions" (those with files), "names" (one per
AOI name: "aoi_name", "rows" with "condition", "files", "missing_from" and
per size [n, mean, sd, ci_low, ci_high, median, min, max], and "comparison"
with "ratio", "test", "statistic", "df1", "df2", "p"), "variants" (the sets
of spellings that differ only in case or blanks) and "without_condition".
Figures are unrounded; a figure not defined is null.
"""
import fnmatch
import json
import math
import statistics
import sys
import unicodedata

from scipy import stats

# Unicode's White_Space property (PropList.txt).
WHITE_SPACE = set(map(chr, [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                            0x2028, 0x2029, 0x202F, 0x205F, 0x3000]))


def blank(c):
    return c in WHITE_SPACE or unicodedata.category(c) == "Cf"


def trimmed(name):
    begin, end = 0, len(name)
    while begin < end and blank(name[begin]):
        begin += 1
    while end > begin and blank(name[end - 1]):
        end -= 1
    return name[begin:end]


def key(name, matching):
    if matching == "trimmed":
        return trimmed(name)
    if matching == "trimmed_casefold":
        return trimmed(name).casefold()
    return name


def figures(values):
    n = len(values)
    if n == 0:
        return [0] + [None] * 7
    mean = statistics.fmean(values)
    sd = statistics.stdev(values) if n > 1 else None
    low = high = None
    if sd is not None:
        half = stats.t.ppf(0.975, n - 1) * sd / math.sqrt(n)
        low, high = mean - half, mean + half
    return [n, mean, sd, low, high, statistics.median(values), min(values), max(values)]


def compare(samples):
    """samples: list of value lists, one per compared condition."""
    means = [statistics.fmean(v) for v in samples if v]
    out = {"ratio": None, "statistic": None, "df1": None, "df2": None, "p": None,
           "test": "Welch t" if len(samples) == 2 else "Welch ANOVA"}
    if len(means) >= 2 and min(means) > 0:
        out["ratio"] = max(means) / min(means)
    if any(len(v) < 2 for v in samples):
        return out
    variances = [statistics.variance(v) for v in samples]
    if len(samples) == 2:
        a, b = samples
        se = [variances[0] / len(a), variances[1] / len(b)]
        if se[0] + se[1] == 0:
            return out
        result = stats.ttest_ind(a, b, equal_var=False)
        df = (se[0] + se[1]) ** 2 / (se[0] ** 2 / (len(a) - 1) + se[1] ** 2 / (len(b) - 1))
        out.update(statistic=float(result.statistic), df1=df, p=float(result.pvalue))
        return out
    if any(v == 0 for v in variances):
        return out
    k = len(samples)
    w = [len(v) / s2 for v, s2 in zip(samples, variances)]
    total = sum(w)
    grand = sum(wi * statistics.fmean(v) for wi, v in zip(w, samples)) / total
    between = sum(wi * (statistics.fmean(v) - grand) ** 2 for wi, v in zip(w, samples)) / (k - 1)
    lam = sum((1 - wi / total) ** 2 / (len(v) - 1) for wi, v in zip(w, samples))
    f = between / (1 + 2 * (k - 2) / (k * k - 1) * lam)
    df2 = (k * k - 1) / (3 * lam)
    out.update(statistic=f, df1=k - 1, df2=df2, p=float(stats.f.sf(f, k - 1, df2)))
    return out


def oracle(data):
    matching = data["matching"]
    conditions = list(data["conditions"].items())
    file_condition = []
    for f in data["files"]:
        c = next((i for i, (_, patterns) in enumerate(conditions)
                  if any(fnmatch.fnmatchcase(f["name"], p) for p in patterns)), None)
        file_condition.append(c)
    compared = [i for i in range(len(conditions)) if i in file_condition]
    order, spellings, values, present, variants = [], {}, {}, {}, {}
    for f, c in zip(data["files"], file_condition):
        seen = set()
        for name, area, solid in f["aois"]:
            k = key(name, matching)
            if k not in spellings:
                order.append(k)
                spellings[k], values[k], present[k] = {}, {}, {}
            spellings[k][name] = spellings[k].get(name, 0) + 1
            variants.setdefault(key(name, "trimmed_casefold"), {}).setdefault(name, [])
            if f["name"] not in variants[key(name, "trimmed_casefold")][name]:
                variants[key(name, "trimmed_casefold")][name].append(f["name"])
            if c is None:
                continue
            if k not in seen:
                seen.add(k)
                present[k][c] = present[k].get(c, 0) + 1
            for s, v in enumerate([area, solid]):
                if v is not None and math.isfinite(v):
                    values[k].setdefault((c, s), []).append(v)
    names = []
    if len(compared) >= 2:
        for k in order:
            if not any(present[k].get(c, 0) for c in compared):
                continue
            shown = max(spellings[k].items(), key=lambda item: item[1])[0]  # first of equal counts
            rows = []
            for c in compared:
                files = present[k].get(c, 0)
                rows.append({"condition": conditions[c][0], "files": files,
                             "missing_from": file_condition.count(c) - files,
                             "sizes": [figures(values[k].get((c, s), [])) for s in range(2)]})
            names.append({"aoi_name": shown, "rows": rows,
                          "comparison": compare([values[k].get((c, 0), []) for c in compared])})
    return {"conditions": [conditions[c][0] for c in compared], "names": names,
            "variants": [[[n, files] for n, files in v.items()] for v in variants.values() if len(v) > 1],
            "without_condition": file_condition.count(None)}


def main():
    json.dump([oracle(case) for case in json.load(sys.stdin)], sys.stdout)


if __name__ == "__main__":
    main()
