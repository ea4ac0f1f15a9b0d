#pragma once
// The nine storage kinds of a block column and the one dispatch over them.
//
// Each kind is a type that says, at compile time, everything the program
// needs to know about it: its OlapDataType, its column message and how to
// select that member of a DataColumn, and the connector getter that reads its
// cells (the batch letter, batch_layout.h). Code that works on a column is
// written once as a generic callable and handed to visit_kind, which calls it
// with the kind of a run-time OlapDataType; a type without storage is an
// error, never folded into a kind.
//
//   visit_kind(type, [&](auto kind) {
//       using Kind = decltype(kind);
//       typename Kind::Column* values = Kind::column(data_column);
//       ...
//   });
//
// Adding a kind: README.md, "Adding a column kind".

#include <stdexcept>
#include <tuple>
#include <utility>

#include "proto.h"
#include "util/batch_layout.h"

namespace okt::duvovezar::rud::jdbc::util {

template <proto::OlapDataType Type, typename ColumnMessage, ColumnMessage* (proto::DataColumn::*Member)(),
          BatchKind Getter>
struct ColumnKind {
    static constexpr proto::OlapDataType type = Type;
    using Column = ColumnMessage;
    // The connector getter of a cell, and the letter a batch knows it by.
    static constexpr BatchKind getter = Getter;

    // Makes the kind's member the one the DataColumn holds (creating it when
    // another one, or none, was set) and returns it.
    static Column* column(proto::DataColumn& data) { return (data.*Member)(); }
};

namespace kinds {
using UInt8 =
    ColumnKind<proto::OKT_TYPE_UINT8, proto::UInt8Column, &proto::DataColumn::mutable_uint8, BatchKind::int32>;
using UInt16 =
    ColumnKind<proto::OKT_TYPE_UINT16, proto::UInt16Column, &proto::DataColumn::mutable_uint16, BatchKind::int32>;
using UInt32 =
    ColumnKind<proto::OKT_TYPE_UINT32, proto::UInt32Column, &proto::DataColumn::mutable_uint32, BatchKind::int32>;
using UInt64 =
    ColumnKind<proto::OKT_TYPE_UINT64, proto::UInt64Column, &proto::DataColumn::mutable_uint64, BatchKind::int64>;
using Double =
    ColumnKind<proto::OKT_TYPE_DOUBLE, proto::DoubleColumn, &proto::DataColumn::mutable_double_, BatchKind::float64>;
using String =
    ColumnKind<proto::OKT_TYPE_STRING, proto::StringColumn, &proto::DataColumn::mutable_string, BatchKind::string>;
using Date = ColumnKind<proto::OKT_TYPE_DATE, proto::DateColumn, &proto::DataColumn::mutable_date, BatchKind::date>;
using Time =
    ColumnKind<proto::OKT_TYPE_TIME, proto::TimeColumn, &proto::DataColumn::mutable_time, BatchKind::timestamp>;
using DateTime = ColumnKind<proto::OKT_TYPE_DATETIME, proto::DateTimeColumn, &proto::DataColumn::mutable_datetime,
                            BatchKind::timestamp>;

// Every kind, in OlapDataType order.
using All = std::tuple<UInt8, UInt16, UInt32, UInt64, Double, String, Date, Time, DateTime>;
}  // namespace kinds

// Calls `visit(Kind{})` for the kind of `type` and returns what it returns;
// throws std::invalid_argument "unhandled column type" for a type without storage.
template <typename F>
decltype(auto) visit_kind(proto::OlapDataType type, F&& visit) {
    switch (type) {
        case proto::OKT_TYPE_UINT8: return std::forward<F>(visit)(kinds::UInt8{});
        case proto::OKT_TYPE_UINT16: return std::forward<F>(visit)(kinds::UInt16{});
        case proto::OKT_TYPE_UINT32: return std::forward<F>(visit)(kinds::UInt32{});
        case proto::OKT_TYPE_UINT64: return std::forward<F>(visit)(kinds::UInt64{});
        case proto::OKT_TYPE_DOUBLE: return std::forward<F>(visit)(kinds::Double{});
        case proto::OKT_TYPE_STRING: return std::forward<F>(visit)(kinds::String{});
        case proto::OKT_TYPE_DATE: return std::forward<F>(visit)(kinds::Date{});
        case proto::OKT_TYPE_TIME: return std::forward<F>(visit)(kinds::Time{});
        case proto::OKT_TYPE_DATETIME: return std::forward<F>(visit)(kinds::DateTime{});
        default: throw std::invalid_argument("unhandled column type");
    }
}

// Calls `visit(Kind{})` for every kind, in OlapDataType order.
template <typename F>
void for_each_kind(F&& visit) {
    std::apply([&](auto... kind) { (visit(kind), ...); }, kinds::All{});
}

}  // namespace okt::duvovezar::rud::jdbc::util
