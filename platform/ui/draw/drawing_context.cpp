/*
 * Forwards graphics-state calls to the wrapped QPainter and keeps, per thread, a pointer to the
 * context in use, which scoped objects swap in and put back.
 */
#include "platform/ui/draw/drawing_context.h"

#include <QPainter>

namespace vorlyn::platform::ui {
namespace {
thread_local DrawingContext* t_current = nullptr;
}  // namespace

void DrawingContext::Save() { painter_.save(); }

void DrawingContext::Restore() { painter_.restore(); }

void DrawingContext::ClipToRect(RectF rect) {
    painter_.setClipRect(QRectF(rect.x, rect.y, rect.width, rect.height), Qt::IntersectClip);
}

void DrawingContext::Translate(double dx, double dy) { painter_.translate(dx, dy); }

DrawingContext* CurrentDrawingContext() { return t_current; }

ScopedDrawingContext::ScopedDrawingContext(DrawingContext& context) : previous_(t_current) { t_current = &context; }

// Scopes must end in the reverse order of their creation, since each puts back the pointer it
// found.
ScopedDrawingContext::~ScopedDrawingContext() { t_current = previous_; }

}  // namespace vorlyn::platform::ui
