/* SPDX-License-Identifier: GPL-2.0-only */
// The kernel differential check: the plans qe-vm-run carries out in the test
// VM, made from scenario files by the simulator's own reader and runner, and
// the comparison of what the kernel printed for each step with what the host
// platform does for the same scenario.  Its rooms, each a header of its own:
#pragma once

#include <kcheck/host_run.h> // the host run of a scenario
#include <kcheck/plan.h>     // the plan the VM carries out
#include <kcheck/console.h>  // the reading of the VM's console
#include <kcheck/compare.h>  // the step-by-step comparison
#include <kcheck/golden.h>   // the check against the golden files
#include <kcheck/texts.h>    // the files written of both sides
#include <kcheck/stress.h>   // the verdict on a concurrent run
