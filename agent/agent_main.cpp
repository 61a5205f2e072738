// TABRUN: the console agent's entry point.
#include <sys/prctl.h>

#include <csignal>

#include "TK/tk_unfin.h"
#include "agent/agent_run.h"

int main(int argc, char** argv)
{
    // No core file and no ptrace by other processes of the user: the
    // process holds both passwords while it runs.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A dump that reaches the file-size limit must fail with its write error
    // (reported, exit 255), not end the process by a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    // A server that drops the connection must fail the statement, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // A stopped run leaves no unfinished dump behind and says so.
    tk_unfinished_install_signal_handlers();
    tk_unfinished_set_stop_line("TABRUN was stopped by a signal; the conversion did not finish");
    return agent_main(argc, argv);
}
