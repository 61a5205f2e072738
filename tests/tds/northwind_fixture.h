// The test server with the Northwind sample, started once per test program.
#pragma once

#include "support/tds_server.h"

namespace tds_tests {

// Started on first use, stopped at exit.
tabulon_test::tds_server& northwind();

// Bytes of the first 0x... literal on the line of the sample script that contains `marker`.
std::string sample_hex_literal(const std::string& marker);

}  // namespace tds_tests
