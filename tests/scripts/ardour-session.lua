-- Shared by the Lua scripts the Ardour tests run through Ardour's headless Lua session tool
-- (loaded with dofile): every input comes from the environment. Markers go to stderr
-- (unbuffered), so that a crash still leaves the steps it passed.

local M = {}

function M.env (name)
	local value = os.getenv (name)
	if value == nil or value == "" then
		error ("missing environment variable " .. name)
	end
	return value
end

function M.mark (text)
	io.stderr:write ("@@ " .. text .. "\n")
	io.stderr:flush ()
end

-- Records ZYV_RECORD_SECONDS of the dummy inputs on a new track, left disarmed; returns the track.
function M.record_take ()
	local track = Session:new_audio_track (1, 2, nil, 1, "Noise", ARDOUR.PresentationInfo.max_order,
	                                       ARDOUR.TrackMode.Normal, true)
	        :front ()
	assert (not track:isnil (), "no track")
	track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	sleep (tonumber (M.env ("ZYV_RECORD_SECONDS")))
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
	return track
end

-- Adds ZYV_PLUGIN_NAME first on the session's track; returns the processor and its plug-in.
function M.add_plugin ()
	local track
	for route in Session:get_tracks ():iter () do track = route end
	assert (track, "the session has no track")

	local proc = ARDOUR.LuaAPI.new_plugin (Session, M.env ("ZYV_PLUGIN_NAME"), ARDOUR.PluginType.VST3, "")
	assert (not proc:isnil (), "the plug-in is not found (scan cache missing?)")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in could not be added")
	return proc, proc:to_insert ():plugin (0)
end

-- Exports ZYV_EXPORT_SAMPLES from ZYV_EXPORT_START into ZYV_EXPORT_DIR as <name>, marking the
-- plug-in's latency just before the export (at) and after it (after); 0 without a plug-in (nil).
function M.export (proc, name, at, after)
	local function latency () return proc and proc:signal_latency () or 0 end
	local job = Session:simple_export ()
	job:set_name (name)
	job:set_folder (M.env ("ZYV_EXPORT_DIR"))
	local start = tonumber (M.env ("ZYV_EXPORT_START"))
	job:set_range (start, start + tonumber (M.env ("ZYV_EXPORT_SAMPLES")))
	assert (job:set_preset (M.env ("ZYV_EXPORT_PRESET")), "the export preset is not found")
	assert (job:check_outputs (), "the session has no output to export")
	M.mark (at .. " " .. latency ())
	assert (job:run_export (), "the export failed")
	M.mark (after .. " " .. latency ())
end

-- Runs create or export by ZYV_MODE in the session ZYV_SESSION_DIR/ZYV_SESSION_NAME and closes it.
-- Lua keeps the objects it was handed alive until it collects them; a route or an export still
-- held when the session closes comes apart after the engine, so the work runs in a function whose
-- locals are collected before closing.
function M.run (create, export)
	local mode = M.env ("ZYV_MODE")
	local dir = M.env ("ZYV_SESSION_DIR")
	local name = M.env ("ZYV_SESSION_NAME")

	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	assert (backend, "the dummy audio backend is hidden or missing")

	if mode == "create" then
		-- The dummy inputs play a generated signal: a take recorded from them is the session's audio.
		backend:set_device_name ("Pink Noise")
		assert (create_session (dir, name, 48000), "the session could not be created")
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
	M.mark ("closed")
end

return M
