-- Driven by ardour-preset-export-test.sh through Ardour's headless Lua session tool; every
-- input comes from the environment. Two modes:
--   ZYV_MODE=create  a session with one track holding a take recorded from the dummy
--                    backend's pink-noise input
--   ZYV_MODE=export  opens that session, adds the plug-in, loads a factory preset through
--                    the plug-in's preset list (none when ZYV_PRESET is empty) and exports;
--                    with ZYV_PLUGIN_NAME empty it exports with no plug-in at all
-- It reads no parameter of the plug-in, only the latency Ardour keeps for it.
-- Markers go to stderr (unbuffered), so that a crash still leaves the steps it passed.

local ardour = dofile (debug.getinfo (1, "S").source:match ("^@(.-)[^/]*$") .. "ardour-session.lua")
local env, mark = ardour.env, ardour.mark

local function create ()
	local track = ardour.record_take ()
	local length = 0
	for region in track:playlist ():region_list ():iter () do
		length = math.max (length, region:position ():samples () + region:length ():samples ())
	end
	mark ("recorded " .. length)
	Session:save_state ("", false, false, false, false, false)
end

local function export ()
	-- Ardour alone, the loop's baseline, when no plug-in is named.
	if (os.getenv ("ZYV_PLUGIN_NAME") or "") == "" then
		mark ("no plug-in")
		ardour.export (nil, env ("ZYV_EXPORT_NAME"), "export start latency", "export done latency")
		return
	end
	local proc, plugin = ardour.add_plugin ()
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

	ardour.export (proc, env ("ZYV_EXPORT_NAME"), "export start latency", "export done latency")
end

ardour.run (create, export)
