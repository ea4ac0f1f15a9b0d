// The kind table against what it stands for: the DataColumn members and the
// Java writer's batch letters.
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "util/column_kind.h"

namespace okt::duvovezar::rud::jdbc::util {
namespace {

// The member a kind selects is the one named like its type (OKT_TYPE_UINT8:
// uint8), and no two kinds share one.
TEST(ColumnKinds, EachTypeVisitsItsOwnKindAndMember) {
    std::set<int> members;
    for_each_kind([&](auto expected) {
        using Expected = decltype(expected);
        const std::string type_name = proto::OlapDataType_Name(Expected::type);
        SCOPED_TRACE(type_name);
        proto::DataColumn column;
        visit_kind(Expected::type, [&](auto kind) {
            using Kind = decltype(kind);
            EXPECT_EQ(Kind::type, Expected::type);
            EXPECT_NE(Kind::column(column), nullptr);
        });
        const int member = static_cast<int>(column.ColumnData_case());
        const auto* field = proto::DataColumn::descriptor()->FindFieldByNumber(member);
        ASSERT_NE(field, nullptr) << "no member selected";
        std::string upper = field->name();
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ("OKT_TYPE_" + upper, type_name);
        members.insert(member);
    });
    EXPECT_EQ(members.size(), std::tuple_size_v<kinds::All>);
}

// Every type without storage, declared or not, is refused.
TEST(ColumnKinds, ATypeWithoutStorageIsRefused) {
    std::vector<int> values{-1, 1000};
    for (int value = proto::OKT_TYPE_DATETIME + 1; value < proto::OlapDataType_ARRAYSIZE; ++value) {
        values.push_back(value);
    }
    for (const int value : values) {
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
