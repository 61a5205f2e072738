// The planning run (the converter's own run into a plan_database) and the
// plan's text and JSON forms.
#include "common/tab_plan.h"

#include <cstdio>
#include <map>

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"

namespace {

std::string version_text(std::uint32_t v)
{
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

// Restores what the planning run changed on the converter, however it ends.
class plan_settings_guard {
public:
    explicit plan_settings_guard(tabulon_convertor& conv)
        : m_conv(conv), m_tab_def(conv.tab_def), m_quiet(conv.quiet)
    {
        conv.tab_def = true;
        conv.quiet = true;
    }
    ~plan_settings_guard()
    {
        m_conv.tab_def = m_tab_def;
        m_conv.quiet = m_quiet;
        m_conv.set_dest_opener({});
        tk_set_report_sink(std::move(m_sink));
    }
    plan_settings_guard(const plan_settings_guard&) = delete;
    plan_settings_guard& operator=(const plan_settings_guard&) = delete;

    void keep_sink(tk_report_sink sink) { m_sink = std::move(sink); }

private:
    tabulon_convertor& m_conv;
    bool m_tab_def;
    bool m_quiet;
    tk_report_sink m_sink;
};

// The destination a planning run records into, opened as the run would
// open it but without writing: a server database is only looked at.
std::unique_ptr<udb_database> open_plan_dest(tabulon_convertor& conv, tab_plan& plan,
                                             plan_database::run_view view)
{
    sql_engine& engine = sql_engine::instance();
    if (!conv.direct) {
        engine.apply_dump_syntax(conv.dump);
        return std::make_unique<plan_database>(conv.dest, udb_mode_new_tables,
                                               std::vector<std::string>{}, plan, std::move(view));
    }
    conv.check_mysql_dest(conv.dest);
    std::vector<std::string> existing;
    std::int32_t open_mode = udb_mode_created;
    if (conv.is_mysql_base_exist(conv.dest)) {
        if (conv.mode() == tab_mode_overwrite_db) {
            plan.database_action = "drop and create again";
            open_mode = udb_mode_new_tables;
        } else {
            plan.database_action = "keep";
            open_mode = udb_mode_reuse_tables;
            try {
                existing = engine.open_db(conv.dest, udb_mode_read_only)->tables();
            } catch (const sql_exception& e) {
                throw tk_exception(e.message(), e.code(), 1);
            }
        }
    } else {
        plan.database_action = "create";
    }
    return std::make_unique<plan_database>(conv.dest, open_mode, std::move(existing), plan,
                                           std::move(view));
}

}  // namespace

tab_plan tab_make_plan(tabulon_convertor& conv)
{
    tk_trace(2, "tab_make_plan(%s)", conv.src.c_str());
    tab_plan plan;
    plan.source = conv.src;
    plan.destination = conv.dest;
    plan.direct = conv.direct;
    plan.mode = conv.mode();
    // The date analysis runs on the rows a run copies (not in merge mode).
    const bool rows_copied = !conv.tab_def && conv.mode() != tab_mode_merge;
    plan_settings_guard guard(conv);

    // Reports go with the table the run is on; those of the foreign-key
    // step (after the last table) with none.
    std::map<std::string, std::vector<plan_report>> by_table;
    guard.keep_sink(tk_set_report_sink([&](tk_loss kind, const std::string& text) {
        if (plan.in_foreign_keys || conv.current_table().empty())
            plan.reports.push_back({kind, text});
        else
            by_table[conv.current_table()].push_back({kind, text});
    }));
    conv.set_current_table({});
    plan_database::run_view view{[&conv] { return conv.current_table(); },
                                 [&conv] { return static_cast<std::int64_t>(conv.table_rec_count.load()); }};
    conv.set_dest_opener([&] { return open_plan_dest(conv, plan, view); });
    conv();
    plan.completed = conv.last_run_status() == tab_run_status::completed;
    plan.errors = error_handler::instance().total_losses();
    const sql_engine& engine = sql_engine::instance();
    plan.version = engine.version();
    plan.target = conv.direct ? "MySQL server " + version_text(plan.version)
                              : std::string() +
                                    (conv.dump.modern        ? "modern"
                                     : conv.dump.new_version ? "new"
                                                             : "old") +
                                    " syntax (MySQL " + version_text(plan.version) + ")";
    if (!conv.direct && conv.dump.modern)
        if (const sql_dump_target* target = sql_dump_target_named(conv.dump.target))
            plan.target = std::string("modern syntax for dump target ") + target->name + " (" + target->servers + ")";

    // The tables in list order; a listed table the run did not create was
    // kept (mode 2) or is missing from the source (reported).
    std::vector<plan_table> ordered;
    for (const std::string& listed : conv.tables) {
        plan_table entry;
        bool found = false;
        for (plan_table& t : plan.tables) {
            if (t.source != listed) continue;
            entry = std::move(t);
            found = true;
            break;
        }
        if (!found) {
            entry.source = listed;
            entry.action = by_table.count(listed) ? plan_action::missing : plan_action::skip;
        }
        const auto reports = by_table.find(listed);
        if (reports != by_table.end()) {
            entry.reports = std::move(reports->second);
            by_table.erase(reports);
        }
        ordered.push_back(std::move(entry));
    }
    for (auto& [table, reports] : by_table)
        for (plan_report& r : reports) plan.reports.push_back(std::move(r));
    plan.tables = std::move(ordered);
    if (!rows_copied)
        for (plan_table& t : plan.tables)
            for (plan_column& c : t.columns) c.date_analysis = false;
    return plan;
}

// ---- text -----------------------------------------------------------------------

namespace {

void line(std::string& out, const std::string& text)
{
    out += tk_printable(text);
    out += '\n';
}

const char* report_prefix(tk_loss kind) { return kind == tk_loss::notice ? "Note: " : "Warning: "; }

std::string action_text(const plan_table& t)
{
    switch (t.action) {
    case plan_action::create: return "create";
    case plan_action::replace: return "drop the existing table and create it again";
    case plan_action::append: return "append the rows to the existing table";
    case plan_action::skip: return "keep the existing table (nothing written)";
    case plan_action::missing: return "not in the source database";
    }
    return "";
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

}  // namespace

std::string tab_plan_text(const tab_plan& plan)
{
    std::string out;
    std::string head = "Plan: " + plan.source + " -> ";
    if (plan.direct) {
        head += "MySQL database '" + plan.destination + "' on " + plan.target + " (database: " +
                plan.database_action + ", mode " + std::to_string(plan.mode) + ")";
    } else {
        head += "dump file '" + plan.destination + "' in the " + plan.target;
    }
    line(out, head);
    std::size_t columns = 0;
    std::size_t keys = 0;
    for (const plan_table& t : plan.tables) {
        line(out, "");
        std::string title = "Table '" + t.source + "'";
        if (!t.name.empty()) title += " -> '" + t.name + "'";
        title += ": " + action_text(t);
        if (t.rows >= 0) title += " (" + std::to_string(t.rows) + (t.rows == 1 ? " row)" : " rows)");
        line(out, title);
        for (const plan_column& c : t.columns) {
            std::string text = "  column '" + c.source_name + "'";
            if (c.name != c.source_name) text += " -> '" + c.name + "'";
            line(out, text + ": " + c.source_type + " -> " + c.definition +
                          (c.date_analysis ? " (after the rows: DATE or TIME when every value is "
                                             "one, CHAR(19) when times and dates mix)"
                                           : ""));
        }
        for (const std::string& k : t.keys) line(out, "  key: " + k);
        for (const std::string& c : t.checks) line(out, "  check: " + c);
        for (const std::string& c : t.triggers) line(out, "  trigger (after the rows): " + c);
        if (!t.options.empty()) line(out, "  options: " + t.options);
        for (const plan_report& r : t.reports) line(out, std::string("  ") + report_prefix(r.kind) + r.text);
        columns += t.columns.size();
        keys += t.keys.size();
    }
    if (!plan.foreign_keys.empty()) {
        line(out, "");
        line(out, "Foreign keys:");
        for (const plan_foreign_key& k : plan.foreign_keys) {
            std::string text = "  '" + k.name + "'";
            if (k.name != k.source_name) text = "  '" + k.source_name + "' -> '" + k.name + "'";
            text += ": '" + k.table + "' (" + joined(k.columns) + ") references '" + k.referenced_table +
                    "' (" + joined(k.referenced_columns) + ")" + k.actions;
            if (k.adds_index) text += "; an index on (" + joined(k.columns) + ") is added";
            line(out, text);
        }
    }
    if (!plan.reports.empty()) {
        line(out, "");
        for (const plan_report& r : plan.reports) line(out, report_prefix(r.kind) + r.text);
    }
    line(out, "");
    std::string summary = "Plan: " + std::to_string(plan.tables.size()) + " tables, " +
                          std::to_string(columns) + " columns, " + std::to_string(keys) + " keys, " +
                          std::to_string(plan.foreign_keys.size()) + " foreign keys; ";
    const std::size_t losses = plan.loss_count();
    const std::size_t notices = plan.report_count() - losses;
    if (!plan.completed) {
        summary += "the plan is incomplete (see the errors above).";
    } else if (notices == 0 && losses == 0 && plan.errors == 0) {
        summary += "nothing would be renamed, changed or left out.";
    } else {
        summary += std::to_string(notices) + (notices == 1 ? " rename or note, " : " renames or notes, ") +
                   std::to_string(losses + static_cast<std::size_t>(plan.errors)) +
                   " changed or left out.";
    }
    line(out, summary);
    return out;
}

// ---- JSON -------------------------------------------------------------------------

namespace {

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string json_names(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + json_string(names[i]);
    return out + "]";
}

std::string json_reports(const std::vector<plan_report>& reports, const std::string& indent)
{
    if (reports.empty()) return "[]";
    std::string out = "[";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        out += (i ? ",\n" : "\n") + indent + "  {\"kind\": " + json_string(tk_loss_name(reports[i].kind)) +
               ", \"text\": " + json_string(reports[i].text) + "}";
    }
    return out + "\n" + indent + "]";
}

}  // namespace

std::string tab_plan_json(const tab_plan& plan)
{
    std::string out = "{\n";
    out += "  \"format\": \"tabulon-plan\",\n  \"format_version\": 1,\n";
    out += "  \"source\": " + json_string(plan.source) + ",\n";
    out += "  \"destination\": " + json_string(plan.destination) + ",\n";
    out += std::string("  \"direct\": ") + (plan.direct ? "true" : "false") + ",\n";
    out += "  \"target\": " + json_string(plan.target) + ",\n";
    out += "  \"version\": " + json_string(version_text(plan.version)) + ",\n";
    out += "  \"mode\": " + std::to_string(plan.mode) + ",\n";
    out += "  \"database_action\": " + json_string(plan.database_action) + ",\n";
    out += "  \"tables\": [";
    std::size_t columns = 0;
    std::size_t keys = 0;
    for (std::size_t i = 0; i < plan.tables.size(); ++i) {
        const plan_table& t = plan.tables[i];
        out += (i ? ",\n" : "\n");
        out += "    {\"source\": " + json_string(t.source) + ", \"name\": " + json_string(t.name) +
               ", \"action\": " + json_string(plan_action_name(t.action)) +
               ", \"rows\": " + std::to_string(t.rows) + ",\n";
        out += "     \"columns\": [";
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            const plan_column& col = t.columns[c];
            out += (c ? ",\n" : "\n");
            out += "       {\"source_name\": " + json_string(col.source_name) +
                   ", \"source_type\": " + json_string(col.source_type) +
                   ", \"name\": " + json_string(col.name) + ", \"type\": " + json_string(col.type) +
                   ", \"definition\": " + json_string(col.definition) +
                   ", \"date_analysis\": " + (col.date_analysis ? "true" : "false") + "}";
        }
        out += t.columns.empty() ? "],\n" : "\n     ],\n";
        out += "     \"keys\": " + json_names(t.keys) + ",\n";
        out += "     \"checks\": " + json_names(t.checks) + ",\n";
        out += "     \"triggers\": " + json_names(t.triggers) + ",\n";
        out += "     \"options\": " + json_string(t.options) + ",\n";
        out += "     \"reports\": " + json_reports(t.reports, "     ") + "}";
        columns += t.columns.size();
        keys += t.keys.size();
    }
    out += plan.tables.empty() ? "],\n" : "\n  ],\n";
    out += "  \"foreign_keys\": [";
    for (std::size_t i = 0; i < plan.foreign_keys.size(); ++i) {
        const plan_foreign_key& k = plan.foreign_keys[i];
        out += (i ? ",\n" : "\n");
        out += "    {\"source_name\": " + json_string(k.source_name) + ", \"name\": " + json_string(k.name) +
               ", \"table\": " + json_string(k.table) + ", \"columns\": " + json_names(k.columns) +
               ", \"referenced_table\": " + json_string(k.referenced_table) +
               ", \"referenced_columns\": " + json_names(k.referenced_columns) +
               ", \"actions\": " + json_string(k.actions) +
               ", \"adds_index\": " + (k.adds_index ? "true" : "false") + "}";
    }
    out += plan.foreign_keys.empty() ? "],\n" : "\n  ],\n";
    out += "  \"reports\": " + json_reports(plan.reports, "  ") + ",\n";
    const std::size_t losses = plan.loss_count();
    out += "  \"summary\": {\"tables\": " + std::to_string(plan.tables.size()) +
           ", \"columns\": " + std::to_string(columns) + ", \"keys\": " + std::to_string(keys) +
           ", \"foreign_keys\": " + std::to_string(plan.foreign_keys.size()) +
           ", \"notices\": " + std::to_string(plan.report_count() - losses) +
           ", \"losses\": " + std::to_string(losses) + ", \"errors\": " + std::to_string(plan.errors) +
           ", \"complete\": " + (plan.completed ? "true" : "false") + "},\n";
    out += "  \"exit_status\": " + std::to_string(plan.exit_status()) + "\n}\n";
    return out;
}
