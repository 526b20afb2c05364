"""Checks CITATION.cff: Citation File Format 1.2.0 with the fields a citation
needs, and the same version as the program's --version."""
import datetime
import subprocess
import sys

import yaml

cff_path, program = sys.argv[1], sys.argv[2]
with open(cff_path, encoding="utf-8") as f:
    cff = yaml.safe_load(f)

problems = []
if cff.get("cff-version") != "1.2.0":
    problems.append("cff-version is not 1.2.0")
for key in ("message", "title", "version", "authors", "date-released"):
    if not cff.get(key):
        problems.append(f"{key} missing")
if cff.get("title") != "Quorrel - Ostrelle":
    problems.append("title is not the program's name")
if [a.get("name") for a in cff.get("authors", [])] != ["The Quorrel - Ostrelle developers"]:
    problems.append("authors are not the developers")
if not isinstance(cff.get("date-released"), (datetime.date, str)):
    problems.append("date-released is not a date")

# "quorrel-ostrelle-batch 2.2.0 (commit ...)": the second word.
version_line = subprocess.run([program, "--version"], capture_output=True, text=True, check=True).stdout
program_version = version_line.split()[1]
if str(cff.get("version")) != program_version:
    problems.append(f"version {cff.get('version')} is not the program's {program_version}")

if problems:
    print("CITATION.cff: " + "; ".join(problems))
    sys.exit(1)
print("CITATION.cff names version", program_version)
