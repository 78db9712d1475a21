/*
 * Overwrites secret text before its memory is given back, for a single string or a whole JSON
 * tree, which WipeJson walks recursively.
 */
#include "managed/control/wipe.h"

#include <utility>

#include "platform/crypto/secure_memory.h"

namespace vorlyn::machine {

void WipeText(std::string& text) {
    text.resize(text.capacity());  // within the capacity: no new buffer, the spare bytes become visible
    platform::SecureWipe(text.data(), text.size());
    text.clear();
}

void WipeJson(json::Json& value) {
    if (auto* text = std::get_if<std::string>(&value)) {
        WipeText(*text);
    } else if (auto* object = std::get_if<json::Object>(&value)) {
        // Keys are const inside the map, so each member is taken out as a node, whose key can be
        // wiped. The object ends up empty, while an array keeps its wiped elements.
        while (!object->empty()) {
            auto node = object->extract(object->begin());
            WipeText(node.key());
            WipeJson(node.mapped());
        }
    } else if (auto* array = std::get_if<json::Array>(&value)) {
        for (auto& element : *array) WipeJson(element);
    }
}

}  // namespace vorlyn::machine
