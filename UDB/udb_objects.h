// The source database's objects other than tables, as the source describes
// them: views, procedures, functions, triggers (their T-SQL text), sequences,
// synonyms, and the descriptions of tables and columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class udb_object_kind { view, procedure, function, trigger, sequence, synonym };

struct udb_object {
    udb_object_kind kind = udb_object_kind::view;
    std::string schema;
    std::string name;
    std::string definition;  // the T-SQL text (views, routines, triggers); "" when the source hides it
    std::string table;       // a trigger's table
    std::string target;      // a synonym's target as the source keeps it ("[dbo].[Orders]")
    // Sequences: type, start, increment, bounds, cycling, the last value given.
    std::string type;
    std::int64_t start = 0, increment = 1, minimum = 0, maximum = 0;
    bool cycle = false;
    std::optional<std::int64_t> current;
};

// An MS_Description text of a table (column "") or a column.
struct udb_description {
    std::string schema, table, column, text;
};

struct udb_source_objects {
    std::vector<udb_object> objects;
    std::vector<udb_description> descriptions;
    // Kinds the source's catalogue did not give, each with the reason
    // ("sequences: ...").
    std::vector<std::string> unreadable;
};
