#pragma once
// The per-kind operations on a block column: reserve room, read one cell of
// the connector's current row or a whole batch of rows, clear for reuse. The
// kinds are told apart by util::visit_kind (util/column_kind.h) alone.

#include <cstdint>
#include <vector>

#include "proto.h"
#include "util/batch_layout.h"

namespace okt::duvovezar::rud::jdbc {

namespace classes {
class ConnectorRowReader;
}

void clear_column(proto::DataColumn& column, proto::OlapDataType type);
void reserve_column(proto::DataColumn& column, proto::OlapDataType type, std::uint64_t rows);
// Appends the cell of the connector's current row at 0-based `column_index`.
// A database NULL is appended as an absent value in every column kind.
void read_dataset_cell(classes::ConnectorRowReader& connector, std::int32_t column_index, proto::OlapDataType type,
                       proto::DataColumn& column);

// The getter whose values a batch carries for a column of `type` (the one
// read_dataset_cell calls for it).
util::BatchKind batch_kind(proto::OlapDataType type);
// Appends every row of `batch` to the columns of `block`, whose storage types
// are `types` in column order. The cells end up exactly as read_dataset_cell
// would have appended them.
void append_batch(util::RowBatch& batch, const std::vector<proto::OlapDataType>& types, proto::DataBlock& block);

}  // namespace okt::duvovezar::rud::jdbc
