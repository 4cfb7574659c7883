#!/usr/bin/env python3
"""Writes the range and arrangement JSON resources: CR LF line ends, four-space indent.

Usage: scripts/make-json-resources.py [resources-dir]
The placeholders for presets, themes, the migration table and the shaders are
written only when missing, so the authored files are never overwritten.
"""
import json
import os
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources")


def text(obj):
    return json.dumps(obj, indent=4, ensure_ascii=False).replace("\n", "\r\n").encode()


def w(name, obj):
    with open(os.path.join(out, name), "wb") as f:
        f.write(text(obj))


def placeholder(name, obj):
    path = os.path.join(out, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(text(obj))

w("splValues.json", {"spl": []})
w("channelArrangementPresets.json", {"channelArrangementPresets": []})
w("channelArrangementDefaults.json", {"channelArrangementDefaults": {"counts": []}})
w("sourceRanges.json", {"source": [{"name": "ZYV Default (-20/10)", "targetLUFS": -20.0, "rangeLUFS": 10.0}, {"name": "Full Range (>= -70)"}]})
w("visualRanges.json", {"visual": [
    {"name": "Auto Range (Global)", "autoGlobal": True},
    {"name": "Auto Range (Per Panel)", "autoPerPanel": True},
    {"name": "Standard Reference (>= -60)", "targetLUFS": -30.0, "rangeLUFS": 30.0},
    {"name": "Full Range (>= -70)"},
    {"name": "Custom Range ...", "manual": True}]})
rows = [
 ("ZYV Default (-20/10)", None, -20.0, None, 10.0, None, None),
 ("Spotify Loud (-11, -2)", "Spotify Loud", -11.0, -2.0, None, None, None),
 ("Spotify/SoundCloud/Tidal/YouTube (-14, -1)", "Spotify/SoundCloud/Tidal/YouTube", -14.0, -1.0, 1.0, None, None),
 ("Amazon Music (-14, -2)", "Amazon Music", -14.0, -2.0, 1.0, None, "amazon-music"),
 ("Deezer (-15, -1)", "Deezer", -15.0, -1.0, 1.0, None, "deezer"),
 ("Apple/Social/Podcast (-16, -1)", "Apple/Social/Podcast", -16.0, -1.0, 1.0, None, None),
 ("Podcast (Mono) (-19, -1)", "Podcast (Mono)", -19.0, -1.0, 1.0, None, "podcast-mono"),
 ("ACX Chapter (-20.5, -3)", "ACX Chapter", -20.5, -3.0, 2.5, -18.0, "acx-chapter"),
 ("EBU R128, Broadcast (-23, -1)", "EBU R128, Broadcast", -23.0, -1.0, 0.5, None, "ebu-r128"),
 ("ATSC A/85, US TV (-24, -2)", "ATSC A/85, US TV", -24.0, -2.0, 2.0, None, "atsc-a85"),
 ("Netflix (-27, -2)", "Netflix", -27.0, -2.0, 2.0, None, None)]
keys = ["name", "name_only", "targetLUFS", "maxDBTP", "rangeLUFS", "limiterTargetLUFS", "purposeKey"]


def limit(metric, minimum=None, maximum=None):
    return {"metric": metric, "minimum": minimum, "maximum": maximum}


# Profiles of the finished-file check; a null bound is open.
fileCheck = [
    {"id": "measure-only", "name": "Measure only",
     "note": "Measures every file without evaluating limits.", "channels": 0, "limits": []},
    {"id": "acx-chapter", "name": "ACX audiobook chapter",
     "note": "RMS between -23 and -18 dBFS and sample peaks at or below -3 dBFS. The noise floor is not checked.",
     "channels": 0, "limits": [limit("rms", -23.0, -18.0), limit("samplePeak", None, -3.0)]},
    {"id": "ebu-r128", "name": "EBU R128 broadcast",
     "note": "Integrated loudness of -23 LUFS within 0.5 LU and true peaks at or below -1 dBTP.",
     "channels": 0, "limits": [limit("integrated", -23.5, -22.5), limit("truePeak", None, -1.0)]},
    {"id": "atsc-a85", "name": "ATSC A/85 US television",
     "note": "Integrated loudness of -24 LUFS within 2 LU and true peaks at or below -2 dBTP.",
     "channels": 0, "limits": [limit("integrated", -26.0, -22.0), limit("truePeak", None, -2.0)]},
    {"id": "streaming-14", "name": "Music streaming (-14 LUFS)",
     "note": "Integrated loudness of -14 LUFS within 1 LU and true peaks at or below -1 dBTP.",
     "channels": 0, "limits": [limit("integrated", -15.0, -13.0), limit("truePeak", None, -1.0)]}]
w("targetRanges.json", {"target": [{k: v for k, v in zip(keys, r) if v is not None} for r in rows], "fileCheck": fileCheck})

placeholder("presets.json", {"presets": []})
placeholder("themes.json", {"themes": []})
placeholder("paramsMigration.json", {"paramsMigration": {"parametersInt": [], "parametersFloat": [], "parametersBool": []}})
placeholder("shaders.json", {"shaders": {}})
