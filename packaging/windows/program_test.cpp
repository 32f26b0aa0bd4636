// The shipped program as a file (its path is the first argument): a window program with the
// project's version and the logo as its icon, needing nothing but what every Windows has.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// main sets this before any test runs; the fixture and the version test both open the file by this
// path.
std::string program;

// Import tables may spell a library's name in any case, while the test looks it up exactly in a
// lower-case set.
std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class Program : public testing::Test {
protected:
    void SetUp() override
    {
        // Maps the file laid out as an image without running it or loading its imports, so
        // relative virtual addresses can simply be added to base and the resource functions accept
        // the handle.
        module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << program << ": " << GetLastError();
        // An image-resource handle carries flags in its low bits; the image starts at the rest.
        base = reinterpret_cast<const BYTE *>(reinterpret_cast<ULONG_PTR>(module) & ~ULONG_PTR(3));
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        headers = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + dos->e_lfanew);
    }
    void TearDown() override
    {
        // Googletest calls TearDown even after a failed assertion in SetUp, so module can be null
        // here.
        if (module != nullptr)
            FreeLibrary(module);
    }
    HMODULE module = nullptr;
    const BYTE *base = nullptr;
    const IMAGE_NT_HEADERS64 *headers = nullptr;
};

TEST_F(Program, IsAWindowProgramNeedingOnlySystemLibraries)
{
    EXPECT_EQ(headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    const IMAGE_DATA_DIRECTORY &imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(imports.VirtualAddress, 0u);
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll",    "setupapi.dll",
                                          "msvcrt.dll",   "oleacc.dll", "ole32.dll",    "oleaut32.dll"};
    std::vector<std::string> found;
    // The import table has no count: a descriptor with a zero Name ends it.
    for (auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry)
        found.push_back(Lower(reinterpret_cast<const char *>(base + entry->Name)));
    EXPECT_FALSE(found.empty());
    for (const std::string &name : found)
        EXPECT_TRUE(system.count(name) == 1) << "needs " << name;
}

TEST_F(Program, CarriesTheProjectsVersion)
{
    const DWORD size = GetFileVersionInfoSizeA(program.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(program.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    // MAKELONG takes the low word first: version 1.2 becomes 0x00010002, major above minor.
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(MAKELONG(QELT_VERSION_MINOR, QELT_VERSION_MAJOR)));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
    for (auto [name, expected] : {std::pair{"ProductVersion", QELT_VERSION}, {"FileVersion", QELT_VERSION},
                                  {"OriginalFilename", "qelt-monitor.exe"}}) {
        char *text = nullptr;
        // The block is named by language and code page in hexadecimal: 0409 is US English, 04E4 is
        // 1252.
        const std::string path = std::string("\\StringFileInfo\\040904E4\\") + name;
        ASSERT_TRUE(VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void **>(&text), &length)) << name;
        EXPECT_STREQ(text, expected) << name;
    }
}

#pragma pack(push, 2)
// The layout of a group icon resource, 14 bytes an entry. The two-byte packing matters: with
// default alignment an entry would grow to 16 bytes and the first one would start at offset 8
// instead of 6.
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
// entries stands for count entries that follow one another in the resource.
struct IconGroup {
    WORD reserved, type, count;
    IconGroupEntry entries[1];
};
#pragma pack(pop)

TEST_F(Program, HasTheLogoAsItsIconAtTheSizesWindowsShows)
{
    HRSRC found = FindResourceA(module, "MAINICON", RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    // The pointer leads into the mapped module, so it holds until TearDown and is not freed.
    const auto *group = static_cast<const IconGroup *>(LockResource(LoadResource(module, found)));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->type, 1);
    std::set<int> sizes;
    // The width is one byte, so 256 is stored as 0.
    for (int i = 0; i < group->count; ++i)
        sizes.insert(group->entries[i].width == 0 ? 256 : group->entries[i].width);
    for (int size : {16, 32, 48})
        EXPECT_EQ(sizes.count(size), 1u) << size;
}

} // namespace

int main(int argc, char **argv)
{
    // Takes googletest's own flags out of argv, so the count checked next is that of the program's
    // arguments alone.
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM.exe\n", argv[0]);
        return 2;
    }
    program = argv[1];
    return RUN_ALL_TESTS();
}
