// The test server with the Northwind sample (see northwind_fixture.h).
#include "northwind_fixture.h"

#include <fstream>
#include <stdexcept>

namespace tds_tests {

tabulon_test::tds_server& northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                           {"--synthetic", "Northwind.Big:5000"});
    return server;
}

std::string sample_hex_literal(const std::string& marker)
{
    std::ifstream in(tabulon_test::tds_server::northwind_script());
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(marker) == std::string::npos) continue;
        const size_t at = line.find(",0x");
        if (at == std::string::npos) continue;
        std::string bytes;
        for (size_t k = at + 3; k + 1 < line.size() && std::isxdigit(static_cast<unsigned char>(line[k])); k += 2)
            bytes += static_cast<char>(std::stoi(line.substr(k, 2), nullptr, 16));
        return bytes;
    }
    throw std::runtime_error("marker not in the sample: " + marker);
}

}  // namespace tds_tests
