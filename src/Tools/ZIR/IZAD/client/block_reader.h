#pragma once
// Decoding of the block files the bridge writes: one DataBlock per file,
// columnar, checked against the column descriptions of the query so that a
// file from another query (or a damaged one) is refused instead of printed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc::client {

struct Null {
    friend bool operator==(Null, Null) = default;
};

struct CalendarDate {
    std::int32_t year{0};
    std::uint32_t month{0};
    std::uint32_t day{0};
    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

struct ClockTime {
    std::uint32_t hour{0};
    std::uint32_t minute{0};
    std::uint32_t second{0};
    std::uint32_t millisecond{0};
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

struct DateTime {
    CalendarDate date;
    ClockTime time;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// One cell as the client shows it. The integer kinds are all widened to a
// signed 64-bit value: the bridge stores the bit pattern of the database's
// signed integer, so -1 must come back as -1, not as 4294967295. Strings are
// views into the block that produced them.
using Cell = std::variant<Null, std::int64_t, double, std::string_view, CalendarDate, ClockTime, DateTime>;

// The storage kind of a result column, taken from its description.
[[nodiscard]] std::vector<proto::OlapDataType> column_types(const proto::ColumnsInfoResponse& columns);

// A block whose layout has been checked against the column types: the
// column count matches, every column carries the member of its type, and
// every data and existence list holds exactly `rows` entries.
class DecodedBlock {
public:
    DecodedBlock(proto::DataBlock block, std::span<const proto::OlapDataType> types);

    [[nodiscard]] std::size_t rows() const noexcept { return m_rows; }
    [[nodiscard]] std::size_t columns() const noexcept { return m_types.size(); }
    // The value of one cell; a cell whose existence flag is false is Null.
    [[nodiscard]] Cell cell(std::size_t column, std::size_t row) const;

private:
    proto::DataBlock m_block;
    std::vector<proto::OlapDataType> m_types;
    std::size_t m_rows;
};

// Reads one block file as written, unchecked (for tests that look at the
// layout itself). Throws std::runtime_error naming the file when it cannot be
// opened or does not parse.
[[nodiscard]] proto::DataBlock read_raw_block_file(const std::filesystem::path& file);

// Reads and checks one block file. Throws std::runtime_error naming the file
// when it cannot be opened, does not parse, or does not match the types.
[[nodiscard]] DecodedBlock read_block_file(const std::filesystem::path& file,
                                           std::span<const proto::OlapDataType> types);

// "<directory>/<prefix>.<number>", the name the bridge gives block number n.
[[nodiscard]] std::filesystem::path block_file_path(const std::filesystem::path& directory,
                                                    std::string_view prefix, std::uint64_t number);

}  // namespace okt::duvovezar::rud::jdbc::client
