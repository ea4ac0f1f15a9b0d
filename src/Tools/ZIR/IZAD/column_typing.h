#pragma once
// Which storage kind, ODBC C type and buffer size a result column gets, from
// what the driver reports of it.

#include <cstdint>
#include <string_view>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

// Chooses olap_type, c_type and c_type_size of a column whose type, typename
// and precision are already set. `product_name` is the database product as
// the driver reports it ("ClickHouse" decides some types by type name).
void assign_column_type(proto::ColumnInfo& column, std::string_view product_name, std::uint64_t max_string_size);

}  // namespace okt::duvovezar::rud::jdbc
