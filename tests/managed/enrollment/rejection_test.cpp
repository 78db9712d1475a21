/*
 * Feeds raw refusal bodies to InspectRejection and checks the format, reason and field names it
 * makes of them. Every row of the value list becomes a test of its own, run through the single
 * parameterized body below. The rows cover unreadable bodies, known phrases and codes, the ways a
 * field can be named, and the depth limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "managed/enrollment/exchange.h"
#include "tests/managed/enrollment/state_fixture.h"

namespace vorlyn::enrollment {
namespace {

// what labels the row for the reader; a failing check prints the body instead.
struct Case {
    const char* what;
    std::string body;
    RejectionDetails expected;
};

class InspectRejectionTest : public ::testing::TestWithParam<Case> {};

TEST_P(InspectRejectionTest, BoilsTheBodyDownToTheVocabulary) {
    const Case& c = GetParam();
    const RejectionDetails details = InspectRejection(c.body);
    // Compares format, reason and fields together, so a row also proves that nothing extra was
    // collected.
    EXPECT_EQ(testing::Fields(details), testing::Fields(c.expected)) << c.body;
}

// `n` levels of {"errors": …} around `inner`: the root's container value is depth 0, so the fields of
// `inner` sit at depth n - 1.
std::string Nested(int n, const std::string& inner) {
    std::string body = inner;
    // Wraps from the inside out: Nested(2, X) gives {"errors":{"errors":X}}, with X at depth 1.
    for (int i = 0; i < n; ++i) body = "{\"errors\":" + body + "}";
    return body;
}

// Zero bytes count as empty, but blanks alone as non_json. An array document is json with nothing
// collected. Names outside the request's own fields, such as password, are dropped, and version,
// name, version comes out as name, version. Nested(5) puts the field at depth 4, which is still
// read; Nested(6) puts it at depth 5, which is not.
INSTANTIATE_TEST_SUITE_P(
    Bodies, InspectRejectionTest,
    ::testing::Values(
        Case{"empty", "", {"empty", "", {}}},
        Case{"over 8192 bytes", std::string(8193, ' '), {"too_large", "", {}}},
        Case{"white space only", " \t\r\n", {"non_json", "", {}}},
        Case{"HTML", "<html>denied</html>", {"non_json", "", {}}},
        Case{"broken JSON", "{\"message\":", {"invalid_json", "", {}}},
        Case{"array document", "[1,2]", {"json", "", {}}},
        Case{"platform phrase", R"({"message":"Platform must be Windows. "})", {"json", "platform_rejected", {"platform"}}},
        Case{"validation with a field list",
             R"({"errors":{"deploymentCode":["taken"]},"message":"The given data was invalid."})",
             {"json", "request_validation_failed", {"deploymentCode"}}},
        Case{"a code reason is not overwritten by a later validation phrase",
             R"({"code":"expired_deployment_code","errors":{"deploymentCode":["x"]},"message":"The given data was invalid."})",
             {"json", "expired_deployment_code", {"deploymentCode"}}},
        Case{"loc of body and a field", R"({"detail":[{"loc":["body","hostToken"],"msg":"bad"}]})",
             {"json", "", {"hostToken"}}},
        Case{"loc of three", R"({"detail":[{"loc":["body","x","hostToken"]}]})", {"json", "", {}}},
        Case{"field that is no request field", R"({"errors":[{"field":"password"}]})", {"json", "", {}}},
        Case{"fields sorted and unique",
             R"({"errors":[{"field":"version"},{"propertyPath":"name"},{"param":"version"}]})",
             {"json", "", {"name", "version"}}},
        Case{"161-byte reason", "{\"message\":\"invalid platform" + std::string(145, ' ') + "x\"}", {"json", "", {}}},
        Case{"deepest inspected level", Nested(5, R"({"field":"name"})"), {"json", "", {"name"}}},
        Case{"one level too deep", Nested(6, R"({"field":"name"})"), {"json", "", {}}}));

}  // namespace
}  // namespace vorlyn::enrollment
