#include "managed/enrollment/exchange.h"

namespace vorlyn::enrollment {

// The exchange with the account server is not built yet: a machine with an enrollment reports it unavailable.
Outcome Exchange(State&, const Facts&, const Transport&, const Save&) { return Outcome::Unavailable; }

std::string DiagnosticSummary(std::string_view, const State&, const Facts&) {
    return R"({"messages":[],"format":"unavailable"})";
}

}  // namespace vorlyn::enrollment
