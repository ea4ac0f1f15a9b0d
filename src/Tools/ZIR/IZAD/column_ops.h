#pragma once
// Column typing from the driver's metadata, and the per-type operations on a
// block column: reserve room, read one cell of the current row, clear for reuse.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

namespace classes {
class ConnectorRowReader;
class RowBatch;
enum class BatchKind : char;
}

// Chooses olap_type, c_type and c_type_size of a column whose type, typename
// and precision are already set. `product_name` is the database product as
// the driver reports it ("ClickHouse" decides some types by type name).
void assign_column_type(proto::ColumnInfo& column, std::string_view product_name, std::uint64_t max_string_size);

void clear_column(proto::DataColumn& column, proto::OlapDataType type);
void reserve_column(proto::DataColumn& column, proto::OlapDataType type, std::uint64_t rows);
// Appends the cell of the connector's current row at 0-based `column_index`.
// A database NULL is appended as an absent value in every column kind.
void read_dataset_cell(classes::ConnectorRowReader& connector, std::int32_t column_index, proto::OlapDataType type,
                       proto::DataColumn& column);

// The getter whose values a batch carries for a column of `type` (the one
// read_dataset_cell calls for it).
classes::BatchKind batch_kind(proto::OlapDataType type);
// Appends every row of `batch` to the columns of `block`, whose storage types
// are `types` in column order. The cells end up exactly as read_dataset_cell
// would have appended them.
void append_batch(classes::RowBatch& batch, const std::vector<proto::OlapDataType>& types, proto::DataBlock& block);

// Break a count of milliseconds since the epoch down into UTC fields. An
// absent count (NULL) or one the C library cannot break down yields nothing.
std::optional<proto::Date> transform_date(std::optional<std::chrono::milliseconds> value);
std::optional<proto::Time> transform_time(std::optional<std::chrono::milliseconds> value);
// Fills whichever of `date` and `time` is given from one breakdown of the
// instant, in place; false (and a warning) when it cannot be broken down.
bool transform_instant(std::chrono::milliseconds value, proto::Date* date, proto::Time* time);

}  // namespace okt::duvovezar::rud::jdbc
