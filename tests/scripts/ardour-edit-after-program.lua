-- Driven by ardour-edit-after-program.sh through Ardour's headless Lua session tool. A session on
-- the dummy backend with one track through the plug-in, rolling in real time. ZYV_EDITS times:
-- a factory preset from the plug-in's list (ZYV_PRESET_A and ZYV_PRESET_B in turn) loaded as the
-- preset box does, then, 0 to 5 ms later, ZYV_PARAM set as a control surface or a script sets it
-- (to ZYV_VALUE_A and ZYV_VALUE_B in turn, values no preset has), then, 0.5 s later, the plug-in's
-- state saved as the user's preset "ZYV edit N", whose value the shell script reads.
local here = debug.getinfo (1, "S").source:match ("^@(.-)[^/]*$")
local ardour = dofile (here .. "ardour-session.lua")
local env, mark = ardour.env, ardour.mark

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "the dummy audio backend is hidden or missing")
backend:set_device_name ("Silence")
backend:set_buffer_size (1024)

local dir = env ("ZYV_SESSION_DIR")
assert (create_session (dir, "edit", 48000), "the session could not be created")
local tracks = Session:new_audio_track (2, 2, nil, 1, "T1", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
assert (tracks:size () == 1, "no track")
local proc, plugin = ardour.add_plugin ()
local insert = proc:to_insert ()

local which
for i = 0, plugin:parameter_count () - 1 do
	local cid = plugin:nth_parameter (i, true)
	if plugin:parameter_is_input (cid) and plugin:parameter_label (cid) == env ("ZYV_PARAM") then which = i end
end
assert (which, "no parameter '" .. env ("ZYV_PARAM") .. "'")
local presets = {}
for _, key in ipairs ({ "ZYV_PRESET_A", "ZYV_PRESET_B" }) do
	local p = plugin:preset_by_label (env (key))
	assert (p and p.valid, "no factory preset '" .. env (key) .. "'")
	presets[#presets + 1] = p
end
local values = { tonumber (env ("ZYV_VALUE_A")), tonumber (env ("ZYV_VALUE_B")) }

-- What each edit value reads as in a saved state, stopped (the program in force inside the call).
for k, v in ipairs (values) do
	plugin:load_preset (plugin:preset_by_label (env (k == 1 and "ZYV_PRESET_A" or "ZYV_PRESET_B")))
	sleep (0.3)
	assert (ARDOUR.LuaAPI.set_plugin_insert_param (insert, which, v), "the parameter was not set")
	sleep (0.5)
	plugin:save_preset ("ZYV calibrate " .. k)
	mark (string.format ("calibrate k=%d value=%.6f which=%d ardour=%.6f", k, v, which,
	                     ARDOUR.LuaAPI.get_plugin_insert_param (insert, which, true)))
end

Session:request_transport_speed (1.0, ARDOUR.TransportRequestSource.TRS_UI)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep (2)
assert (Session:transport_rolling (), "not rolling")

local edits = tonumber (env ("ZYV_EDITS"))
for n = 1, edits do
	local k = (n - 1) % 2 + 1
	local delay = math.random (0, 5000)
	-- Looked up again: a save renews Ardour's list of presets.
	plugin:load_preset (plugin:preset_by_label (env (k == 1 and "ZYV_PRESET_A" or "ZYV_PRESET_B")))
	ARDOUR.LuaAPI.usleep (delay)
	ARDOUR.LuaAPI.set_plugin_insert_param (insert, which, values[k])
	sleep (0.5)
	plugin:save_preset ("ZYV edit " .. n)
	mark (string.format ("edit n=%d k=%d delay_us=%d rolling=%d", n, k, delay, Session:transport_rolling () and 1 or 0))
	sleep (0.1)
end

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (1)
mark ("done")
close_session ()
