#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The size a picture file states before its pixels, read the way the
// decoders read it, so that a picture can be refused before a decoder
// allocates memory for a size the file only claims.
struct PictureDimensions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Saturates: a BigTIFF may state sides whose product does not fit.
    std::uint64_t pixels() const
    {
        if (width != 0 && height > UINT64_MAX / width)
            return UINT64_MAX;
        return width * height;
    }
};

// From the file's first bytes (its content, not its name): JPEG (the first
// frame header, found as the JPEG library walks the markers), PNG (IHDR),
// BMP (the info header) and TIFF or BigTIFF (the first directory). Nothing
// for another format, a file that cannot be read, or a header cut short or
// malformed.
std::optional<PictureDimensions> readPictureDimensions(const std::string& path);
