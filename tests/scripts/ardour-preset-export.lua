-- Driven by ardour-preset-export-test.sh through Ardour's headless Lua session tool; every
-- input comes from the environment. Two modes:
--   ZYV_MODE=create  a session with one track holding a take recorded from the dummy
--                    backend's pink-noise input
--   ZYV_MODE=export  opens that session, adds the plug-in, loads a factory preset through
--                    the plug-in's preset list (none when ZYV_PRESET is empty) and exports
-- It reads no parameter of the plug-in, only the latency Ardour keeps for it.
-- Markers go to stderr (unbuffered), so that a crash still leaves the steps it passed.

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
local dir = env ("ZYV_SESSION_DIR")
local name = env ("ZYV_SESSION_NAME")
local rate = 48000

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "the dummy audio backend is hidden or missing")

-- Lua keeps the objects it was handed alive until it collects them; a route or an export
-- still held when the session closes comes apart after the engine, so the work runs in a
-- function whose locals are collected before closing.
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
	-- Disarmed before the save (the control takes effect in the process thread): an armed track
	-- would monitor its input and play back unaligned in every export.
	track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	for _ = 1, 50 do
		if track:rec_enable_control ():get_value () == 0 then break end
		sleep (0.1)
	end
	assert (track:rec_enable_control ():get_value () == 0, "the track stays armed")

	local length = 0
	for region in track:playlist ():region_list ():iter () do
		length = math.max (length, region:position ():samples () + region:length ():samples ())
	end
	mark ("recorded " .. length)
	Session:save_state ("", false, false, false, false, false)
end

local function export ()
	local track
	for route in Session:get_tracks ():iter () do track = route end
	assert (track, "the session has no track")

	local proc = ARDOUR.LuaAPI.new_plugin (Session, env ("ZYV_PLUGIN_NAME"), ARDOUR.PluginType.VST3, "")
	assert (not proc:isnil (), "the plug-in is not found (scan cache missing?)")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in could not be added")
	local plugin = proc:to_insert ():plugin (0)
	local before = proc:signal_latency ()
	mark ("latency before " .. before)

	-- No preset when none is named: the plug-in stays as it was made.
	local label = os.getenv ("ZYV_PRESET") or ""
	if label ~= "" then
		local preset = plugin:preset_by_label (label)
		assert (preset and preset.valid, "no factory preset named '" .. label .. "'")
		assert (plugin:load_preset (preset), "the preset did not load")
		assert (plugin:last_preset ().label == label, "the preset is not the plug-in's current one")
		mark ("preset " .. preset.uri)
	else
		mark ("no preset")
	end

	-- A pause in seconds (0 by default), or "settle": until the host has heard the preset's
	-- latency (when ZYV_EXPECT_LATENCY_CHANGE is set; else at once), and a second more for the
	-- session to align its tracks to it.
	local pause = os.getenv ("ZYV_PAUSE") or "0"
	if pause == "settle" then
		if (os.getenv ("ZYV_EXPECT_LATENCY_CHANGE") or "") ~= "" then
			for _ = 1, 500 do
				if proc:signal_latency () ~= before then break end
				sleep (0.01)
			end
			assert (proc:signal_latency () ~= before, "the preset's latency never reached the host")
		end
		sleep (1)
	elseif tonumber (pause) > 0 then
		sleep (tonumber (pause))
	end

	local job = Session:simple_export ()
	job:set_name (env ("ZYV_EXPORT_NAME"))
	job:set_folder (env ("ZYV_EXPORT_DIR"))
	local start = tonumber (env ("ZYV_EXPORT_START"))
	job:set_range (start, start + tonumber (env ("ZYV_EXPORT_SAMPLES")))
	assert (job:set_preset (env ("ZYV_EXPORT_PRESET")), "the export preset is not found")
	assert (job:check_outputs (), "the session has no output to export")
	mark ("export start latency " .. proc:signal_latency ())
	assert (job:run_export (), "the export failed")
	mark ("export done latency " .. proc:signal_latency ())
end

if mode == "create" then
	-- The dummy inputs play a generated signal: a take recorded from them is the session's audio.
	backend:set_device_name ("Pink Noise")
	assert (create_session (dir, name, rate), "the session could not be created")
	create ()
elseif mode == "export" then
	-- Silent inputs: only the take reaches the export.
	backend:set_device_name ("Silence")
	assert (load_session (dir, name), "the session could not be loaded")
	export ()
else
	error ("unknown ZYV_MODE " .. mode)
end

collectgarbage ()
collectgarbage ()
close_session ()
mark ("closed")
