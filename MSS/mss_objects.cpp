// The source's views, routines, triggers, sequences, synonyms and
// descriptions from its catalogue.
#include "MSS/mss_objects.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "MSS/odb_exce.h"
#include "MSS/odb_mdat.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

namespace {

// Each row of the statement's result, its cells as text.
template <typename F>
void each_row(const odb_session_ptr& session, const std::string& sql, F&& f)
{
    odb_meta_data rows(session, sql);
    for (rows.reset(); !rows.is_eof(); rows.next()) f(rows);
}

udb_object_kind kind_of_type(std::string type)
{
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type == "V") return udb_object_kind::view;
    if (type == "P") return udb_object_kind::procedure;
    if (type == "TR") return udb_object_kind::trigger;
    return udb_object_kind::function;
}

std::int64_t number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

void read_modules(const odb_session_ptr& session, udb_source_objects& out)
{
    each_row(session,
             "SELECT OBJECT_SCHEMA_NAME(o.object_id), o.name, o.type, m.definition, OBJECT_NAME(o.parent_object_id), "
             "o.object_id "
             "FROM sys.objects o JOIN sys.sql_modules m ON m.object_id = o.object_id "
             "WHERE o.type IN ('V', 'P', 'FN', 'IF', 'TF', 'TR') ORDER BY o.object_id",
             [&](odb_meta_data& r) {
                 udb_object o;
                 o.schema = r.text(0);
                 o.name = r.text(1);
                 o.kind = kind_of_type(r.text(2));
                 o.definition = r.text(3);
                 if (o.kind == udb_object_kind::trigger) o.table = r.text(4);
                 out.objects.push_back(std::move(o));
             });
}

void read_legacy_modules(const odb_session_ptr& session, udb_source_objects& out)
{
    // The text is kept in pieces of up to 4,000 characters, in colid order.
    std::map<std::string, std::size_t> at;  // object id -> index in out.objects
    each_row(session,
             "SELECT CAST(o.id AS varchar(12)), USER_NAME(o.uid), o.name, o.xtype, c.text, OBJECT_NAME(o.parent_obj) "
             "FROM sysobjects o JOIN syscomments c ON c.id = o.id "
             "WHERE o.xtype IN ('V', 'P', 'FN', 'IF', 'TF', 'TR') ORDER BY o.id, c.colid",
             [&](odb_meta_data& r) {
                 const std::string id = r.text(0);
                 auto found = at.find(id);
                 if (found == at.end()) {
                     udb_object o;
                     o.schema = r.text(1);
                     o.name = r.text(2);
                     o.kind = kind_of_type(r.text(3));
                     if (o.kind == udb_object_kind::trigger) o.table = r.text(5);
                     found = at.emplace(id, out.objects.size()).first;
                     out.objects.push_back(std::move(o));
                 }
                 out.objects[found->second].definition += r.text(4);
             });
}

void read_sequences(const odb_session_ptr& session, udb_source_objects& out)
{
    each_row(session,
             "SELECT OBJECT_SCHEMA_NAME(object_id), name, CAST(start_value AS bigint), CAST(increment AS bigint), "
             "CAST(minimum_value AS bigint), CAST(maximum_value AS bigint), is_cycling, CAST(current_value AS bigint) "
             "FROM sys.sequences",
             [&](odb_meta_data& r) {
                 udb_object o;
                 o.kind = udb_object_kind::sequence;
                 o.schema = r.text(0);
                 o.name = r.text(1);
                 o.type = "bigint";
                 o.start = number(r.text(2));
                 o.increment = number(r.text(3));
                 o.minimum = number(r.text(4));
                 o.maximum = number(r.text(5));
                 o.cycle = r.text(6) == "1" || tk_iequal(r.text(6), "true");
                 if (!r.text(7).empty()) o.current = number(r.text(7));
                 out.objects.push_back(std::move(o));
             });
}

void read_synonyms(const odb_session_ptr& session, udb_source_objects& out)
{
    each_row(session, "SELECT OBJECT_SCHEMA_NAME(object_id), name, base_object_name FROM sys.synonyms",
             [&](odb_meta_data& r) {
                 udb_object o;
                 o.kind = udb_object_kind::synonym;
                 o.schema = r.text(0);
                 o.name = r.text(1);
                 o.target = r.text(2);
                 out.objects.push_back(std::move(o));
             });
}

void read_descriptions(const odb_session_ptr& session, udb_source_objects& out)
{
    std::vector<std::pair<std::string, std::string>> with_columns;
    each_row(session,
             "SELECT OBJECT_SCHEMA_NAME(major_id), OBJECT_NAME(major_id), minor_id, value "
             "FROM sys.extended_properties WHERE class = 1 AND name = N'MS_Description'",
             [&](odb_meta_data& r) {
                 if (r.text(2) == "0") {
                     out.descriptions.push_back({r.text(0), r.text(1), "", r.text(3)});
                     return;
                 }
                 const std::pair<std::string, std::string> table{r.text(0), r.text(1)};
                 for (const auto& t : with_columns)
                     if (t == table) return;
                 with_columns.push_back(table);
             });
    for (const auto& [schema, table] : with_columns)
        each_row(session,
                 "SELECT objname, value FROM fn_listextendedproperty(N'MS_Description', N'SCHEMA', " +
                     mss_string_literal(schema) + ", N'TABLE', " + mss_string_literal(table) + ", N'COLUMN', NULL)",
                 [&](odb_meta_data& r) { out.descriptions.push_back({schema, table, r.text(0), r.text(1)}); });
}

}  // namespace

udb_source_objects mss_read_objects(const odb_session_ptr& session, bool legacy)
{
    tk_trace(1, "mss_read_objects(%s)", legacy ? "sysobjects" : "sys");
    udb_source_objects out;
    if (legacy) {
        read_legacy_modules(session, out);
        return out;
    }
    read_modules(session, out);
    // A kind the catalogue does not give is named with the server's reason;
    // the others are still read.
    const auto kind = [&](const char* what, void (*reader)(const odb_session_ptr&, udb_source_objects&)) {
        try {
            reader(session, out);
        } catch (const odb_exception& e) {
            tk_trace(1, "mss_read_objects: %s not read: %s", what, e.message().c_str());
            out.unreadable.push_back(std::string(what) + ": " + e.message());
        }
    };
    kind("sequences", read_sequences);
    kind("synonyms", read_synonyms);
    kind("descriptions", read_descriptions);
    return out;
}
