// Verification of a MySQL destination against its source, table by table:
// row counts, then (unless only counts are asked for) every value, read
// from both sides in key order and compared as the text the conversion
// writes. Both sides are read as streams: memory does not grow with the
// table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class tabulon_convertor;

// How the destination's values compare with the source's: the classes of
// destination column types, each with its own normal text.
enum class verify_class { integer, decimal, real4, real8, datetime, date, time, text, binary };

// The class of a MySQL result column (type code, flags, character set
// number as the client library reports them).
verify_class verify_class_of(int mysql_type, unsigned int flags, unsigned int charsetnr) noexcept;

// The normal text of a value of the class; nothing for NULL. Numbers lose
// leading '+', insignificant zeros and the point of a whole decimal; reals
// are read and written again in the shortest text that reads back the same
// float or double; dates and times lose a fraction of zeros (a DATE keeps
// the date part, a TIME the time part, a DATETIME given as a date alone
// gets midnight); binary values are upper-case
// hexadecimal after "0x"; text is taken as it is.
std::optional<std::string> verify_normal(verify_class cls, std::optional<std::string> text);

// The text a literal of the conversion stands for: nothing for NULL, the
// unescaped contents of a quoted string, "" for the empty string literal,
// the literal itself otherwise (numbers, 0x constants).
std::optional<std::string> verify_unliteral(const std::string& literal);

// The order of two normal key values of the class (NULL first; numbers by
// value; everything else by bytes, which is the code-point order of UTF-8).
int verify_compare(verify_class cls, const std::optional<std::string>& a,
                   const std::optional<std::string>& b);

struct verify_table {
    std::string source;  // the listed name
    std::string name;    // the destination's name
    enum class state { match, differs, no_table, failed } result = state::match;
    std::int64_t source_rows = 0;
    std::int64_t dest_rows = -1;  // -1: not counted
    std::int64_t missing = 0;     // source rows the destination lacks
    std::int64_t extra = 0;       // destination rows the source lacks
    std::int64_t changed = 0;     // rows of both sides whose values differ
    // The first difference: the key, and for changed values the column
    // with both values (nothing = NULL).
    std::string first_key;
    std::string first_what;  // "missing in the destination", "only in the destination", "column 'x'"
    std::optional<std::string> source_value, dest_value;
    // Text columns whose case or accent sensitivity differs from the
    // source's: "column 'x': source <collation> (<rules>), destination ...".
    std::vector<std::string> rule_differences;
    std::string message;     // a failure's text
    std::uint64_t source_hash = 0, dest_hash = 0;  // of the normal rows read (0 for counts only)
    bool values_compared = false;

    // The console line of the table.
    std::string line() const;
    // The console line, then one line for each column whose rules differ.
    std::vector<std::string> lines() const;
};

struct verify_result {
    std::vector<verify_table> tables;
    // The source's objects other than tables that verification does not
    // compare, one line each ("Not compared: view 'Invoices'").
    std::vector<std::string> not_compared;
    bool completed = false;
    // 0 when every table matches, 1 when any differs or failed, 255 when
    // the verification could not run.
    int exit_status() const;
    std::string summary() const;
};

// Compares the converter's source database with its MySQL destination
// (the engine's open connection) for the table list (all tables when
// empty), as the run would name the destination tables, and each text
// column's case and accent sensitivity with the source collation's (a
// column whose rules differ makes its table differ). `counts_only`: row
// counts only. `on_table` is called with each table's result as soon
// as it is known. Progress goes to the converter's progress fields; a stop
// request ends it between rows (tk_final_exception).
verify_result tab_verify(tabulon_convertor& conv, bool counts_only,
                         const std::function<void(const verify_table&)>& on_table);
