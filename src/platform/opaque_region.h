#pragma once
// The part of an ARGB32 image a window's shape keeps: the pixels at least
// half opaque, as GDK counts them when it makes a region of a surface, read
// straight from the image's memory without a copy or a conversion.

#include <cairo.h>

namespace talvex::platform {

// The pixels of `image` (device scale 1) inside the box whose alpha is at
// least 128, in the image's pixels; the box is cut to the image. The caller
// destroys the region.
cairo_region_t* opaque_region(cairo_surface_t* image, const cairo_rectangle_int_t& box);

// Whether the shape keeps every pixel of the box, which lies wholly inside
// the image (false otherwise); cheaper than the region when that is all a
// caller needs to know.
bool opaque_throughout(cairo_surface_t* image, const cairo_rectangle_int_t& box);

}  // namespace talvex::platform
