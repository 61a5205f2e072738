// The catalogue views a database answers (sys.objects, sys.views,
// sys.procedures, sys.triggers, sys.sql_modules, sys.parameters, sys.schemas,
// sys.sequences, sys.synonyms, sys.extended_properties,
// INFORMATION_SCHEMA.VIEWS/ROUTINES, and sysobjects/syscomments of SQL
// Server 2000), built as tables when a statement reads them.
#pragma once

#include <memory>
#include <string>

#include "tds_catalog.h"

namespace tds {

// The view `schema.name` of db as a table (columns as SQL Server names and
// types them); nullptr when it is not one of these.
std::unique_ptr<table_def> system_view(const catalog& cat, const database_def& db, const std::string& schema,
                                       const std::string& name);

} // namespace tds
