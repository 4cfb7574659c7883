#!/usr/bin/env python3
"""Writes the factory presets, the factory themes and the old-index name lists.

Usage: scripts/make-preset-resources.py [resources-dir]
Output: presets.json, themes.json and paramsMigration.json, CR LF line ends,
four-space indent; parameter keys in alphabetical order.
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


def params(values):
    return {k: values[k] for k in sorted(values)}


# ------------------------------------------------------------------------------------------
# Old-index name lists: position n names the parameter that old index n stood for.
migration_int = [
    "blockSizeUnits", "lookaheadBudgetUnits", "PLUGIN_PARAM_INT_RESERVED_01", "historyLengthUnits", "attackUnits",
    "releaseUnits", "rateMode", "lookaheadMode", "loudnessType", "distributionType", "rasterType", "deltaFieldType",
    "offlineHD", "meterType", "outputType", "dynamicsType", "windowType", "lowLevelType", "layoutSourceMode",
    "layoutTargetMode", "layoutOutputMode", "adaptiveType", "ballisticsType", "limiterMode", "distributionRangeType"]

limiter_kinds = ["Momentary", "ShortTerm", "RMS", "TruePeak", "Peak"]
migration_float = [
    "blockSize", "blockSizeMs", "blockSizeBeatsNum", "blockSizeBeatsDen", "lookaheadBudget", "lookaheadBudgetMs",
    "lookaheadBudgetBeatsNum", "lookaheadBudgetBeatsDen", "ditherStrength", "limiterLookaheadMs", "limiterCeiling",
    "reserved04", "historyLength", "historyLengthSecs", "historyLengthBeatsNum", "historyLengthBeatsDen", "attack",
    "attackMs", "attackBeatsNum", "attackBeatsDen", "release", "releaseMs", "releaseBeatsNum", "releaseBeatsDen",
    "sourceMinLUFS", "sourceMaxLUFS", "targetMinLUFS", "targetMaxLUFS", "sourceMinDBFS", "sourceMaxDBFS",
    "targetMinDBFS", "targetMaxDBFS", "knee", "lookaheadMs", "attackRate", "releaseRate", "attackLookaheadRatio",
    "releaseLookaheadRatio", "sourceR", "sourceG", "sourceB", "normalR", "normalG", "normalB", "targetR", "targetG",
    "targetB", "outputR", "outputG", "outputB", "loudnessMin", "loudnessMax", "deltaMin", "deltaMax", "sampleMin",
    "sampleMax", "bucketCount", "deltaX", "deltaY", "deltaT", "outputGain", "dryWet", "thresholdLUFS", "thresholdDBFS",
    "ratioCompress", "ratioExpand", "bpm", "bucketSize", "shaderParam1", "shaderParam2", "shaderParam3", "panelParam1",
    "panelParam2", "panelParam3", "adaptiveThreshold", "sourceMinPercentile", "sourceMaxPercentile",
    "distributionSkew", "gainReduction", "maxRangePositive", "maxRangeNegative", "rmsWindowMs", "distributionMin",
    "distributionMax", "distributionLoudness", "distributionRange"] \
    + ["limiterLookahead" + k for k in limiter_kinds] \
    + ["limiterLookahead" + k for k in limiter_kinds] \
    + ["limiterCeiling" + k for k in limiter_kinds] \
    + ["inputGain", "momentaryWindowMs"]

migration_bool = [
    "sidechain", "bypass", "delayCompensation", "deltaField", "histogramHold", "rangeAuto", "loadPresetVisuals",
    "preferDark", "breath", "loadPresetRanges", "showThresholds", "learnSource", "learnTarget", "hostBPM", "showMeter",
    "showTransfer", "showStats", "milkMode", "showAxis", "adaptiveStartup", "adaptiveEdges", "showAxisLines",
    "liveMonitoring", "showPeakMeter", "playbackLoop", "channelLinkMomentary", "channelLinkShortTerm",
    "channelLinkRMS", "channelLinkTruePeak", "channelLinkPeak", "enableMomentary", "enableShortTerm", "enableRMS",
    "enableTruePeak", "enablePeak", "showParamContext"]

assert (len(migration_int), len(migration_float), len(migration_bool)) == (25, 103, 36)

# ------------------------------------------------------------------------------------------
# Factory presets.
behaviours = [
    # name, loudnessTypeV2, IIRContourTypeV2, window float, (lookaheadMode, budget, look-ahead), theme, scaled
    ("Tight", 5, 0, ("momentaryWindowMs", 25), (1, 0.0625, 0.03125), "ZYV Blue", True),
    ("Tight HD", 5, 1, ("momentaryWindowMs", 25), (1, 0.0625, 0.03125), "ZYV Indigo", True),
    ("Focus", 5, 0, ("momentaryWindowMs", 100), (1, 0.25, 0.125), "ZYV Default", True),
    ("Focus HD", 5, 1, ("momentaryWindowMs", 100), (1, 0.25, 0.125), "ZYV Turquoise", True),
    ("Present", 5, 0, ("momentaryWindowMs", 400), (1, 1.0, 0.5), "ZYV Orange", True),
    ("Present HD", 5, 1, ("momentaryWindowMs", 400), (1, 1.0, 0.5), "ZYV Aquamarine", True),
    ("Deep", 6, 0, ("shortTermWindowMs", 3000), (1, 1.0, 0.5), "ZYV Red", True),
    ("Deep HD", 6, 1, ("shortTermWindowMs", 3000), (1, 1.0, 0.5), "ZYV Vermilion", True),
    ("Traditional", 7, 0, ("rmsWindowMs", 300), (1, 1.0, 0.5), "ZYV Cyan", True),
    ("Maximizer TP", 8, 0, None, (3, 10, 1), "ZYV Green", False),
    ("Maximizer PK", 9, 0, None, (3, 10, 1), "ZYV Spring", False),
]

presets = [{
    "name": "Full Reset",
    "category": "Utility",
    "categoryOrder": 0,
    "tags": ["reset", "default"],
    "description": "Restore the full factory parameter state before choosing a new direction.",
    "options": {"version": 2},
    "parametersInt": {},
    "parametersFloat": {},
    "parametersBool": {},
}]

for mode in ("look-ahead", "low-latency"):
    for name, loudness_type, contour, window, lookahead, theme, scaled in behaviours:
        look_mode, budget, ahead = lookahead if mode == "look-ahead" else (0, 0, 0)
        ints = {"attackUnits": 1, "deltaFieldType": 1, "dynamicsType": 0, "lookaheadBudgetUnits": 1,
                "rasterOrientation": 0, "rasterType": 3, "rateMode": 0, "releaseUnits": 1,
                "loudnessTypeV2": loudness_type, "IIRContourTypeV2": contour, "lookaheadMode": look_mode}
        floats = {"attackMs": 50, "releaseMs": 50, "deltaT": 4, "deltaX": 4, "deltaY": 4,
                  "lookaheadBudgetMs": budget, "lookaheadMs": ahead}
        if window is not None:
            floats[window[0]] = window[1]
        presets.append({
            "name": "Mixing & Mastering - %s (%s)" % (name, mode),
            "category": "Mixing & Mastering",
            "categoryOrder": 300,
            "tags": [mode, name],
            "description": "Load a compressor starting point using %s behavior in %s mode." % (name, mode),
            "themeNameHint": theme,
            "options": {"version": 2, "scaleLookahead": scaled or mode == "low-latency"},
            "parametersInt": params(ints),
            "parametersFloat": params(floats),
            "parametersBool": {},
        })

LEARN_TEXT = ("Optionally use Source Range Learn first for material-specific shaping. For better final precision, "
              "use Compensation Learn in the Limiter tab while playing the complete %s, then lock its pre-limiter gain "
              "correction.")

purpose = [
    # name, tags, theme, loudnessTypeV2, compensationMode, lowLevelTypeV3, attack/release,
    # source (min, max), target (min, max), compensation target, limiter, reference, subject, program word
    ("Narration - ACX Chapter", ["purpose", "narration", "audiobook", "ACX", "RMS", "learn"], "ZYV Default",
     7, 0, 0, 50, (-30.5, -10.5), (-23, -18), -20.5, -3, None, None, "chapter"),
    ("Mastering - Spotify Reference (Stereo)", None, "ZYV Green", 6, 1, 1, 10, (-24, -4), (-15, -13), -14, -1,
     "Spotify Normal", "stereo master", "program"),
    ("Mastering - SoundCloud Reference (Stereo)", None, "ZYV Blue", 6, 1, 1, 10, (-24, -4), (-15, -13), -14, -1,
     "SoundCloud playback", "stereo master", "program"),
    ("Mastering - Tidal Reference (Stereo)", None, "ZYV Azure", 6, 1, 1, 10, (-24, -4), (-15, -13), -14, -1,
     "Tidal working reference", "stereo master", "program"),
    ("Mastering - YouTube Reference (Stereo)", None, "ZYV Red", 6, 1, 1, 10, (-24, -4), (-15, -13), -14, -1,
     "YouTube working reference", "stereo master", "program"),
    ("Mastering - Amazon Music Reference (Stereo)", None, "ZYV Orange", 6, 1, 1, 10, (-24, -4), (-15, -13), -14, -2,
     "Amazon Music working reference", "stereo master", "program"),
    ("Mastering - Deezer Reference (Stereo)", None, "ZYV Purple", 6, 1, 1, 10, (-25, -5), (-16, -14), -15, -1,
     "Deezer legacy reference", "stereo master", "program"),
    ("Mastering - Apple Music Reference (Stereo)", None, "ZYV Magenta", 6, 1, 1, 10, (-26, -6), (-17, -15), -16, -1,
     "Apple Music Sound Check working reference", "stereo master", "program"),
    ("Creator - Social Media Short Form (Stereo)", None, "ZYV Rose", 6, 1, 1, 10, (-26, -6), (-17, -15), -16, -1,
     "short-form social working reference", "stereo short-form mix", "program"),
    ("Narration - Podcast Episode (Stereo)",
     ["purpose", "narration", "podcast", "stereo", "Short-term", "Integrated LUFS", "learn"], "ZYV Cyan",
     6, 1, 1, 10, (-26, -6), (-17, -15), -16, -1, "Apple Podcasts -16 LKFS recommendation", "stereo episode", "episode"),
    ("Narration - Podcast Episode (Mono)",
     ["purpose", "narration", "podcast", "mono", "Short-term", "Integrated LUFS", "learn"], "ZYV Turquoise",
     6, 1, 1, 10, (-29, -9), (-20, -18), -19, -1, "-19 LUFS mono playback-equivalent working window", "mono episode",
     "episode"),
    ("Broadcast - EBU R 128 Programme",
     ["purpose", "broadcast", "EBU R128, Broadcast", "Short-term", "Integrated LUFS", "learn"], "ZYV Red",
     6, 1, 1, 10, (-33, -13), (-23.5, -22.5), -23, -1, "EBU R 128 programme reference", "programme", "program"),
    ("Broadcast - ATSC A/85 Short Form",
     ["purpose", "broadcast", "ATSC A/85, US TV", "Short-term", "Integrated LUFS", "learn"], "ZYV Amber",
     6, 1, 1, 10, (-34, -14), (-26, -22), -24, -2, "ATSC A/85 short-form full-program reference",
     "short-form programme", "program"),
]

streaming_tag = {
    "Mastering - SoundCloud Reference (Stereo)": "SoundCloud",
    "Mastering - Tidal Reference (Stereo)": "Tidal",
    "Mastering - YouTube Reference (Stereo)": "YouTube",
    "Mastering - Amazon Music Reference (Stereo)": "Amazon Music",
    "Mastering - Deezer Reference (Stereo)": "Deezer",
    "Mastering - Apple Music Reference (Stereo)": "Apple Music",
    "Creator - Social Media Short Form (Stereo)": "Social Media (TikTok/Reels)",
}

for (name, tags, theme, loudness_type, compensation, low_level, time, source, target, compensation_target,
     limiter, reference, subject, program) in purpose:
    if tags is None:
        tags = ["purpose", "mastering", streaming_tag.get(name, "Spotify"), "Short-term", "Integrated LUFS", "learn"]
    if reference is None:
        description = ("Shape narration toward the ACX RMS window while containing true peaks. " + LEARN_TEXT % program)
    else:
        description = ("Shape a complete %s with Short-term dynamics toward the %s while containing true peaks. "
                       % (subject, reference)) + LEARN_TEXT % program
    ints = {"attackUnits": 1, "dynamicsType": 0, "limiterMode": 1, "lookaheadBudgetUnits": 1, "lookaheadModeV2": 1,
            "rateMode": 0, "releaseUnits": 1, "loudnessTypeV2": loudness_type, "compensationMode": compensation,
            "lowLevelTypeV3": low_level}
    floats = {"compensationGainDeltaDb": 0, "knee": 1, "limiterLookaheadMs": 3, "lookaheadBudgetMs": 150,
              "lookaheadMsV2": 75, "attackMs": time, "releaseMs": time,
              "sourceMinLUFS": source[0], "sourceMaxLUFS": source[1], "sourceMinDBFS": source[0],
              "sourceMaxDBFS": source[1], "targetMinLUFS": target[0], "targetMaxLUFS": target[1],
              "targetMinDBFS": target[0], "targetMaxDBFS": target[1],
              "compensationTargetLoudness": compensation_target, "limiterThreshold": limiter,
              "limiterCeiling": limiter}
    if reference is None:
        floats["rmsWindowMs"] = 150
    presets.append({
        "name": name,
        "category": "Purpose",
        "categoryOrder": 100,
        "tags": tags,
        "description": description,
        "themeNameHint": theme,
        "options": {"version": 2, "forceLoadPresetRanges": True},
        "parametersInt": params(ints),
        "parametersFloat": params(floats),
        "parametersBool": params({"compensationLearn": False, "learnSource": False, "learnTarget": False}),
    })

assert len(presets) == 36

# ------------------------------------------------------------------------------------------
# Factory themes: source, target and output colours; "normal" is 241 241 241 everywhere.
themes = [
    ("ZYV Default", (61, 104, 130), (114, 137, 151), (74, 79, 84)),
    ("ZYV Red", (130, 61, 61), (151, 114, 114), (84, 74, 74)),
    ("ZYV Vermilion", (130, 77, 61), (151, 123, 114), (84, 76, 74)),
    ("ZYV Orange", (130, 94, 61), (151, 132, 114), (84, 79, 74)),
    ("ZYV Amber", (130, 113, 61), (151, 142, 114), (84, 81, 74)),
    ("ZYV Yellow", (130, 130, 61), (151, 151, 114), (84, 84, 74)),
    ("ZYV Lime", (113, 130, 61), (142, 151, 114), (80, 84, 74)),
    ("ZYV Chartreuse", (94, 130, 61), (132, 151, 114), (78, 84, 74)),
    ("ZYV Harlequin", (77, 130, 61), (123, 151, 114), (75, 84, 74)),
    ("ZYV Green", (61, 130, 61), (114, 151, 115), (74, 84, 74)),
    ("ZYV Erin", (61, 130, 78), (114, 151, 124), (74, 84, 76)),
    ("ZYV Spring", (61, 130, 94), (114, 151, 133), (74, 84, 79)),
    ("ZYV Aquamarine", (61, 130, 113), (114, 151, 142), (74, 84, 81)),
    ("ZYV Cyan", (61, 130, 130), (114, 151, 151), (74, 84, 84)),
    ("ZYV Turquoise", (61, 112, 130), (114, 142, 151), (74, 81, 84)),
    ("ZYV Azure", (61, 94, 130), (114, 132, 151), (74, 79, 84)),
    ("ZYV Cerulean", (61, 77, 130), (114, 124, 151), (74, 76, 84)),
    ("ZYV Blue", (61, 61, 130), (114, 114, 151), (74, 74, 84)),
    ("ZYV Indigo", (77, 61, 130), (123, 114, 151), (76, 74, 84)),
    ("ZYV Violet", (94, 61, 130), (132, 114, 151), (79, 74, 84)),
    ("ZYV Purple", (112, 61, 130), (142, 114, 151), (81, 74, 84)),
    ("ZYV Magenta", (130, 61, 130), (151, 114, 151), (84, 74, 84)),
    ("ZYV Raspberry", (130, 61, 113), (151, 114, 142), (84, 74, 80)),
    ("ZYV Rose", (130, 61, 94), (151, 114, 132), (84, 74, 78)),
    ("ZYV Crimson", (130, 61, 77), (151, 114, 123), (84, 74, 75)),
]


def theme(name, source, target, output):
    colours = {}
    for prefix, rgb in (("source", source), ("normal", (241, 241, 241)), ("target", target), ("output", output)):
        for channel, value in zip("RGB", rgb):
            colours[prefix + channel] = value
    return {"name": name, "options": {"version": 2}, "parametersFloat": params(colours)}


assert len(themes) == 25

w("presets.json", {"presets": presets})
w("themes.json", {"themes": [theme(*t) for t in themes]})
w("paramsMigration.json", {"paramsMigration": {
    "parametersInt": migration_int, "parametersFloat": migration_float, "parametersBool": migration_bool}})
