#include "foundation/json_compact.h"

#include <variant>

#include "foundation/json_quote.h"

namespace vorlyn::json {

void AppendCompact(std::string& out, const Json& value) {
    switch (value.index()) {
        case 0:
            out += "null";
            return;
        case 1:
            out += std::get<bool>(value) ? "true" : "false";
            return;
        case 2:
            out += std::to_string(std::get<long long>(value));
            return;
        case 3:
            AppendQuoted(out, std::get<std::string>(value));
            return;
        case 4: {
            out += '{';
            bool first = true;
            for (const auto& [name, member] : std::get<Object>(value)) {
                if (!first) out += ',';
                first = false;
                AppendQuoted(out, name);
                out += ':';
                AppendCompact(out, member);
            }
            out += '}';
            return;
        }
        default: {
            out += '[';
            bool first = true;
            for (const auto& element : std::get<Array>(value)) {
                if (!first) out += ',';
                first = false;
                AppendCompact(out, element);
            }
            out += ']';
            return;
        }
    }
}

}  // namespace vorlyn::json
