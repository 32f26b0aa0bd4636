// The tests need umockdev's preload from the start of the process: without it, re-run this
// program under umockdev-wrapper.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    const char *preload = std::getenv("LD_PRELOAD");
    if (!preload || std::string_view(preload).find("libumockdev-preload") == std::string_view::npos) {
        char self[PATH_MAX];
        if (!realpath("/proc/self/exe", self)) {
            std::perror("realpath /proc/self/exe");
            return 1;
        }
        // ASan wants to be first in the link order; the preload comes before it.
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        std::vector<char *> args{const_cast<char *>(QELT_UMOCKDEV_WRAPPER), self};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(QELT_UMOCKDEV_WRAPPER, args.data());
        std::perror("exec " QELT_UMOCKDEV_WRAPPER);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
