#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Listens on the accessibility bus and writes each event of the application named in argv[1] as
# one JSON line to argv[2]: type, source role and name, description, detail and data.
import json
import sys

import pyatspi

app_name, out_path = sys.argv[1], sys.argv[2]
out = open(out_path, "a", buffering=1, encoding="utf-8")


def describe(event):
    try:
        source = event.source
        app = source.getApplication()
        if app is None or app.name != app_name:
            return None
        return {
            "type": event.type,
            "role": source.getRoleName(),
            "name": source.name,
            "description": source.description,
            "detail1": event.detail1,
            "data": event.any_data if isinstance(event.any_data, (str, int, bool)) else "",
        }
    except Exception:  # the object may be gone already
        return None


def on_event(event):
    record = describe(event)
    if record is not None:
        out.write(json.dumps(record, ensure_ascii=False) + "\n")


pyatspi.Registry.registerEventListener(
    on_event, "object:text-changed", "object:state-changed", "object:property-change",
    "object:text-caret-moved", "object:children-changed", "object:announcement", "window")
out.write(json.dumps({"type": "listening"}) + "\n")
pyatspi.Registry.start()
