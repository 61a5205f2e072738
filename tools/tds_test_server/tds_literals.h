// Conversion of T-SQL literals (numbers, strings, N-strings, 0x binaries,
// NULL) to stored cells of a column type, as an INSERT converts them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tds_types.h"

namespace tds {

struct literal {
    enum kind_t { null, number, string, nstring, hex } kind = null;
    std::string text;  // number text with its sign, string text (UTF-8), hex digits
    bool currency = false;  // a number written with a currency sign ($12.50): a money constant
};

// True for the currency signs that make a number a money constant ($, £, €, ¥).
bool is_currency_sign(std::string_view text);

// A point as geography or geometry serialize it (SRID, version 1, flags
// "valid, single point", then two doubles: latitude and longitude for
// geography, x and y for geometry), as 0x literal digits. Empty on a
// geography latitude outside -90..90, with error set.
std::string spatial_point_hex(bool geography, double first, double second, int32_t srid, std::string& error);
// Reads "POINT (x y)" (well-known text); false for anything else.
bool parse_wkt_point(const std::string& wkt, double& x, double& y);

// The path ("/1/2/") of a stored hierarchyid, for the labels this server
// encodes (-8 to 79); nullopt for other bytes.
std::optional<std::string> hierarchyid_path(const std::string& bytes);

// SET DATEFORMAT orders.
enum class date_order { mdy, dmy, ymd, ydm, myd, dym };
std::optional<date_order> parse_date_order(const std::string& word);

// Converts lit to a value of type t. On failure returns nullopt and sets
// error to SQL Server's message for it (conversion, overflow, truncation).
std::optional<cell> convert_literal(const literal& lit, const type_desc& t, date_order order, std::string& error);

} // namespace tds
