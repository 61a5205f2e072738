// TDS reply tokens: ENVCHANGE, INFO/ERROR, LOGINACK, COLMETADATA, ROW,
// RETURNSTATUS, RETURNVALUE and the DONE family, written into a tds_conn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tds_types.h"

namespace tds {

class tds_conn;

enum : uint8_t { tok_done = 0xFD, tok_doneproc = 0xFE, tok_doneinproc = 0xFF };
enum : uint16_t { done_more = 0x01, done_error = 0x02, done_count = 0x10, done_attn = 0x20, done_srverror = 0x100 };
enum : uint16_t { cmd_select = 0xC1, cmd_execute = 0xE0, cmd_none = 0 };

// B_VARCHAR: u8 character count + UTF-16LE.
void put_b_varchar(tds_conn& out, const std::string& utf8);
// US_VARCHAR: u16 character count + UTF-16LE.
void put_us_varchar(tds_conn& out, const std::string& utf8);

void write_envchange(tds_conn& out, uint8_t type, const std::string& new_value, const std::string& old_value);
void write_collation_envchange(tds_conn& out);
// INFO (class <= 10) or ERROR token.
void write_message(tds_conn& out, bool error, int32_t number, uint8_t state, uint8_t cls, const std::string& text,
                   const std::string& server, const std::string& proc = "", int32_t line = 1);
void write_loginack(tds_conn& out, uint32_t tds_version, const std::string& prog_name, const uint8_t prog_version[4]);
void write_done(tds_conn& out, uint8_t token, uint16_t status, uint16_t cmd, uint64_t count);
void write_colmetadata(tds_conn& out, const std::vector<wire_column>& cols);
void write_row(tds_conn& out, const std::vector<wire_column>& cols, const std::vector<cell>& values, uint32_t textsize);
void write_returnstatus(tds_conn& out, int32_t status);
// RETURNVALUE of an int output parameter.
void write_returnvalue_int(tds_conn& out, uint16_t ordinal, const std::string& name, int32_t value);

} // namespace tds
