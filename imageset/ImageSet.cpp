#include "imageset/ImageSet.h"

#include "imageset/PictureHeader.h"
#include "platform/AtomicFile.h"
#include "platform/CFormat.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

bool HasImageExtension(const std::string& name)
{
    const size_t length = name.size();
    if (length < 5 || name[length - 4] != '.')
        return false;
    static const char* const endings[] = {"jpg", "bmp", "png", "tif", "JPG", "BMP", "PNG", "TIF"};
    const char* last3 = name.c_str() + length - 3;
    for (const char* ending : endings)
        if (std::memcmp(last3, ending, 3) == 0)
            return true;
    return false;
}

cv::Size displaySize(cv::Size picture, cv::Size box)
{
    const int w = picture.width;
    const int h = picture.height;
    const int boxW = std::max(box.width, 1);
    const int boxH = std::max(box.height, 1);
    if (h <= boxH && w <= boxW)
        return picture;
    // 64-bit products: a side times 960 overflows int for very large pictures.
    cv::Size fitted;
    if (static_cast<double>(w) / boxW < static_cast<double>(h) / boxH)
        fitted = cv::Size(static_cast<int>(static_cast<long long>(w) * boxH / h), boxH);
    else
        fitted = cv::Size(boxW, static_cast<int>(static_cast<long long>(h) * boxW / w));
    // An extreme shape (4000 x 2) would truncate a side to 0 and make resize throw.
    fitted.width = std::max(fitted.width, 1);
    fitted.height = std::max(fitted.height, 1);
    return fitted;
}

bool isGridShapeValid(int rows, int cols)
{
    if (rows <= 1 || cols <= 1)
        return false;
    return rows % 2 + cols % 2 == 1;
}

cv::Mat makePatternPicture(int rows, int cols)
{
    if (rows <= 0 || cols <= 0)
        return cv::Mat();
    // The detector finds a board by the white ring around it; without it the
    // outer black squares run into whatever surrounds the picture (a dark
    // screen, the window frame), so the margin is one square of white. The
    // whole picture, margin included, stays within 640 pixels a side, as the
    // bare board did: shown at full size, it fits beside the dialog.
    const int side = std::min(640 / (cols + 2), 640 / (rows + 2));
    if (side == 0)
        return cv::Mat();
    cv::Mat pattern((rows + 2) * side, (cols + 2) * side, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if ((i + j) % 2 == 0)
                cv::rectangle(pattern, cv::Rect((j + 1) * side, (i + 1) * side, side, side),
                              cv::Scalar(0, 0, 0), -1, cv::LINE_8, 0);
    return pattern;
}

std::vector<std::string> listImageFiles(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* stream = opendir(dir.c_str());
    if (!stream)
        return names;
    while (dirent* item = readdir(stream)) {
        std::string name = item->d_name;
        if (!HasImageExtension(name))
            continue;
        // A name that cannot be followed (a broken or looping link) stays
        // in the list, so that the reader names it as skipped.
        struct stat info;
        if (stat((dir + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Enough names to find the culprits; a folder of hundreds stays one box.
constexpr size_t kNamesListed = 12;

void appendNames(std::string& text, const std::vector<std::string>& names)
{
    for (size_t i = 0; i < names.size() && i < kNamesListed; ++i)
        text += "\n" + names[i];
    if (names.size() > kNamesListed)
        text += "\n... and " + std::to_string(names.size() - kNamesListed) + " more";
}

std::string megapixels(std::uint64_t pixels)
{
    return formatCLocale("%.6g megapixels", static_cast<double>(pixels) / 1e6);
}

}  // namespace

SkippedPicture skippedPicture(const std::string& name, const LoadedPicture& loaded)
{
    return SkippedPicture{name, loaded.overBudget, loaded.width, loaded.height};
}

std::string describeOverBudget(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, over the limit of " +
           megapixels(maxPixels);
}

std::string describeLoadProblems(int pictureFiles, const std::vector<SkippedPicture>& skipped,
                                 std::uint64_t maxPixels)
{
    if (pictureFiles == 0)
        return "No picture files in this folder: pictures are files ending in .jpg, .bmp, .png or .tif.";
    if (skipped.empty())
        return std::string();
    std::vector<std::string> unreadable, oversized;
    for (const SkippedPicture& picture : skipped) {
        if (picture.overBudget)
            oversized.push_back(picture.name + " (" + std::to_string(picture.width) + " x " +
                                std::to_string(picture.height) + ")");
        else
            unreadable.push_back(picture.name);
    }
    std::string text;
    if (static_cast<int>(skipped.size()) == pictureFiles)
        text = "No picture was loaded: ";
    if (!unreadable.empty()) {
        const size_t count = unreadable.size();
        text += std::to_string(count) + (count == 1 ? " file could not be read as a picture and was skipped:"
                                                    : " files could not be read as pictures and were skipped:");
        appendNames(text, unreadable);
    }
    if (!oversized.empty()) {
        if (!unreadable.empty())
            text += "\n\n";
        const size_t count = oversized.size();
        text += std::to_string(count) + (count == 1 ? " picture was" : " pictures were") +
                " larger than the limit of " + megapixels(maxPixels) + " and " +
                (count == 1 ? "was" : "were") + " skipped:";
        appendNames(text, oversized);
    }
    return text;
}

LoadedPicture readPicture(const std::string& path, std::uint64_t maxPixels)
{
    LoadedPicture loaded;
    auto refuse = [&](std::uint64_t width, std::uint64_t height) {
        loaded.picture.release();
        loaded.overBudget = true;
        loaded.width = width;
        loaded.height = height;
        return loaded;
    };
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        loaded.notOpened = std::strerror(errno);
        return loaded;
    }
    if (!S_ISREG(info.st_mode)) {
        loaded.notOpened = "not a regular file";
        return loaded;
    }
    // The image library picks its decoder by the content, and every one of
    // them allocates the picture for the size its header claims before the
    // first pixel: a 20-byte PNM under a .jpg name took 2.7 GB. So only
    // contents whose header is read here reach a decoder, and only within
    // the limit; the rest is not a picture this program reads.
    const std::optional<PictureDimensions> stated = readPictureDimensions(path);
    if (!stated)
        return loaded;
    if (stated->pixels() > maxPixels)
        return refuse(stated->width, stated->height);
    try {
        cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        if (picture.empty() || picture.type() != CV_8UC3)
            return loaded;
        // Cannot trigger while the header tells the truth; kept so that the
        // limit holds whatever a decoder makes of a file.
        if (static_cast<std::uint64_t>(picture.total()) > maxPixels)
            return refuse(static_cast<std::uint64_t>(picture.cols), static_cast<std::uint64_t>(picture.rows));
        loaded.picture = picture;
    } catch (const std::exception&) {
        // The decoder throws on some broken files.
    }
    return loaded;
}

bool writePictureAtomically(const std::string& path, const cv::Mat& picture, std::string* reason)
{
    auto refuse = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return refuse("the name has no extension");
    if (picture.empty())
        return refuse("there is no picture to write");
    const std::string extension = path.substr(dot);
    std::vector<uchar> encoded;
    try {
        if (!cv::imencode(extension, picture, encoded))
            return refuse("the picture could not be encoded as " + extension);
    } catch (const std::exception&) {
        // The encoder throws for an ending it has no codec for.
        return refuse("the picture could not be encoded as " + extension);
    }
    return writeFileAtomically(path, std::string(encoded.begin(), encoded.end()), reason);
}

std::string describeSavedImages(int saved, const std::string& folder,
                                const std::vector<SaveFailure>& failures)
{
    // Each failure is a line of its own with its reason, so fewer fit in one
    // box than the bare names of a load.
    constexpr size_t kFailuresListed = 20;
    std::string text = formatCLocale("%d images are saved!", saved);
    text += "\nFolder: " + folder;
    // A folder that cannot be written fails every file for one reason: said
    // once, not once a file.
    const bool oneReason =
        failures.size() > 1 && std::all_of(failures.begin(), failures.end(), [&](const SaveFailure& failure) {
            return failure.reason == failures.front().reason;
        });
    if (oneReason)
        return text + "\n" + std::to_string(failures.size()) + " pictures could not be saved: " +
               failures.front().reason;
    for (size_t i = 0; i < failures.size() && i < kFailuresListed; ++i)
        text += "\n" + failures[i].name + ": " + failures[i].reason;
    if (failures.size() > kFailuresListed)
        text += "\n... and " + std::to_string(failures.size() - kFailuresListed) + " more";
    return text;
}
