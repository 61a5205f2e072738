// The agent's checks that take the place of a conversion: the plan (what a
// run would do, nothing written) and the verification of a destination
// against its source.
#pragma once

#include "agent/agent_opts.h"

// Prints the plan (text, or JSON alone on standard output: anything else
// the run says goes to standard error meanwhile) and returns its exit
// status: 0 nothing would change, 1 something would, 255 no plan.
int agent_plan(agent_checks::plan_form form);

// Compares the source with the MySQL destination (--verify, --verify=counts):
// one line a table as soon as it is known, then a summary line. Returns 0
// when everything matches, 1 otherwise.
int agent_verify(agent_checks::verify_kind kind);
