// The run's report, the equivalent command line and the text dialog.
#include "GUI2/g_report.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"

void run_record::start(const std::vector<std::string>& tables)
{
    std::lock_guard lock(m_mutex);
    m_tables.clear();
    for (const std::string& name : tables) m_tables.push_back({name});
    m_losses.clear();
    m_start = clock::now();
    m_end = m_start;
    m_running = true;
}

void run_record::table_progress(const std::string& table, std::int64_t rows, std::int64_t of)
{
    if (table.empty()) return;
    std::lock_guard lock(m_mutex);
    for (run_record::table& t : m_tables) {
        if (t.name != table) continue;
        t.rows = rows;
        t.of = of;
        return;
    }
}

void run_record::loss(const std::string& table, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_losses.push_back(text);
    if (table.empty()) return;
    for (run_record::table& t : m_tables)
        if (t.name == table) {
            ++t.losses;
            return;
        }
}

void run_record::end()
{
    std::lock_guard lock(m_mutex);
    if (!m_running) return;
    m_end = clock::now();
    m_running = false;
}

std::vector<run_record::table> run_record::tables() const
{
    std::lock_guard lock(m_mutex);
    return m_tables;
}

std::vector<std::string> run_record::losses() const
{
    std::lock_guard lock(m_mutex);
    return m_losses;
}

double run_record::seconds() const
{
    std::lock_guard lock(m_mutex);
    const clock::time_point end = m_running ? clock::now() : m_end;
    return std::chrono::duration<double>(end - m_start).count();
}

std::string wiz_duration_text(double seconds)
{
    char text[64];
    if (seconds < 10)
        std::snprintf(text, sizeof text, "%.1f seconds", seconds);
    else if (seconds < 60)
        std::snprintf(text, sizeof text, "%d seconds", static_cast<int>(seconds + 0.5));
    else {
        const long whole = static_cast<long>(seconds + 0.5);
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    }
    return text;
}

namespace {
std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string wiz_table_line(const run_record::table& t, bool definitions_only)
{
    std::string line = t.name + ": ";
    if (definitions_only)
        line += "table definition only";
    else if (t.rows < 0)
        line += "no rows copied";
    else if (t.of >= 0)
        line += std::to_string(t.rows) + " of " + plural(t.of, "row", "rows");
    else
        line += plural(t.rows, "row", "rows");
    if (t.losses > 0) line += ", " + plural(t.losses, "loss", "losses");
    return line;
}

std::string wiz_report_text(const run_record& record, const tabulon_convertor& conv)
{
    std::string text = "Conversion of the MS SQL database '" + conv.src + "'";
    text += conv.mssql_host.empty() ? std::string(" (local server)") : " on " + conv.mssql_host;
    if (conv.direct)
        text += "\ninto the MySQL database '" + conv.dest + "' on " +
                (conv.mysql_host.empty() ? std::string("the local server") : conv.mysql_host) + ", port " +
                conv.mysql_port + "\n";
    else
        text += "\ninto the dump file '" + conv.dest + "'\n";
    text += "Time: " + wiz_duration_text(record.seconds()) + "\n\n";
    const std::vector<run_record::table> tables = record.tables();
    text += "Tables (" + std::to_string(tables.size()) + "):\n";
    for (const run_record::table& t : tables) text += "  " + wiz_table_line(t, conv.tab_def) + "\n";
    const std::vector<std::string> losses = record.losses();
    if (!losses.empty()) {
        text += "\nLosses (" + std::to_string(losses.size()) + "):\n";
        for (const std::string& loss : losses) text += "Error:\n" + loss + "\n";
    }
    text += "\n";
    switch (conv.last_outcome()) {
    case tab_outcome::completed_clean:
        text += "The conversion completed: every selected table, row, index and foreign key arrived.";
        break;
    case tab_outcome::completed_with_losses: text += error_handler::instance().summary_line(); break;
    case tab_outcome::aborted: text += "The conversion did not complete."; break;
    case tab_outcome::not_run: text += "The conversion could not start."; break;
    }
    return text + "\n";
}

std::string wiz_shell_quote(const std::string& word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string wiz_command_line(const tabulon_convertor& conv, const std::vector<std::string>& all_tables)
{
    const auto option = [](const char* name, const std::string& value) {
        return std::string(" ") + name + "=" + wiz_shell_quote(value);
    };
    std::string list_line;
    std::string command = "TABRUN" + option("--src", conv.src);
    if (!conv.mssql_host.empty()) command += option("--mssqlh", conv.mssql_host);
    if (!conv.sec_log) command += option("--mssqlu", conv.mssql_user) + " --mssqlp=";
    if (conv.direct) {
        command += option("--dest", conv.dest);
        if (!conv.mysql_host.empty()) command += option("--mysqlh", conv.mysql_host);
        if (conv.mysql_port != "3306") command += option("--port", conv.mysql_port);
        command += option("--mysqlu", conv.mysql_user) + " --mysqlp=";
        if (conv.mode() != tab_mode_overwrite_db) command += " --mode=" + std::to_string(conv.mode());
    } else {
        command += " --dump" + option("--dest", conv.dest);
        command += std::string(" --dump_syntax=") +
                   (conv.dump.modern ? "modern" : conv.dump.new_version ? "new" : "old");
    }
    if (conv.tab_def) command += " --tab_def";
    if (conv.skip_idx) command += " --skip_idx";
    std::vector<std::string> chosen = conv.tables;
    std::vector<std::string> every = all_tables;
    std::sort(chosen.begin(), chosen.end());
    std::sort(every.begin(), every.end());
    if (chosen != every) {
        const std::string list = conv.src + "_tables.txt";
        list_line = "printf '%s\\n'";
        for (const std::string& t : conv.tables) list_line += " " + wiz_shell_quote(t);
        list_line += " > " + wiz_shell_quote(list) + "\n";
        command += option("--tab_file", list);
    }
    return list_line + command;
}

text_dialog::text_dialog(const char* name, const std::string& caption_suffix, const std::string& text,
                         QWidget* owner)
    : QDialog(owner)
{
    setObjectName(QString::fromUtf8(name));
    setWindowTitle(QString::fromStdString(wizard_shell::instance().title() + " " + caption_suffix));
    auto* layout = new QVBoxLayout(this);
    auto* view = new QPlainTextEdit(QString::fromStdString(text), this);
    view->setObjectName("text_view");
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(view, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumSize(640, 420);
    wiz_center_dialog(*this, owner);
}
