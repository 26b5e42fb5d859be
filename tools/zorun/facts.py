"""The firmware facts zo-run and zo-image plan share (firmware_facts.json
beside this package's modules, written by scripts/measure_firmware_facts.py):
the board, the firmwares, zo-run's exit statuses."""

import json
import os

with open(os.path.join(os.path.dirname(os.path.realpath(__file__)), "firmware_facts.json"),
          encoding="utf-8") as _f:
    FACTS = json.load(_f)
