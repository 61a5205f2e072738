// The plan and the verification as agent steps.
#include "agent/agent_check.h"

#include <unistd.h>

#include <cstdio>

#include "TK/tk_singl.h"
#include "common/tab_conv.h"
#include "common/tab_plan.h"
#include "common/tab_verify.h"
#include "TK/tk_utils.h"

namespace {

// While it lives, whatever is written to standard output goes to standard
// error; the saved descriptor receives the one document meant for it.
class stdout_aside {
public:
    stdout_aside()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        if (m_saved >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~stdout_aside() { restore(); }
    stdout_aside(const stdout_aside&) = delete;
    stdout_aside& operator=(const stdout_aside&) = delete;

    void restore()
    {
        if (m_saved < 0) return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

private:
    int m_saved = -1;
};

void write_out(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int agent_plan(agent_checks::plan_form form)
{
    tk_trace(2, "agent_plan");
    tabulon_convertor& conv = tabulon_convertor::instance();
    if (form == agent_checks::plan_form::json) {
        stdout_aside aside;
        const tab_plan plan = tab_make_plan(conv);
        aside.restore();
        write_out(tab_plan_json(plan));
        return plan.exit_status();
    }
    const tab_plan plan = tab_make_plan(conv);
    write_out(tab_plan_text(plan));
    return plan.exit_status();
}

int agent_verify(agent_checks::verify_kind kind)
{
    tk_trace(2, "agent_verify");
    tabulon_convertor& conv = tabulon_convertor::instance();
    const auto print = [](const std::string& text) { write_out(tk_printable(text) + "\n"); };
    const verify_result result = tab_verify(conv, kind == agent_checks::verify_kind::counts,
                                            [&](const verify_table& t) {
                                                for (const std::string& line : t.lines()) print(line);
                                            });
    for (const std::string& line : result.not_compared) print(line);
    print(result.summary());
    return result.exit_status();
}
