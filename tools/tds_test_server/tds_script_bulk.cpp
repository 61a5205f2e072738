// T-SQL script loader: BULK INSERT of data files.
#include "tds_script.h"

namespace tds {

void script_loader::bulk_insert()
{
    skip("BULK INSERT");
}

} // namespace tds
