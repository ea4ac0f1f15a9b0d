/*
 * Turns a runtime column type into one virtual call on an adaptor: visit_kind picks the kind, and
 * the kind's enum value indexes a table of member pointers.
 */
#include "util/olap_data_type_adaptor.h"

#include <array>
#include <cstddef>
#include <tuple>

namespace okt::duvovezar::rud::jdbc::util {

namespace {

using Slot = void (OlapDataTypeAdaptor::*)();

// The operations in slot order, which is the OlapDataType order of the kinds.
constexpr std::array<Slot, 9> slots{
    &OlapDataTypeAdaptor::uint8,  &OlapDataTypeAdaptor::uint16,  &OlapDataTypeAdaptor::uint32,
    &OlapDataTypeAdaptor::uint64, &OlapDataTypeAdaptor::double_, &OlapDataTypeAdaptor::string,
    &OlapDataTypeAdaptor::date,   &OlapDataTypeAdaptor::time,    &OlapDataTypeAdaptor::datetime,
};
static_assert(slots.size() == std::tuple_size_v<kinds::All>, "one adaptor operation per column kind");

}  // namespace

void switch_on_column_type(proto::OlapDataType type, OlapDataTypeAdaptor&& adaptor) {
    visit_kind(type, [&](auto kind) {
        // The enum value is the index, with no offset, so reordering either the enum or the table
        // would call another kind's operation; the size checks cannot notice that.
        constexpr auto position = static_cast<std::size_t>(decltype(kind)::type);
        static_assert(position < slots.size(), "a column kind without an adaptor operation");
        (adaptor.*slots[position])();
    });
}

}  // namespace okt::duvovezar::rud::jdbc::util
