#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::platform::ui {
namespace {
thread_local DrawingContext* t_current = nullptr;
}  // namespace

DrawingContext* CurrentDrawingContext() { return t_current; }

ScopedDrawingContext::ScopedDrawingContext(DrawingContext& context) : previous_(t_current) { t_current = &context; }

ScopedDrawingContext::~ScopedDrawingContext() { t_current = previous_; }

}  // namespace vorlyn::platform::ui
