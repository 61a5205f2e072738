// The run's source side: the MS SQL engine's database opened read-only, and
// the table list the wizard offers.
#include <memory>

#include "MSS/mss_db.h"
#include "MSS/mss_engi.h"
#include "TK/tk_singl.h"
#include "common/tab_conv.h"

std::unique_ptr<udb_database> open_mss_source(const std::string& name)
{
    return mss_engine::instance().open_db(name, udb_mode_read_only);
}

void tabulon_convertor::get_all_tables(std::vector<std::string>& out)
{
    tk_trace(2, "tabulon_convertor::get_all_tables");
    std::unique_ptr<udb_database> source = open_source_base();
    out = source->tables();
}
