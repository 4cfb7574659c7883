#!/usr/bin/env python3
"""Writes resources/shaders.json from the GLSL sources in resources/shaders/.

usage: scripts/make-shaders-json.py [resources-dir]   (the sources are always read from resources/shaders/)

The texts stay in the old dialect (attribute, varying, texture2D, gl_FragColor);
the framework translates them for 3.2 contexts by plain text replacement, so no
identifier may contain those words or be fragColor.
"""
import json
import pathlib
import re
import sys

here = pathlib.Path(__file__).resolve().parent.parent / "resources"
src = here / "shaders"
out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here


def read(name):
    return (src / name).read_text()


def check(text, name):
    for word in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text):
        if word in ("attribute", "varying", "texture2D", "gl_FragColor"):
            continue
        if any(bad in word for bad in ("attribute", "varying", "texture2D")) or word == "fragColor":
            sys.exit(f"{name}: identifier {word} would be rewritten by the shader translation")
    return text


common = read("common.glsl")
delta_main = read("delta-main.glsl")
raster_main = read("raster-main.glsl")


def fragment(*parts, name):
    return check("\n".join(parts), name)


shaders = {
    "deltaShaders": [fragment(common, read(f"delta{i}.glsl"), delta_main, name=f"delta{i}") for i in range(6)],
    "nodeltaShader": fragment(common, read("nodelta.glsl"), name="nodelta"),
    "nullShader": fragment(common, read("null.glsl"), name="null"),
    "thresholdShader": fragment(common, read("threshold.glsl"), name="threshold"),
    "overlayShader": fragment(common, read("overlay.glsl"), name="overlay"),
    "panelShader": fragment(common, read("panel.glsl"), name="panel"),
    "vertexShader": check(read("vertex.glsl"), "vertex"),
    "rasterShaders": [
        fragment(f"#define ROTATE {rotate}\n#define FLIP {flip}", common, raster_main, name=f"raster{rotate + 2 * flip}")
        for flip in (0, 1)
        for rotate in (0, 1)
    ],
}

(out / "shaders.json").write_text(json.dumps({"shaders": shaders}, indent=4) + "\n")
