#pragma once

// Native controls take their font as the drawing layer describes it (sizes in pixels); an empty family keeps the
// control's own family.

#include "platform/ui/draw/fonts.h"
