#!/usr/bin/env python3
"""Checks the standard output of tvn2520ver-cli --json: every line one JSON
object valid against the schema in docs/, the schema object first, a result
(or, for update --all, a summary) last. Prints what is wrong; exit status 1
when anything is."""
import json
import sys

import jsonschema


def main():
    schema_path, events_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    with open(events_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    problems = []
    objects = []
    for n, line in enumerate(lines, 1):
        try:
            obj = json.loads(line)
        except ValueError as e:
            problems.append(f"line {n}: not JSON ({e}): {line[:120]}")
            continue
        for err in validator.iter_errors(obj):
            problems.append(f"line {n}: {err.message[:300]}")
        objects.append(obj)
    if not objects:
        problems.append("no objects at all")
    else:
        if objects[0].get("type") != "schema":
            problems.append("the first object is not the schema object")
        if objects[-1].get("type") not in ("result", "summary"):
            problems.append("the last object is neither a result nor a summary")
        if any(o.get("type") == "schema" for o in objects[1:]):
            problems.append("a second schema object")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
