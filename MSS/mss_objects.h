// The SQL Server source's objects other than tables, read from its
// catalogue: sys.* (SQL Server 2005 and later: views, procedures, functions,
// triggers with their text from sys.sql_modules, sequences, synonyms,
// MS_Description extended properties) or sysobjects/syscomments (SQL Server
// 2000: views, procedures, functions, triggers).
#pragma once

#include "MSS/odb_sess.h"
#include "UDB/udb_objects.h"

// Reads them on the session; `legacy` takes the SQL Server 2000 catalogue
// (mss_engine's version code 2 or 3). Throws odb_exception when the
// catalogue does not answer.
udb_source_objects mss_read_objects(const odb_session_ptr& session, bool legacy);
