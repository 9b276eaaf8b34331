#include "platform/AtomicFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

// Every kind of target a script may name: what it is afterwards, what it
// holds, and nothing left beside it.
TEST(AtomicFile, EveryKindOfTargetKeepsItsKind)
{
    TempDir dir;
    const std::string bytes = "new content\n";
    std::string reason;

    // A regular file with a private mode keeps it.
    writeBytes(dir.file("private.yaml"), "old");
    chmod(dir.file("private.yaml").c_str(), 0600);
    ASSERT_TRUE(writeFileAtomically(dir.file("private.yaml"), bytes, &reason)) << reason;
    EXPECT_EQ(readBytes(dir.file("private.yaml")), bytes);
    EXPECT_EQ(modeOf(dir.file("private.yaml")) & 07777, 0600u);

    // A link stays a link, its target takes the content; through a chain
    // too, and to a file not written yet.
    writeBytes(dir.file("target.yaml"), "old");
    ASSERT_EQ(symlink("target.yaml", dir.file("link.yaml").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("link.yaml").c_str(), dir.file("chain.yaml").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(dir.file("chain.yaml"), bytes, &reason)) << reason;
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link.yaml"))));
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("chain.yaml"))));
    EXPECT_EQ(readBytes(dir.file("target.yaml")), bytes);
    ASSERT_EQ(symlink("later.yaml", dir.file("dangling.yaml").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(dir.file("dangling.yaml"), bytes, &reason)) << reason;
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("dangling.yaml"))));
    EXPECT_EQ(readBytes(dir.file("later.yaml")), bytes);

    // A loop of links is refused with the system's reason.
    ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
    EXPECT_FALSE(writeFileAtomically(dir.file("loop-a"), bytes, &reason));
    EXPECT_NE(reason.find("Too many levels of symbolic links"), std::string::npos) << reason;

    // A FIFO with a reader takes the bytes in place; without one it is
    // refused at once instead of blocking the run.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(writeFileAtomically(dir.file("pipe"), bytes, &reason));
    EXPECT_NE(reason.find("nothing reads from it"), std::string::npos) << reason;
    std::string heard;
    std::thread reader([&] {
        const int fd = ::open(dir.file("pipe").c_str(), O_RDONLY);
        char buffer[64];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            heard.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    });
    bool written = false;
    for (int attempt = 0; attempt < 200 && !written; ++attempt) {
        written = writeFileAtomically(dir.file("pipe"), bytes, &reason);
        if (!written)
            usleep(10000);
    }
    reader.join();
    EXPECT_TRUE(written) << reason;
    EXPECT_EQ(heard, bytes);
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.file("pipe"))));

    // A name at the file system's limit still gets a temporary beside it.
    const std::string longName = dir.file(std::string(250, 'n') + ".yaml");
    ASSERT_TRUE(writeFileAtomically(longName, bytes, &reason)) << reason;
    EXPECT_EQ(readBytes(longName), bytes);

    // A folder that does not exist says so.
    EXPECT_FALSE(writeFileAtomically(dir.file("missing/x.yaml"), bytes, &reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;

    for (const std::string& name : namesIn(dir.path()))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// Devices are written in place and never replaced: the null device takes
// the bytes, the full one says the disk is full. Made with mknod, so root
// only (the CI runs as root).
TEST(AtomicFile, DevicesAreWrittenInPlace)
{
    TempDir dir;
    if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod needs root";
    std::string reason;
    EXPECT_TRUE(writeFileAtomically(dir.file("null"), "bytes", &reason)) << reason;
    EXPECT_TRUE(S_ISCHR(modeOf(dir.file("null"))));
    EXPECT_FALSE(writeFileAtomically(dir.file("full"), "bytes", &reason));
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    EXPECT_TRUE(S_ISCHR(modeOf(dir.file("full"))));
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
}

// A disk that fills during the write leaves the old file as it was, says
// why, and leaves no temporary file. A small tmpfs of its own, so root only,
// and only where mounting is allowed.
TEST(AtomicFile, AFullDiskKeepsTheOldFile)
{
    TempDir dir;
    const std::string disk = dir.file("disk");
    mkdir(disk.c_str(), 0700);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string target = disk + "/camera.yaml";
    ASSERT_TRUE(writeFileAtomically(target, "old"));
    // Everything else the disk holds: what is left is less than the write.
    {
        const int filler = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
    }
    std::string reason;
    EXPECT_FALSE(writeFileAtomically(target, std::string(32 * 1024, 'n'), &reason));
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    int fd = open(target.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char held[8] = {};
    EXPECT_EQ(read(fd, held, sizeof held), 3);
    close(fd);
    EXPECT_EQ(std::string(held), "old");
    EXPECT_EQ(namesIn(disk).size(), 2u);
}
