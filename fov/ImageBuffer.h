#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

// The loops that fitting a corner spends its time in (the template warp, the
// half-sampling, the blur, the normal equations) get a second, AVX2 build
// chosen at load time on processors that have it. The clone uses no fused
// multiply-add, so both builds round alike and give the same numbers.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define ORVELLE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define ORVELLE_INLINE_INTO_CLONES inline __attribute__((always_inline))
#else
#define ORVELLE_VECTOR_CLONES
#define ORVELLE_INLINE_INTO_CLONES inline
#endif

// A small two-dimensional image whose pixel buffer is shared between copies
// under a use count; the last owner frees it. Rows are contiguous (stride ==
// width) and the first pixel is 16-byte aligned. Pixel types in use: uint8_t
// (grey pictures), float (corner templates), cv::Vec2d (derivative images).
template <typename Pixel>
class ImageBuffer {
    static_assert(std::is_trivially_destructible<Pixel>::value,
                  "the buffer is freed without running pixel destructors");

public:
    static constexpr std::size_t alignment = 16;

    ImageBuffer() = default;
    ImageBuffer(int width, int height) { resize(width, height); }

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    bool empty() const { return !pixels_; }
    // Number of ImageBuffer objects sharing the pixels; 0 when empty.
    long useCount() const { return pixels_.use_count(); }

    // A different size, or a buffer someone else also holds, gets a fresh
    // buffer with arbitrary contents; the same size of an unshared buffer
    // keeps the pixels. A side of 0 or less leaves the image empty.
    void resize(int width, int height)
    {
        if (width <= 0 || height <= 0) {
            pixels_.reset();
            width_ = height_ = stride_ = 0;
            return;
        }
        if (pixels_ && width == width_ && height == height_ && soleHolder())
            return;
        pixels_ = allocate(std::size_t(width) * std::size_t(height));
        width_ = width;
        height_ = height;
        stride_ = width;
    }

    // Afterwards this object is the only holder of its pixels; they are
    // copied only when the buffer was shared.
    void makeExclusive()
    {
        if (!pixels_ || soleHolder())
            return;
        std::shared_ptr<Pixel> own = allocate(std::size_t(stride_) * std::size_t(height_));
        std::copy_n(pixels_.get(), std::size_t(stride_) * std::size_t(height_), own.get());
        pixels_ = std::move(own);
    }

    Pixel* data() { return pixels_.get(); }
    const Pixel* data() const { return pixels_.get(); }
    Pixel* row(int y) { return pixels_.get() + std::ptrdiff_t(y) * stride_; }
    const Pixel* row(int y) const { return pixels_.get() + std::ptrdiff_t(y) * stride_; }
    // Column x, row y; no bounds test.
    Pixel& operator()(int x, int y) { return row(y)[x]; }
    const Pixel& operator()(int x, int y) const { return row(y)[x]; }

private:
    // True when no other object holds the pixels, so they may be written.
    // The count is read without ordering; the fence puts this holder's later
    // writes after everything that the holder which dropped the last other
    // share did with the pixels, on whichever thread that was (copies of one
    // image may live on different threads).
    bool soleHolder() const
    {
        if (pixels_.use_count() != 1)
            return false;
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
    }

    static std::shared_ptr<Pixel> allocate(std::size_t count)
    {
        void* raw = ::operator new(count * sizeof(Pixel), std::align_val_t(alignment));
        Pixel* pixels = static_cast<Pixel*>(raw);
        std::uninitialized_default_construct_n(pixels, count);
        return std::shared_ptr<Pixel>(pixels, [](Pixel* p) {
            ::operator delete(static_cast<void*>(p), std::align_val_t(alignment));
        });
    }

    std::shared_ptr<Pixel> pixels_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
};

// Raised by halfSample when the destination is not half the source.
class IncompatibleImageSizes : public std::runtime_error {
public:
    // The message is "Incompatible image sizes in " followed by the operation.
    explicit IncompatibleImageSizes(const char* operation);
};

// Bilinear interpolation at a real position (x, y), pixel centres at integer
// positions. A term whose weight is zero because the position lies exactly on
// a pixel column or row is left out and its pixel is not read, so sampling on
// the last column or row stays inside the image. No bounds test: callers keep
// (x, y) finite and inside [0, width - 1] x [0, height - 1].
template <typename Pixel>
inline float sampleBilinear(const ImageBuffer<Pixel>& image, double x, double y)
{
    // floor() for the non-negative positions in use, without a library call.
    int x0 = int(x);
    int y0 = int(y);
    if (x0 > x)
        --x0;
    if (y0 > y)
        --y0;
    const float fx = float(x - x0);
    const float fy = float(y - y0);
    const Pixel* top = image.row(y0) + x0;
    float value = (1.0f - fy) * (1.0f - fx) * float(top[0]);
    if (fx != 0.0f)
        value += (1.0f - fy) * fx * float(top[1]);
    if (fy != 0.0f) {
        const Pixel* bottom = top + image.stride();
        value += fy * (1.0f - fx) * float(bottom[0]);
        if (fx != 0.0f)
            value += fy * fx * float(bottom[1]);
    }
    return value;
}

// Destination pixel p takes unitCornerTemplate() bilinearly sampled at
// matrix * (p - destinationCentre) + templateCentre, or outsideValue where that
// position is not inside [0, 99) x [0, 99) (a non-finite position is outside).
// The sample equals sampleBilinear(unitCornerTemplate(), ...) up to float rounding.
void warpTemplate(const cv::Matx22d& matrix, ImageBuffer<float>& destination,
                  const cv::Vec2d& templateCentre, const cv::Vec2d& destinationCentre,
                  float outsideValue);

// Each destination pixel is the mean of a 2 x 2 block of the source. The
// destination must measure (int)(width * 0.5) x (int)(height * 0.5) of the
// source; otherwise IncompatibleImageSizes is thrown.
void halfSample(const ImageBuffer<float>& source, ImageBuffer<float>& destination);

// Separable Gaussian blur in place, single precision, radius
// ceil(sigma * sigmas), border pixels repeated; the kernel's weights are
// exp(-i² / 2σ²) normalised to sum 1. scratch holds the horizontal pass; it
// is resized only when its size differs, so a caller that keeps it blurs
// without allocating. A radius below 1 (or NaN) leaves the image alone.
void gaussianBlur(ImageBuffer<float>& image, double sigma, double sigmas,
                  ImageBuffer<float>& scratch);
void gaussianBlur(ImageBuffer<float>& image, double sigma, double sigmas);
// The same, but only the pixels inside needed receive their blurred values
// (bit for bit those of the whole-image blur); the others are left in an
// arbitrary state. For callers that read a window of the result.
void gaussianBlur(ImageBuffer<float>& image, double sigma, double sigmas,
                  ImageBuffer<float>& scratch, cv::Rect needed);

// Prints a diagnostic starting "bad copy: " to stderr and aborts.
[[noreturn]] void reportBadCopy(int width, int height, cv::Point sourceCorner, int sourceWidth,
                                int sourceHeight, cv::Point destinationCorner,
                                int destinationWidth, int destinationHeight);

// Copies a width x height window, row by row, from sourceCorner of source to
// destinationCorner of destination. A window that does not lie inside either
// image is a programming error: the process ends.
template <typename Pixel>
void copyWindow(const ImageBuffer<Pixel>& source, ImageBuffer<Pixel>& destination, int width,
                int height, cv::Point sourceCorner, cv::Point destinationCorner)
{
    auto fits = [width, height](cv::Point corner, int imageWidth, int imageHeight) {
        return width >= 0 && height >= 0 && corner.x >= 0 && corner.y >= 0 &&
               std::int64_t(corner.x) + width <= imageWidth &&
               std::int64_t(corner.y) + height <= imageHeight;
    };
    if (!fits(sourceCorner, source.width(), source.height()) ||
        !fits(destinationCorner, destination.width(), destination.height()))
        reportBadCopy(width, height, sourceCorner, source.width(), source.height(),
                      destinationCorner, destination.width(), destination.height());
    for (int row = 0; row < height; ++row)
        std::copy_n(source.row(sourceCorner.y + row) + sourceCorner.x, width,
                    destination.row(destinationCorner.y + row) + destinationCorner.x);
}
