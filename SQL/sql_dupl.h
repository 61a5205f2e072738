// Duplicate resolution: repairs a destination table that refuses rows with
// MySQL's duplicate-key error (1062) that the source accepted, first by
// dropping AUTO_INCREMENT, then by turning the primary key and unique indexes
// into plain indexes. Statements go through the destination's query, so a
// dump file receives them as written statements.
#pragma once

#include <cstdint>
#include <string>

class udb_database;
class udb_recordset;
class udb_record;
class tk_exception;

class mysql_resolve_duplicates {
public:
    // Borrows both; finds the first auto-increment column of the
    // recordset's schema (-1 when none).
    mysql_resolve_duplicates(udb_database& database, udb_recordset& recordset);

    // Before the first record is appended: an identity value of 0 in it
    // removes AUTO_INCREMENT where MySQL would not store the 0 (not under
    // NO_AUTO_VALUE_ON_ZERO, sql_engine::keeps_zero_identity).
    void check_1st_rec(const udb_record& record);
    // After a failed append: true when the table was changed so that the
    // duplicate-key conflict should not recur (at most two repairs per
    // table: AUTO_INCREMENT removed, unless zero identities are kept, then
    // the keys relaxed); false for any other error. A refused repair
    // statement raises. The caller appends the same record again.
    bool handle_if(const tk_exception& e);

    // Drops the AUTO_INCREMENT attribute of the identity column (nothing
    // without one) and reports it with the reason.
    void remove_auto_increment(const std::string& reason);
    // Replaces the primary key and unique indexes without an identity column
    // by plain indexes, reporting each one.
    void update_indexes();

    std::int32_t auto_position() const noexcept { return m_auto_pos; }
    std::uint32_t repairs() const noexcept { return m_repairs; }

private:
    std::int32_t m_auto_pos = -1;
    std::uint32_t m_repairs = 0;
    udb_recordset& m_recordset;
    udb_database& m_database;
};
