// Starting at login through an XDG autostart entry: where it goes, how its Exec line keeps any
// path, and that it is written whole or reported as not written.
#include "Autostart.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

TEST(Autostart, TheEntryGoesIntoTheUsersConfigFolder)
{
    struct TCase {
        const char *xdgConfigHome, *home, *path;
    };
    const TCase cases[] = {
        {"/home/u/.cfg", "/home/u", "/home/u/.cfg/autostart/qelt-tray.desktop"},
        {nullptr, "/home/u", "/home/u/.config/autostart/qelt-tray.desktop"},
        {"", "/home/u", "/home/u/.config/autostart/qelt-tray.desktop"},
        // A relative one is to be ignored.
        {"cfg", "/home/u", "/home/u/.config/autostart/qelt-tray.desktop"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        {"/x", nullptr, "/x/autostart/qelt-tray.desktop"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(AutostartPath(c.xdgConfigHome, c.home), c.path)
            << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)") << ", " << (c.home ? c.home : "(unset)");
}

TEST(Autostart, TheExecLineKeepsAnyPath)
{
    struct TCase {
        const char *program, *exec;
    };
    const TCase cases[] = {
        {"/usr/bin/qelt-tray", R"("/usr/bin/qelt-tray")"},
        {"/home/u/my programs/qelt-tray", R"("/home/u/my programs/qelt-tray")"},
        // Quoted: " ` $ \ take a backslash; then the string's own escape doubles every backslash.
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a`b$c", R"("/a\\`b\\$c")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        // A field code unless doubled.
        {"/100%/qelt-tray", R"("/100%%/qelt-tray")"},
        {"/a\nb\tc", R"("/a\nb\tc")"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(DesktopExec(c.program), c.exec) << c.program;
    EXPECT_EQ(AutostartEntry("/usr/bin/qelt-tray"), "[Desktop Entry]\n"
                                                    "Type=Application\n"
                                                    "Name=Qelt USB Audio indicator\n"
                                                    "Comment=The reading of a Qelt USB audio device in the notification area\n"
                                                    "Exec=\"/usr/bin/qelt-tray\"\n"
                                                    "Icon=qelt-monitor\n"
                                                    "Terminal=false\n");
}

class AutostartFile : public testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/qelt-autostart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
    static std::string Read(const std::string &path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string dir;
};

TEST_F(AutostartFile, WrittenWithItsFoldersAndRemovedAgain)
{
    const std::string path = AutostartPath((dir + "/config").c_str(), nullptr);
    std::string whyNot;
    EXPECT_FALSE(AutostartExists(path));
    ASSERT_TRUE(WriteAutostart(path, AutostartEntry("/usr/bin/qelt-tray"), whyNot)) << whyNot;
    EXPECT_TRUE(AutostartExists(path));
    EXPECT_EQ(Read(path), AutostartEntry("/usr/bin/qelt-tray"));
    EXPECT_FALSE(AutostartExists(path + ".partial"));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Again over the one there.
    ASSERT_TRUE(WriteAutostart(path, AutostartEntry("/opt/qelt-tray"), whyNot)) << whyNot;
    EXPECT_EQ(Read(path), AutostartEntry("/opt/qelt-tray"));
    ASSERT_TRUE(RemoveAutostart(path, whyNot)) << whyNot;
    EXPECT_FALSE(AutostartExists(path));
    EXPECT_TRUE(RemoveAutostart(path, whyNot)) << "one not there is removed already";
}

TEST_F(AutostartFile, AFolderThatCannotBeMadeIsReported)
{
    // A file where the config folder would be: refused whoever runs the test, root too.
    std::ofstream(dir + "/config") << "not a folder";
    const std::string path = AutostartPath((dir + "/config").c_str(), nullptr);
    std::string whyNot;
    EXPECT_FALSE(WriteAutostart(path, AutostartEntry("/usr/bin/qelt-tray"), whyNot));
    EXPECT_EQ(whyNot, "cannot make the folder " + dir + "/config/autostart: Not a directory");
    EXPECT_FALSE(AutostartExists(path));
    // Below a file there is nothing to remove: ENOTDIR, not ENOENT, and said so.
    EXPECT_FALSE(RemoveAutostart(dir + "/config/qelt-tray.desktop", whyNot));
    EXPECT_EQ(whyNot, "cannot remove " + dir + "/config/qelt-tray.desktop: Not a directory");
}

TEST_F(AutostartFile, AFullDiskIsAFailureAndLeavesNothing)
{
    // /dev/full takes the open and fails every write with ENOSPC; a partial file is never renamed.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const std::string folder = dir + "/autostart";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/full", (folder + "/qelt-tray.desktop.partial").c_str()), 0);
    std::string whyNot;
    EXPECT_FALSE(WriteAutostart(folder + "/qelt-tray.desktop", AutostartEntry("/usr/bin/qelt-tray"), whyNot));
    EXPECT_EQ(whyNot, "cannot write " + folder + "/qelt-tray.desktop.partial: No space left on device");
    EXPECT_FALSE(AutostartExists(folder + "/qelt-tray.desktop"));
}

} // namespace
