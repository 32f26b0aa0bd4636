// The table of supported models, and the files outside the programs that must name the same
// models: the udev rule and the package's scripts that apply it, and the metainfo a software
// centre matches plugged devices against.
#include "SupportedModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

// Four lower-case digits by default, so 0x7a51 gives "7a51"; the metainfo test passes "%04X" for
// upper case. The buffer has room for seven characters, and snprintf cuts off anything longer.
std::string Hex(unsigned id, const char *form = "%04x")
{
    char text[8];
    std::snprintf(text, sizeof text, form, id);
    return text;
}

std::string Read(const std::string &relative)
{
    std::ifstream file(std::string(QELT_SOURCE_DIR) + "/" + relative);
    // A file that cannot be opened records a failure but still returns an empty text, so the
    // caller's comparison fails too.
    EXPECT_TRUE(file) << relative;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What each match of pattern's first group is, in a file.
std::multiset<std::string> Matches(const std::string &text, const std::string &pattern)
{
    // A multiset keeps repeats, so an entry written twice in a file does not equal one expected
    // once.
    std::multiset<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

// The set drops repeats before the copy to a multiset: three models of vendor 7a51 give one
// element, and a file must name that vendor exactly once.
std::multiset<std::string> Vendors()
{
    std::set<std::string> vendors;
    for (const TSupportedDevice &model : SupportedDevices)
        vendors.insert(Hex(model.vendorId));
    return {vendors.begin(), vendors.end()};
}

TEST(Models, EachRowCarriesItsIdsInItsFragmentAndItsName)
{
    // Ids and texts are spelled out rather than derived from the table, so a wrong fragment cannot
    // agree with itself.
    const struct {
        std::uint16_t vendorId, productId;
        const char *fragment, *name;
    } rows[] = {{0x7a51, 0x1001, "vid_7a51&pid_1001", "Alpha"},
                {0x7a51, 0x1002, "vid_7a51&pid_1002", "Beta"},
                {0x7a51, 0x1003, "vid_7a51&pid_1003", "Gamma"}};
    // The loop indexes both arrays by the same i, so a difference in size has to stop the test
    // here.
    ASSERT_EQ(std::size(SupportedDevices), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const TSupportedDevice &model = SupportedDevices[i];
        EXPECT_EQ(model.vendorId, rows[i].vendorId);
        EXPECT_EQ(model.productId, rows[i].productId);
        EXPECT_STREQ(model.hardwareId, rows[i].fragment);
        EXPECT_STREQ(model.name, rows[i].name);
        // A zero in the last byte means the text ends inside its array, even when it fills it.
        EXPECT_EQ(model.hardwareId[sizeof model.hardwareId - 1], '\0');
        EXPECT_EQ(model.name[sizeof model.name - 1], '\0');
    }
}

TEST(Models, TheUdevRuleTagsTheVendorOfEveryModelAndNoOther)
{
    const std::string rules = Read("udev/70-qelt-usb-audio.rules");
    std::multiset<std::string> tagged;
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < rules.size()) {
        // For a last line without a newline, find gives npos and min turns it into the file's
        // size; start then passes the end and the loop stops.
        const std::size_t end = std::min(rules.find('\n', start), rules.size());
        const std::string line = rules.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        ++lines;
        std::smatch m;
        const std::regex rule(R"re(SUBSYSTEM=="usb", ATTR\{idVendor\}=="([0-9a-f]{4})", TAG\+="uaccess")re");
        // The whole line has to match, so a rule with anything added after the tag is reported as
        // well.
        if (std::regex_match(line, m, rule))
            tagged.insert(m[1]);
        else
            ADD_FAILURE() << "not a rule of the expected form: " << line;
    }
    EXPECT_EQ(lines, tagged.size());
    EXPECT_EQ(tagged, Vendors());
}

TEST(Models, ThePackageAppliesTheRuleToDevicesOfEveryVendorAlreadyPlugged)
{
    for (const char *script : {"debian/qelt-monitor.postinst", "debian/qelt-monitor.postrm"}) {
        SCOPED_TRACE(script);
        // The middle part is greedy but stays on its line, so a trigger command yields one vendor,
        // the last it names. Each vendor therefore needs a command of its own.
        EXPECT_EQ(Matches(Read(script), R"re(udevadm trigger [^\n]*--attr-match=idVendor=([0-9a-f]{4}))re"), Vendors());
    }
}

TEST(Models, TheMetainfoOffersTheProgramForEveryModelAndNoOther)
{
    std::multiset<std::string> models;
    // The first row gives "usb:v7A51p1001d*", with the ids in upper case.
    for (const TSupportedDevice &model : SupportedDevices)
        models.insert("usb:v" + Hex(model.vendorId, "%04X") + "p" + Hex(model.productId, "%04X") + "d*");
    EXPECT_EQ(Matches(Read("packaging/qelt-monitor.metainfo.xml"), "<modalias>([^<]*)</modalias>"), models);
}

} // namespace
