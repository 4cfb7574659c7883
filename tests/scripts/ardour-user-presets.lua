-- Presets the user saves in Ardour (the preset box's "Add", Lua's save_preset) for
-- ardour-roll-switch.sh --user-presets: each instance's settings saved under labels of ours, the
-- values Ardour shows for the plug-in then, and after a load the count of values that differ.
local M = {}

-- Ardour's values of the plug-in's inputs, by parameter index.
function M.values (proc)
	local insert = proc:to_insert ()
	local plugin = insert:plugin (0)
	local values = {}
	for i = 0, plugin:parameter_count () - 1 do
		local cid = plugin:nth_parameter (i, true)
		if plugin:parameter_is_input (cid) then
			values[i] = ARDOUR.LuaAPI.get_plugin_insert_param (insert, i, true)
		end
	end
	return values
end

-- How many of the saved values Ardour shows otherwise now (meters and outputs left out).
function M.differing (proc, saved)
	local now, n = M.values (proc), 0
	for i, v in pairs (saved) do
		local w = now[i]
		if w == nil or math.abs (w - v) > 1e-4 * math.max (1, math.abs (v)) then n = n + 1 end
	end
	return n
end

-- For every instance of the chain: loads each factory preset of `factory` (key -> PresetRecord per
-- instance), saves the settings as the user's preset "ZYV user <key> <instance>", and returns the
-- user's presets and their values in the same shape.
function M.save (chain, factory, mark)
	local presets, values = {}, {}
	for key, records in pairs (factory) do
		values[key] = {}
		for i, c in ipairs (chain) do
			-- Looked up again by label: a save renews Ardour's list, and a record from before may
			-- then name another program.
			local p = c.plugin:preset_by_label (records[i].label)
			assert (p and p.valid and c.plugin:load_preset (p), "the factory preset did not load")
			c.plugin:save_preset ("ZYV user " .. key .. " " .. i)
			values[key][i] = M.values (c.proc)
			mark (string.format ("usersaved inst=%d to=%s", i, key))
		end
	end
	for key in pairs (factory) do
		presets[key] = {}
		for i, c in ipairs (chain) do
			local label = "ZYV user " .. key .. " " .. i
			local p = c.plugin:preset_by_label (label)
			assert (p and p.valid, "the user's preset '" .. label .. "' was not saved")
			presets[key][i] = p
		end
	end
	return presets, values
end

-- Marks, for every instance, Ardour's latency and the count of values that differ from the
-- user's preset `key` (loaded last).
function M.check (chain, saved, switch, key, when, mark)
	for i, c in ipairs (chain) do
		mark (string.format ("usercheck switch=%d inst=%d to=%s when=%s latency=%d differing=%d", switch, i, key, when,
		                     c.proc:signal_latency (), M.differing (c.proc, saved[key][i])))
	end
end

return M
