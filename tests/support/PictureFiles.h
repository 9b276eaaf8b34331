#pragma once

#include <cstdint>
#include <string>

// Picture files whose header states a size of the test's choosing, to try
// the loader's checks on "bombs": a few hundred bytes that claim billions of
// pixels. Each is a real file of its format (the image library recognises
// it); only the pixel data falls short when the claim is larger than the
// picture it was made from.

// extension: ".jpg", ".png" or ".bmp". A small grey picture encoded by the
// image library, its header's width and height then changed (PNG's header
// checksum is kept right).
std::string pictureClaimingSize(const std::string& extension, std::uint32_t width, std::uint32_t height);

// An uncompressed 8-bit grey TIFF (BigTIFF when big) of one strip of
// width x height bytes of the value 128, written by hand; stripBytes limits
// the data written, so that it can claim more than it holds.
std::string greyTiff(std::uint32_t width, std::uint32_t height, bool big, std::uint64_t stripBytes = UINT64_MAX);
