#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Plain helpers behind the image-set commands, kept outside the dialog so that
// they are tested without a window.

// Byte-wise and case-sensitive on purpose: "x.Jpg" and "x.jpeg" do not qualify.
bool HasImageExtension(const std::string& name);

// The box pictures are shown in, where the screen has room for it.
const cv::Size kDisplayBox(960, 720);

// Size at which a picture is shown: fitted into box keeping its shape,
// unchanged when it already fits. Each side is at least 1.
cv::Size displaySize(cv::Size picture, cv::Size box = kDisplayBox);

// Rows and columns count squares. A board must have more than one square on
// each side and exactly one odd side, or its orientation is ambiguous.
bool isGridShapeValid(int rows, int cols);

// The chessboard of rows x cols squares, top-left square black, inside a
// white margin one square wide, squares of side = min(640 / (cols + 2),
// 640 / (rows + 2)) pixels: (rows + 2)·side x (cols + 2)·side pixels, at
// most 640 a side. Empty when side would be 0.
cv::Mat makePatternPicture(int rows, int cols);

// Names (not paths) of the regular files in dir that pass HasImageExtension,
// in byte order of the names: the directory's own order is arbitrary, and the
// window and the batch front end must see one set in one order. An
// unreadable directory gives an empty list.
std::vector<std::string> listImageFiles(const std::string& dir);

// Pictures above this many pixels are refused: 64 megapixels holds any
// camera's picture, while a few kilobytes of file can claim a thousand
// times more and make the decoder and the detector take gigabytes and
// minutes.
constexpr std::uint64_t kDefaultMaxPixels = 64000000;

struct LoadedPicture {
    cv::Mat picture;          // 8-bit BGR; empty when the file was skipped
    // Why a name was not opened at all: "not a regular file" (a FIFO would
    // block the reader for ever, a device never ends), or the system's word
    // for a link that leads nowhere or in a loop. Empty otherwise.
    std::string notOpened;
    bool overBudget = false;  // skipped for its size, stated or decoded
    std::uint64_t width = 0;  // the size that was refused
    std::uint64_t height = 0;
};

// Decodes a picture as 8-bit BGR, unless it has more than maxPixels pixels
// as its header states; the header is read before any pixel is decoded.
// Only JPEG, PNG, BMP and TIFF contents are decoded, whatever the name's
// ending among the picture endings says. Empty (not over budget) for any
// other content, a header cut short, or a file that does not decode.
LoadedPicture readPicture(const std::string& path, std::uint64_t maxPixels = kDefaultMaxPixels);

struct SkippedPicture {
    std::string name;
    bool overBudget = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
SkippedPicture skippedPicture(const std::string& name, const LoadedPicture& loaded);

// What a person is told at the end of a load: that the folder held no picture
// file, or which files did not decode and which were over the pixel limit,
// each group named (a dozen names at most). Empty when every picture file
// loaded.
std::string describeLoadProblems(int pictureFiles, const std::vector<SkippedPicture>& skipped,
                                 std::uint64_t maxPixels = kDefaultMaxPixels);

// "32767 x 32767 pixels, over the limit of 64 megapixels"
std::string describeOverBudget(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels);

// Encodes by the name's extension and replaces path only once the whole file
// is written, so a failure never leaves a truncated file in its place.
// reason, when given, says why it failed: "the name has no extension", "the
// picture could not be encoded as .xyz", or the system's reason from the
// write itself.
bool writePictureAtomically(const std::string& path, const cv::Mat& picture,
                            std::string* reason = nullptr);

struct SaveFailure {
    std::string name;    // as written in the folder
    std::string reason;  // writePictureAtomically's
};

// What a person is told after Save Images: "N images are saved!", then the
// folder they went to (a mistyped one is otherwise found only by searching),
// then each file that was not written with its reason, the first 20 of them.
std::string describeSavedImages(int saved, const std::string& folder,
                                const std::vector<SaveFailure>& failures);
