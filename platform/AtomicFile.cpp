#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeFileAtomically(const std::string& path, const std::string& bytes)
{
    // The temporary sits in the same folder so that rename() replaces the
    // target in one step instead of copying across file systems.
    std::string tempPath = path + ".tmp-XXXXXX";
    int fd = mkstemp(&tempPath[0]);
    if (fd < 0)
        return false;

    const char* data = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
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
    if (ok)
        ok = fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = std::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(tempPath.c_str());
    return ok;
}
