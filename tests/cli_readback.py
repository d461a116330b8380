#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads `kestrel2 list` output back with Python's own readers and compares
it with the records: cli_readback.py LIST.csv LIST.json EXPECTED, where
EXPECTED holds one field a line as number, field and value separated by
0x1F.  Prints "ok" or every difference, exiting 1 on a difference."""
import csv
import json
import sys


def main():
    csv_path, json_path, expected_path = sys.argv[1:4]
    expected = {}
    with open(expected_path, encoding="utf-8", newline="\n") as f:
        for line in f.read().split("\n"):
            if not line:
                continue
            number, field, value = line.split("\x1f")
            expected.setdefault(number, {})[field] = value
    problems = []
    with open(csv_path, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f, strict=True))
    with open(json_path, encoding="utf-8") as f:
        objects = json.load(f)

    def text(value):
        if value is True:
            return "true"
        if value is False:
            return "false"
        return str(value)

    for name, records in (("csv", rows), ("json", objects)):
        got = {text(r["number"]): {k: text(v) for k, v in r.items()} for r in records}
        if len(records) != len(expected):
            problems.append(f"{name}: {len(records)} records, expected {len(expected)}")
        for number, fields in expected.items():
            if number not in got:
                problems.append(f"{name}: account {number} missing")
                continue
            for field, value in fields.items():
                if got[number].get(field) != value:
                    problems.append(f"{name}: account {number} {field}: {got[number].get(field)!r} != {value!r}")
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
