-- One step of ardour-roll-switch.sh --gui, run by a click on Run in Ardour's Lua window: on
-- Ardour's GUI thread, between its own events, as its preset box runs. The step is the first line
-- of the file ZYV_GUI_COMMAND: "setup", "settled", "roll", "rolling", "long N", "base N", "stop"
-- or "takes"; with ZYV_USER_PRESETS=1 the setup saves the user's presets that the loads then load,
-- and "slong N" and "sbase N" load them stopped. Markers are appended to ZYV_GUI_LOG in the form
-- ardour-roll-switch.py reads.
local function env (name)
	local value = os.getenv (name)
	assert (value and value ~= "", "missing environment variable " .. name)
	return value
end

local function mark (text)
	local f = assert (io.open (env ("ZYV_GUI_LOG"), "a"))
	f:write ("@@ " .. text .. "\n")
	f:close ()
end

local function now_ms () return ARDOUR.LuaAPI.monotonic_time () / 1000 end

local f = assert (io.open (env ("ZYV_GUI_COMMAND"), "r"))
local command = f:read ("l") or ""
f:close ()
local what, switch, to = command:match ("^(%a+) *(%d*) *(%a*)$")
assert (what, "bad step '" .. command .. "'")
switch = tonumber (switch) or 0

-- The instances and their presets, found once; kept between clicks.
local state = _G.zyv_roll
if what == "setup" then
	local instances = tonumber (env ("ZYV_INSTANCES"))
	state = { chain = {}, base = {}, long = {} }
	for i = 1, instances do
		local t = Session:route_by_name ("T" .. i)
		local r = Session:route_by_name ("R" .. i)
		assert (not t:isnil () and not r:isnil (), "no T" .. i .. " or R" .. i)
		local proc = t:nth_plugin (0)
		assert (not proc:isnil (), "no plug-in on T" .. i)
		local plugin = proc:to_insert ():plugin (0)
		for key, label in pairs ({ base = env ("ZYV_BASE_PRESET"), long = env ("ZYV_LONG_PRESET") }) do
			local p = plugin:preset_by_label (label)
			assert (p and p.valid, "no factory preset '" .. label .. "'")
			state[key][i] = p
		end
		state.chain[i] = { track = t:to_track (), recorder = r:to_track (), proc = proc, plugin = plugin }
		-- The arm saved with the session may not have reached the process thread before the save.
		state.chain[i].recorder:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	end
	if os.getenv ("ZYV_USER_PRESETS") == "1" then
		-- Ardour's Lua window has no dofile.
		local file = assert (io.open (env ("ZYV_SCRIPT_DIR") .. "/ardour-user-presets.lua"))
		local text = file:read ("a")
		file:close ()
		state.users = assert (load (text, "users")) ()
		local presets
		presets, state.saved = state.users.save (state.chain, { base = state.base, long = state.long }, mark)
		state.base, state.long = presets.base, presets.long
	end
	_G.zyv_roll = state
end
assert (state, "no setup step yet")

local function now_us () return math.floor (ARDOUR.LuaAPI.monotonic_time ()) end

local function load_all (which)
	-- The calls' span on the clock of ardour-roll-switch.sh's GUI-thread probe.
	local first = now_us ()
	for i, c in ipairs (state.chain) do
		local before, start = Session:transport_sample (), now_ms ()
		local ok = c.plugin:load_preset (state[which][i])
		local ms, after = now_ms () - start, Session:transport_sample ()
		mark (string.format ("load switch=%d inst=%d to=%s before=%d after=%d ms=%.3f ok=%d latency=%d",
		                     switch, i, which, before, after, ms, ok and 1 or 0, c.proc:signal_latency ()))
	end
	mark (string.format ("loads switch=%d to=%s start_us=%d end_us=%d", switch, which, first, now_us ()))
end

local function mark_latencies (which, when)
	for i, c in ipairs (state.chain) do
		mark (string.format ("latency switch=%d inst=%d to=%s when=%s latency=%d sample=%d", switch, i, which, when,
		                     c.proc:signal_latency (), Session:transport_sample ()))
	end
end

-- A step takes seconds on a loaded machine: Ardour's latency after a load is read at the next
-- load (or the stop) rather than in a step of its own.
local function mark_last ()
	if state.last then
		switch, to = state.last[1], state.last[2]
		if state.last[3] ~= "stopped" then mark_latencies (to, "next") end
		if state.saved then state.users.check (state.chain, state.saved, switch, to, state.last[3], mark) end
	end
end

if what == "setup" then
	mark (string.format ("setup rate=%d period=%d instances=%d", Session:nominal_sample_rate (),
	                     Session:get_block_size (), #state.chain))
	load_all ("base")
elseif what == "settled" then
	mark_last ()
	state.last = nil
	mark_latencies ("base", "settled")
elseif what == "roll" then
	Session:maybe_enable_record (false)
	Session:request_transport_speed (1.0, ARDOUR.TransportRequestSource.TRS_UI)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
elseif what == "rolling" then
	local armed = 0
	for _, c in ipairs (state.chain) do
		if c.recorder:rec_enable_control ():get_value () > 0 then armed = armed + 1 end
	end
	mark (string.format ("rolling sample=%d recording=%d armed=%d at_us=%d", Session:transport_sample (),
	                     Session:actively_recording () and 1 or 0, armed, now_us ()))
elseif what == "long" or what == "base" then
	local n = switch
	mark_last ()
	switch = n
	load_all (what)
	state.last = { n, what, "rolling" }
elseif (what == "slong" or what == "sbase") and state.saved then
	local n, which = switch, what:sub (2)
	mark_last ()
	for i, c in ipairs (state.chain) do
		local start = now_ms ()
		local ok = c.plugin:load_preset (state[which][i])
		mark (string.format ("userload stopped=1 switch=%d inst=%d to=%s ms=%.3f ok=%d", n, i, which, now_ms () - start,
		                     ok and 1 or 0))
	end
	state.last = { n, which, "stopped" }
elseif what == "stop" then
	mark_last ()
	mark (string.format ("stopping sample=%d at_us=%d", Session:transport_sample (), now_us ()))
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
elseif what == "takes" then
	assert (not Session:transport_rolling (), "still rolling")
	for i, c in ipairs (state.chain) do
		c.recorder:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
		for region in c.recorder:playlist ():region_list ():iter () do
			local files = { region:source (0):name (), region:source (1):name () }
			mark (string.format ("take inst=%d position=%d start=%d length=%d files=%s", i,
			                     region:position ():samples (), region:start ():samples (),
			                     region:length ():samples (), table.concat (files, "|")))
		end
	end
	Session:save_state ("", false, false, false, false, false)
	mark ("saved")
else
	error ("unknown step '" .. command .. "'")
end
mark ("step " .. what .. " done")
