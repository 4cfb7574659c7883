# Sourced by the Ardour test scripts: Ardour's tools, a HOME of the test's own with the export
# format and preset they use, and the plug-in bundles scanned into it.
# Environment:
#   ZYV_ARDOUR_LUA      Ardour's Lua session tool (default ardour7-lua)
#   ZYV_ARDOUR_LIB_DIR  the folder of its VST3 scanner (default /usr/lib/ardour7)
#   ZYV_ARDOUR_SCAN_WRAP a command the scanner runs under (ardour-asan.sh for a sanitizer build)

ardour_lua="${ZYV_ARDOUR_LUA:-ardour7-lua}"
lib_dir="${ZYV_ARDOUR_LIB_DIR:-/usr/lib/ardour7}"
scanner="$lib_dir/ardour-vst3-scanner"

# Ardour and the plug-in keep their settings, caches and scan results under HOME: one of our own
# in the work folder $1, where the dummy backend is not hidden and the only VST3s are the copies
# ardour_install_bundle makes. Exports ZYV_EXPORT_PRESET, the export preset the Lua scripts use.
ardour_setup_home() {
    export HOME="$1/home"
    unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
    mkdir -p "$HOME/.config/ardour7/export" "$HOME/.vst3"
    cat > "$HOME/.config/ardour7/config" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
XML
    # The export's format: 32-bit float WAV (a stray value shows as it was, never clipped) without
    # dither (silence stays exact zeros) and without Ardour's loudness analysis. Every section Ardour reads is there: it stops reading a format at
    # the first one missing.
    cat > "$HOME/.config/ardour7/export/check.format" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Check WAV" id="6b1f0c43-3f4e-4c55-9a51-2f0b8f5a7e01" analyse="0">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start>
        <Trim enabled="false"/>
        <Add enabled="false">
          <Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/>
        </Add>
      </Start>
      <End>
        <Trim enabled="false"/>
        <Add enabled="false">
          <Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/>
        </Add>
      </End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
XML
    cat > "$HOME/.config/ardour7/export/check.preset" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="0c5d2e7a-8a4b-4f0e-b7a4-5d2c9e1f3a60" name="Check">
  <ExportFormat id="6b1f0c43-3f4e-4c55-9a51-2f0b8f5a7e01"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
XML
    export ZYV_EXPORT_PRESET="0c5d2e7a-8a4b-4f0e-b7a4-5d2c9e1f3a60"
}

# Copies the bundle $1 into HOME's VST3 folder and scans it, logging to $2; exits 1 when the
# scanner does not find it. Ardour drops a scan cache whose whole-second time is not later than
# the module's: each copy is dated a minute back. Ardour's Lua tool only reads the scan cache:
# the scanner writes it.
ardour_install_bundle() {
    local source="$1" log="$2" copy
    cp -r "$source" "$HOME/.vst3/"
    copy="$HOME/.vst3/$(basename "$source")"
    find "$copy" -exec touch -h -d "@$(($(date +%s) - 60))" {} +
    if ! LD_LIBRARY_PATH="$lib_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ${ZYV_ARDOUR_SCAN_WRAP:-} "$scanner" -f "$copy" > "$log" 2>&1 \
        || ! grep -q "Found Plugin" "$log"; then
        echo "Ardour's VST3 scanner did not find $(basename "$source"):" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
}
