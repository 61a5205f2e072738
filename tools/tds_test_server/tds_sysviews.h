// The catalogue views a database answers (sys.objects, sys.views,
// sys.procedures, sys.triggers, sys.sql_modules, sys.parameters, sys.schemas,
// sys.sequences, sys.synonyms, sys.extended_properties,
// INFORMATION_SCHEMA.VIEWS/ROUTINES, and sysobjects/syscomments of SQL
// Server 2000), built as tables when a statement reads them.
#pragma once

#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "tds_catalog.h"

namespace tds {

// The view `schema.name` of db as a table (columns as SQL Server names and
// types them); nullptr when it is not one of these.
std::unique_ptr<table_def> system_view(const catalog& cat, const database_def& db, const std::string& schema,
                                       const std::string& name);

// fn_listextendedproperty(name, level0type, level0name, level1type,
// level1name, level2type, level2name): objtype, objname, name, value of the
// properties at that level (NULL arguments: any name; a NULL type: none).
std::unique_ptr<table_def> extended_properties_of(const database_def& db,
                                                  const std::vector<std::optional<std::string>>& args);

} // namespace tds
