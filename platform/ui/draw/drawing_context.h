#pragma once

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

 private:
  QPainter& painter_;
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
