#pragma once
// Points and sizes in logical points, shared by the window records of the
// runtime and the platform's screen geometry. What the origin is belongs to
// whoever hands the value out.

namespace talvex {

struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

}  // namespace talvex
