// The value layer's journal lines: failures that only show in the journal.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "OLE/ole_date.h"
#include "OLE/ole_var.h"
#include "TK/tk_singl.h"

// Each call below fails or takes a traced path. The check requires every expected line, CR LF
// included, somewhere in the log file, in any order.
TEST(ValueTraces, ConversionFailuresAndMainStepsAreJournaled)
{
    // The process id in the name keeps parallel test processes apart.
    const std::string path =
        std::string(TABULON_BINARY_DIR) + "/ole_trace_" + std::to_string(::getpid()) + ".log";
    {
        // The inner braces end the log object's lifetime before the file is read back.
        tk_trace_log log(path, 1, true);
        (void)ole_variant::from_string("1,234.5", VT_CY);
        (void)ole_variant::from_string("1e99", VT_DECIMAL);
        (void)ole_variant::from_string("0A0", VT_BLOB);
        (void)ole_variant::from_string("x", VT_BSTR);
        (void)ole_variant(ole_systemtime{});
        (void)ole_variant(static_cast<long long>(-5)).to_string();
        (void)ole_date("2005");
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string journal = ss.str();
    // The file is removed before the checks, so a failing expectation leaves no file behind.
    std::remove(path.c_str());
    const char* expected[] = {
        "GOT VT_CY\r\n",
        "VarCyFromStr failed: 80020005\r\n",
        "GOT VT_DECIMAL\r\n",
        "VarDecFromStr failed: 8002000A\r\n",
        "Incorrect BLOB (size is odd)\r\n",
        "ole_variant::from_string('x', 0x00000008)\r\n",
        "VariantChangeType succeeded\r\n",
        "Construct ole_variant from SYSTEMTIME\r\n",
        "Failed to convert SYSTEMTIME->VARIANT\r\n",
        "ole_variant::ctor(hyper, -5)\r\n",
        "ole_variant::to_string (vt=00000014)\r\n",
        "ole_date::ole_date('2005')\r\n",
        "Invalid date/time format: '2005'\r\n",
    };
    for (const char* line : expected) EXPECT_NE(journal.find(line), std::string::npos) << line;
}
