#include "tests/support/FixtureCache.h"

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The folder of this renderer's entries, or "" when the cache is off.
std::string cacheFolder()
{
    static const std::string folder = [] {
        const char* asked = std::getenv("ORVELLE_FIXTURE_CACHE");
        const std::string base = asked && *asked ? asked : ORVELLE_FIXTURE_CACHE_DIR;
        if (base == "off")
            return std::string();
        const std::string name = std::string(ORVELLE_RENDERER_SOURCES) + "-opencv-" + CV_VERSION;
        std::error_code error;
        fs::create_directories(fs::path(base) / name, error);
        if (error)
            return std::string();
        // Entries of renderers changed since: nothing reads them again. An
        // hour's grace leaves alone a folder another checkout is using now.
        const auto stale = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const fs::directory_entry& entry : fs::directory_iterator(base, error))
            if (entry.path().filename() != name && entry.is_directory(error) &&
                entry.last_write_time(error) < stale)
                fs::remove_all(entry.path(), error);
        return (fs::path(base) / name).string();
    }();
    return folder;
}

// 128 bits of FNV-1a for a file name; the entry holds the whole key, so a
// collision only costs a render.
std::string hashName(const std::string& key)
{
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : key) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull + 1;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%016" PRIx64 "%016" PRIx64, a, b);
    return name;
}

// In one read: a character at a time it took longer than rendering in the
// unoptimised address-checked build.
std::string wholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::string();
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    return in ? bytes : std::string();
}

// An entry: the key, a newline, the payload.
bool readEntry(const std::string& path, const std::string& key, std::string& payload)
{
    const std::string bytes = wholeFile(path);
    if (bytes.size() <= key.size() || bytes.compare(0, key.size(), key) != 0 || bytes[key.size()] != '\n')
        return false;
    payload = bytes.substr(key.size() + 1);
    return true;
}

void writeEntry(const std::string& path, const std::string& key, const std::string& payload)
{
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << key << '\n' << payload;
        if (!out)
            return;
    }
    std::rename(part.c_str(), path.c_str());
}

// Holds an exclusive lock on a file beside the entry while it is looked up
// and, if missing, made.
class EntryLock {
public:
    explicit EntryLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~EntryLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;

private:
    int fd_;
};

std::string cachedPayload(const std::string& kind, const std::string& key,
                          const std::function<std::string()>& make,
                          const std::function<bool(const std::string&)>& usable)
{
    const std::string folder = cacheFolder();
    if (folder.empty())
        return make();
    const std::string fullKey = kind + ' ' + key;
    const std::string path = folder + "/" + hashName(fullKey);
    EntryLock lock(path + ".lock");
    std::string payload;
    if (readEntry(path, fullKey, payload) && usable(payload))
        return payload;
    payload = make();
    if (!payload.empty())
        writeEntry(path, fullKey, payload);
    return payload;
}

}  // namespace

cv::Mat cachedGreyPicture(const std::string& key, const std::function<cv::Mat()>& render)
{
    cv::Mat picture;
    const std::string png = cachedPayload(
        "grey-png", key,
        [&] {
            picture = render();
            std::vector<uchar> bytes;
            if (picture.type() != CV_8UC1 || !cv::imencode(".png", picture, bytes))
                return std::string();
            return std::string(bytes.begin(), bytes.end());
        },
        [&](const std::string& bytes) {
            if (bytes.empty())
                return false;
            picture = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())),
                                   cv::IMREAD_UNCHANGED);
            return picture.type() == CV_8UC1;
        });
    (void)png;
    return picture;
}

std::string cachedFileBytes(const std::string& key, const std::function<std::string()>& make)
{
    return cachedPayload("file", key, make, [](const std::string& bytes) { return !bytes.empty(); });
}

std::string exactText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}
