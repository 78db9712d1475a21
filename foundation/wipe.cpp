#include "foundation/wipe.h"

#include <utility>

#include "platform/crypto/secure_memory.h"

namespace vorlyn::common {

void WipeText(std::string& text) {
    text.resize(text.capacity());  // within the capacity: no new buffer, the spare bytes become visible
    platform::SecureWipe(text.data(), text.size());
    text.clear();
}

}  // namespace vorlyn::common

namespace vorlyn::json {

using common::WipeText;

void WipeJson(Json& value) {
    if (auto* text = std::get_if<std::string>(&value)) {
        WipeText(*text);
    } else if (auto* object = std::get_if<Object>(&value)) {
        while (!object->empty()) {
            auto node = object->extract(object->begin());
            WipeText(node.key());
            WipeJson(node.mapped());
        }
    } else if (auto* array = std::get_if<Array>(&value)) {
        for (auto& element : *array) WipeJson(element);
    }
}

}  // namespace vorlyn::json
