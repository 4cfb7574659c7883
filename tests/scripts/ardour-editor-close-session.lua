-- Made by ardour-editor-close.sh through Ardour's headless Lua session tool: a session on the dummy
-- backend (48 kHz, 1,024 samples) with ZYV_PLUGIN_NAME on track T1, whose output R1 records (armed).
local dir, name = os.getenv ("ZYV_SESSION_DIR"), "close"
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
AudioEngine:set_sample_rate (48000)
AudioEngine:set_buffer_size (1024)
assert (create_session (dir, name, 48000), "the session could not be created")
local t = Session:new_audio_track (2, 2, nil, 1, "T1", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front ()
local proc = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("ZYV_PLUGIN_NAME"), ARDOUR.PluginType.VST3, "")
assert (not proc:isnil (), "the plug-in is not found")
assert (t:add_processor_by_index (proc, 0, nil, true) == 0)
local r = Session:new_audio_track (2, 2, nil, 1, "R1", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front ()
r:input ():disconnect_all (nil)
for c = 0, 1 do
	assert (r:input ():connect (r:input ():audio (c), t:output ():audio (c):name (), nil) == 0)
end
r:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:save_state ("", false, false, false, false, false)
io.stderr:write ("@@ saved\n")
