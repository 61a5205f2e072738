// The source's other objects on MySQL: sequences, synonyms, triggers and
// MS_Description texts. Pure decisions: the statement or clause to write,
// or the reason the object is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "SQL/sql_select.h"

// What becomes of one object: its MySQL text, or the reason it is left out;
// `note` says what the text does not keep.
struct sql_object_text {
    bool translated = false;
    std::string text;
    std::string reason;
    std::string note;
};

// A sequence as the source's catalogue describes it (whole-number types).
struct sql_sequence_source {
    std::string type;  // "bigint", "int", "smallint", "tinyint", "decimal", "numeric"
    int scale = 0;     // decimal/numeric
    std::int64_t start = 1, increment = 1, minimum = 0, maximum = 0;
    bool cycle = false;
    // The last value given (none before the first NEXT VALUE FOR).
    std::optional<std::int64_t> current;
};

// CREATE SEQUENCE `dest` with the source's properties, starting at the value
// the source would give next (MariaDB 10.3 and later); on MySQL the reason.
sql_object_text sql_sequence_statement(const sql_sequence_source& s, const std::string& dest, const sql_target& t);

// A synonym whose target (one to four name parts as the source keeps it,
// "[dbo].[Orders]") is a converted table or view: a view of all its columns
// (MySQL can update it as the table); otherwise the reason.
sql_object_text sql_synonym_statement(const std::string& target, const std::string& dest,
                                      const sql_object_catalog& catalog);

// A T-SQL trigger fires once per statement over the `inserted`/`deleted`
// sets, a MySQL trigger once per row; none is translated: the reason, naming
// its table and events ("INSERT, UPDATE").
sql_object_text sql_trigger_outcome(const std::string& table, const std::string& events);

// The COMMENT clause of an MS_Description text (" COMMENT 'text'"), cut at
// MySQL's limit (table 2,048 characters, column 1,024) with the note saying so.
sql_object_text sql_comment_clause(const std::string& description, bool column);
