// Result rows as records, the page query of a server table, and the INSERT
// statement of an appended record.
#include "SQL/sql_rec.h"

#include <mysql.h>

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_large.h"
#include "SQL/sql_util.h"
#include "TK/tk_singl.h"

namespace {

// MySQL's "new decimal" type code (DECIMAL columns from 5.0.3 on).
constexpr int sql_type_new_decimal = 246;
// The character-set number of binary data.
constexpr unsigned int sql_charset_binary = 63;
// The length a server reports for LONGTEXT and LONGBLOB columns.
constexpr unsigned long sql_long_blob_length = 0xFFFFFFFFul;

}  // namespace

int sql_classic_type(int mysql_type) noexcept
{
    // Code 246 maps to 0, MySQL's classic DECIMAL type code, so get_variant sees one decimal type
    // whatever the server reports. Every other type code passes through unchanged.
    return mysql_type == sql_type_new_decimal ? 0 : mysql_type;
}

// Returns the column's size in characters for text types and in bytes otherwise. For example, a
// utf8mb4 VARCHAR(50) is reported as 200 bytes, and 200 / 4 gives 50.
std::uint32_t sql_column_size(const st_mysql_field& field) noexcept
{
    const unsigned long length = field.length;
    const int type = field.type;
    const bool text_type = type == MYSQL_TYPE_VARCHAR || type == MYSQL_TYPE_VAR_STRING ||
                           type == MYSQL_TYPE_STRING ||
                           (type >= MYSQL_TYPE_TINY_BLOB && type <= MYSQL_TYPE_BLOB);
    // LONGTEXT and LONGBLOB (reported as 2^32 - 1 bytes whatever the
    // character set) hold as much as any source column: unlimited, 0.
    if (text_type && type >= MYSQL_TYPE_TINY_BLOB && length >= sql_long_blob_length) return 0;
    // A binary collation (utf8mb4_bin) also sets the binary flag; only the
    // binary character set means bytes.
    if (!text_type || field.charsetnr == sql_charset_binary) return static_cast<std::uint32_t>(length);
    // An unknown character-set number, or a single-byte set, divides by 1, which leaves the
    // reported length as it is.
    const MARIADB_CHARSET_INFO* cs = ::mariadb_get_charset_by_nr(field.charsetnr);
    const unsigned int width = cs && cs->char_maxlen > 1 ? cs->char_maxlen : 1;
    return static_cast<std::uint32_t>(length / width);
}

sql_field::sql_field(const char* name, int mysql_type, unsigned long length, unsigned int flags,
                     const char* data)
    : udb_field(get_variant(sql_classic_type(mysql_type), length, flags, data),
                static_cast<std::int32_t>(length), name ? name : "")
{
    tk_trace(1, "sql_field::ctor(%s,%d,%d)", this->name.c_str(), mysql_type,
             static_cast<int>(length));
}

// Builds one field per result column, in result order, pairing column i's metadata with row[i] and
// lengths[i]. The lengths are passed along because a value may hold zero bytes.
std::unique_ptr<udb_record> sql_make_row(const st_mysql_field* fields, unsigned int count,
                                         char** row, const unsigned long* lengths)
{
    TK_ASSERT(fields != nullptr && row != nullptr && lengths != nullptr);
    auto record = std::make_unique<udb_record>();
    for (unsigned int i = 0; i < count; ++i)
        record->add(std::make_unique<sql_field>(fields[i].name, static_cast<int>(fields[i].type),
                                                lengths[i], fields[i].flags, row[i]));
    return record;
}

// ---- sql_database::sql_limited_query -----------------------------------------

sql_database::sql_limited_query::sql_limited_query(sql_database& database, const std::string& table,
                                                   std::uint32_t first, std::uint32_t count)
{
    tk_trace(1, "sql_database::sql_limited_query::sql_limited_query");
    // LIMIT first,count skips `first` rows and returns at most `count`. For example, first 100 and
    // count 50 return the 101st through 150th rows.
    const std::string sql = "SELECT * FROM " + sql_engine::instance().quote_identifier(table) +
                            " LIMIT " + std::to_string(first) + "," + std::to_string(count);
    // The handle is kept next to the result because store_to reads mysql_errno from it to tell the
    // end of the rows from a failure.
    m_handle = database.handle();
    m_result = sql_send_for_rows(m_handle, sql);
    TK_ASSERT(m_result != nullptr);
}

sql_database::sql_limited_query::~sql_limited_query() = default;

unsigned int sql_database::sql_limited_query::field_count() const
{
    return ::mysql_num_fields(m_result.get());
}

const st_mysql_field* sql_database::sql_limited_query::fields() const
{
    return ::mysql_fetch_fields(m_result.get());
}

std::size_t sql_database::sql_limited_query::store_to(sql_page& page)
{
    tk_trace(1, "sql_database::sql_limited_query::store_to");
    // Every slot is emptied first, so a page that ends short holds no records left over from an
    // earlier fill. The return value says how many slots are filled.
    for (auto& slot : page) slot.reset();
    const unsigned int count = field_count();
    const st_mysql_field* columns = fields();
    std::size_t stored = 0;
    // Rows are fetched only until the page is full. Rows beyond that stay in the result for the
    // next call.
    while (stored < page.size()) {
        MYSQL_ROW row = ::mysql_fetch_row(m_result.get());
        if (row == nullptr) {
            // The end of the rows, or a connection lost on the way.
            if (::mysql_errno(m_handle) != 0) throw sql_exception(m_handle);
            break;
        }
        page[stored++] = sql_make_row(columns, count, row, ::mysql_fetch_lengths(m_result.get()));
    }
    return stored;
}

// ---- INSERT ---------------------------------------------------------------------

namespace {

[[noreturn]] void not_conform(const std::string& name)
{
    tk_trace(1, "Field %s not found", name.c_str());
    throw tk_exception(sql_msg_not_conform, 0);
}

}  // namespace

// The three cases are decided by comparing the schema's size with the record's. Equal sizes give a
// VALUES list in schema order. If either side has more entries, columns are matched by name and a
// missing one throws sql_msg_not_conform.
std::string sql_insert_statement(const std::string& table, const udb_schema& schema,
                                 const udb_record& record)
{
    const sql_engine& engine = sql_engine::instance();
    std::string sql = "INSERT INTO " + engine.quote_identifier(table);
    std::string names;
    std::string values;
    const auto append = [&](const std::string& column, const udb_field& value, const t_ftd& field) {
        if (!names.empty()) names += ", ";
        if (!values.empty()) values += ", ";
        names += engine.quote_identifier(column);
        values += get_fld_append_str(value, field);
    };
    if (schema.size() == record.size()) {
        tk_trace(1, "Sizes of schema and record are equal");
        // The literals first, a large value's only measured: the statement
        // is checked against the server's max_allowed_packet before it is
        // built, then built in one piece of memory, a large value's literal
        // written straight into it.
        std::vector<std::string> literals(record.size());
        std::vector<bool> large(record.size(), false);
        // The 9 counts " VALUES(" (8 characters) plus the closing ")", and 2 counts each ", "
        // between values. For example, with three values the fixed part is 9 + 4 = 13 bytes,
        // before the INSERT INTO prefix and the literals.
        std::size_t size = sql.size() + 9 + 2 * (record.size() > 0 ? record.size() - 1 : 0);
        for (std::size_t i = 0; i < schema.size(); ++i) {
            large[i] = sql_is_large(record[i], schema[i]);
            if (large[i]) {
                // A large value is measured here but not kept. Its literal is produced a second
                // time below and written straight into `sql`, so it is never held as a separate
                // copy.
                size += sql_large_text(record[i], sql_large_text::form::literal).size();
            } else {
                literals[i] = get_fld_append_str(record[i], schema[i]);
                size += literals[i].size();
            }
        }
        // This runs before any memory is reserved, so a statement over the server's packet limit
        // fails before its large values are written.
        engine.check_packet_size(size);
        sql.reserve(size);
        sql += " VALUES(";
        for (std::size_t i = 0; i < schema.size(); ++i) {
            if (i) sql += ", ";
            if (!large[i]) {
                sql += literals[i];
                continue;
            }
            sql_large_text literal(record[i], sql_large_text::form::literal);
            // Each call to next appends the next piece of the literal to `sql`. The loop ends when
            // next returns false.
            while (literal.next(sql)) {
            }
        }
        sql += ')';
        return sql;
    }
    if (schema.size() < record.size()) {
        tk_trace(1, "Size of schema is less than size of record");
        // The schema decides the columns and their order. Record fields that the schema lacks are
        // left out.
        for (const t_ftd* column : schema) {
            if (!record.find_field(column->name)) not_conform(column->name);
            append(column->name, record.get_field(column->name), *column);
        }
    } else {
        tk_trace(1, "Size of record is less than size of schema");
        // Here the record decides the columns and their order, and every field it holds must name
        // a schema column.
        for (std::size_t i = 0; i < record.size(); ++i) {
            const udb_field& value = record[i];
            if (!schema.find_field(value.name)) not_conform(value.name);
            const t_ftd& column = schema.get_field(value.name);
            append(column.name, value, column);
        }
    }
    // An explicit column list is needed because the statement covers only some of the table's
    // columns.
    return sql + "(" + names + ")" + " VALUES( " + values + ")";
}
