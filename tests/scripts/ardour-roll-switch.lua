-- Driven by ardour-roll-switch.sh through Ardour's headless Lua session tool; every input comes
-- from the environment. One run: makes a session on the dummy backend whose source tracks T1..TN
-- play ZYV_SOURCE_WAV from 0 through the plug-in, records each one's output on R1..RN while
-- rolling in real time, and loads factory presets from this (Ardour's GUI) thread as the preset
-- box does. Markers go to stderr as "@@ <what> key=value ...".

local here = debug.getinfo (1, "S").source:match ("^@(.-)[^/]*$")
local ardour = dofile (here .. "ardour-session.lua")
local users = dofile (here .. "ardour-user-presets.lua")
local env, mark = ardour.env, ardour.mark

local dir, name = env ("ZYV_SESSION_DIR"), env ("ZYV_SESSION_NAME")
local instances = tonumber (env ("ZYV_INSTANCES"))
local period = tonumber (env ("ZYV_PERIOD"))
local frames = tonumber (env ("ZYV_SOURCE_FRAMES"))
local rate = 48000

local function now_ms () return ARDOUR.LuaAPI.monotonic_time () / 1000 end

-- Waits in real time; with ZYV_BUSY set, this thread spins in bursts of 50-200 ms instead, as a
-- busy GUI thread would between two clicks.
local function wait (seconds)
	if os.getenv ("ZYV_BUSY") == nil or os.getenv ("ZYV_BUSY") == "" then
		sleep (seconds)
		return
	end
	local deadline = now_ms () + seconds * 1000
	while now_ms () < deadline do
		local stop = math.min (deadline, now_ms () + math.random (50, 200))
		local x = 0
		while now_ms () < stop do
			for i = 1, 1000 do x = x + math.sin (i) end
		end
		sleep (0.005)
	end
end

-- Ardour 7's Lua has no headless import: the source goes on each T's playlist by editing the
-- saved session file (two sources, one per channel of the file, and one region per playlist).
local function place_source ()
	local path = dir .. "/" .. name .. ".ardour"
	local f = assert (io.open (path, "r"))
	local xml = f:read ("a")
	f:close ()
	local ids = assert (tonumber (xml:match ('id%-counter="(%d+)"')), "no id-counter")
	local file = env ("ZYV_SOURCE_WAV"):match ("([^/]+)$")
	local left, right = ids + 1, ids + 2
	local sources = string.format (
		'<Sources>\n    <Source name="%s" type="audio" id="%d" channel="0" take-id="" gain="1"/>\n' ..
		'    <Source name="%s" type="audio" id="%d" channel="1" take-id="" gain="1"/>\n  </Sources>',
		file, left, file, right)
	local n
	xml, n = xml:gsub ("<Sources/>", function () return sources end, 1)
	assert (n == 1, "the session file has no empty <Sources/>")
	local scps = tonumber (xml:match ('superclocks%-per%-second="(%d+)"')) or 282240000
	local length = (frames * scps + rate // 2) // rate
	for i = 1, instances do
		local region = string.format (
			'\n    <Region name="source.%d" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="0"' ..
			' import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0"' ..
			' valid-transients="0" start="a0" length="a%d@a0" sync-position="a0" layer="0" stretch="1" shift="1"' ..
			' layering-index="0" tags="" contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0"' ..
			' fade-in-active="0" fade-out-active="0" scale-amplitude="1" id="%d" type="audio" first-edit="nothing"' ..
			' source-0="%d" source-1="%d" master-source-0="%d" master-source-1="%d" channels="2">\n' ..
			'      <Envelope default="yes"/>\n      <FadeIn default="yes" active="0"/>\n' ..
			'      <FadeOut default="yes" active="0"/>\n    </Region>\n  ',
			i, length, ids + 2 + i, left, right, left, right)
		xml, n = xml:gsub ('(<Playlist [^>]-name="T' .. i .. '" type="audio"[^>]-)/>',
		                   function (head) return head .. ">" .. region .. "</Playlist>" end, 1)
		assert (n == 1, "no empty playlist for T" .. i)
	end
	xml = xml:gsub ('id%-counter="%d+"', 'id-counter="' .. (ids + 10 + instances) .. '"', 1)
	xml = xml:gsub ('<Option name="use%-region%-fades" value="1"/>', '<Option name="use-region-fades" value="0"/>', 1)
	f = assert (io.open (path, "w"))
	f:write (xml)
	f:close ()

	-- Where Ardour looks for a source named by its file alone.
	local input = assert (io.open (env ("ZYV_SOURCE_WAV"), "rb"))
	local copy = assert (io.open (dir .. "/interchange/" .. dir:match ("([^/]+)$") .. "/audiofiles/" .. file, "wb"))
	copy:write (input:read ("a"))
	input:close ()
	copy:close ()
end

local function create ()
	assert (create_session (dir, name, rate), "the session could not be created")
	assert (Session:get_block_size () == period, "the period is " .. Session:get_block_size ())
	for i = 1, instances do
		local tracks = Session:new_audio_track (2, 2, nil, 1, "T" .. i, ARDOUR.PresentationInfo.max_order,
		                                        ARDOUR.TrackMode.Normal, false)
		assert (tracks:size () == 1, "no track T" .. i)
	end
	collectgarbage ()
	Session:save_state ("", false, false, false, false, false)
end

local function preset (plugin, label)
	local p = plugin:preset_by_label (label)
	assert (p and p.valid, "no factory preset '" .. label .. "'")
	return p
end

-- Loads the preset into every instance in one go, marking each load: the transport sample before
-- and after the call, its length and Ardour's latency for the plug-in just after it.
local function load_all (chain, switch, which, p)
	for i, c in ipairs (chain) do
		local before, start = Session:transport_sample (), now_ms ()
		local ok = c.plugin:load_preset (p[i])
		local ms, after = now_ms () - start, Session:transport_sample ()
		mark (string.format ("load switch=%d inst=%d to=%s before=%d after=%d ms=%.3f ok=%d latency=%d",
		                     switch, i, which, before, after, ms, ok and 1 or 0, c.proc:signal_latency ()))
	end
end

local function mark_latencies (chain, switch, which, when)
	for i, c in ipairs (chain) do
		mark (string.format ("latency switch=%d inst=%d to=%s when=%s latency=%d sample=%d", switch, i, which, when,
		                     c.proc:signal_latency (), Session:transport_sample ()))
	end
end

-- Puts an instance of the plug-in on every T and a recorder R behind it (all the Ts come first
-- in the mixer: they were made first).
local function attach ()
	local base_label, long_label = env ("ZYV_BASE_PRESET"), env ("ZYV_LONG_PRESET")
	local chain, base, long = {}, {}, {}
	for i = 1, instances do
		local t = Session:route_by_name ("T" .. i):to_track ()
		assert (not t:isnil (), "no track T" .. i)
		assert (t:playlist ():n_regions () == 1, "the source is not on T" .. i)
		t:input ():disconnect_all (nil)
		t:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)

		local proc = ARDOUR.LuaAPI.new_plugin (Session, env ("ZYV_PLUGIN_NAME"), ARDOUR.PluginType.VST3, "")
		assert (not proc:isnil (), "the plug-in is not found (scan cache missing?)")
		assert (t:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in could not be added")
		local plugin = proc:to_insert ():plugin (0)
		base[i], long[i] = preset (plugin, base_label), preset (plugin, long_label)

		-- The recorder hears T's post-fader output and nothing else.
		local r = Session:new_audio_track (2, 2, nil, 1, "R" .. i, ARDOUR.PresentationInfo.max_order,
		                                   ARDOUR.TrackMode.Normal, false):front ()
		assert (not r:isnil (), "no track R" .. i)
		r:input ():disconnect_all (nil)
		for c = 0, 1 do
			assert (r:input ():connect (r:input ():audio (c), t:output ():audio (c):name (), nil) == 0, "no connection")
		end
		r:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)
		r:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
		chain[i] = { track = t, recorder = r, proc = proc, plugin = plugin }
	end
	return chain, base, long
end

local function roll ()
	assert (load_session (dir, name), "the prepared session could not be loaded")
	assert (Session:get_block_size () == period, "the period is " .. Session:get_block_size ())
	local chain, base, long = attach ()
	local hold, back = tonumber (env ("ZYV_HOLD_SECONDS")), tonumber (env ("ZYV_BACK_SECONDS"))

	-- The user's presets instead of the factory's: saved, then loaded as often stopped as rolling.
	local saved
	if os.getenv ("ZYV_USER_PRESETS") == "1" then
		local presets
		presets, saved = users.save (chain, { base = base, long = long }, mark)
		base, long = presets.base, presets.long
		for s = 1, tonumber (env ("ZYV_SWITCHES")) do
			for _, which in ipairs ({ "long", "base" }) do
				for i, c in ipairs (chain) do
					local start = now_ms ()
					local ok = c.plugin:load_preset ((which == "long" and long or base)[i])
					mark (string.format ("userload stopped=1 switch=%d inst=%d to=%s ms=%.3f ok=%d", s, i, which,
					                     now_ms () - start, ok and 1 or 0))
				end
				wait (0.5)
				users.check (chain, saved, s, which, "stopped", mark)
			end
		end
	end

	mark (string.format ("setup rate=%d period=%d instances=%d", Session:nominal_sample_rate (), period, instances))
	load_all (chain, 0, "base", base)
	wait (2)
	mark_latencies (chain, 0, "base", "settled")

	Session:maybe_enable_record (false)
	Session:request_transport_speed (1.0, ARDOUR.TransportRequestSource.TRS_UI)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	wait (tonumber (env ("ZYV_LEAD_SECONDS")))
	mark (string.format ("rolling sample=%d recording=%d", Session:transport_sample (),
	                     Session:actively_recording () and 1 or 0))

	for s = 1, tonumber (env ("ZYV_SWITCHES")) do
		load_all (chain, s, "long", long)
		wait (0.5)
		mark_latencies (chain, s, "long", "0.5s")
		if saved then users.check (chain, saved, s, "long", "rolling", mark) end
		wait (hold - 0.5)
		load_all (chain, s, "base", base)
		wait (0.5)
		mark_latencies (chain, s, "base", "0.5s")
		if saved then users.check (chain, saved, s, "base", "rolling", mark) end
		wait (back - 0.5)
	end

	wait (tonumber (env ("ZYV_TAIL_SECONDS")))
	mark (string.format ("stopping sample=%d", Session:transport_sample ()))
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 100 do
		if not Session:transport_rolling () then break end
		sleep (0.1)
	end
	sleep (1)

	-- Where each take landed on the timeline and which files hold its channels.
	for i, c in ipairs (chain) do
		c.recorder:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
		for region in c.recorder:playlist ():region_list ():iter () do
			local files = { region:source (0):name (), region:source (1):name () }
			mark (string.format ("take inst=%d position=%d start=%d length=%d files=%s", i,
			                     region:position ():samples (), region:start ():samples (),
			                     region:length ():samples (), table.concat (files, "|")))
		end
	end
	sleep (0.5)
	Session:save_state ("", false, false, false, false, false)
	mark ("saved")
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "the dummy audio backend is hidden or missing")
backend:set_device_name ("Silence")
backend:set_buffer_size (period)

-- With ZYV_GUI_PREPARE set, the session is only made ready for Ardour's window, which rolls it.
local function prepare ()
	assert (load_session (dir, name), "the prepared session could not be loaded")
	attach ()
	Session:save_state ("", false, false, false, false, false)
	mark ("saved")
end

create ()
close_session ()
place_source ()
mark ("placed")
if (os.getenv ("ZYV_GUI_PREPARE") or "") ~= "" then
	prepare ()
	close_session ()
	mark ("closed")
	return
end
roll ()
collectgarbage ()
collectgarbage ()
close_session ()
mark ("closed")
