// The operations' descriptors: which operations exist, and that a parameter's limits reach the
// reader, the MCP input schema and the line protocol's schema alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/mcp_tools.h"
#include "app/operations.h"
#include "app/protocol_schemas.h"
#include "common/helper_error.h"
#include "helper_fixture.h"
#include "operation_list.h"
#include "policy/readers.h"

namespace ch {
namespace {

using descriptor::Descriptor;
using descriptor::Kind;
using descriptor::Parameter;
using descriptor::Side;
using testing::HelperFixture;
using testing::kListedOperations;

// Checks the lists by index, so order matters as well as content: descriptor i, operation i and
// listed entry i must be the same operation. The size assertions come first because the loop
// indexes all three with one counter.
TEST(Descriptors, AreTheListedOperationsBoundToTheirCommands) {
    auto all = descriptor::all();
    ASSERT_EQ(all.size(), std::size(kListedOperations));
    ASSERT_EQ(operations().size(), std::size(kListedOperations));
    std::vector<std::pair<int, std::string>> tools;
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& listed = kListedOperations[i];
        EXPECT_EQ(all[i]->name, listed.name);
        EXPECT_EQ(all[i]->gate, listed.gate) << listed.name;
        EXPECT_EQ(all[i]->tool.position, listed.tool) << listed.name;
        // Pointers are compared here: the lookup by name must give back the very descriptor in the
        // list, and the operation must refer to that same object, not to an equal copy.
        EXPECT_EQ(descriptor::find(listed.name), all[i]);
        const Operation* op = findOperation(listed.name);
        ASSERT_NE(op, nullptr) << listed.name;
        EXPECT_EQ(&op->descriptor, all[i]) << listed.name;
        EXPECT_EQ(&operations()[i], op) << listed.name;
        // The two null tests must differ, so each operation has exactly one of the two handlers:
        // having both, or neither, fails.
        EXPECT_NE(op->run == nullptr, op->suspend == nullptr) << listed.name;
        // Position 0 marks an operation that is not an MCP tool. Sorting the pairs below orders
        // the rest by position, so the order of operations and the order of tools may differ.
        if (listed.tool != 0) tools.emplace_back(listed.tool, listed.name);
    }
    EXPECT_EQ(descriptor::find("no_such_op"), nullptr);
    std::sort(tools.begin(), tools.end());
    std::vector<std::string> expected, listedTools;
    for (const auto& [position, name] : tools) expected.push_back(name);
    for (const auto& t : mcp::tools()) listedTools.emplace_back(t.name);
    EXPECT_EQ(listedTools, expected);
}

// Every number limit of every parameter, in both schemas that say it.
TEST(Descriptors, BothSchemasCarryEveryParametersLimits) {
    int checked = 0;
    for (const Descriptor* d : descriptor::all()) {
        const Json line = lineRequestSchema(*d)["properties"];
        const Json mcp = mcpInputSchema(*d)["properties"];
        for (const Parameter& p : d->parameters) {
            const std::string where = std::string(d->name) + "." + std::string(p.name);
            // A parameter belongs to the line protocol, to MCP or to both; being on one side only
            // means the other schema must lack it.
            const bool inLine = p.side != Side::mcp;
            // Only the tools have an MCP schema.
            const bool inMcp = p.side != Side::line && d->tool.position != 0;
            ASSERT_EQ(line.contains(p.name), inLine) << where;
            if (d->tool.position != 0) {
                ASSERT_EQ(mcp.contains(p.name), inMcp) << where;
            }
            if (p.kind != Kind::integer && p.kind != Kind::number && p.kind != Kind::keys &&
                p.kind != Kind::points) {
                continue;
            }
            // For a list the limits bound its number of entries, not a value, so the schema words
            // are minItems and maxItems. An exclusive minimum changes only the word for the lower
            // end; the number compared stays p.minimum.
            const bool counts = p.kind == Kind::keys || p.kind == Kind::points;
            const char* low = counts               ? "minItems"
                              : p.exclusiveMinimum ? "exclusiveMinimum"
                                                   : "minimum";
            const char* high = counts ? "maxItems" : "maximum";
            // A null pointer stands for a schema that does not hold the parameter, so one in both
            // schemas adds 2 to the count and one in a single schema adds 1.
            for (const Json* schema : {inLine ? &line : nullptr, inMcp ? &mcp : nullptr}) {
                if (!schema) continue;
                EXPECT_EQ((*schema)[p.name][low].get<double>(), p.minimum) << where;
                EXPECT_EQ((*schema)[p.name][high].get<double>(), p.maximum) << where;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 30);
}

// The limits the commands read are their descriptors' limits: just past either end, each
// integer parameter is refused by its reader, through the whole helper.
TEST(Descriptors, EveryIntegerParameterIsRefusedJustPastItsLimits) {
    HelperFixture f(
        Json{{"permissions", {{"accessibility", true}, {"screen", true}}},
             {"frontmost", 101},
             {"apps", {{{"pid", 101}, {"bundleId", "com.a"}, {"name", "A"}}}},
             {"displays", {{{"frame", {0, 0, 800, 600}}, {"visibleFrame", {0, 0, 800, 600}}}}},
             {"windows", {{{"pid", 101}, {"frame", {0, 0, 200, 100}}, {"color", "#ff0000"}}}}});
    // What each operation needs besides the parameter to reach it.
    const Json base{{"click", {{"x", 10}, {"y", 10}}},
                    {"scroll", {{"x", 10}, {"y", 10}}},
                    {"mouse", {{"action", "click"}, {"x", 10}, {"y", 10}}},
                    {"hold", {{"keys", {"a"}}}},
                    {"screenshot", {{"marks", true}}},
                    {"zoom", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}};
    int checked = 0;
    for (const Descriptor* d : descriptor::all()) {
        for (const Parameter& p : d->parameters) {
            if (p.kind != Kind::integer) continue;
            // One below and one above: a range of 1 to 10 would be tried with 0 and 11. The values
            // are doubles, yet the answer must be the range error and not one about the type.
            for (double outside : {p.minimum - 1, p.maximum + 1}) {
                // Operations not in `base` start from an empty object. The tested value is written
                // last, so for click it replaces the valid x of 10 while y stays valid and cannot
                // cause the refusal.
                Json request = base.value(std::string(d->name), Json::object());
                request["id"] = 1;
                request["op"] = d->name;
                request["apps"] = {"com.a"};
                request[p.name] = outside;
                EXPECT_EQ(f.error(request), "invalid_params: " + std::string(p.name) +
                                                " 값이 허용 범위를 벗어났습니다.")
                    << request.dump();
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 20);
}

// An MCP tool refuses an integer outside its limits with the text the line protocol's reader
// gives for it, whichever tool and parameter.
TEST(Descriptors, McpRefusesAnIntegerPastItsLimitsAsTheLineProtocolDoes) {
    int checked = 0;
    for (const mcp::Tool& tool : mcp::tools()) {
        const Descriptor* d = descriptor::find(tool.name);
        ASSERT_NE(d, nullptr) << tool.name;
        for (const Parameter& p : d->parameters) {
            if (p.kind != Kind::integer || !tool.inputSchema["properties"].contains(p.name)) {
                continue;
            }
            for (double outside : {p.minimum - 1, p.maximum + 1}) {
                // The arguments hold just the parameter under test, with the tool's other
                // parameters left out, since argumentError is asked about this one by name.
                const Json arguments{{std::string(p.name), outside}};
                EXPECT_EQ(
                    mcp::argumentError(tool, arguments, std::string(p.name)),
                    "invalid_params: " + std::string(p.name) + " 값이 허용 범위를 벗어났습니다.")
                    << tool.name << " " << arguments.dump();
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 15);
}

// The reader and both schemas follow a limit changed in the descriptor.
TEST(Descriptors, AChangedLimitChangesTheReaderAndBothSchemas) {
    // A constant-expression copy of the hold time with only its maximum raised; the lambda lets it
    // be changed before it becomes constexpr.
    static constexpr Parameter kLongerHold = [] {
        Parameter p = descriptor::hold::kMs;
        p.maximum = 20000;
        return p;
    }();
    static constexpr Parameter kParameters[] = {descriptor::shared::kKeys, kLongerHold};
    // A local copy whose parameter list is swapped, so the real descriptor keeps its limit for the
    // comparisons below.
    Descriptor hold = descriptor::hold::kDescriptor;
    hold.parameters = kParameters;

    const Json longer{{"ms", 15000}};
    // 15000 lies between the two maximums, 10000 and 20000, so the same request passes with the
    // changed parameter and throws with the original.
    EXPECT_EQ(integer(longer, kLongerHold), 15000);
    EXPECT_THROW(integer(longer, descriptor::hold::kMs), HelperError);
    EXPECT_EQ(mcpInputSchema(hold)["properties"]["ms"]["maximum"], 20000);
    EXPECT_EQ(lineRequestSchema(hold)["properties"]["ms"]["maximum"], 20000);
    EXPECT_EQ(mcpInputSchema(descriptor::hold::kDescriptor)["properties"]["ms"]["maximum"], 10000);
    EXPECT_EQ(lineProtocolSchema()["$defs"]["request_hold"],
              lineRequestSchema(descriptor::hold::kDescriptor));
}

// A picture's widest result follows its request's maxWidth limit.
TEST(Descriptors, ImageResultsAreAsWideAsTheirMaxWidthAllows) {
    for (const Descriptor* d :
         {&descriptor::screenshot::kDescriptor, &descriptor::zoom::kDescriptor}) {
        EXPECT_EQ(lineResultSchema(*d)["properties"]["width"]["maximum"].get<double>(),
                  d->parameter("maxWidth").maximum)
            << d->name;
    }
}

}  // namespace
}  // namespace ch
