// odb_command runs SQL text on a session; odb_recordset reads any result
// (table rows, catalogue procedures, queries) forward in batches of five rows
// as udb_records of typed values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MSS/odb_acc.h"
#include "MSS/odb_coli.h"
#include "MSS/odb_hndl.h"
#include "MSS/odb_rec.h"
#include "MSS/odb_sess.h"
#include "UDB/udb_db.h"

class odb_command {
public:
    // A command on the session (keeps a reference to it).
    explicit odb_command(odb_session_ptr session);

    // Runs the text; the returned statement is positioned before the first
    // row of its first result, nothing when the text gives no rows (SET, USE).
    // Throws odb_exception on failure.
    std::optional<odb_stmt> execute(const std::string& sql);
    // Runs the text and discards every result.
    void execute_no_result(const std::string& sql);

    const odb_session_ptr& session() const noexcept { return m_session; }

private:
    odb_session_ptr m_session;
};

class odb_recordset : public udb_recordset {
public:
    // Runs the text on the session and reads the columns of its result (a
    // text without rows gives an empty recordset).
    odb_recordset(odb_session_ptr session, const std::string& sql);
    ~odb_recordset() override;

    // A source is never written: tk_mail_assertion.
    void append_record(const udb_record& record) override;
    // The current record, owned by the recordset until it moves; past the
    // batch: tk_mail_assertion.
    udb_record* get_item() override;
    // The row's fields change places with those of `into`, which a later
    // row of the result refills.
    void take_item(udb_record& item, udb_record& into) override;
    // True when there is no result or the batch is empty.
    bool is_eof() override;
    // One row forward; refills the batch after its last row.
    void next() override;
    // Back to the first row (the statement runs again when the recordset
    // has moved) and the first batch read. Every reader calls it once first.
    void reset() override;

    // Text of the current record's column (the field's text form; "" for NULL).
    std::string text(std::size_t column);
    const std::vector<odb_column_info>& columns() const noexcept { return m_columns; }
    std::int32_t absolute_position() const noexcept { return m_abs_pos; }
    std::size_t cache_count() const noexcept { return m_cache.size(); }

    static constexpr std::size_t batch_rows = 5;
    // A batch ends early once its rows hold this many bytes of values.
    static constexpr std::size_t read_ahead_bytes = 1024 * 1024;

protected:
    // For derived tables: the name is the table's; open() runs the statement.
    explicit odb_recordset(std::string name);
    // Runs the text on the session, then initialize().
    void open(odb_session_ptr session, const std::string& sql);
    // Runs another text giving the same columns on the session open()
    // used, in place of the pending one, positioned before its first row.
    void reopen(const std::string& sql);
    // Whether a row belongs to the result (catalogue readers skip some).
    virtual bool accept(const odb_record& record) const;

private:
    void initialize();
    void fill_cache();

    odb_session_ptr m_session;
    std::string m_sql;
    std::optional<odb_stmt> m_stmt;
    bool m_at_end = false;   // the driver said no more rows
    bool m_fetched = false;  // SQLFetch called since the statement ran
    std::vector<odb_column_info> m_columns;
    odb_accessor m_accessor;
    std::int32_t m_abs_pos = 0;
    std::int32_t m_local_pos = 0;
    std::vector<std::unique_ptr<odb_record>> m_cache;
    std::vector<std::unique_ptr<odb_record>> m_spare;  // records of rows passed, refilled by the next
};
