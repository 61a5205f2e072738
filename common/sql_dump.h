// The dump-file destination: dmp_database writes the file head, the database
// statements, one block per table, the statements other steps send and the
// foreign keys; dmp_recordset writes one INSERT statement per record. The
// syntax follows the engine's version word (old, new or modern).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SQL/sql_engi.h"
#include "SQL/sql_init.h"
#include "UDB/udb_db.h"
#include "common/dmp_file.h"
#include "common/dmp_rows.h"

// The vendor's web address of the file head.
inline constexpr const char* dmp_vendor_web_address = "https://www.quillmarch.example/";

// Statements up to this size load with any server's and client's default
// max_allowed_packet; a dump holding a larger one says so in its first line.
inline constexpr std::size_t dmp_packet_note_threshold = 1024 * 1024;

// Rows a dump recordset takes per batch.
inline constexpr std::size_t dmp_bulk_rows = 1000;

// The first line of a dump whose largest statement has `largest` bytes
// (without its line break): the max_allowed_packet it needs, rounded up to
// whole KiB as the server stores it; "" up to the threshold.
std::string dmp_packet_note(std::size_t largest, const std::string& line_break);

// The note a dump of the older syntaxes starts with (tk_loss::notice): the
// servers it is written for, and that today's refuse its TYPE= clause.
// Nothing for today's syntax. Called where a dump (or a plan of one) opens.
void dmp_note_older_syntax();

class dmp_database : public udb_database {
public:
    // Starts the dump for `path` (written under its unfinished name, see
    // dmp_file) and writes its head. Failures: tk_exception level 1.
    dmp_database(const std::string& path, const dmp_options& options);
    // Without close(): the dump was not completed (a stop, a failure): the
    // unfinished file is removed, the destination is left as it was and a
    // notice says so.
    ~dmp_database() override;

    // Writes the table's block (comments, DROP TABLE, CREATE TABLE, LOCK
    // TABLES as the options say) and returns the recordset that writes its
    // rows; the caller owns it and ends its use before close(). A name
    // created before in this dump: tk_mail_assertion.
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // A dump cannot be read: tk_mail_assertion.
    std::unique_ptr<udb_recordset> get_table(const std::string& name,
                                             std::int32_t open_mode) override;
    // Writes the statement followed by ";" (after closing an open lock).
    // Returns nullptr.
    std::unique_ptr<udb_recordset> query(const std::string& sql) override;
    // Writes the foreign keys (new syntax and later; nothing for the old).
    void create_relationships(const udb_relationships& relationships) override;
    // Writes the triggers of the CHECK constraints the tables left for after
    // their rows, between "DELIMITER ;;" and "DELIMITER ;" (their bodies
    // hold a ';'), as the mysql and mariadb clients read them.
    void create_triggers() override;
    // Writes the statement of an object other than a table; a compound one
    // (a routine, whose body holds ';') between "DELIMITER ;;" and
    // "DELIMITER ;".
    void create_object(const std::string& sql, bool compound) override;
    // Writes the comment of an object left out where it would have stood.
    void keep_left_out(const std::string& comment) override;

    // Ends the dump: the last UNLOCK TABLES, the max_allowed_packet note
    // when a statement needs it, then the file is written out, made durable
    // and renamed over the destination. Only a close() that returns means
    // the dump is complete; failure: tk_exception level 1 (the unfinished
    // file is removed, the destination untouched). Writing after close() is
    // an internal error.
    void close();

    const dmp_options& options() const noexcept { return m_options; }

private:
    void write_line(const std::string& text);
    void close_lock();
    void write_head();
    void objects_head();
    void write_renames(const std::string& table, const t_names_map& columns, const t_names_map& indexes);
    std::string column_list(const std::string& table, const std::vector<std::string>& columns) const;

    std::unique_ptr<dmp_file> m_file;
    dmp_options m_options;
    std::string m_lb;
    // The rows of today's syntax (extended INSERTs); unused by the others.
    dmp_row_block m_rows;
    std::map<std::string, udb_indexes> m_table_indexes;
    std::vector<sql_check_trigger> m_triggers;
    std::vector<std::string> m_trigger_names;
    bool m_objects_head = false;  // the objects' section has begun
};

class dmp_recordset : public udb_recordset {
public:
    // Bound to the dump's file and options (both must outlive it); keeps
    // copies of the final column descriptors.
    // `rows` (today's syntax, else null) gathers the rows into extended
    // INSERTs; without it every row is one statement.
    dmp_recordset(dmp_file& file, std::string table, const udb_schema& fields,
                  const dmp_options& options, dmp_row_block* rows = nullptr);
    ~dmp_recordset() override;

    // Writes "INSERT INTO <table> VALUES(...);", or adds "(...)" to the
    // table's extended INSERT (today's syntax). A record whose value count
    // differs from the column count is refused (tk_exception level 0) and
    // nothing is written; write failures: tk_exception level 1.
    void append_record(const udb_record& record) override;
    // Rows go in batches (rendered while the run reads the next rows); the
    // file holds exactly what row-by-row appending writes.
    std::size_t bulk_capacity() override;
    // Writes every row, or none (false) when a value of one of them cannot
    // be written. Write failures: tk_exception level 1.
    bool append_batch(const std::vector<const udb_record*>& rows) override;

private:
    // A row rendered but for its large values (sql_is_large), whose text
    // is written in pieces where `large` says.
    struct row_text {
        std::string text;
        std::vector<std::pair<std::size_t, const udb_field*>> large;  // where in text, which value
    };
    void render(const udb_record& record, row_text& out);
    void emit(row_text& row);
    void write_pieces(const row_text& row);

    dmp_file& m_file;
    const dmp_options& m_options;
    dmp_row_block* m_rows;
    std::string m_quoted_name;
    row_text m_text;                // the row being written, kept for its capacity
    std::vector<row_text> m_batch;  // the rows of a batch, likewise
    std::string m_piece;            // a piece of a large value's literal
    std::string m_literal;          // scratch of the values rendered the general way
};
