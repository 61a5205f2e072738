// The planning run (the converter's own run into a plan_database) and the
// plan's text and JSON forms.
#include "common/tab_plan.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "common/err_hand.h"
#include "common/sql_dump.h"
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
        dmp_note_older_syntax();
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
        if (conv.in_objects_step || plan.in_foreign_keys || conv.current_table().empty())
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
    plan.objects = conv.object_outcomes();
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
    std::size_t left_out = 0;
    if (!plan.objects.empty()) {
        line(out, "");
        line(out, "Objects other than tables:");
        for (const obj_outcome& o : plan.objects) {
            std::string text = "  " + o.kind + " '" + o.name + "'";
            if (o.kind == "comment" && !o.dest.empty())
                text += " -> table '" + o.dest + "'" + (o.column.empty() ? "" : " column '" + o.column + "'");
            else if (!o.dest.empty() && o.dest != o.name)
                text += " -> '" + o.dest + "'";
            if (o.translated()) {
                text += ": " + (o.kind == "comment" ? o.text.substr(1) : o.text);
            } else {
                text += ": left out: " + o.reason;
                ++left_out;
            }
            line(out, text);
            for (const std::string& n : o.notes) line(out, "    Note: " + n);
        }
    }
    if (!plan.reports.empty()) {
        line(out, "");
        for (const plan_report& r : plan.reports) line(out, report_prefix(r.kind) + r.text);
    }
    line(out, "");
    std::string summary = "Plan: " + std::to_string(plan.tables.size()) + " tables, " +
                          std::to_string(columns) + " columns, " + std::to_string(keys) + " keys, " +
                          std::to_string(plan.foreign_keys.size()) + " foreign keys" +
                          (plan.objects.empty() ? std::string()
                                                : ", " + std::to_string(plan.objects.size()) + " other objects (" +
                                                      std::to_string(left_out) + " left out)") +
                          "; ";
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

nlohmann::ordered_json json_reports(const std::vector<plan_report>& reports)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const plan_report& r : reports) out.push_back({{"kind", tk_loss_name(r.kind)}, {"text", r.text}});
    return out;
}

}  // namespace

std::string tab_plan_json(const tab_plan& plan)
{
    using json = nlohmann::ordered_json;
    json out = {{"format", "tabulon-plan"},
                {"format_version", 1},
                {"source", plan.source},
                {"destination", plan.destination},
                {"direct", plan.direct},
                {"target", plan.target},
                {"version", version_text(plan.version)},
                {"mode", plan.mode},
                {"database_action", plan.database_action}};
    json tables = json::array();
    std::size_t columns = 0;
    std::size_t keys = 0;
    for (const plan_table& t : plan.tables) {
        json cols = json::array();
        for (const plan_column& col : t.columns)
            cols.push_back({{"source_name", col.source_name},
                            {"source_type", col.source_type},
                            {"name", col.name},
                            {"type", col.type},
                            {"definition", col.definition},
                            {"date_analysis", col.date_analysis}});
        tables.push_back({{"source", t.source},
                          {"name", t.name},
                          {"action", plan_action_name(t.action)},
                          {"rows", t.rows},
                          {"columns", std::move(cols)},
                          {"keys", t.keys},
                          {"checks", t.checks},
                          {"triggers", t.triggers},
                          {"options", t.options},
                          {"reports", json_reports(t.reports)}});
        columns += t.columns.size();
        keys += t.keys.size();
    }
    out["tables"] = std::move(tables);
    json foreign_keys = json::array();
    for (const plan_foreign_key& k : plan.foreign_keys)
        foreign_keys.push_back({{"source_name", k.source_name},
                                {"name", k.name},
                                {"table", k.table},
                                {"columns", k.columns},
                                {"referenced_table", k.referenced_table},
                                {"referenced_columns", k.referenced_columns},
                                {"actions", k.actions},
                                {"adds_index", k.adds_index}});
    out["foreign_keys"] = std::move(foreign_keys);
    json objects = json::array();
    std::size_t left_out = 0;
    for (const obj_outcome& o : plan.objects) {
        left_out += o.translated() ? 0 : 1;
        objects.push_back({{"kind", o.kind},
                           {"schema", o.schema},
                           {"name", o.name},
                           {"dest", o.dest},
                           {"column", o.column},
                           {"action", o.translated() ? "create" : "leave out"},
                           {"sql", o.text},
                           {"reason", o.reason},
                           {"notes", o.notes}});
    }
    out["objects"] = std::move(objects);
    out["reports"] = json_reports(plan.reports);
    const std::size_t losses = plan.loss_count();
    out["summary"] = {{"tables", plan.tables.size()},
                      {"columns", columns},
                      {"keys", keys},
                      {"foreign_keys", plan.foreign_keys.size()},
                      {"objects", plan.objects.size()},
                      {"objects_left_out", left_out},
                      {"notices", plan.report_count() - losses},
                      {"losses", losses},
                      {"errors", plan.errors},
                      {"complete", plan.completed}};
    out["exit_status"] = plan.exit_status();
    // Names that are not UTF-8 (a source's old code page) show U+FFFD: the
    // document stays valid JSON.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
