// Sequences, synonyms, triggers and descriptions on MySQL.
#include "SQL/sql_objects.h"

#include <limits>
#include <stdexcept>

#include "SQL/sql_select_fn.h"
#include "SQL/sql_tsql_lex.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

using sql_select_detail::quote_name;
using sql_select_detail::string_literal;

namespace {

// MariaDB's sequence values lie between these (the whole BIGINT range but
// its ends).
constexpr std::int64_t k_seq_min = std::numeric_limits<std::int64_t>::min() + 1;
constexpr std::int64_t k_seq_max = std::numeric_limits<std::int64_t>::max() - 1;

}  // namespace

// Checks run in a fixed order and the first that fails fills `reason` and returns, with
// `translated` left false. The checks are: not MariaDB, MariaDB before 10.3, a decimal/numeric
// type with a scale, and an increment of 0. Only then is the start value worked out and the bounds
// fitted to MariaDB's range.
sql_object_text sql_sequence_statement(const sql_sequence_source& s, const std::string& dest, const sql_target& t)
{
    tk_trace(1, "sql_sequence_statement(%s)", dest.c_str());
    sql_object_text r;
    if (!t.mariadb) {
        r.reason = "MySQL has no sequences";
        return r;
    }
    if (t.version < sql_ver_modern_mariadb) {
        r.reason = "MariaDB has sequences from 10.3 on";
        return r;
    }
    if ((s.type == "decimal" || s.type == "numeric") && s.scale != 0) {
        r.reason = "a sequence of a type with decimals";
        return r;
    }
    if (s.increment == 0) {
        r.reason = "an increment of 0";
        return r;
    }
    // With no value given yet, the sequence starts where the source would, at its own start value.
    std::int64_t next = s.start;
    if (s.current) {
        const std::int64_t c = *s.current;
        // This asks whether c + increment would pass the bound, without computing that sum. For
        // example, with maximum 10 and increment 3, a current 8 gives 8 > 7, so it is past; a
        // current 7 gives a next value of 10. Descending, with minimum 0 and increment -2, a
        // current 1 gives 1 < 2, so it is past.
        const bool past = s.increment > 0 ? c > s.maximum - s.increment : c < s.minimum - s.increment;
        if (past) {
            if (!s.cycle) {
                r.reason = "it is used up: the source gives no further value";
                return r;
            }
            // A cycling sequence wraps to the far bound: its minimum when it counts up, its
            // maximum when it counts down.
            next = s.increment > 0 ? s.minimum : s.maximum;
        } else {
            next = c + s.increment;
        }
    }
    std::int64_t low = s.minimum, high = s.maximum;
    // Bounds are narrowed only when they reach either end of the BIGINT range. The next value must
    // already lie inside the narrowed range, since it is not moved. For example, a minimum of
    // INT64_MIN becomes INT64_MIN + 1.
    if (low < k_seq_min || high > k_seq_max) {
        if (next < k_seq_min || next > k_seq_max) {
            r.reason = "its next value lies outside the values MariaDB's sequences hold";
            return r;
        }
        low = std::max(low, k_seq_min);
        high = std::min(high, k_seq_max);
        r.note = "its bounds are narrowed by one to the values MariaDB's sequences hold";
    }
    // NOCYCLE is written out rather than left to the server's default, so the statement states
    // every property the source has.
    r.text = "CREATE SEQUENCE " + quote_name(dest) + " START WITH " + std::to_string(next) + " MINVALUE " +
             std::to_string(low) + " MAXVALUE " + std::to_string(high) + " INCREMENT BY " +
             std::to_string(s.increment) + (s.cycle ? " CYCLE" : " NOCYCLE");
    r.translated = true;
    return r;
}

sql_object_text sql_synonym_statement(const std::string& target, const std::string& dest,
                                      const sql_object_catalog& catalog)
{
    tk_trace(1, "sql_synonym_statement(%s)", dest.c_str());
    sql_object_text r;
    std::vector<std::string> parts;
    // Both malformed target text and a target that is no dotted name end up as a thrown
    // std::invalid_argument, whose message becomes the reason.
    try {
        const std::vector<tsql_token> toks = tsql_tokenize(target);
        for (std::size_t i = 0; i < toks.size(); ++i) {
            const tsql_token& tok = toks[i];
            if (tok.kind == tsql_tok::end) break;
            const bool name = tok.kind == tsql_tok::word || tok.kind == tsql_tok::name;
            // Even positions must hold a name (word or bracketed name) and odd positions a "."
            // operator. For example, "[dbo].[Orders]" reads as name, dot, name.
            if (i % 2 == 0 ? !name : !(tok.kind == tsql_tok::op && tok.text == "."))
                throw std::invalid_argument("its target '" + target + "' is no name");
            if (name) parts.push_back(tok.text);
        }
        // The parity check relies on the closing end token. A name list that ends in a name has an
        // even count, while "dbo." leaves an odd count and is refused.
        if (parts.empty() || toks.size() % 2 != 0) throw std::invalid_argument("its target '" + target + "' is no name");
    } catch (const std::invalid_argument& e) {
        r.reason = e.what();
        return r;
    }
    // Four parts means a server-qualified name, which cannot be reached from this database.
    if (parts.size() == 4) {
        r.reason = "its target '" + target + "' is on another server";
        return r;
    }
    // Only a three-part name carries a database. Fewer parts, or the same database compared
    // case-insensitively, keep the target in the converted database.
    const std::string db = parts.size() == 3 ? parts[0] : std::string();
    if (!db.empty() && !tk_iequal(db, catalog.database())) {
        r.reason = "its target '" + target + "' is in another database";
        return r;
    }
    // The schema is the second-to-last part when there are two or more parts, otherwise empty. The
    // catalogue maps the source name to the converted relation's destination name.
    const sql_relation* rel = catalog.find(db, parts.size() >= 2 ? parts[parts.size() - 2] : std::string(), parts.back());
    if (!rel) {
        r.reason = "its target '" + target + "' is no converted table or view";
        return r;
    }
    // The view selects from the relation's destination name, not from the synonym's own target
    // text.
    r.text = "CREATE VIEW " + quote_name(dest) + " AS SELECT * FROM " + quote_name(rel->dest);
    r.translated = true;
    return r;
}

sql_object_text sql_trigger_outcome(const std::string& table, const std::string& events)
{
    sql_object_text r;
    // A trigger is never translated: the result always carries only the reason.
    r.reason = "a trigger of '" + table + "' (" + events +
               ") runs once per statement over the inserted/deleted rows in SQL Server and once per row in "
               "MySQL; it is not translated";
    return r;
}

sql_object_text sql_comment_clause(const std::string& description, bool column)
{
    sql_object_text r;
    // The limits count characters, not bytes. tk_utf8_length and tk_utf8_prefix measure and cut in
    // UTF-8 characters, so a multi-byte character is not split.
    const std::size_t limit = column ? 1024 : 2048;
    std::string text = description;
    if (tk_utf8_length(text) > limit) {
        text = std::string(tk_utf8_prefix(text, limit));
        r.note = "its description is cut to " + std::string(column ? "1,024" : "2,048") + " characters";
    }
    // string_literal quotes and escapes the text. The clause opens with a space so it can be
    // appended directly after a column or table definition.
    r.text = " COMMENT " + string_literal(text);
    r.translated = true;
    return r;
}
