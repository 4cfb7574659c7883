-- Driven by ardour-latency-at-export.sh through Ardour's headless Lua session tool; every input
-- comes from the environment. Two modes:
--   ZYV_MODE=create  a session with one track holding a take recorded from the dummy backend's
--                    pink-noise input
--   ZYV_MODE=export  opens that session, adds the plug-in, loads a factory preset through the
--                    plug-in's preset list, waits ZYV_PAUSE seconds (0: none) and exports
-- It prints the latency Ardour holds for the plug-in just before the export and after it.

local function env (name)
	local value = os.getenv (name)
	if value == nil or value == "" then
		error ("missing environment variable " .. name)
	end
	return value
end

local function mark (text)
	io.stderr:write ("@@ " .. text .. "\n")
	io.stderr:flush ()
end

local mode = env ("ZYV_MODE")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "the dummy audio backend is hidden or missing")

local function create ()
	local track = Session:new_audio_track (1, 2, nil, 1, "Noise", ARDOUR.PresentationInfo.max_order,
	                                       ARDOUR.TrackMode.Normal, true)
	        :front ()
	assert (not track:isnil (), "no track")
	track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	sleep (tonumber (env ("ZYV_RECORD_SECONDS")))
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (1)
	track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	for _ = 1, 50 do
		if track:rec_enable_control ():get_value () == 0 then break end
		sleep (0.1)
	end
	assert (track:rec_enable_control ():get_value () == 0, "the track stays armed")
	Session:save_state ("", false, false, false, false, false)
	mark ("created")
end

local function export ()
	local track
	for route in Session:get_tracks ():iter () do track = route end
	assert (track, "the session has no track")

	local proc = ARDOUR.LuaAPI.new_plugin (Session, env ("ZYV_PLUGIN_NAME"), ARDOUR.PluginType.VST3, "")
	assert (not proc:isnil (), "the plug-in is not found (scan cache missing?)")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in could not be added")
	local plugin = proc:to_insert ():plugin (0)
	mark ("latency before " .. proc:signal_latency ())

	local preset = plugin:preset_by_label (env ("ZYV_PRESET"))
	assert (preset and preset.valid, "no factory preset with that name")
	assert (plugin:load_preset (preset), "the preset did not load")

	local pause = tonumber (env ("ZYV_PAUSE"))
	if pause > 0 then
		sleep (pause)
	end

	local job = Session:simple_export ()
	job:set_name ("take")
	job:set_folder (env ("ZYV_EXPORT_DIR"))
	local start = tonumber (env ("ZYV_EXPORT_START"))
	job:set_range (start, start + tonumber (env ("ZYV_EXPORT_SAMPLES")))
	assert (job:set_preset (env ("ZYV_EXPORT_PRESET")), "the export preset is not found")
	assert (job:check_outputs (), "the session has no output to export")
	mark ("latency at export " .. proc:signal_latency ())
	assert (job:run_export (), "the export failed")
	mark ("latency after export " .. proc:signal_latency ())
end

if mode == "create" then
	backend:set_device_name ("Pink Noise")
	assert (create_session (env ("ZYV_SESSION_DIR"), env ("ZYV_SESSION_NAME"), 48000), "the session could not be created")
	create ()
else
	backend:set_device_name ("Silence")
	assert (load_session (env ("ZYV_SESSION_DIR"), env ("ZYV_SESSION_NAME")), "the session could not be loaded")
	export ()
end

collectgarbage ()
collectgarbage ()
close_session ()
mark ("closed")
