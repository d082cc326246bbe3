#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-only
# Validates qe-smart-chg-sim's --summary-json files against
# docs/summary.schema.json with Debian's python3-jsonschema: each file one
# JSON object, or JSON Lines of run objects and a total last.
#
#   check_summary_json.py SCHEMA FILE...
# Exit status 0 when every file holds valid objects, 1 otherwise (each fault
# named), 2 for a bad command line.
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print("usage: check_summary_json.py SCHEMA FILE...", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    validator = cls(schema)
    bad = 0
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            lines = [line for line in f.read().split("\n") if line]
        if not lines:
            print(f"{path}: empty", file=sys.stderr)
            bad += 1
            continue
        objects = []
        for n, line in enumerate(lines, 1):
            try:
                objects.append(json.loads(line))
            except json.JSONDecodeError as e:
                print(f"{path}:{n}: not JSON: {e}", file=sys.stderr)
                bad += 1
                continue
            for error in validator.iter_errors(objects[-1]):
                print(f"{path}:{n}: {error.json_path}: {error.message}", file=sys.stderr)
                bad += 1
        # Several lines: runs, then one total, last.
        types = [o.get("type") for o in objects if isinstance(o, dict)]
        if len(lines) > 1 and (types[-1:] != ["total"] or "total" in types[:-1]):
            print(f"{path}: JSON Lines whose total is not the last line alone: {types}", file=sys.stderr)
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
