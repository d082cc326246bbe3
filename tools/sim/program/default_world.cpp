// SPDX-License-Identifier: GPL-2.0-only
// The default world's lines and words (see default_world.h).
#include <sim/program/default_world.h>

namespace qe::sim {

namespace {

// "25.0": the battery's temperature in degrees, one decimal.
std::string battery_degrees()
{
	// Splits the tenths with integer arithmetic: 250 / 10 is 25 and 250 % 10 is 0, giving "25.0".
	// The constant has to stay at zero or above, since % keeps a minus sign and would put a second
	// one after the point.
	return std::to_string(kWorldBatteryTemp_dC / 10) + "." + std::to_string(kWorldBatteryTemp_dC % 10);
}

} // namespace

const std::string &default_world_lines()
{
	// Built on the first call and kept for the life of the program, so the returned reference
	// stays valid. The temperature goes in as raw tenths ("temp=250"), unlike the degrees in the
	// help and man texts.
	static const std::string lines = std::string("set ") + kWorldCharger + " online=0 status=Discharging\n" +
					 "set " + kWorldBattery + " temp=" + std::to_string(kWorldBatteryTemp_dC) +
					 "\n" + "bm raw_soc=" + std::to_string(kWorldRawSoc) + "\n" +
					 "charger enabled=1\n";
	return lines;
}

const char *default_world_help()
{
	// Static because the function hands out c_str(): the pointer is good only while this string
	// lives. The line breaks are fixed by hand, so a longer supply name widens its line.
	static const std::string help = std::string("set, remove, bm, charger and kaev lines run before a\n"
						    "capture; replaces the default world (") +
					kWorldCharger + " offline,\n" + kWorldBattery + " at " + battery_degrees() +
					" C, the gauge at " + std::to_string(kWorldRawSoc) + ", charging enabled)";
	return help.c_str();
}

const char *default_world_man()
{
	// In roff a request counts only at the start of a line, hence the newline before each ".B" and
	// after each name it sets in bold.
	static const std::string man = std::string("Set\\-up lines run before a capture, for what the capture does "
						   "not show:\n"
						   "only\n"
						   ".BR set ,\n"
						   ".BR remove ,\n"
						   ".BR bm ,\n"
						   ".B charger\n"
						   "and\n"
						   ".B kaev\n"
						   "steps, without times.\n"
						   "A world file is the whole world: it replaces the default world "
						   "entirely.\n"
						   "The default world is the supply\n"
						   ".B ") +
				       kWorldCharger + "\noffline and discharging, the supply\n.B " + kWorldBattery +
				       "\nat " + battery_degrees() +
				       "\\(de\\|C, the battery driver data with a gauge whose\n"
				       ".B raw_soc\n"
				       "is " +
				       std::to_string(kWorldRawSoc) + ", and the charger device\n.B " + kWorldCharger +
				       "\nwith charging enabled.";
	return man.c_str();
}

} // namespace qe::sim
