#pragma once

#include "platform/ui/draw/draw_types.h"

class QPainter;

namespace vorlyn::platform::ui {

// The painter of one drawing pass: a window's paint event or an offscreen render. Views draw into
// the current context of their thread; the UI kit's painters find it with CurrentDrawingContext().
class DrawingContext {
public:
    explicit DrawingContext(QPainter& painter) : painter_(painter) {}
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    QPainter& Painter() { return painter_; }

    // Graphics state: clip, translation and opacity are saved and restored in pairs.
    void Save();
    void Restore();
    // Narrows the clip to the rectangle (intersected with the clip in effect).
    void ClipToRect(RectF rect);
    void Translate(double dx, double dy);

private:
    QPainter& painter_;
};

// Save() now and Restore() at the end of the scope.
class ScopedGraphicsState {
public:
    explicit ScopedGraphicsState(DrawingContext& context) : context_(context) { context_.Save(); }
    ~ScopedGraphicsState() { context_.Restore(); }
    ScopedGraphicsState(const ScopedGraphicsState&) = delete;
    ScopedGraphicsState& operator=(const ScopedGraphicsState&) = delete;

private:
    DrawingContext& context_;
};

// The context of the drawing pass running on this thread, or null outside one.
DrawingContext* CurrentDrawingContext();

// Makes a context current for its lifetime and restores the previous one afterwards (passes nest).
class ScopedDrawingContext {
public:
    explicit ScopedDrawingContext(DrawingContext& context);
    ~ScopedDrawingContext();
    ScopedDrawingContext(const ScopedDrawingContext&) = delete;
    ScopedDrawingContext& operator=(const ScopedDrawingContext&) = delete;

private:
    DrawingContext* previous_;
};

}  // namespace vorlyn::platform::ui
