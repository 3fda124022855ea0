// The product binary's command line: help and version end at once with status 0, anything
// else is refused with status 2 and a message on standard error.

#include <gtest/gtest.h>

#include "helper_process.h"

namespace ch::testing {
namespace {

struct CliCase {
    std::vector<std::string> args;
    int status;
    const char* stdoutStart;  // what standard output begins with ("" for nothing)
    const char* stderrHolds;  // a part of standard error ("" for nothing at all)
};

class ProductCommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(ProductCommandLine, AnswersAndExits) {
    const CliCase& c = GetParam();
    HelperProcess helper(HelperProcess::Command{productBinary(), c.args});
    std::string out;
    while (auto line = helper.readLine()) out += *line + "\n";
    EXPECT_EQ(helper.wait(), c.status);
    EXPECT_EQ(out.rfind(c.stdoutStart, 0), 0u) << out;
    if (*c.stdoutStart == '\0') {
        EXPECT_EQ(out, "");
    }
    std::string err = helper.stderrText();
    if (*c.stderrHolds == '\0') {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_NE(err.find(c.stderrHolds), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ProductCommandLine,
    ::testing::Values(CliCase{{"--help"}, 0, "usage: computer-helper", ""},
                      CliCase{{"-h"}, 0, "usage: computer-helper", ""},
                      CliCase{{"--version"}, 0, "computer-helper 0.", ""},
                      CliCase{{"--bogus"}, 2, "", "unknown argument '--bogus'"},
                      CliCase{{"--verbose", "extra"}, 2, "", "unknown argument 'extra'"}));

}  // namespace
}  // namespace ch::testing
