#include "platform/AtomicFile.h"

#include <cerrno>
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

}  // namespace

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

    // The temporary sits in the same folder so that rename() replaces the
    // target in one step instead of copying across file systems.
    std::string tempPath = path + ".tmp-XXXXXX";
    int fd = mkstemp(&tempPath[0]);
    if (fd < 0)
        return fail("cannot create a temporary file in '" + folderOf(path) + "'", errno);

    // A full disk or a quota says enough by itself; the step adds nothing.
    std::string failedStep;
    int error = 0;
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // mkstemp creates 0600; the file should get the permissions any other
    // file the user saves gets. Failing that is not worth losing the write.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
        failedStep = "cannot flush '" + path + "' to disk";
    }
    // Network file systems may report a failed write only when the file is
    // closed.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(tempPath.c_str(), path.c_str()) != 0) {
        error = errno;
        failedStep = "cannot replace '" + path + "'";
    }
    if (error == 0) {
        if (reason)
            reason->clear();
        return true;
    }
    std::remove(tempPath.c_str());
    return fail(failedStep, error);
}
