-- Driven by ardour-latency-at-export.sh through Ardour's headless Lua session tool; every input
-- comes from the environment. Two modes:
--   ZYV_MODE=create  a session with one track holding a take recorded from the dummy backend's
--                    pink-noise input
--   ZYV_MODE=export  opens that session, adds the plug-in, loads a factory preset through the
--                    plug-in's preset list, waits ZYV_PAUSE seconds (0: none) and exports
-- It prints the latency Ardour holds for the plug-in just before the export and after it.

local ardour = dofile (debug.getinfo (1, "S").source:match ("^@(.-)[^/]*$") .. "ardour-session.lua")
local env, mark = ardour.env, ardour.mark

local function create ()
	ardour.record_take ()
	Session:save_state ("", false, false, false, false, false)
	mark ("created")
end

local function export ()
	local proc, plugin = ardour.add_plugin ()
	mark ("latency before " .. proc:signal_latency ())

	local preset = plugin:preset_by_label (env ("ZYV_PRESET"))
	assert (preset and preset.valid, "no factory preset with that name")
	assert (plugin:load_preset (preset), "the preset did not load")

	local pause = tonumber (env ("ZYV_PAUSE"))
	if pause > 0 then
		sleep (pause)
	end

	ardour.export (proc, "take", "latency at export", "latency after export")
end

ardour.run (create, export)
