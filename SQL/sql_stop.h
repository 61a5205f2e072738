// The run's stop request as the MySQL destination's long steps see it: a
// step of many statements (the foreign keys) asks before each one and ends
// with tk_final_exception once a stop was requested, so that nothing is
// made after the stop. The run's owner sets the probe; none: never stops.
#pragma once

#include <functional>

void sql_set_stop_probe(std::function<bool()> probe);
// Whether the probe reports a stop request (false without a probe).
bool sql_stop_requested();
