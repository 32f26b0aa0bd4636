// How every test program ends its main. A filter that selects no test runs nothing and would pass;
// so would one of whose patterns selects none, beside others that do: a renamed suite, or a name
// the preprocessor rewrote (windows.h makes MessageBox MessageBoxA), would leave its tests unrun
// for good.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace qelt::test {

/** Whether name matches a pattern of a test filter, where * is any text and ? any one character. */
inline bool MatchesPattern(std::string_view pattern, std::string_view name)
{
    if (pattern.empty())
        return name.empty();
    if (pattern.front() == '*')
        return MatchesPattern(pattern.substr(1), name) || (!name.empty() && MatchesPattern(pattern, name.substr(1)));
    return !name.empty() && (pattern.front() == '?' || pattern.front() == name.front()) &&
           MatchesPattern(pattern.substr(1), name.substr(1));
}

/** The first pattern of the filter's positive part that matches none of the program's tests, or
 * an empty string. */
inline std::string PatternMatchingNoTest(const std::string &filter)
{
    const std::string positive = filter.substr(0, filter.find('-'));
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    std::size_t start = 0;
    while (start <= positive.size()) {
        const std::size_t end = std::min(positive.find(':', start), positive.size());
        const std::string pattern = positive.substr(start, end - start);
        start = end + 1;
        if (pattern.empty())
            continue;
        bool matched = false;
        for (int i = 0; i < unit.total_test_suite_count() && !matched; ++i) {
            const testing::TestSuite &suite = *unit.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count() && !matched; ++j)
                matched = MatchesPattern(pattern, std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
        }
        if (!matched)
            return pattern;
    }
    return {};
}

/** RUN_ALL_TESTS, and a failure when the tests were to run and the filter selected none, or one of
 * its patterns did. Listing them (--gtest_list_tests, as CTest's discovery does) or asking for help
 * runs none, rightly. */
inline int RunTests()
{
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    // The program's start is stamped only when the tests are to run, not for a listing or help.
    if (unit.start_timestamp() == 0)
        return status;
    const std::string filter = GTEST_FLAG_GET(filter);
    const std::string unmatched = PatternMatchingNoTest(filter);
    if (!unmatched.empty()) {
        std::fprintf(stderr, "the filter's pattern \"%s\" matches no test\n", unmatched.c_str());
        return 1;
    }
    if (unit.test_to_run_count() == 0) {
        std::fprintf(stderr, "the filter \"%s\" selects no test\n", filter.c_str());
        return 1;
    }
    return status;
}

} // namespace qelt::test
