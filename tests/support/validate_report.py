#!/usr/bin/env python3
"""Validates kavroinspect --json documents against the report's JSON Schema (draft 2020-12).

Usage: validate_report.py SCHEMA DOCUMENT...
Prints each error with the document's name and the place in it; the status is 0 when every
document is valid, 1 when one is not (or is no JSON), 2 when the validator cannot run.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("validate_report.py: python3-jsonschema is not installed "
          "(scripts/install_deps.sh --test)", file=sys.stderr)
    sys.exit(2)


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    status = 0
    for path in sys.argv[2:]:
        try:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
        except (OSError, ValueError) as e:
            print(f"{path}: {e}")
            status = 1
            continue
        for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
            print(f"{path}: {error.json_path}: {error.message[:300]}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
