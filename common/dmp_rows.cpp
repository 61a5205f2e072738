// Extended INSERT statements of a modern dump.
#include "common/dmp_rows.h"

#include "SQL/sql_engi.h"
#include "TK/tk_singl.h"
#include "common/dmp_file.h"

dmp_row_block::dmp_row_block(dmp_file& file, std::string line_break)
    : m_file(file), m_lb(std::move(line_break))
{
}

void dmp_row_block::add(const std::string& quoted_table, std::string_view row)
{
    // The prefix is written before the row, so the bound check in start_row sees the statement
    // without this row; the row's bytes are added only after they are written.
    start_row(quoted_table, row.size());
    m_file.write(row);
    m_statement_size += row.size();
}

void dmp_row_block::add(const std::string& quoted_table, std::size_t size, const std::function<void()>& write_row)
{
    // The bound check trusts `size`, so it has to match what write_row writes; a smaller figure
    // lets a statement grow past the bound.
    start_row(quoted_table, size);
    write_row();
    m_statement_size += size;
}

void dmp_row_block::start_row(const std::string& quoted_table, std::size_t size)
{
    if (m_table != quoted_table) {
        end();
        tk_trace(1, "dmp_row_block::begin(%s)", quoted_table.c_str());
        m_table = quoted_table;
        // Keys off only help a MyISAM table; InnoDB answers each with a note
        // ("doesn't have this option"), which a clean load must not show.
        const sql_engine& engine = sql_engine::instance();
        // Keys are disabled unless the engine is both fk_capable and of the new syntax.
        m_keys_off = !(engine.fk_capable() && engine.new_syntax());
        if (m_keys_off) m_file.write("/*!40000 ALTER TABLE " + m_table + " DISABLE KEYS */;" + m_lb);
        m_file.write("SET autocommit=0;" + m_lb);
    }
    // "," + row, and the ";" that ends the statement.
    if (m_statement_size > 0 && m_statement_size + size + 2 > dmp_extended_insert_bound)
        end_statement();
    // Example: with 1,040,000 bytes open and a 6,600-byte row, 1,040,000 + 6,600 + 2 is over
    // 1,046,528, so the statement was ended and this row opens a new one. A row over the bound on
    // its own still starts here and is never split.
    if (m_statement_size == 0) {
        const std::string start = "INSERT INTO " + m_table + " VALUES";
        m_file.write(start);
        m_statement_size = start.size();
    } else {
        m_file.write(",");
        ++m_statement_size;
    }
}

void dmp_row_block::end_statement()
{
    if (m_statement_size == 0) return;
    m_file.write(";" + m_lb);
    // The ";" is counted in the size noted; the line break is not.
    m_file.note_statement(m_statement_size + 1);
    m_statement_size = 0;
}

void dmp_row_block::end()
{
    if (!open()) return;
    tk_trace(1, "dmp_row_block::end(%s)", m_table.c_str());
    // The name is taken and m_table emptied before any write, so a write that throws leaves the
    // block closed and a later end() writes nothing.
    const std::string table = std::move(m_table);
    m_table.clear();
    end_statement();
    if (m_keys_off) m_file.write("/*!40000 ALTER TABLE " + table + " ENABLE KEYS */;" + m_lb);
    m_file.write("COMMIT;" + m_lb);
    m_file.write("SET autocommit=1;" + m_lb);
}
