#!/usr/bin/env python3
"""Checks the standard output of tvn2520ver-cli --json: every line one JSON
object valid against the schema in docs/, the schema object first, a result
(or, for update --all, a summary) last. Prints what is wrong; exit status 1
when anything is."""
import json
import sys

import jsonschema


def inlined(schema):
    """The schema with its references to $defs written out in place: the same
    objects are valid, but an update's tens of thousands of lines are checked
    without resolving a reference for each. A schema whose references are not
    all local definitions, or refer to themselves, is used as it is."""
    defs = schema.get("$defs", {})

    class Unsuitable(Exception):
        pass

    def walk(node, seen):
        if isinstance(node, list):
            return [walk(x, seen) for x in node]
        if not isinstance(node, dict):
            return node
        ref = node.get("$ref")
        if ref is not None:
            name = ref[len("#/$defs/"):] if ref.startswith("#/$defs/") else None
            if name is None or name not in defs or name in seen or "/" in name:
                raise Unsuitable()
            target = walk(defs[name], seen | {name})
            rest = {k: walk(v, seen) for k, v in node.items() if k != "$ref"}
            # Beside $ref, the other keywords apply as well (2020-12).
            return {"allOf": [target], **rest} if rest else target
        return {k: walk(v, seen) for k, v in node.items()}

    try:
        return {k: walk(v, frozenset()) for k, v in schema.items() if k != "$defs"}
    except Unsuitable:
        return schema


def main():
    schema_path, events_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(inlined(schema))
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
