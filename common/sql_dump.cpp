// The dump-file destination: the dump database writer and the dump recordset
// writer (and the engine's factory for them).
#include "common/sql_dump.h"

#include <ctime>

#include "SQL/sql_exce.h"
#include "SQL/sql_fk.h"
#include "SQL/sql_init.h"
#include "SQL/sql_large.h"
#include "SQL/sql_util.h"
#include "TK/tk_errco.h"
#include "TK/tk_fname.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "UDB/udb_vali.h"

namespace {

// Text that goes into a "#" comment line: a line break inside it would end
// the comment and turn the rest into a statement.
std::string comment_text(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string local_date()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return buf;
}

// The table type clause: the keyword by version, InnoDB when foreign keys
// are wanted and the syntax can hold them.
std::string table_type(const sql_engine& engine)
{
    const bool innodb = engine.fk_capable() && engine.new_syntax();
    const char* keyword = engine.version() >= sql_ver_engine_kw ? " ENGINE=" : " TYPE=";
    return std::string(keyword) + (innodb ? "InnoDB" : "MyISAM") +
           sql_table_charset(engine.version());
}

}  // namespace

void dmp_note_older_syntax()
{
    const sql_engine& engine = sql_engine::instance();
    if (engine.modern()) return;
    tk_report(tk_loss::notice, std::string("The ") + (engine.new_syntax() ? "new" : "old") +
                                   " dump syntax is for MySQL 3.23 to 4.0: today's servers refuse its "
                                   "TYPE= clause (the modern syntax writes a dump they load)");
}

std::unique_ptr<dmp_database> sql_engine::create_dump(const std::string& path,
                                                      const dmp_options& options)
{
    tk_trace(2, "sql_engine::create_dump (%s)", path.c_str());
    return std::make_unique<dmp_database>(path, options);
}

dmp_database::dmp_database(const std::string& path, const dmp_options& options)
    : udb_database(path, udb_mode_new_tables, false),
      m_file(std::make_unique<dmp_file>(path)),
      m_options(options),
      m_lb(dmp_line_break(options)),
      m_rows(*m_file, m_lb)
{
    tk_trace(2, "dmp_database::ctor(%s)", path.c_str());
    write_head();
}

dmp_database::~dmp_database()
{
    // The lock belongs to this file; it must not leak into another dump.
    // A dump not closed is incomplete: m_file removes it.
    if (sql_engine::exists()) sql_engine::instance().set_lock_pending(false);
}

std::string dmp_packet_note(std::size_t largest, const std::string& line_break)
{
    if (largest <= dmp_packet_note_threshold) return {};
    // The server reads a statement as one packet: the statement and a
    // command byte.
    const std::size_t needed = (largest + 1 + 1023) / 1024 * 1024;
    const std::string n = std::to_string(needed);
    return "# This dump holds a statement of " + std::to_string(largest) +
           " bytes: load it with max_allowed_packet=" + n +
           " or more on the server and in the client (mysql --max_allowed_packet=" + n + ")." +
           line_break;
}

void dmp_database::write_line(const std::string& text)
{
    m_file->write(text);
    m_file->write(m_lb);
}

// The rows of the table end (its extended INSERT, keys, transaction), then
// its lock.
void dmp_database::close_lock()
{
    m_rows.end();
    sql_engine& engine = sql_engine::instance();
    if (!engine.lock_pending()) return;
    engine.set_lock_pending(false);
    write_line("UNLOCK TABLES;");
}

void dmp_database::write_head()
{
    const sql_engine& engine = sql_engine::instance();
    if (m_options.comments) {
        write_line("# File name: " + comment_text(name()));
        write_line("# Creation date: " + local_date());
        write_line("# Created by " + comment_text(m_options.creator));
        write_line("# " + std::string(50, '-'));
        write_line(std::string("# More conversion tools at ") + dmp_vendor_web_address);
        if (engine.modern())
            if (const sql_dump_target* target = sql_dump_target_named(m_options.target))
                write_line(std::string("# Dump target: ") + target->name + " (" + target->servers + ")");
    }
    if (engine.modern()) {
        // Strict, and able to reload over itself: a table other tables
        // refer to can be dropped. Both are restored at the end.
        write_line("SET NAMES utf8mb4;");
        write_line(std::string("SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='") + sql_dump_mode + "';");
        write_line("SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0;");
    } else if (engine.version() >= sql_ver_utf8mb4) {
        write_line("SET NAMES utf8mb4;");
        write_line("SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO';");
    }
    if (m_options.database && m_options.tables) {
        std::string db = tk_file_name(name()).name();
        if (engine.new_syntax()) {
            db = engine.quote_identifier(db);
        } else {
            // Bare names: a name the old rules refuse is repaired, so that it
            // cannot break the statements.
            sql_old_dn_validator validator;
            if (!validator.is_acceptable(db)) db = validator.get_safe_name(db);
        }
        const char* charset =
            engine.version() >= sql_ver_utf8mb4 ? " DEFAULT CHARACTER SET utf8mb4" : "";
        m_file->write(m_lb);
        write_line("DROP DATABASE IF EXISTS " + db + ";");
        write_line("CREATE DATABASE " + db + charset + ";");
        write_line("USE " + db + ";");
    }
}

std::unique_ptr<udb_recordset> dmp_database::create_table(const std::string& name,
                                                          const udb_schema& schema,
                                                          const udb_indexes& indexes)
{
    tk_trace(2, "dmp_database::create_table(%s)", name.c_str());
    TK_ASSERT_MSG(!is_table_exist(name), "the dump already holds a table named \"" + name + "\"");
    sql_engine& engine = sql_engine::instance();
    close_lock();

    // The CREATE TABLE text is built always, whether or not it is written.
    std::string auto_column;
    sql_schema_initializer columns(name, schema, indexes, auto_column, 0);
    std::vector<std::string> chunks;
    columns.get_init_chunks(chunks);
    std::string text = "CREATE TABLE " + engine.quote_identifier(name) + " (" + m_lb;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) text += "," + m_lb;
        text += "  " + chunks[i];
    }
    t_names_map index_renames;
    if (!columns.schema().empty()) {
        sql_indexes_initializer keys(columns.schema(), indexes, auto_column, columns.names_map(), 0,
                                     name);
        std::vector<std::string> key_chunks;
        keys.get_init_chunks(key_chunks);
        for (const std::string& chunk : key_chunks) text += "," + m_lb + "  " + chunk;
        index_renames = keys.renames();
    }
    std::vector<sql_check_trigger> triggers;
    for (const std::string& chunk : sql_check_chunks(name, schema, columns.names_map(), triggers))
        text += "," + m_lb + "  " + chunk;
    if (m_options.tables) m_triggers.insert(m_triggers.end(), triggers.begin(), triggers.end());

    if (m_options.tables) {
        if (m_options.comments) {
            m_file->write(m_lb);
            write_line("#");
            write_line("# Table structure for table '" + comment_text(name) + "'");
            write_renames(name, columns.names_map(), index_renames);
            write_line("#");
            m_file->write(m_lb);
        }
        write_line("DROP TABLE IF EXISTS " + engine.quote_identifier(name) + ";");
        text += m_lb + ")" + table_type(engine) + sql_auto_increment_option(columns.auto_seed()) +
                (engine.modern() ? schema.comment : std::string());
        m_file->note_statement(text.size() + 1);
        write_line(text + ";");
    }
    if (m_options.comments) {
        m_file->write(m_lb);
        write_line("#");
        write_line("# Dumping data for table '" + comment_text(name) + "'");
        write_line("#");
        m_file->write(m_lb);
    }
    if (m_options.write_lock) {
        write_line("LOCK TABLES " + engine.quote_identifier(name) + " WRITE;");
        engine.set_lock_pending(true);
    }

    m_tables.push_back(name);
    names_map().add_fn_map(name, columns.names_map());
    m_table_indexes[name] = indexes;
    dmp_row_block* rows = engine.version() >= dmp_ver_modern ? &m_rows : nullptr;
    return std::make_unique<dmp_recordset>(*m_file, name, columns.schema(), m_options, rows);
}

// The renames of one table as comment lines of its structure block: the
// table's own (the source name the run mapped to it), then its columns and
// indexes.
void dmp_database::write_renames(const std::string& table, const t_names_map& columns,
                                 const t_names_map& indexes)
{
    const std::optional<std::string> source = names_map().table_map().source_of(table);
    if (source && *source != table)
        write_line("# Table '" + comment_text(*source) + "' -> '" + comment_text(table) + "'");
    for (const auto& [from, to] : columns)
        write_line("# Column '" + comment_text(from) + "' -> '" + comment_text(to) + "'");
    for (const auto& [from, to] : indexes)
        write_line("# Index '" + comment_text(from) + "' -> '" + comment_text(to) + "'");
}

std::unique_ptr<udb_recordset> dmp_database::get_table(const std::string& name, std::int32_t)
{
    tk_trace(1, "dmp_database::get_table(%s)", name.c_str());
    TK_FAIL("a table of a dump file was asked for; a dump is written, never read");
    return nullptr;
}

std::unique_ptr<udb_recordset> dmp_database::query(const std::string& sql)
{
    tk_trace(2, "dmp_database::query(%s)", sql.c_str());
    close_lock();
    write_line(sql + ";");
    return nullptr;
}

std::string dmp_database::column_list(const std::string& table,
                                      const std::vector<std::string>& columns) const
{
    const sql_engine& engine = sql_engine::instance();
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += ", ";
        out += engine.quote_identifier(
            names_map().get_fn_mapped_name(table, columns[i], case_sensitive_names()));
    }
    return out;
}

void dmp_database::create_relationships(const udb_relationships& relationships)
{
    tk_trace(2, "dmp_database::create_relationships");
    const sql_engine& engine = sql_engine::instance();
    // The old syntax writes no key: each one is said, the file stays as it is.
    const bool written = engine.new_syntax();
    if (written) {
        close_lock();
        m_file->write(m_lb);
        write_line("SET FOREIGN_KEY_CHECKS = 0;");
    } else {
        tk_trace(2, "This version of MySQL (%08X) doesn't support Foreign Keys", engine.version());
    }
    const std::vector<std::string> names = sql_fk_names(relationships);
    std::size_t at = 0;
    for (const udb_relationship& rel : relationships) {
        const std::string& name = names[at++];
        const std::string child = names_map().get_tn_mapped_name(rel.table, case_sensitive_names());
        const std::string parent =
            names_map().get_tn_mapped_name(rel.referenced_table, case_sensitive_names());
        tk_trace(2, "Processing FK '%s'", child.c_str());
        // A key between a converted table and one left out of the run (a
        // table list) would stop the whole file from loading. A dump that
        // holds no table at all is a keys-only pass over a database that
        // already has its tables: every key is written there.
        if (!tables().empty() && (!is_table_exist(child) || !is_table_exist(parent))) {
            tk_trace(2, "Table '%s' not exists", (is_table_exist(child) ? parent : child).c_str());
            continue;
        }
        if (!written) {
            sql_report_fk_left_out(rel.name, child, parent);
            continue;
        }
        if (name != rel.name) {
            sql_report_fk_rename(rel.name, name);
            if (m_options.comments)
                write_line("# Foreign key '" + comment_text(rel.name) + "' -> '" + comment_text(name) + "'");
        }
        const std::string child_columns = column_list(child, rel.fields);
        const auto stored = m_table_indexes.find(child);
        if (stored != m_table_indexes.end() && stored->second.has_index_on_fields(rel.fields)) {
            tk_trace(2, "Child index for table '%s' exists", child.c_str());
        } else {
            write_line("ALTER TABLE " + engine.quote_identifier(child) + " ADD INDEX (" +
                       child_columns + ");");
        }
        write_line("ALTER TABLE " + engine.quote_identifier(child) + " ADD CONSTRAINT " +
                   engine.quote_identifier(name) + " FOREIGN KEY(" + child_columns +
                   ") REFERENCES " + engine.quote_identifier(parent) + "(" +
                   column_list(parent, rel.referenced_fields) + ")" + sql_fk_actions(rel, name) + ";");
        ++m_keys_created;
    }
    if (written) write_line("SET FOREIGN_KEY_CHECKS = 1;");
}

void dmp_database::create_triggers()
{
    tk_trace(2, "dmp_database::create_triggers(%d)", static_cast<int>(m_triggers.size()));
    if (m_triggers.empty()) return;
    close_lock();
    m_file->write(m_lb);
    if (m_options.comments) {
        write_line("#");
        write_line("# Triggers that enforce the CHECK constraints no CHECK can hold (they read the clock)");
        write_line("#");
        m_file->write(m_lb);
    }
    write_line("DELIMITER ;;");
    for (const sql_check_trigger& check : m_triggers) {
        for (const sql_trigger_statement& t : sql_check_trigger_statements(check, m_trigger_names)) {
            m_file->note_statement(t.sql.size() + 2);
            write_line(t.sql + ";;");
        }
    }
    write_line("DELIMITER ;");
    m_triggers.clear();
}

void dmp_database::objects_head()
{
    close_lock();
    if (m_objects_head) return;
    m_objects_head = true;
    m_file->write(m_lb);
    if (m_options.comments) {
        write_line("#");
        write_line("# Sequences, views, synonyms, functions and procedures");
        write_line("#");
        m_file->write(m_lb);
    }
}

void dmp_database::create_object(const std::string& sql, bool compound)
{
    tk_trace(2, "dmp_database::create_object(%s)", sql.c_str());
    objects_head();
    if (!compound) {
        m_file->note_statement(sql.size() + 1);
        write_line(sql + ";");
        return;
    }
    write_line("DELIMITER ;;");
    m_file->note_statement(sql.size() + 2);
    write_line(sql + ";;");
    write_line("DELIMITER ;");
}

void dmp_database::keep_left_out(const std::string& comment)
{
    tk_trace(2, "dmp_database::keep_left_out");
    objects_head();
    std::string text;
    for (char c : comment) {
        if (c == '\n') text += m_lb;
        else text += c;
    }
    m_file->write(text);
}

void dmp_database::close()
{
    tk_trace(2, "dmp_database::close(%s)", name().c_str());
    if (m_file->failed()) {
        sql_engine::instance().set_lock_pending(false);
    } else {
        close_lock();
        if (sql_engine::instance().modern()) {
            m_file->write(m_lb);
            write_line("SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS;");
            write_line("SET SQL_MODE=@OLD_SQL_MODE;");
        }
    }
    m_file->close(dmp_packet_note(m_file->largest_statement(), m_lb));
}

dmp_recordset::dmp_recordset(dmp_file& file, std::string table, const udb_schema& fields,
                             const dmp_options& options, dmp_row_block* rows)
    : udb_recordset(std::move(table), true), m_file(file), m_options(options), m_rows(rows),
      m_quoted_name(sql_engine::instance().quote_identifier(m_name))
{
    tk_trace(1, "dmp_recordset::dmp_recordset(%s)", m_name.c_str());
    for (const t_ftd* field : fields) m_schema.add(*field);
}

dmp_recordset::~dmp_recordset() = default;

// The row as written: "(v1,v2,...)" for an extended INSERT (no blanks: the
// rows of a table are the bulk of the file), else its own statement. A value that cannot be written raises before anything is
// written. A large value's literal is left for write_pieces.
void dmp_recordset::render(const udb_record& record, row_text& out)
{
    if (record.size() != m_schema.size())
        throw tk_exception(sql_msg_not_conform, 0);
    out.text.clear();
    out.large.clear();
    out.text += m_rows ? "(" : "INSERT INTO " + m_quoted_name + " VALUES(";
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) out.text += m_rows ? "," : ", ";
        if (sql_is_large(record[i], m_schema[i]))
            out.large.emplace_back(out.text.size(), &record[i]);
        else
            sql_append_value(record[i], m_schema[i], sql_value_form::literal, out.text, m_literal);
    }
    out.text += ')';
}

void dmp_recordset::write_pieces(const row_text& row)
{
    std::size_t at = 0;
    for (const auto& [where, value] : row.large) {
        m_file.write(std::string_view(row.text).substr(at, where - at));
        at = where;
        sql_large_text literal(*value, sql_large_text::form::literal);
        for (m_piece.clear(); literal.next(m_piece); m_piece.clear()) m_file.write(m_piece);
    }
    m_file.write(std::string_view(row.text).substr(at));
}

void dmp_recordset::emit(row_text& row)
{
    if (row.large.empty()) {
        if (m_rows) {
            m_rows->add(m_quoted_name, row.text);
            return;
        }
        row.text += ';';
        m_file.note_statement(row.text.size());
        row.text += dmp_line_break(m_options);
        m_file.write(row.text);
        return;
    }
    std::size_t size = row.text.size();
    for (const auto& large : row.large) size += sql_large_text(*large.second, sql_large_text::form::literal).size();
    if (m_rows) {
        m_rows->add(m_quoted_name, size, [&] { write_pieces(row); });
    } else {
        m_file.note_statement(size + 1);
        write_pieces(row);
        m_file.write(";" + std::string(dmp_line_break(m_options)));
    }
    // The values are written: nothing of them is kept for the next row.
    row.large.clear();
    if (row.text.capacity() > sql_large_value) std::string().swap(row.text);
}

void dmp_recordset::append_record(const udb_record& record)
{
    tk_trace(1, "dmp_recordset::append_record");
    render(record, m_text);
    emit(m_text);
    if (m_text.text.capacity() > sql_large_value) std::string().swap(m_text.text);
}

std::size_t dmp_recordset::bulk_capacity() { return dmp_bulk_rows; }

bool dmp_recordset::append_batch(const std::vector<const udb_record*>& rows)
{
    tk_trace(1, "dmp_recordset::append_batch(%d)", static_cast<int>(rows.size()));
    if (m_batch.size() < rows.size()) m_batch.resize(rows.size());
    // Every row is written or none: a row that cannot be written sends the
    // batch back, to go row by row and be reported.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + 1 < rows.size()) rows[i + 1]->prefetch();
        try {
            render(*rows[i], m_batch[i]);
        } catch (const tk_exception& e) {
            if (e.level() > 0) throw;
            return false;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        emit(m_batch[i]);
        // A row's text that grew large is not kept for the next batch.
        if (m_batch[i].text.capacity() > sql_large_value) std::string().swap(m_batch[i].text);
    }
    return true;
}
