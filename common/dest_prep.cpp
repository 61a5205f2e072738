// Destination preparation on the converter: the dump-file check and the
// opening of the destination database for a run; the default source opener
// (the MS SQL engine).
#include <memory>

#include "SQL/sql_engi.h"
#include "TK/tk_fname.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "UDB/udb_db.h"
#include "common/dmp_file.h"
#include "common/sql_dump.h"
#include "common/tab_conv.h"

void check_dest_file(const std::string& file_name)
{
    tk_trace(2, "check_dest_file(%s)", file_name.c_str());
    if (tk_is_path_exist(file_name))
        throw tk_exception("Destination name should specify a file, not folder.", 1);
    // A device, pipe or socket is never opened, written or removed.
    dmp_refuse_special_file(file_name);
    if (tk_is_file_exist(file_name, tk_open_read) && !tk_is_file_exist(file_name, tk_open_read_write))
        throw tk_exception("Destination name specifies an existing read-only file.", 1);
    const tk_file_name parts(file_name);
    if (!tk_is_path_exist(parts.folder_path()))
        throw tk_exception("Destination path does not exist.\nPlease verify the correct path was given.",
                           1);
}

std::unique_ptr<udb_database> tabulon_convertor::get_dest_base()
{
    tk_trace(2, "tabulon_convertor::get_dest_base");
    // A resumed run keeps the tables of the run it continues, whatever the
    // mode: the database is opened as for mode 1.
    if (direct) return open_mysql_dest(dest, resume ? tab_mode_overwrite_tables : mode());
    dump.creator = tab_creator_text;
    sql_engine& engine = sql_engine::instance();
    // The syntax follows the dump options in both programs (the wizard's
    // format page sets the same version; the agent has no other place).
    engine.apply_dump_syntax(dump);
    dmp_note_older_syntax();
    std::unique_ptr<dmp_database> dump_db = engine.create_dump(dest, dump);
    return dump_db;
}

void finish_dest_base(udb_database& dest)
{
    if (auto* dump_db = dynamic_cast<dmp_database*>(&dest)) dump_db->close();
}
