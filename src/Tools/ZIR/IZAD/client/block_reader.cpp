#include "client/block_reader.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace okt::duvovezar::rud::jdbc::client {

namespace {

using Member = proto::DataColumn::ColumnDataCase;

Member member_of(proto::OlapDataType type, std::size_t column) {
    switch (type) {
    case proto::OKT_TYPE_UINT8: return proto::DataColumn::kUint8;
    case proto::OKT_TYPE_UINT16: return proto::DataColumn::kUint16;
    case proto::OKT_TYPE_UINT32: return proto::DataColumn::kUint32;
    case proto::OKT_TYPE_UINT64: return proto::DataColumn::kUint64;
    case proto::OKT_TYPE_DOUBLE: return proto::DataColumn::kDouble;
    case proto::OKT_TYPE_STRING: return proto::DataColumn::kString;
    case proto::OKT_TYPE_DATE: return proto::DataColumn::kDate;
    case proto::OKT_TYPE_TIME: return proto::DataColumn::kTime;
    case proto::OKT_TYPE_DATETIME: return proto::DataColumn::kDatetime;
    default:
        throw std::runtime_error(
            fmt::format("column type has no block storage [column #{}, type {}]", column, static_cast<int>(type)));
    }
}

// Sizes of the data and existence lists of whichever member is set.
std::pair<int, int> list_sizes(const proto::DataColumn& column) {
    const auto sizes = [](const auto& typed) { return std::pair{typed.data_size(), typed.existence_size()}; };
    switch (column.ColumnData_case()) {
    case proto::DataColumn::kUint8: return sizes(column.uint8());
    case proto::DataColumn::kUint16: return sizes(column.uint16());
    case proto::DataColumn::kUint32: return sizes(column.uint32());
    case proto::DataColumn::kUint64: return sizes(column.uint64());
    case proto::DataColumn::kDouble: return sizes(column.double_());
    case proto::DataColumn::kString: return sizes(column.string());
    case proto::DataColumn::kDate: return sizes(column.date());
    case proto::DataColumn::kTime: return sizes(column.time());
    case proto::DataColumn::kDatetime: return sizes(column.datetime());
    case proto::DataColumn::COLUMNDATA_NOT_SET: break;
    }
    return {0, 0};
}

void check_layout(const proto::DataBlock& block, std::span<const proto::OlapDataType> types) {
    if (static_cast<std::size_t>(block.columns_size()) != types.size()) {
        throw std::runtime_error(fmt::format("block has a different number of columns than the query [block {}, query {}]",
                                             block.columns_size(), types.size()));
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
        const proto::DataColumn& column = block.columns(static_cast<int>(i));
        if (column.ColumnData_case() != member_of(types[i], i)) {
            throw std::runtime_error(fmt::format("block column does not carry the type of its description [column #{}]", i));
        }
        const auto [data, existence] = list_sizes(column);
        if (static_cast<std::uint64_t>(data) != block.rows() || static_cast<std::uint64_t>(existence) != block.rows()) {
            throw std::runtime_error(fmt::format(
                "block column length differs from the block's row count [column #{}, rows {}, data {}, existence {}]", i,
                block.rows(), data, existence));
        }
    }
}

CalendarDate to_date(const proto::Date& date) { return {date.year(), date.month(), date.day()}; }

ClockTime to_time(const proto::Time& time) {
    return {time.hour(), time.minute(), time.second(), time.millisecond()};
}

template <typename Column>
bool present(const Column& column, int row) {
    return column.existence(row);
}

}  // namespace

std::vector<proto::OlapDataType> column_types(const proto::ColumnsInfoResponse& columns) {
    std::vector<proto::OlapDataType> types;
    types.reserve(static_cast<std::size_t>(columns.columns_size()));
    for (const proto::ColumnInfo& column : columns.columns()) {
        types.push_back(column.olap_type());
    }
    return types;
}

DecodedBlock::DecodedBlock(proto::DataBlock block, std::span<const proto::OlapDataType> types)
    : m_block(std::move(block)), m_types(types.begin(), types.end()), m_rows(0) {
    check_layout(m_block, m_types);
    // A block without columns still reports how many rows it stands for.
    m_rows = static_cast<std::size_t>(m_block.rows());
}

Cell DecodedBlock::cell(std::size_t column_index, std::size_t row_index) const {
    if (column_index >= m_types.size() || row_index >= m_rows) {
        throw std::out_of_range(fmt::format("cell outside the block [column #{}, row #{}]", column_index, row_index));
    }
    const proto::DataColumn& column = m_block.columns(static_cast<int>(column_index));
    const int row = static_cast<int>(row_index);
    switch (column.ColumnData_case()) {
    case proto::DataColumn::kUint8:
        if (!present(column.uint8(), row)) return Null{};
        return std::int64_t{static_cast<std::int32_t>(column.uint8().data(row))};
    case proto::DataColumn::kUint16:
        if (!present(column.uint16(), row)) return Null{};
        return std::int64_t{static_cast<std::int32_t>(column.uint16().data(row))};
    case proto::DataColumn::kUint32:
        if (!present(column.uint32(), row)) return Null{};
        return std::int64_t{static_cast<std::int32_t>(column.uint32().data(row))};
    case proto::DataColumn::kUint64:
        if (!present(column.uint64(), row)) return Null{};
        return static_cast<std::int64_t>(column.uint64().data(row));
    case proto::DataColumn::kDouble:
        if (!present(column.double_(), row)) return Null{};
        return column.double_().data(row);
    case proto::DataColumn::kString:
        if (!present(column.string(), row)) return Null{};
        return std::string_view{column.string().data(row)};
    case proto::DataColumn::kDate:
        if (!present(column.date(), row)) return Null{};
        return to_date(column.date().data(row));
    case proto::DataColumn::kTime:
        if (!present(column.time(), row)) return Null{};
        return to_time(column.time().data(row));
    case proto::DataColumn::kDatetime: {
        if (!present(column.datetime(), row)) return Null{};
        const proto::DateTime& value = column.datetime().data(row);
        return DateTime{to_date(value.date()), to_time(value.time())};
    }
    case proto::DataColumn::COLUMNDATA_NOT_SET: break;
    }
    // The constructor has checked every column, so this is a broken invariant.
    throw std::logic_error(fmt::format("block column without data [column #{}]", column_index));
}

proto::DataBlock read_raw_block_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error(fmt::format("failed to open block file [{}]", file.string()));
    }
    proto::DataBlock block;
    if (!block.ParseFromIstream(&in)) {
        throw std::runtime_error(fmt::format("failed to decode block file [{}]", file.string()));
    }
    return block;
}

DecodedBlock read_block_file(const std::filesystem::path& file, std::span<const proto::OlapDataType> types) {
    proto::DataBlock block = read_raw_block_file(file);
    try {
        return DecodedBlock(std::move(block), types);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(fmt::format("{} [file '{}']", e.what(), file.string()));
    }
}

std::filesystem::path block_file_path(const std::filesystem::path& directory, std::string_view prefix,
                                      std::uint64_t number) {
    return directory / fmt::format("{}.{}", prefix, number);
}

}  // namespace okt::duvovezar::rud::jdbc::client
