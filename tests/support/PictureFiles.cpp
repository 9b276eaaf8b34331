/*
 * Builds image files in memory whose headers can claim more pixels than the data holds. One route
 * encodes a 32 x 24 picture with OpenCV and overwrites the size fields in the finished bytes; the
 * other writes a TIFF field by field. Both use helpers that place integers byte by byte, so the
 * result does not depend on the host's byte order.
 */
#include "tests/support/PictureFiles.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

void putBigEndian(std::string& bytes, size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The count must not exceed 8, since shifting a 64-bit value by 64 or more is undefined; a smaller
// count drops the upper bytes.
void putLittleEndian(std::string& bytes, size_t at, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void appendLittleEndian(std::string& bytes, std::uint64_t value, int count)
{
    bytes.append(count, '\0');
    putLittleEndian(bytes, bytes.size() - count, value, count);
}

// The checksum of PNG chunks (ISO 3309, reflected, polynomial 0xEDB88320).
std::uint32_t crc32(const std::string& bytes, size_t from, size_t count)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < from + count; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        // Zero minus the low bit gives a mask of all ones or all zeros, so the polynomial is mixed
        // in only when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

std::string pictureClaimingSize(const std::string& extension, std::uint32_t width, std::uint32_t height)
{
    cv::Mat picture(24, 32, CV_8UC1);
    cv::randu(picture, 0, 255);
    std::vector<uchar> encoded;
    if (!cv::imencode(extension, picture, encoded))
        throw std::runtime_error("cannot encode " + extension);
    std::string bytes(encoded.begin(), encoded.end());
    if (extension == ".png") {
        // Signature, IHDR's length and type, then width and height.
        putBigEndian(bytes, 16, width);
        putBigEndian(bytes, 20, height);
        // Must follow both size writes, as the checksum covers them: 4 type bytes and 13 data
        // bytes from offset 12, hence its place at 12 + 17 = 29.
        putBigEndian(bytes, 29, crc32(bytes, 12, 17));
    } else if (extension == ".bmp") {
        putLittleEndian(bytes, 18, width, 4);
        putLittleEndian(bytes, 22, height, 4);
    } else if (extension == ".jpg") {
        // The encoder writes one baseline frame header: FF C0, length, precision, height, width.
        const size_t frame = bytes.find("\xFF\xC0");
        // Both size fields are 16 bits wide, so nothing above 65535 can be stated.
        if (frame == std::string::npos || width > 0xFFFF || height > 0xFFFF)
            throw std::runtime_error("cannot restate this JPEG's size");
        bytes[frame + 5] = static_cast<char>(height >> 8);
        bytes[frame + 6] = static_cast<char>(height);
        bytes[frame + 7] = static_cast<char>(width >> 8);
        bytes[frame + 8] = static_cast<char>(width);
    } else {
        throw std::runtime_error("no claim made for " + extension);
    }
    return bytes;
}

std::string greyTiff(std::uint32_t width, std::uint32_t height, bool big, std::uint64_t stripBytes)
{
    struct Entry {
        std::uint16_t tag, type;
        std::uint64_t value;
    };
    constexpr std::uint16_t kShort = 3, kLong = 4;
    const std::uint64_t pixels = std::uint64_t(width) * height;
    const std::uint64_t written = std::min(pixels, stripBytes);
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12, offsetSize = big ? 8 : 4;
    const std::uint64_t directory = big ? 16 : 8;
    const Entry entries[] = {
        {256, kLong, width},     {257, kLong, height}, {258, kShort, 8},      {259, kShort, 1},
        {262, kShort, 1},        {273, kLong, 0},      {277, kShort, 1},      {278, kLong, height},
        {279, kLong, pixels},
    };
    const int entryCount = sizeof entries / sizeof entries[0];
    // Pixels follow the directory directly: 8 + 2 + 9 * 12 + 4 = 122 for classic TIFF, 16 + 8 + 9
    // * 20 + 8 = 212 for BigTIFF.
    const std::uint64_t dataOffset = directory + countSize + entryCount * entrySize + offsetSize;

    // The explicit lengths keep the zero bytes, at which a plain literal would be cut off.
    std::string bytes = big ? std::string("II\x2B\0\x08\0\0\0", 8) : std::string("II\x2A\0", 4);
    appendLittleEndian(bytes, directory, offsetSize);
    appendLittleEndian(bytes, entryCount, countSize);
    for (const Entry& entry : entries) {
        appendLittleEndian(bytes, entry.tag, 2);
        appendLittleEndian(bytes, entry.type, 2);
        appendLittleEndian(bytes, 1, big ? 8 : 4);
        const std::uint64_t value = entry.tag == 273 ? dataOffset : entry.value;
        appendLittleEndian(bytes, value, entry.type == kShort ? 2 : 4);
        // The value stands first in its field and zeros fill the rest: after a short, 2 bytes in
        // classic TIFF and 6 in BigTIFF.
        bytes.append(offsetSize - (entry.type == kShort ? 2 : 4), '\0');
    }
    appendLittleEndian(bytes, 0, offsetSize);  // no further directory
    bytes.append(static_cast<size_t>(written), '\x80');
    return bytes;
}
