// What becomes of the source's objects other than tables on the
// destination: for each view, procedure, function, trigger, sequence,
// synonym and description its MySQL statement (or clause), or the reason it
// is left out, with the source's text for a dump to keep as a comment.
#pragma once

#include <string>
#include <vector>

#include "SQL/sql_select.h"
#include "UDB/udb_objects.h"

struct obj_outcome {
    std::string kind;    // "view", "procedure", "function", "trigger", "sequence", "synonym", "comment"
    std::string schema, name;
    std::string dest;    // the destination's name (a comment: its table)
    std::string column;  // a column's comment: the column's source name
    std::string text;    // the MySQL statement; a comment: its COMMENT clause; "" when left out
    std::string reason;  // why it is left out
    std::vector<std::string> notes;  // what the statement does not keep
    std::string source_text;         // the T-SQL definition, where there is one
    bool translated() const { return !text.empty(); }
};

// The destination name of an object: its own name for dbo's (and the
// schema-less), "schema_name" for the others'.
std::string obj_dest_name(const std::string& schema, const std::string& name);

// The outcomes in creation order: sequences, views (each after those it
// reads), synonyms, functions, procedures, triggers, comments; the objects
// left out after the created ones of their kind. `catalog` holds the
// converted tables; the created views are added to it.
std::vector<obj_outcome> obj_convert(const udb_source_objects& source, sql_object_catalog& catalog,
                                     const sql_target& t);

// The source's text as a comment a dump writes where the object would have
// stood: "-- <kind> <name> left out: <reason>" and the text in a /* */
// block whose closing marks are broken up.
std::string obj_source_comment(const obj_outcome& o);
