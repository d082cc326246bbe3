// SPDX-License-Identifier: GPL-2.0-only
// qe-smart-chg-sim's entry point: the command line (cli.cpp) does it all.
#include <sim/program/cli.h>

int main(int argc, char **argv)
{
	return qe::sim::run_cli(argc, argv);
}
