#pragma once
// The storage types of a block column as a virtual visitor: each operation
// that works on a column (clear, reserve, read a cell) is a small adaptor.
// Both the dispatch and the adaptors' operations are built on visit_kind
// (column_kind.h), so the kinds are told apart in one place.

#include "proto.h"
#include "util/column_kind.h"

namespace okt::duvovezar::rud::jdbc::util {

class OlapDataTypeAdaptor {
public:
    virtual ~OlapDataTypeAdaptor() = default;
    virtual void uint8() = 0;
    virtual void uint16() = 0;
    virtual void uint32() = 0;
    virtual void uint64() = 0;
    virtual void double_() = 0;
    virtual void string() = 0;
    virtual void date() = 0;
    virtual void time() = 0;
    virtual void datetime() = 0;
};

// Calls the adaptor operation of `type`; throws std::invalid_argument
// "unhandled column type" for any value outside OKT_TYPE_UINT8..OKT_TYPE_DATETIME.
void switch_on_column_type(proto::OlapDataType type, OlapDataTypeAdaptor&& adaptor);

// An adaptor written as one generic operation: every slot calls
// `Derived::visit(Kind)` with its own kind, so an adaptor cannot pair a slot
// with the wrong column member.
template <typename Derived>
class KindAdaptor : public OlapDataTypeAdaptor {
public:
    void uint8() final { self().visit(kinds::UInt8{}); }
    void uint16() final { self().visit(kinds::UInt16{}); }
    void uint32() final { self().visit(kinds::UInt32{}); }
    void uint64() final { self().visit(kinds::UInt64{}); }
    void double_() final { self().visit(kinds::Double{}); }
    void string() final { self().visit(kinds::String{}); }
    void date() final { self().visit(kinds::Date{}); }
    void time() final { self().visit(kinds::Time{}); }
    void datetime() final { self().visit(kinds::DateTime{}); }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace okt::duvovezar::rud::jdbc::util
