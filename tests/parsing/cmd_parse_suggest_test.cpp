// Suggestions for names that matched nothing: the Damerau-Levenshtein
// distance, and the closest full names of a table of descriptors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "parsing/cmd_parse.h"

namespace {

struct distance_case {
    const char* a;
    const char* b;
    int32_t distance;  // worked out by hand
};

TEST(EditDistance, HandComputedPairs)
{
    const distance_case cases[] = {
        {"", "", 0},
        {"", "abc", 3},  // three insertions
        {"abc", "", 3},
        {"THREADS", "THREADS", 0},
        {"a", "b", 1},
        {"ab", "ba", 1},                // one swap of neighbours
        {"PIC_WIDHT", "PIC_WIDTH", 1},  // H and T swapped
        {"-bcp", "-bpc", 1},
        {"abcdef", "badcfe", 3},   // three swaps
        {"kitten", "sitting", 3},  // k->s, e->i, insert g
        // A swapped pair edited again: ca -> ac (swap) -> abc (insert b).
        // Without that (one edit per substring) it would take 3.
        {"ca", "abc", 2},
        {"abc", "ca", 2},
        {"FIRST_FRAME", "LAST_FRAME", 3},  // F->L, I->A, delete R
        {"PIC_WIDTH", "pic_width", 8},     // case counts: eight letters differ
        {"OUTPUT_42", "OUTPUT_422", 1},
    };
    for (const distance_case& c : cases) {
        EXPECT_EQ(damerau_levenshtein_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    }
}

// A small table of its own: the routine knows nothing of the program.
int32_t width_v;
int32_t height_v;
int32_t depth_v;
int32_t help_v;
char name_v[CMD_TEXT_SIZE];
int32_t t1;
int32_t t2;
int32_t t3;
int32_t t4;

cmdarg table[] = {
    {ARG_NONNEG_INT, &width_v, "WIDTH", "-w", 0, 0},
    {ARG_NONNEG_INT, &height_v, "HEIGHT", "-h", 0, 0},
    {ARG_NONNEG_INT, &depth_v, "DEPTH", "-d", 0, 0},
    {ARG_STRING, name_v, "NAME", "-name", 0, 0},
    {ARG_FLAG, &help_v, "", "-help", 0, 0},
    {ARG_NONNEG_INT, &t1, "KEY1", "", 0, 0},
    {ARG_NONNEG_INT, &t2, "KEY2", "", 0, 0},
    {ARG_NONNEG_INT, &t3, "KEY3", "", 0, 0},
    {ARG_NONNEG_INT, &t4, "KEY4", "", 0, 0},
    {ARG_NONNEG_INT, nullptr, "", "", 0, 0},
};

struct closest_case {
    const char* typed;
    bool config_mode;
    std::vector<std::string> names;
};

TEST(ClosestNames, SmallestDistanceUpToTwoEditsAtMostThreeInTableOrder)
{
    const closest_case cases[] = {
        {"WIDHT", true, {"WIDTH"}},
        {"  WIDHT", true, {"WIDTH"}},  // white space before the name is skipped
        {"WEIGHT", true, {"HEIGHT"}},  // W for H; WIDTH is farther
        {"DEPT", true, {"DEPTH"}},
        {"DPETHS", true, {"DEPTH"}},  // a swap and an insertion
        {"DPETHXX", true, {}},        // three edits
        {"NOTHING_NEAR", true, {}},
        // One edit from each of KEY1..KEY4: the first three are named.
        {"KEY", true, {"KEY1", "KEY2", "KEY3"}},
        {"KEY9", true, {"KEY1", "KEY2", "KEY3"}},
        // Empty names are no candidates (the empty name is one edit away).
        {"X", true, {}},
        // Options: full options only, leading dashes read as one.
        {"-nmae", false, {"-name"}},
        {"---nmae", false, {"-name"}},
        {"-hep", false, {"-help"}},  // not the abbreviation -he
        {"-x", false, {"-w", "-h", "-d"}},
        {"-wx", false, {"-w"}},
        {"WIDHT", false, {}},  // configuration names are not options
        {"-w", true, {}},
    };
    for (const closest_case& c : cases) {
        const std::vector<const char*> found = closest_names(table, c.typed, c.config_mode, 2, 3);
        const std::vector<std::string> names(found.begin(), found.end());
        EXPECT_EQ(names, c.names) << '"' << c.typed << '"' << (c.config_mode ? " config" : "");
    }
}

TEST(ClosestNames, BoundsAreTheCallers)
{
    // WDTH is one edit from WIDTH; WIDHTS two.
    EXPECT_EQ(closest_names(table, "WDTH", true, 0, 3).size(), 0u);
    EXPECT_EQ(closest_names(table, "WDTH", true, 1, 3).size(), 1u);
    EXPECT_EQ(closest_names(table, "WIDHTS", true, 1, 3).size(), 0u);
    EXPECT_EQ(closest_names(table, "KEY", true, 2, 1),
              (std::vector<const char*>{table[5].config_name}));
    EXPECT_EQ(closest_names(table, "KEY", true, 2, 4).size(), 4u);
}

}  // namespace
