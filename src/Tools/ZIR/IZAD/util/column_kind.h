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
#include <type_traits>
#include <utility>

#include "proto.h"
#include "util/batch_layout.h"

namespace okt::duvovezar::rud::jdbc::util {

template <proto::OlapDataType Type, auto Member, BatchKind Getter>
struct ColumnKind {
    static constexpr proto::OlapDataType type = Type;
    // The column message, as the DataColumn member gives it.
    using Column = std::remove_pointer_t<std::invoke_result_t<decltype(Member), proto::DataColumn&>>;
    // The connector getter of a cell, and the letter a batch knows it by.
    static constexpr BatchKind getter = Getter;

    // Makes the kind's member the one the DataColumn holds (creating it when
    // another one, or none, was set) and returns it.
    static Column* column(proto::DataColumn& data) { return (data.*Member)(); }
};

// The kinds, in OlapDataType order: the type, its DataColumn member, the getter.
namespace kinds {
using Data = proto::DataColumn;
using UInt8 = ColumnKind<proto::OKT_TYPE_UINT8, &Data::mutable_uint8, BatchKind::int32>;
using UInt16 = ColumnKind<proto::OKT_TYPE_UINT16, &Data::mutable_uint16, BatchKind::int32>;
using UInt32 = ColumnKind<proto::OKT_TYPE_UINT32, &Data::mutable_uint32, BatchKind::int32>;
using UInt64 = ColumnKind<proto::OKT_TYPE_UINT64, &Data::mutable_uint64, BatchKind::int64>;
using Double = ColumnKind<proto::OKT_TYPE_DOUBLE, &Data::mutable_double_, BatchKind::float64>;
using String = ColumnKind<proto::OKT_TYPE_STRING, &Data::mutable_string, BatchKind::string>;
using Date = ColumnKind<proto::OKT_TYPE_DATE, &Data::mutable_date, BatchKind::date>;
using Time = ColumnKind<proto::OKT_TYPE_TIME, &Data::mutable_time, BatchKind::timestamp>;
using DateTime = ColumnKind<proto::OKT_TYPE_DATETIME, &Data::mutable_datetime, BatchKind::timestamp>;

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
