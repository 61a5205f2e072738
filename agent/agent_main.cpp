// TABRUN: the console agent's entry point.
#include "agent/agent_run.h"

int main(int argc, char** argv) { return agent_main(argc, argv); }
