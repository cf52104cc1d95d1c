// The group rules of the process rows against the record's field table: a
// field added to ProcessEntry without a rule would show its first member's
// value in a group row, silently.
#include "process_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "vyr/engine/engine.hpp"
#include "vyr/record_fields.hpp"

namespace vyr::engine::testing {
namespace {

namespace rf = vyr::record_fields;

TEST(GroupRules, EveryFieldOfAProcessRowHasOneRule) {
    for (const auto& field : rf::Record<ProcessEntry>::fields) {
        int rules = 0;
        for (const GroupRule& rule : kGroupRules) rules += rule.field == field.member;
        EXPECT_EQ(rules, 1) << field.name;
    }
    EXPECT_EQ(std::size(kGroupRules), rf::field_count<ProcessEntry>()) << "a rule for something that is no field";
}

// Two rows of one program, every field of each set to a value of its own,
// grouped: each field of the group row is what its rule says.
TEST(GroupRules, EachFieldAddsUpAsItsRuleSays) {
    ProcessEntry first, second;
    int n = 0;
    for (const auto& field : rf::Record<ProcessEntry>::fields) {
        ++n;
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(first.*member)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    first.*member = "first " + std::string(field.name);
                    second.*member = "second " + std::string(field.name);
                } else if constexpr (std::is_arithmetic_v<T>) {
                    first.*member = static_cast<T>(n);
                    second.*member = static_cast<T>(n * 100);  // the busier member
                }
            },
            field.member);
    }
    first.name = "Prog";
    second.name = "PROG";  // the same program: names are compared ignoring capitals
    first.process_count = second.process_count = 1;

    const std::vector<ProcessEntry> groups = Engine::group_processes({first, second});
    ASSERT_EQ(groups.size(), 1u);
    const ProcessEntry& g = groups[0];
    for (const GroupRule& rule : kGroupRules) {
        const GroupMerge merge = rule.merge;
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(g.*member)>;
                const T& one = first.*member;
                const T& other = second.*member;
                if constexpr (std::is_same_v<T, std::string>) {
                    const T want = merge == GroupMerge::label     ? "Prog (2 işlem)"
                                   : merge == GroupMerge::busiest ? other
                                                                  : one;
                    EXPECT_EQ(g.*member, want);
                } else if constexpr (std::is_arithmetic_v<T>) {
                    const T want = merge == GroupMerge::sum       ? one + other
                                   : merge == GroupMerge::count   ? T(2)
                                   : merge == GroupMerge::busiest ? other
                                                                  : one;
                    EXPECT_EQ(g.*member, want);
                }
            },
            rule.field);
    }
}

}  // namespace
}  // namespace vyr::engine::testing
