/*
 * Holds frames in a packed byte vector and converts them to BGR through OpenCV. Both assign and
 * convert size the vector first and then write into it, so frames of one size keep reusing the
 * same memory. Each failure path that has an image to write to clears it, which keeps the rows,
 * columns and format in step with the pixels.
 */
#include "platform/camera/CameraSdk.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <limits>
#include <new>

namespace camsdk {

namespace {

// OpenCV names a Bayer pattern by the second row's second and third pixels,
// GenICam by the top-left 2 x 2 cell: the same mosaic carries the names of
// the opposite corner, so RG here is BG there.
int conversionToBgr(PixelFormat format)
{
    // Bgr8 has no code here because convert copies such a frame instead of converting it.
    switch (format) {
    case PixelFormat::Mono8: return cv::COLOR_GRAY2BGR;
    case PixelFormat::BayerRG8: return cv::COLOR_BayerBG2BGR;
    case PixelFormat::BayerGR8: return cv::COLOR_BayerGB2BGR;
    case PixelFormat::BayerGB8: return cv::COLOR_BayerGR2BGR;
    case PixelFormat::BayerBG8: return cv::COLOR_BayerRG2BGR;
    case PixelFormat::Rgb8: return cv::COLOR_RGB2BGR;
    default: return -1;
    }
}

}  // namespace

int bytesPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::None: return 0;
    case PixelFormat::Rgb8:
    case PixelFormat::Bgr8: return 3;
    default: return 1;
    }
}

void Image::clear()
{
    rows_ = 0;
    cols_ = 0;
    format_ = PixelFormat::None;
    // The vector keeps its capacity when cleared, so the next frame of that size needs no new
    // allocation.
    pixels_.clear();
}

Error Image::assign(int rows, int cols, PixelFormat format, const void* pixels, std::size_t sourceStride)
{
    const char* operation = "Image::assign";
    // A negative column count is taken as 0 before the cast, which would otherwise wrap it to a
    // huge size.
    const std::size_t rowBytes = static_cast<std::size_t>(cols > 0 ? cols : 0) * bytesPerPixel(format);
    // Past this test rowBytes is at least 1, so the division in the overflow check cannot be by
    // zero.
    if (rows <= 0 || cols <= 0 || format == PixelFormat::None || pixels == nullptr || sourceStride < rowBytes) {
        clear();
        return Error(ErrorType::InvalidArgument, operation, "no pixels, or rows overlapping");
    }
    if (static_cast<std::size_t>(rows) > std::numeric_limits<std::size_t>::max() / rowBytes) {
        clear();
        return Error(ErrorType::OutOfMemory, operation, "frame size overflows");
    }
    try {
        // This may move the vector's memory, so the source pixels must not lie inside this image.
        pixels_.resize(static_cast<std::size_t>(rows) * rowBytes);
    } catch (const std::exception&) {
        clear();
        return Error(ErrorType::OutOfMemory, operation, "cannot hold the frame");
    }
    rows_ = rows;
    cols_ = cols;
    format_ = format;
    const auto* source = static_cast<const unsigned char*>(pixels);
    // Packed rows go in one copy. A 640 x 480 Mono8 frame with a stride of 648 takes 480 copies of
    // 640 bytes instead, which drops the 8 bytes of padding after each row.
    if (sourceStride == rowBytes) {
        std::memcpy(pixels_.data(), source, pixels_.size());
    } else {
        for (int r = 0; r < rows; ++r)
            std::memcpy(pixels_.data() + r * rowBytes, source + r * sourceStride, rowBytes);
    }
    return Error();
}

Error Image::convert(PixelFormat target, Image* out) const
{
    const char* operation = "Image::convert";
    if (out == nullptr)
        return Error(ErrorType::InvalidArgument, operation, "no image to convert into");
    if (target != PixelFormat::Bgr8) {
        out->clear();
        return Error(ErrorType::UnsupportedFormat, operation, "only BGR is a conversion target");
    }
    if (empty()) {
        out->clear();
        return Error(ErrorType::InvalidArgument, operation, "no frame to convert");
    }
    // Resizing the output would overwrite the pixels still to be read, so an image converted into
    // itself is copied first. The copy is a different object, so the inner call does not come back
    // here.
    if (out == this) {
        try {
            const Image source = *this;
            return source.convert(target, out);
        } catch (const std::exception&) {
            out->clear();
            return Error(ErrorType::OutOfMemory, operation, "cannot copy the frame");
        }
    }

    try {
        // Widening the first factor makes the whole product a std::size_t, so it is not computed
        // in int.
        out->pixels_.resize(static_cast<std::size_t>(rows_) * cols_ * 3);
        out->rows_ = rows_;
        out->cols_ = cols_;
        out->format_ = PixelFormat::Bgr8;
        const cv::Mat source(rows_, cols_, CV_8UC(bytesPerPixel(format_)),
                             const_cast<unsigned char*>(pixels_.data()));
        cv::Mat bgr(rows_, cols_, CV_8UC3, out->pixels_.data());
        if (format_ == PixelFormat::Bgr8)
            source.copyTo(bgr);
        else
            cv::cvtColor(source, bgr, conversionToBgr(format_));
        // A matching destination is written in place; anything else would
        // mean the library allocated, and the pixels must land in ours.
        if (bgr.data != out->pixels_.data())
            bgr.copyTo(cv::Mat(rows_, cols_, CV_8UC3, out->pixels_.data()));
    } catch (const cv::Exception& e) {
        // cv::Exception derives from std::exception, so it has to be caught first for its own
        // message to be reported.
        out->clear();
        return Error(ErrorType::UnsupportedFormat, operation, e.what());
    } catch (const std::exception&) {
        out->clear();
        return Error(ErrorType::OutOfMemory, operation, "cannot hold the converted frame");
    }
    return Error();
}

}  // namespace camsdk
