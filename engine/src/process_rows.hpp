// What the process list does with the fields of its rows beyond filling
// them: the sort keys, and how each field adds up when the rows of one
// program merge into one row. A field of ProcessEntry is listed here once in
// the group rules; a test holds the rules to the record's field table.
#pragma once

#include <string_view>
#include <variant>

#include "vyr/record_fields.hpp"
#include "vyr/records.hpp"

namespace vyr::engine {

// The sort keys by the text of `sort_by`: components compared left to right.
struct SortKey {
    std::string_view sort_by;
    int size;
    double ProcessEntry::*fields[3];
};
inline constexpr SortKey kSortKeys[] = {
    {"cpu", 2, {&ProcessEntry::cpu_percent, &ProcessEntry::ram_mb, nullptr}},
    {"ram", 2, {&ProcessEntry::ram_mb, &ProcessEntry::cpu_percent, nullptr}},
    {"swap", 2, {&ProcessEntry::swap_mb, &ProcessEntry::ram_mb, nullptr}},
    {"disk", 3, {&ProcessEntry::disk_rw_kb_s, &ProcessEntry::disk_total_mb, &ProcessEntry::ram_mb}},
};
// Any other text, "workload" included.
inline constexpr SortKey kWorkloadKey = {
    "workload", 3, {&ProcessEntry::workload_score, &ProcessEntry::cpu_percent, &ProcessEntry::ram_mb}};

// How a field of the rows of one program comes to be in their group row.
enum class GroupMerge {
    first,    // the first member's
    sum,      // the members' values added up, in their order
    count,    // the number of members
    // The first member's, replaced by that of each later member whose
    // processor share is above the group's mean share once it is added.
    busiest,
    // The first member's name; with two or more members, the name followed
    // by " (", the member count and " işlem)".
    label,
};

struct GroupRule {
    record_fields::Member<ProcessEntry> field;
    GroupMerge merge;
};

inline constexpr GroupRule kGroupRules[] = {
    {&ProcessEntry::pid, GroupMerge::busiest},
    {&ProcessEntry::name, GroupMerge::first},
    {&ProcessEntry::display_name, GroupMerge::label},
    {&ProcessEntry::username, GroupMerge::first},
    {&ProcessEntry::status, GroupMerge::first},
    {&ProcessEntry::cpu_percent, GroupMerge::sum},
    {&ProcessEntry::ram_percent, GroupMerge::sum},
    {&ProcessEntry::ram_mb, GroupMerge::sum},
    {&ProcessEntry::swap_mb, GroupMerge::sum},
    {&ProcessEntry::disk_rw_kb_s, GroupMerge::sum},
    {&ProcessEntry::disk_total_mb, GroupMerge::sum},
    {&ProcessEntry::workload_score, GroupMerge::sum},
    {&ProcessEntry::process_count, GroupMerge::count},
    {&ProcessEntry::cmdline, GroupMerge::first},
};

// Sums are of numbers, a count is a whole number, a label is text.
constexpr bool group_rules_fit() {
    using R = ProcessEntry;
    for (const GroupRule& rule : kGroupRules) {
        const bool number = std::holds_alternative<double R::*>(rule.field) ||
                            std::holds_alternative<long long R::*>(rule.field);
        if (rule.merge == GroupMerge::sum && !number) return false;
        if (rule.merge == GroupMerge::count && !std::holds_alternative<long long R::*>(rule.field)) return false;
        if (rule.merge == GroupMerge::label && !std::holds_alternative<std::string R::*>(rule.field)) return false;
    }
    return true;
}
static_assert(group_rules_fit(), "a group rule that does not fit its field's type");

}  // namespace vyr::engine
