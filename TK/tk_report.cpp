// The report seam: one process-wide sink for what a run changed or lost.
#include "TK/tk_report.h"

#include <mutex>
#include <utility>

#include "TK/tk_singl.h"

namespace {
// The mutex guards only the swap and the copy of g_sink, never a call to the sink.
std::mutex g_sink_mutex;
tk_report_sink g_sink;
}  // namespace

const char* tk_loss_name(tk_loss kind) noexcept
{
    switch (kind) {
    case tk_loss::notice: return "notice";
    case tk_loss::table: return "table";
    case tk_loss::row: return "row";
    case tk_loss::value: return "value";
    case tk_loss::column: return "column";
    case tk_loss::default_value: return "default";
    case tk_loss::index: return "index";
    case tk_loss::foreign_key: return "foreign key";
    case tk_loss::other: return "other";
    }
    // Reached only by a value outside the listed enumerators.
    return "other";
}

tk_report_sink tk_set_report_sink(tk_report_sink sink)
{
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    return std::exchange(g_sink, std::move(sink));
}

void tk_report(tk_loss kind, const std::string& text)
{
    tk_trace(3, "Report (%s): %s", tk_loss_name(kind), text.c_str());
    // The sink is copied under the lock and called outside it. This lets a sink call tk_report or
    // tk_set_report_sink without deadlocking, and a replacement cannot destroy a sink that is
    // running.
    tk_report_sink sink;
    {
        std::lock_guard<std::mutex> lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink) sink(kind, text);
}
