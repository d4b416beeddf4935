#pragma once
// The measures the image scans share: which files they look at, a 64-bit difference hash of a
// decoded image (photos that look alike differ in few bits), and its sharpness as the variance
// of the Laplacian. Pure functions: no state, no logging, no failure; safe on any thread.
#include <cstdint>
#include <string_view>
#include <vector>

#include "image_util/image.h"

namespace orvanta::duplicates {

// True when the path's extension, lower-cased in full Unicode, is jpg, jpeg, png, webp, bmp,
// tif or tiff (no gif, heic or heif: the scans do not open those).
bool is_supported_image(std::string_view path);

// One 8-bit luma value per pixel (Rec. 709 weights; 8-bit grey kept as it is).
std::vector<std::uint8_t> to_luma8(const image_util::Image& img);

// The image resized to 9 x 8 (triangle filter, aspect ignored), in luma; row by row, left to
// right, one bit per neighbouring pair, set when the left one is darker. The top-left pair is
// bit 63.
std::uint64_t dhash(const image_util::Image& img);

// The image fit into 512 x 512 (enlarged too; 512 x 512 kept as it is), in luma; the
// population variance of the 4-neighbour Laplacian over the interior pixels; 0.0 when a side
// is below 3.
double laplacian_variance(const image_util::Image& img);

// The number of bits in which two hashes differ.
int hamming_distance(std::uint64_t a, std::uint64_t b);

}  // namespace orvanta::duplicates
