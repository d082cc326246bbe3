/* SPDX-License-Identifier: GPL-2.0-only */
// Replay steps built in place, for the tests that feed the simulator's
// writers directly.
#pragma once

#include <sim/replay/step.h>

#include <string>
#include <utility>
#include <vector>

namespace qe::test {

// A step of `kind` on the supply `name` at `t`, with `props`.
inline sim::Step supply(sim::StepKind kind, sim::TimeNs t, const std::string &name,
			std::vector<sim::PropValue> props = {})
{
	sim::Step s;
	s.kind = kind;
	s.time_ns = t;
	s.supply = name;
	s.props = std::move(props);
	return s;
}

} // namespace qe::test
