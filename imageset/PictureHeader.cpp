#include "imageset/PictureHeader.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Reads at offsets of one file; a read past the end simply fails.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) : file_(std::fopen(path.c_str(), "rb"), &std::fclose) {}
    bool isOpen() const { return file_ != nullptr; }

    bool read(std::uint64_t offset, void* out, size_t count)
    {
        if (offset > static_cast<std::uint64_t>(INT64_MAX))
            return false;
        if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
            return false;
        return std::fread(out, 1, count, file_.get()) == count;
    }
    // One byte at a time through the stdio buffer, for the JPEG marker scan.
    int nextByte() { return std::fgetc(file_.get()); }
    bool seek(std::uint64_t offset)
    {
        return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
               fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
    }

private:
    std::unique_ptr<FILE, int (*)(FILE*)> file_;
};

std::uint64_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

std::uint64_t littleEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// The JPEG library's own walk: after the start-of-image marker, every marker
// is found by skipping to a 0xFF, over fill bytes, to a byte that is neither
// 0x00 (a stuffed byte) nor 0xFF. Its first frame header states the size; a
// scan or the end of the picture before one means no picture.
std::optional<PictureDimensions> jpegDimensions(FileBytes& file)
{
    if (!file.seek(2))
        return std::nullopt;
    for (;;) {
        int byte = file.nextByte();
        while (byte != EOF && byte != 0xFF)
            byte = file.nextByte();
        while (byte == 0xFF)
            byte = file.nextByte();
        if (byte == EOF)
            return std::nullopt;
        const int marker = byte;
        if (marker == 0x00)
            continue;
        // Markers without a length: TEM and the restart markers.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // A second start of image, a scan before any frame or the end of the
        // picture: the decoder gives up there.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        unsigned char length[2];
        const int high = file.nextByte();
        const int low = file.nextByte();
        if (high == EOF || low == EOF)
            return std::nullopt;
        length[0] = static_cast<unsigned char>(high);
        length[1] = static_cast<unsigned char>(low);
        const std::uint64_t segmentLength = bigEndian(length, 2);
        if (segmentLength < 2)
            return std::nullopt;
        // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC): precision, height, width.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                 marker != 0xCC;
        if (frameHeader) {
            unsigned char frame[5];
            for (unsigned char& value : frame) {
                const int next = file.nextByte();
                if (next == EOF)
                    return std::nullopt;
                value = static_cast<unsigned char>(next);
            }
            return PictureDimensions{bigEndian(frame + 3, 2), bigEndian(frame + 1, 2)};
        }
        for (std::uint64_t skipped = 2; skipped < segmentLength; ++skipped)
            if (file.nextByte() == EOF)
                return std::nullopt;
    }
}

// IHDR must be the first chunk; the decoder refuses the file otherwise.
std::optional<PictureDimensions> pngDimensions(FileBytes& file)
{
    unsigned char chunk[16];
    if (!file.read(8, chunk, sizeof chunk) || std::memcmp(chunk + 4, "IHDR", 4) != 0)
        return std::nullopt;
    return PictureDimensions{bigEndian(chunk + 8, 4), bigEndian(chunk + 12, 4)};
}

// The info header's size tells its kind: the old 12-byte one holds 16-bit
// sides, every later one signed 32-bit sides, the height negative for rows
// stored top-down.
std::optional<PictureDimensions> bmpDimensions(FileBytes& file)
{
    unsigned char header[12];
    if (!file.read(14, header, sizeof header))
        return std::nullopt;
    const std::uint64_t infoSize = littleEndian(header, 4);
    if (infoSize == 12)
        return PictureDimensions{littleEndian(header + 4, 2), littleEndian(header + 6, 2)};
    if (infoSize < 36)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(littleEndian(header + 4, 4));
    const auto height = static_cast<std::int32_t>(littleEndian(header + 8, 4));
    auto magnitude = [](std::int32_t side) {
        return side < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(side)) : static_cast<std::uint64_t>(side);
    };
    return PictureDimensions{magnitude(width), magnitude(height)};
}

// The first directory's ImageWidth (256) and ImageLength (257), SHORT or LONG
// (or LONG8 in BigTIFF), as the decoder reads the first page.
std::optional<PictureDimensions> tiffDimensions(FileBytes& file, bool littleEndianOrder, bool big)
{
    auto number = [&](const unsigned char* bytes, int count) {
        return littleEndianOrder ? littleEndian(bytes, count) : bigEndian(bytes, count);
    };
    unsigned char header[16];
    if (!file.read(0, header, big ? 16 : 8))
        return std::nullopt;
    const std::uint64_t directory = big ? number(header + 8, 8) : number(header + 4, 4);
    // Keeps the entry offsets below from wrapping round.
    if (directory > (UINT64_MAX >> 2))
        return std::nullopt;
    const int countSize = big ? 8 : 2;
    const int entrySize = big ? 20 : 12;
    const int valueOffset = big ? 12 : 8;
    unsigned char countBytes[8];
    if (!file.read(directory, countBytes, countSize))
        return std::nullopt;
    const std::uint64_t entries = number(countBytes, countSize);
    // The TIFF library refuses a directory of more entries as not one.
    if (entries > 4096)
        return std::nullopt;
    std::optional<std::uint64_t> width, height;
    for (std::uint64_t i = 0; i < entries && !(width && height); ++i) {
        unsigned char entry[20];
        if (!file.read(directory + countSize + i * entrySize, entry, entrySize))
            return std::nullopt;
        const std::uint64_t tag = number(entry, 2);
        if (tag != 256 && tag != 257)
            continue;
        const std::uint64_t type = number(entry + 2, 2);
        std::uint64_t value = 0;
        if (type == 3)
            value = number(entry + valueOffset, 2);
        else if (type == 4)
            value = number(entry + valueOffset, 4);
        else if (type == 16 && big)
            value = number(entry + valueOffset, 8);
        else
            return std::nullopt;
        (tag == 256 ? width : height) = value;
    }
    if (!width || !height)
        return std::nullopt;
    return PictureDimensions{*width, *height};
}

}  // namespace

std::optional<PictureDimensions> readPictureDimensions(const std::string& path)
{
    FileBytes file(path);
    if (!file.isOpen())
        return std::nullopt;
    unsigned char signature[8];
    if (!file.read(0, signature, 4))
        return std::nullopt;
    // The image library's own signatures pick the decoder, whatever the name says.
    if (signature[0] == 0xFF && signature[1] == 0xD8 && signature[2] == 0xFF)
        return jpegDimensions(file);
    if (std::memcmp(signature, "\x89PNG", 4) == 0) {
        if (!file.read(0, signature, 8) || std::memcmp(signature, "\x89PNG\r\n\x1A\n", 8) != 0)
            return std::nullopt;
        return pngDimensions(file);
    }
    if (signature[0] == 'B' && signature[1] == 'M')
        return bmpDimensions(file);
    if (std::memcmp(signature, "II*\0", 4) == 0 || std::memcmp(signature, "MM\0*", 4) == 0)
        return tiffDimensions(file, signature[0] == 'I', false);
    if (std::memcmp(signature, "II+\0", 4) == 0 || std::memcmp(signature, "MM\0+", 4) == 0)
        return tiffDimensions(file, signature[0] == 'I', true);
    return std::nullopt;
}
