// Picture loading: any bytes as a .jpg, .png, .bmp or .tif file. The pixel
// limit is small here so that a file claiming a huge picture costs little
// when it gets through; the property is that none does.
//
// Input: one byte choosing the extension, then the file's bytes.

#include "FuzzBytes.h"

#include "imageset/ImageSet.h"
#include "imageset/PictureHeader.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t(1) << 20;

// One private folder per process, removed at exit, so that parallel runs
// never read each other's file.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvelle-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder_ = pattern;
    }
    ~ScratchFolder()
    {
        for (const char* extension : kExtensions)
            std::remove(file(extension).c_str());
        rmdir(folder_.c_str());
    }
    std::string file(const char* extension) const { return folder_ + "/picture" + extension; }

    static constexpr const char* kExtensions[4] = {".jpg", ".png", ".bmp", ".tif"};

private:
    std::string folder_;
};

bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// The decoder turns a picture whose Exif block asks for it: a quarter turn
// swaps the sides of the size the header states and keeps the pixel count
// that the limit is about. The size before the turn is what the header must
// match.
cv::Size sizeAsStored(const std::string& path)
{
    try {
        return cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION).size();
    } catch (const std::exception&) {
        return cv::Size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoders' warnings about broken files are the expected case here.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ScratchFolder scratch;
    if (size == 0)
        return 0;
    const std::string path = scratch.file(ScratchFolder::kExtensions[data[0] % 4]);
    if (!writeFile(path, data + 1, size - 1)) {
        std::perror(path.c_str());
        std::abort();
    }

    const std::optional<PictureDimensions> stated = readPictureDimensions(path);
    const LoadedPicture loaded = readPicture(path, kFuzzMaxPixels);
    const cv::Mat& picture = loaded.picture;

    static const bool trace = std::getenv("ORVELLE_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "fuzz_picture: %s stated %s %llux%llu, decoded %dx%d, over budget %d\n",
                     path.c_str() + path.size() - 4, stated ? "yes" : "no",
                     stated ? (unsigned long long)stated->width : 0ull,
                     stated ? (unsigned long long)stated->height : 0ull, picture.cols,
                     picture.rows, int(loaded.overBudget));

    if (!picture.empty()) {
        // Only contents whose header was read may reach a decoder: the
        // others allocate for whatever size they claim.
        FUZZ_CHECK(stated.has_value(), "a %dx%d picture decoded from a content whose header was not read",
                   picture.cols, picture.rows);
        FUZZ_CHECK(!loaded.overBudget, "a picture over budget was kept");
        FUZZ_CHECK(picture.type() == CV_8UC3, "picture of type %d", picture.type());
        FUZZ_CHECK(std::uint64_t(picture.total()) <= kFuzzMaxPixels,
                   "a %dx%d picture passed a limit of %llu pixels", picture.cols, picture.rows,
                   (unsigned long long)kFuzzMaxPixels);
        if (stated) {
            const bool asStated = std::uint64_t(picture.cols) == stated->width &&
                                  std::uint64_t(picture.rows) == stated->height;
            const cv::Size unturned = asStated ? picture.size() : sizeAsStored(path);
            FUZZ_CHECK(std::uint64_t(unturned.width) == stated->width &&
                           std::uint64_t(unturned.height) == stated->height,
                       "the header states %llux%llu, the decoder gave %dx%d (%dx%d before turning)",
                       (unsigned long long)stated->width, (unsigned long long)stated->height,
                       picture.cols, picture.rows, unturned.width, unturned.height);
        }
    }
    if (loaded.overBudget) {
        FUZZ_CHECK(picture.empty(), "over budget, yet a picture came back");
        FUZZ_CHECK(loaded.width != 0 && loaded.height != 0 &&
                       loaded.width > kFuzzMaxPixels / loaded.height,
                   "refused as over budget at %llux%llu", (unsigned long long)loaded.width,
                   (unsigned long long)loaded.height);
    }
    if (stated && stated->pixels() > kFuzzMaxPixels)
        FUZZ_CHECK(loaded.overBudget && loaded.width == stated->width &&
                       loaded.height == stated->height,
                   "the header states %llux%llu, over the limit, and the file was not refused "
                   "for it",
                   (unsigned long long)stated->width, (unsigned long long)stated->height);
    return 0;
}
