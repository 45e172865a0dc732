// The icon font (Font Awesome 5.15.3 Free Solid), compiled in at build time.
#pragma once

#include <cstddef>

extern const unsigned char fa_solid_900[202744];
extern const std::size_t fa_solid_900_size;
