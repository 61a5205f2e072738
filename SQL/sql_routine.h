// SQL Server procedures and scalar functions as MySQL routines.
//
// Only bodies made wholly of statements with an exact MySQL counterpart are
// translated: SELECT (a result set, through the query translator), IF ...
// ELSE, BEGIN ... END, DECLARE, SET @v = / SELECT @v = (no FROM), SET
// ROWCOUNT n around SELECTs (LIMIT n), SET NOCOUNT, RETURN. Anything else
// leaves the routine out with the reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "SQL/sql_select.h"

struct sql_routine_result {
    bool translated = false;
    bool function = false;            // a scalar function (else a procedure)
    std::string text;                 // CREATE PROCEDURE / CREATE FUNCTION ... (one statement)
    std::string reason;               // why it is left out
    std::vector<std::string> notes;   // what the translated routine does not keep (parameter defaults)
};

// Translates a routine definition as the source keeps it ("CREATE PROCEDURE
// [dbo].[p] @a int AS ..."), naming it `dest` on the destination.
sql_routine_result sql_translate_routine(std::string_view definition, const std::string& dest,
                                         const sql_object_catalog& catalog, const sql_target& t);

// The MySQL type of a T-SQL type of a parameter or variable ("nvarchar",
// 15) and its kind; empty when there is none of the same values.
struct sql_param_type {
    std::string type;
    sql_value_kind kind = sql_value_kind::other;
};
sql_param_type sql_routine_type(const std::string& name, int n1, int n2, bool max);
