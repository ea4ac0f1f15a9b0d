#include "column_cells.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "calendar.h"
#include "classes/connector_row_reader.h"
#include "util/column_kind.h"
#include "util/olap_data_type_adaptor.h"

namespace okt::duvovezar::rud::jdbc {

namespace {

using util::BatchKind;

template <typename Column>
Column& defined(Column* column, const char* error) {
    if (column == nullptr) {
        throw std::invalid_argument(error);
    }
    return *column;
}

constexpr const char* clear_error = "proto column must be defined to clear column data";
constexpr const char* reserve_error = "proto column must be defined to allocate rows";
constexpr const char* read_error = "undefined data column";

template <typename Column>
void clear_values(Column& column) {
    column.mutable_data()->Clear();
    column.mutable_existence()->Clear();
}

void clear_values(proto::DateTimeColumn& column) {
    // Clear() would delete every entry's date and time and the next block
    // would allocate them again, cell by cell. Zero them instead and hand
    // the entries back for reuse with their parts still allocated.
    auto& data = *column.mutable_data();
    while (!data.empty()) {
        proto::DateTime* entry = data.ReleaseLast();
        if (entry->has_date()) {
            entry->mutable_date()->Clear();
        }
        if (entry->has_time()) {
            entry->mutable_time()->Clear();
        }
        data.AddCleared(entry);
    }
    column.mutable_existence()->Clear();
}

template <typename Column>
void reserve_values(Column& column, std::uint64_t rows) {
    if (rows == 0) {
        return;
    }
    const auto count = static_cast<int>(static_cast<std::int32_t>(rows));
    column.mutable_data()->Reserve(count);
    column.mutable_existence()->Reserve(count);
}

// How a value, or NULL, is appended to each kind of column: the one place
// for it, shared by the cell-by-cell and the batch readers.

template <typename Column>
void append(Column& column, std::optional<std::int32_t> value) {
    // The 32-bit pattern of the value: -1 is stored as 4294967295.
    column.add_data(static_cast<std::uint32_t>(value.value_or(0)));
    column.add_existence(value.has_value());
}

void append(proto::UInt64Column& column, std::optional<std::int64_t> value) {
    column.add_data(static_cast<std::uint64_t>(value.value_or(0)));
    column.add_existence(value.has_value());
}

void append(proto::DoubleColumn& column, std::optional<double> value) {
    column.add_data(value.value_or(0.0));
    column.add_existence(value.has_value());
}

void append(proto::DateColumn& column, std::optional<std::chrono::milliseconds> instant) {
    proto::Date* entry = column.add_data();
    if (instant) {
        transform_instant(*instant, entry, nullptr);
    }
    column.add_existence(instant.has_value());
}

void append(proto::TimeColumn& column, std::optional<std::chrono::milliseconds> instant) {
    proto::Time* entry = column.add_data();
    if (instant) {
        transform_instant(*instant, nullptr, entry);
    }
    column.add_existence(instant.has_value());
}

void append(proto::DateTimeColumn& column, std::optional<std::chrono::milliseconds> instant) {
    proto::DateTime* entry = column.add_data();
    if (instant) {
        transform_instant(*instant, entry->mutable_date(), entry->mutable_time());
    } else {
        entry->Clear();  // an absent date-time carries neither part
    }
    column.add_existence(instant.has_value());
}

// Appends the next cell of `cells` (read with the kind's getter) to the
// kind's column; a value the block cannot hold is reported with the column's
// position. `Cells` is where the cells come from: the connector's current row
// (ConnectorCells) or a batch (BatchCells).
template <typename Kind, typename Cells>
void append_cell(typename Kind::Column& column, Cells& cells, int index) {
    try {
        if constexpr (Kind::getter == BatchKind::int32) {
            append(column, cells.int32());
        } else if constexpr (Kind::getter == BatchKind::int64) {
            append(column, cells.int64());
        } else if constexpr (Kind::getter == BatchKind::float64) {
            append(column, cells.float64());
        } else if constexpr (Kind::getter == BatchKind::string) {
            // Read into the element the cleared block keeps allocated.
            std::string* entry = column.add_data();
            column.add_existence(cells.string_into(*entry));
        } else if constexpr (Kind::getter == BatchKind::date) {
            append(column, cells.date());
        } else {
            static_assert(Kind::getter == BatchKind::timestamp, "a getter without a cell reader");
            append(column, cells.timestamp());
        }
    } catch (const UnfitValue& e) {
        throw UnfitValue(e.value(), index);
    }
}

// The cells of one column of the connector's current row.
class ConnectorCells {
public:
    ConnectorCells(classes::ConnectorRowReader& connector, std::int32_t column)
        : m_connector(connector), m_column(column) {}

    std::optional<std::int32_t> int32() { return m_connector.get_int(m_column); }
    std::optional<std::int64_t> int64() { return m_connector.get_long(m_column); }
    std::optional<double> float64() { return m_connector.get_double(m_column); }
    std::optional<std::chrono::milliseconds> date() { return m_connector.get_date(m_column); }
    std::optional<std::chrono::milliseconds> timestamp() { return m_connector.get_timestamp(m_column); }
    bool string_into(std::string& out) { return m_connector.get_string(m_column, out); }

private:
    classes::ConnectorRowReader& m_connector;
    std::int32_t m_column;
};

// The cells of a batch, in the order it lays them out (util/batch_layout.h).
class BatchCells {
public:
    explicit BatchCells(util::RowBatch& batch) : m_batch(batch) {}

    std::optional<std::int32_t> int32() { return m_batch.present() ? std::optional(m_batch.int32()) : std::nullopt; }
    std::optional<std::int64_t> int64() { return m_batch.present() ? std::optional(m_batch.int64()) : std::nullopt; }
    std::optional<double> float64() { return m_batch.present() ? std::optional(m_batch.float64()) : std::nullopt; }
    std::optional<std::chrono::milliseconds> date() { return instant(); }
    std::optional<std::chrono::milliseconds> timestamp() { return instant(); }
    // A NULL leaves `out` as it is: the cleared block hands out empty strings.
    bool string_into(std::string& out) {
        const bool present = m_batch.present();
        if (present) {
            out.assign(m_batch.string());
        }
        return present;
    }

private:
    std::optional<std::chrono::milliseconds> instant() {
        return m_batch.present() ? std::optional(std::chrono::milliseconds(m_batch.int64())) : std::nullopt;
    }

    util::RowBatch& m_batch;
};

class ClearAdaptor final : public util::KindAdaptor<ClearAdaptor> {
public:
    explicit ClearAdaptor(proto::DataColumn& column) : m_column(column) {}

    template <typename Kind>
    void visit(Kind /*kind*/) {
        clear_values(defined(Kind::column(m_column), clear_error));
    }

private:
    proto::DataColumn& m_column;
};

class ReserveAdaptor final : public util::KindAdaptor<ReserveAdaptor> {
public:
    ReserveAdaptor(proto::DataColumn& column, std::uint64_t rows) : m_column(column), m_rows(rows) {}

    template <typename Kind>
    void visit(Kind /*kind*/) {
        reserve_values(defined(Kind::column(m_column), reserve_error), m_rows);
    }

private:
    proto::DataColumn& m_column;
    std::uint64_t m_rows;
};

class ReadAdaptor final : public util::KindAdaptor<ReadAdaptor> {
public:
    ReadAdaptor(classes::ConnectorRowReader& connector, std::int32_t index, proto::DataColumn& column)
        : m_connector(connector), m_index(index), m_column(column) {}

    template <typename Kind>
    void visit(Kind /*kind*/) {
        ConnectorCells cells(m_connector, m_index);
        append_cell<Kind>(defined(Kind::column(m_column), read_error), cells, m_index);
    }

private:
    classes::ConnectorRowReader& m_connector;
    std::int32_t m_index;
    proto::DataColumn& m_column;
};

// One block column as a batch fills it. The kind is resolved once per batch:
// the constructor picks the typed column member and the append function of
// its kind, so the row loop makes one indirect call per cell and no lookup.
class BatchTarget {
public:
    BatchTarget(proto::OlapDataType type, proto::DataColumn& column, int index) : m_index(index) {
        util::visit_kind(type, [&](auto kind) {
            using Kind = decltype(kind);
            m_column = &defined(Kind::column(column), read_error);
            m_append = &BatchTarget::append_as<Kind>;
        });
    }

    void append(BatchCells& cells) const { (this->*m_append)(cells); }

private:
    // `m_column` is the Kind::Column that the constructor stored with this
    // same Kind: the cast back cannot pick another type.
    template <typename Kind>
    void append_as(BatchCells& cells) const {
        append_cell<Kind>(*static_cast<typename Kind::Column*>(m_column), cells, m_index);
    }

    void (BatchTarget::*m_append)(BatchCells&) const {nullptr};
    void* m_column{nullptr};
    int m_index;
};

}  // namespace

void clear_column(proto::DataColumn& column, proto::OlapDataType type) {
    util::switch_on_column_type(type, ClearAdaptor(column));
}

void reserve_column(proto::DataColumn& column, proto::OlapDataType type, std::uint64_t rows) {
    util::switch_on_column_type(type, ReserveAdaptor(column, rows));
}

void read_dataset_cell(classes::ConnectorRowReader& connector, std::int32_t column_index, proto::OlapDataType type,
                       proto::DataColumn& column) {
    util::switch_on_column_type(type, ReadAdaptor(connector, column_index, column));
}

util::BatchKind batch_kind(proto::OlapDataType type) {
    return util::visit_kind(type, [](auto kind) { return decltype(kind)::getter; });
}

void append_batch(util::RowBatch& batch, const std::vector<proto::OlapDataType>& types, proto::DataBlock& block) {
    if (static_cast<std::size_t>(block.columns_size()) != types.size()) {
        throw std::logic_error("block columns do not match the column types");
    }
    std::vector<BatchTarget> targets;
    targets.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        targets.emplace_back(types[i], *block.mutable_columns(static_cast<int>(i)), static_cast<int>(i));
    }
    BatchCells cells(batch);
    for (std::uint32_t row = 0; row < batch.rows(); ++row) {
        for (const BatchTarget& target : targets) {
            target.append(cells);
        }
    }
    if (!batch.consumed()) {
        throw std::runtime_error("malformed row batch [bytes left after the last row]");
    }
}

}  // namespace okt::duvovezar::rud::jdbc
