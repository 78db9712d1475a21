#pragma once

#include "platform/ui/text_field.h"

namespace vorlyn::platform::ui {

// A one-line field for a secret: shows bullets, and refuses copy, cut, dragging the text out, undo and its
// context menu, so the secret leaves only through Text(). Clear, SetText and destruction overwrite the
// field's text storage before letting it go.
class SecureTextField : public TextField {
public:
    SecureTextField();
};

}  // namespace vorlyn::platform::ui
