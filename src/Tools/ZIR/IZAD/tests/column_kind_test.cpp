// The kind table against what it stands for: the DataColumn members and the
// Java writer's batch letters.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "util/column_kind.h"

namespace okt::duvovezar::rud::jdbc::util {
namespace {

TEST(ColumnKinds, EachTypeVisitsItsOwnKindAndMember) {
    int visited = 0;
    for_each_kind([&](auto expected) {
        using Expected = decltype(expected);
        SCOPED_TRACE(proto::OlapDataType_Name(Expected::type));
        proto::DataColumn column;
        visit_kind(Expected::type, [&](auto kind) {
            using Kind = decltype(kind);
            EXPECT_EQ(Kind::type, Expected::type);
            EXPECT_NE(Kind::column(column), nullptr);
        });
        // The oneof members are numbered from 1 in OlapDataType order.
        EXPECT_EQ(static_cast<int>(column.ColumnData_case()), static_cast<int>(Expected::type) + 1);
        ++visited;
    });
    EXPECT_EQ(visited, proto::OlapDataType_ARRAYSIZE);
}

TEST(ColumnKinds, ATypeWithoutStorageIsRefused) {
    for (const int value : {-1, static_cast<int>(proto::OlapDataType_ARRAYSIZE), 1000}) {
        SCOPED_TRACE(value);
        try {
            visit_kind(static_cast<proto::OlapDataType>(value), [](auto) {});
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "unhandled column type");
        }
    }
}

// A getter letter added on one side only would make prepareBatches refuse
// every query with that kind, or leave a Java reader nothing asks for.
TEST(ColumnKinds, BatchLettersAreTheJavaWritersKinds) {
    std::ifstream source(IZAD_ROW_BATCH_WRITER_SOURCE);
    ASSERT_TRUE(source) << IZAD_ROW_BATCH_WRITER_SOURCE;
    std::stringstream text;
    text << source.rdbuf();
    const std::string java = text.str();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(java, match, std::regex(R"re(static final String KINDS = "([^"]*)")re")))
        << "no KINDS constant in " << IZAD_ROW_BATCH_WRITER_SOURCE;

    const std::string java_letters = match[1].str();
    std::set<char> cpp_letters;
    for_each_kind([&](auto kind) { cpp_letters.insert(static_cast<char>(decltype(kind)::getter)); });
    EXPECT_EQ(std::set<char>(java_letters.begin(), java_letters.end()), cpp_letters);
    EXPECT_EQ(java_letters.size(), cpp_letters.size()) << "a letter twice in Java's KINDS: " << java_letters;
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::util
