#include "managed/enrollment/exchange.h"

#include <gtest/gtest.h>

#include "tests/managed/enrollment/state_fixture.h"

namespace vorlyn::enrollment {
namespace {

// Until the exchange with the account server exists, every enrollment reports it unavailable and stays as it is.
TEST(ExchangeTest, ReportsUnavailableWithoutSendingOrSaving) {
    State state = testing::RegisteredState();
    int sent = 0;
    int saved = 0;
    const Transport transport = [&sent](bool, const std::string&, const std::string&) {
        ++sent;
        return Response{200, "{}"};
    };
    const Save save = [&saved](const State&) {
        ++saved;
        return true;
    };
    Facts facts;
    facts.name = "host";
    EXPECT_EQ(Exchange(state, facts, transport, save), Outcome::Unavailable);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(testing::SameState(state, testing::RegisteredState()));
    EXPECT_EQ(DiagnosticSummary(R"({"message":"no"})", state, facts), R"({"messages":[],"format":"unavailable"})");
}

}  // namespace
}  // namespace vorlyn::enrollment
