#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Temporary files a signal handler may remove

// A few writes may run at once (pictures saved on the workers). A slot is
// claimed, filled, then published; the handler reads only published ones.
constexpr int kSlots = 16;
constexpr std::size_t kSlotBytes = PATH_MAX + 1;
char g_slotPath[kSlots][kSlotBytes];
std::atomic<int> g_slotState[kSlots];  // 0 free, 1 being filled, 2 published
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

class TemporaryRecord {
public:
    explicit TemporaryRecord(const std::string& path)
    {
        if (path.size() >= kSlotBytes)
            return;
        for (int k = 0; k < kSlots; ++k) {
            int free = 0;
            if (g_slotState[k].compare_exchange_strong(free, 1)) {
                std::memcpy(g_slotPath[k], path.c_str(), path.size() + 1);
                g_slotState[k].store(2);
                slot_ = k;
                return;
            }
        }
    }
    ~TemporaryRecord()
    {
        if (slot_ >= 0)
            g_slotState[slot_].store(0);
    }
    TemporaryRecord(const TemporaryRecord&) = delete;
    TemporaryRecord& operator=(const TemporaryRecord&) = delete;

private:
    int slot_ = -1;
};

// Follows symbolic links to the name that is finally opened, which may not
// exist yet (a link to a file still to be written). False with errno ELOOP
// past the system's limit of hops.
bool followLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t length = readlink(target.c_str(), &link[0], link.size());
        if (length < 0)
            return false;
        link.resize(static_cast<std::size_t>(length));
        target = !link.empty() && link[0] == '/' ? link : folderOf(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

bool writeAll(int fd, const std::string& bytes, int& error)
{
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

void removeTemporaryFilesFromSignal()
{
    for (int k = 0; k < kSlots; ++k)
        if (g_slotState[k].load() == 2)
            unlink(g_slotPath[k]);
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* reason)
{
    // errno is taken right after the step that failed: the clean-up calls
    // after it may set it again and name the wrong cause.
    auto fail = [&](const std::string& step, int error) {
        if (reason)
            *reason = step.empty() ? std::string(std::strerror(error))
                                   : step + ": " + std::strerror(error);
        return false;
    };
    auto succeed = [&] {
        if (reason)
            reason->clear();
        return true;
    };

    std::string target;
    if (!followLinks(path, target))
        return fail("cannot follow the link '" + path + "'", errno);
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;

    // A device, a FIFO or a socket is what the person named: it takes the
    // bytes where it is. Renaming over it would turn /dev/null into a file.
    if (exists && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode))
            return fail("cannot replace '" + path + "'", EISDIR);
        // Without a reader a FIFO would block the run for ever.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return fail(errno == ENXIO ? "cannot write '" + path + "' (nothing reads from it)"
                                       : "cannot open '" + path + "'",
                        errno);
        // Back to blocking writes: a slow reader is not a failure.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        int error = 0;
        writeAll(fd, bytes, error);
        if (::close(fd) != 0 && error == 0)
            error = errno;
        return error == 0 ? succeed() : fail("", error);
    }

    // The temporary sits in the same folder so that rename() replaces the
    // target in one step instead of copying across file systems. Its name
    // follows the target's when that fits the file system's limit on a name,
    // so that a leftover is easy to place; else a short one.
    const std::string folder = folderOf(target);
    const std::string name = nameOf(target);
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : 255;
    const std::string suffix = ".tmp-XXXXXX";
    std::string tempPath = name.size() + suffix.size() <= limit ? target + suffix
                                                                : folder + "/.orvelle" + suffix;
    const int fd = mkstemp(&tempPath[0]);
    if (fd < 0)
        return fail("cannot create a temporary file in '" + folder + "'", errno);
    const TemporaryRecord record(tempPath);

    // A full disk or a quota says enough by itself; the step adds nothing.
    std::string failedStep;
    int error = 0;
    writeAll(fd, bytes, error);
    // mkstemp creates 0600: the file keeps the mode (and for root the owner)
    // it had, or gets the permissions any other file the user saves gets.
    // Failing that is not worth losing the write.
    if (exists) {
        fchmod(fd, existing.st_mode & 07777);
        if (geteuid() == 0 && fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // The new file keeps root as its owner: still the content asked for.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
        failedStep = "cannot flush '" + path + "' to disk";
    }
    // Network file systems may report a failed write only when the file is
    // closed.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(tempPath.c_str(), target.c_str()) != 0) {
        error = errno;
        failedStep = "cannot replace '" + path + "'";
    }
    if (error == 0)
        return succeed();
    std::remove(tempPath.c_str());
    return fail(failedStep, error);
}
