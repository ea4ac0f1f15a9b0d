/*
 * Decodes a block of column data from protobuf wire bytes straight into typed column lists,
 * without building protobuf messages on the way. A block keeps its own copy of the bytes, and the
 * string columns are views into that buffer, so the decoded columns are cleared before the buffer
 * is refilled. Control runs from the block's fields to its columns, then to the member of each
 * column and its data and existence lists; a handler that does not know a field leaves it to be
 * skipped. Row count and types become visible only after the layout check has passed, and a failed
 * decode leaves the block empty.
 */
#include "client/block_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "basic_utils/system_error.h"
#include "basic_utils/unique_fd.h"
#include "client/utf8.h"

namespace okt::duvovezar::rud::jdbc::client {

using basic_utils::UniqueFd;

namespace {

using Member = proto::DataColumn::ColumnDataCase;

// Bytes that the protobuf library would refuse to parse.
class MalformedBlock : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values are the low three bits of a tag as they stand in the bytes, so they must not be
// renumbered.
enum class Wire : std::uint32_t { varint = 0, fixed64 = 1, length = 2, start_group = 3, end_group = 4, fixed32 = 5 };

// The wire type stays a raw number because three bits can also hold 6 and 7, which Wire does not
// name; skip refuses those.
struct Tag {
    std::uint32_t field;
    std::uint32_t wire;
    [[nodiscard]] bool is(Wire w) const noexcept { return wire == static_cast<std::uint32_t>(w); }
};

// How deep messages and groups may nest below the block, as in the protobuf
// library.
constexpr int nesting_limit = 100;

// Reads the protobuf wire format from a span of bytes, refusing anything
// that runs past its end. The limits on tags, lengths and numbers are the
// protobuf library's, so that both accept the same files.
class WireReader {
public:
    // The reader borrows the bytes and copies nothing, so they must outlive it and the views it
    // hands out. Depth 100 is still accepted, 101 is refused.
    WireReader(std::string_view bytes, int depth)
        : m_at(bytes.data()), m_end(bytes.data() + bytes.size()), m_depth(depth) {
        if (depth > nesting_limit) throw MalformedBlock("messages nest too deep");
    }

    [[nodiscard]] bool at_end() const noexcept { return m_at == m_end; }
    [[nodiscard]] int depth() const noexcept { return m_depth; }

    // The cast cannot see a negative difference, since each read checks the end before it moves
    // m_at.
    [[nodiscard]] std::size_t remaining() const noexcept { return static_cast<std::size_t>(m_end - m_at); }

    // A number of up to ten bytes; bits beyond the 64th are dropped. Away
    // from the end no byte needs a check of its own; near it every byte is
    // checked, out of line, since that is rare.
    std::uint64_t varint() {
        // Numbers below 128 take a single byte and are answered here without entering a loop.
        if (m_at != m_end && static_cast<unsigned char>(*m_at) < 0x80) {
            return static_cast<unsigned char>(*m_at++);
        }
        // With ten bytes left even the longest number ends inside the span, so the unchecked loop
        // cannot read past it.
        if (remaining() >= max_varint_bytes) return unchecked_varint();
        return checked_varint();
    }

    // A tag of up to five bytes, its value taken modulo 2^32; field 0 is invalid.
    Tag tag() {
        // The low three bits are the wire type and the rest is the field: byte 0x12 is 18, which
        // gives field 2 and wire type 2, a length-delimited field.
        std::uint32_t value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const unsigned char byte = next_byte();
            // The fifth byte is shifted by 28, so its upper three payload bits fall off the 32-bit
            // value instead of causing an error.
            value |= static_cast<std::uint32_t>(byte & 0x7Fu) << shift;
            if ((byte & 0x80u) == 0) {
                if ((value >> 3) == 0) throw MalformedBlock("a field tag names field 0");
                return {value >> 3, value & 7};
            }
        }
        throw MalformedBlock("a field tag is longer than five bytes");
    }

    // Returns a view into the reader's own bytes and moves behind it. The length is compared with
    // what is left before the pointer moves, so a false length cannot push m_at past m_end.
    std::string_view length_delimited() {
        const std::uint64_t length = size();
        if (length > static_cast<std::uint64_t>(m_end - m_at)) throw MalformedBlock("a field runs past the end");
        const std::string_view bytes(m_at, static_cast<std::size_t>(length));
        m_at += length;
        return bytes;
    }

    // The wire order is little endian, so a big-endian host swaps the bytes before they are
    // reinterpreted as a double. They are copied out with memcpy because a field may start at an
    // unaligned address.
    double fixed64_double() {
        std::uint64_t bits = 0;
        take(&bits, sizeof bits);
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
        return std::bit_cast<double>(bits);
    }

    // Passes over a field nobody asked for, a group with everything in it.
    void skip(Tag tag) {
        // Varints and lengths are still read in full here, so a damaged field is refused even when
        // nobody wants its value.
        switch (static_cast<Wire>(tag.wire)) {
        case Wire::varint: static_cast<void>(varint()); return;
        case Wire::fixed64: advance(8); return;
        case Wire::length: static_cast<void>(length_delimited()); return;
        case Wire::fixed32: advance(4); return;
        case Wire::start_group: skip_group(tag.field); return;
        case Wire::end_group: break;
        }
        // Reached by wire types 6 and 7, which match no case, and by an end tag outside a group;
        // skip_group consumes the end tags that belong to a group itself.
        throw MalformedBlock("a field has an invalid wire type or ends a group that was not started");
    }

private:
    // Ten bytes of seven bits make 70, the first multiple of seven that covers 64 bits.
    static constexpr std::size_t max_varint_bytes = 10;

    // The low seven bits of each byte are payload, lowest group first, and a set high bit means
    // that more follows. AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
    [[gnu::noinline]] std::uint64_t checked_varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            const unsigned char byte = next_byte();
            value |= static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
            if ((byte & 0x80u) == 0) return value;
        }
        throw MalformedBlock("a number is longer than ten bytes");
    }

    // Same result as checked_varint, but the caller must have made sure that ten bytes are left.
    std::uint64_t unchecked_varint() {
        std::uint64_t value = 0;
#pragma GCC unroll 10
        for (std::size_t i = 0; i < max_varint_bytes; ++i) {
            const auto byte = static_cast<unsigned char>(m_at[i]);
            value |= static_cast<std::uint64_t>(byte & 0x7Fu) << (7 * i);
            if ((byte & 0x80u) == 0) {
                // The position moves once, when the end of the number is known; i counts from
                // zero, hence the one added.
                m_at += i + 1;
                return value;
            }
        }
        throw MalformedBlock("a number is longer than ten bytes");
    }

    // The end check for the byte-by-byte readers: tag, size and checked_varint all fetch through
    // here.
    unsigned char next_byte() {
        if (m_at == m_end) throw MalformedBlock("a number runs past the end");
        return static_cast<unsigned char>(*m_at++);
    }

    // A length: at most five bytes and below 2^31.
    std::uint64_t size() {
        // Five bytes carry up to 35 bits, so the value is gathered in 64 bits; that way a length
        // too big for 32 bits is seen as such and not wrapped to a small one.
        std::uint64_t value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const unsigned char byte = next_byte();
            value |= static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
            if ((byte & 0x80u) == 0) {
                // Leaves the loop for the throw below, so an overlong length and one above 2^31 -
                // 1 give the same error.
                if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) break;
                return value;
            }
        }
        throw MalformedBlock("a length is too large");
    }

    // Runs until the end tag with the same field number. An inner group comes back here through
    // skip, so the depth limit also bounds the recursion.
    void skip_group(std::uint32_t field) {
        if (m_depth + 1 > nesting_limit) throw MalformedBlock("messages nest too deep");
        ++m_depth;
        for (;;) {
            const Tag inner = tag();
            if (inner.is(Wire::end_group)) {
                if (inner.field != field) throw MalformedBlock("a group ends with another field's tag");
                // Restored because the reader goes on after the group, and its depth is the base
                // for the messages read next.
                --m_depth;
                return;
            }
            skip(inner);
        }
    }

    void advance(std::size_t count) {
        if (count > static_cast<std::size_t>(m_end - m_at)) throw MalformedBlock("a field runs past the end");
        m_at += count;
    }

    // The start is remembered first because advance moves m_at; advance also throws before
    // anything is copied if too few bytes are left.
    void take(void* into, std::size_t count) {
        const char* from = m_at;
        advance(count);
        std::memcpy(into, from, count);
    }

    const char* m_at;
    const char* m_end;
    int m_depth;
};

// Every number ends with the one of its bytes that has the high bit clear,
// so a packed run holds as many numbers as such bytes (a run cut short in
// its last number holds one fewer, and is refused when it is read).
std::size_t varints_in(std::string_view packed) {
    // Eight bytes are examined at a time. Each byte contributes 0 or 1 to the sum, which is at
    // most 8 and so cannot overflow the top byte.
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::size_t count = 0;
    while (packed.size() >= sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, packed.data(), sizeof word);
        // The high bits moved to the low bit of their byte, summed into the top byte.
        const std::uint64_t continued = (((word & high_bits) >> 7) * ones) >> 56;
        // What remains of the eight are the bytes that end a number. For AC 02 four times over,
        // four bytes have the high bit set, so four numbers are added.
        count += sizeof word - static_cast<std::size_t>(continued);
        packed.remove_prefix(sizeof word);
    }
    // The last zero to seven bytes, too few for a word.
    for (const char c : packed) count += static_cast<unsigned char>(c) < 0x80 ? 1 : 0;
    return count;
}

// A repeated number field, one value or a packed run of them, converted by
// `convert` and appended to `into`. A packed run is counted first so that
// the list grows once and the values are stored without a check each.
template <typename Value, typename Convert>
bool read_varints(WireReader& reader, Tag tag, std::vector<Value>& into, Convert convert) {
    // Both encodings may occur for the same list, even mixed, and each continues where the list
    // stands.
    if (tag.is(Wire::varint)) {
        into.push_back(convert(reader.varint()));
        return true;
    }
    // Nothing has been consumed yet, so the caller can still skip the field.
    if (!tag.is(Wire::length)) return false;
    const std::string_view bytes = reader.length_delimited();
    const std::size_t first = into.size();
    // The bytes 01 AC 02 contain two with a clear high bit, so two slots are added and then filled
    // with 1 and 300.
    into.resize(first + varints_in(bytes));
    // Taken after the resize, which may have moved the list.
    Value* at = into.data() + first;
    WireReader packed(bytes, reader.depth());
    while (!packed.at_end()) {
        const std::uint64_t value = packed.varint();
        // Only a damaged run has more numbers than counted: never reached
        // for one that reads to its end.
        if (at == into.data() + into.size()) throw MalformedBlock("a packed list runs past its count");
        *at++ = convert(value);
    }
    return true;
}

// Unlike packed varints, the entries have a fixed size, so a length that is no multiple of 8 is
// refused before any value is read; 16 bytes give two doubles.
bool read_doubles(WireReader& reader, Tag tag, std::vector<double>& into) {
    if (tag.is(Wire::fixed64)) {
        into.push_back(reader.fixed64_double());
        return true;
    }
    if (!tag.is(Wire::length)) return false;
    const std::string_view bytes = reader.length_delimited();
    if (bytes.size() % sizeof(double) != 0) throw MalformedBlock("a packed list of doubles has a partial entry");
    WireReader packed(bytes, reader.depth());
    while (!packed.at_end()) into.push_back(packed.fixed64_double());
    return true;
}

// Stored as 0 or 1, one byte per row; any nonzero number counts as present.
bool read_existence(WireReader& reader, Tag tag, std::vector<std::uint8_t>& into) {
    return read_varints(reader, tag, into, [](std::uint64_t value) -> std::uint8_t { return value != 0 ? 1 : 0; });
}

// uint32 and sint32 fields keep the low 32 bits of the number read.
std::uint32_t low32(std::uint64_t value) noexcept { return static_cast<std::uint32_t>(value); }

// Undoes the zigzag encoding, in which the lowest bit holds the sign: 0, 1, 2, 3 stand for 0, -1,
// 1, -2. For 3 the shifted value is 1 and the mask is all ones, and 1 xor 0xFFFFFFFF is -2. The
// arithmetic stays unsigned so that nothing overflows.
std::int32_t zigzag32(std::uint64_t value) noexcept {
    const std::uint32_t bits = low32(value);
    return static_cast<std::int32_t>((bits >> 1) ^ (~(bits & 1) + 1));
}

// Reads the fields of one message at `depth` below the block; `field`
// handles the fields it knows and says so, the others are skipped.
template <typename Field>
void read_message(std::string_view bytes, int depth, Field&& field) {
    WireReader reader(bytes, depth);
    while (!reader.at_end()) {
        const Tag tag = reader.tag();
        // A handler that returns true must have consumed the field's content, and one that returns
        // false must not have touched it; otherwise the next tag would be read from the wrong
        // place.
        if (!field(reader, tag)) reader.skip(tag);
    }
}

// Fields of Date and Time are merged into `into`, as protobuf merges a
// message that occurs twice.
void merge_date(std::string_view bytes, int depth, CalendarDate& into) {
    // A field that does not occur leaves its part of the date as it was. The year is the one
    // zigzag number here, as it is signed.
    read_message(bytes, depth, [&](WireReader& reader, Tag tag) {
        if (!tag.is(Wire::varint)) return false;
        switch (tag.field) {
        case 1: into.year = zigzag32(reader.varint()); return true;
        case 2: into.month = low32(reader.varint()); return true;
        case 3: into.day = low32(reader.varint()); return true;
        default: return false;
        }
    });
}

// Values are taken as they come; no range check on hours, minutes, seconds or milliseconds happens
// here.
void merge_time(std::string_view bytes, int depth, ClockTime& into) {
    read_message(bytes, depth, [&](WireReader& reader, Tag tag) {
        if (!tag.is(Wire::varint)) return false;
        switch (tag.field) {
        case 1: into.hour = low32(reader.varint()); return true;
        case 2: into.minute = low32(reader.varint()); return true;
        case 3: into.second = low32(reader.varint()); return true;
        case 4: into.millisecond = low32(reader.varint()); return true;
        default: return false;
        }
    });
}

// A repeated date or time part is merged into the one read before, not put in its place.
void merge_datetime(std::string_view bytes, int depth, DateTime& into) {
    read_message(bytes, depth, [&](WireReader& reader, Tag tag) {
        if (!tag.is(Wire::length)) return false;
        switch (tag.field) {
        case 1: merge_date(reader.length_delimited(), depth + 1, into.date); return true;
        case 2: merge_time(reader.length_delimited(), depth + 1, into.time); return true;
        default: return false;
        }
    });
}

// Each entry of a repeated message field is a message of its own.
template <typename Value, typename Merge>
bool read_message_entry(WireReader& reader, Tag tag, std::vector<Value>& into, Merge merge) {
    if (!tag.is(Wire::length)) return false;
    // The entry is appended even when its message is empty, so the list keeps one entry per row
    // and positions stay aligned with the existence list.
    merge(reader.length_delimited(), reader.depth() + 1, into.emplace_back());
    return true;
}

// Keeps a view and no copy, so the text lives as long as the buffer that is being decoded. Invalid
// UTF-8 makes the whole block malformed.
bool read_string(WireReader& reader, Tag tag, std::vector<std::string_view>& into) {
    if (!tag.is(Wire::length)) return false;
    const std::string_view text = reader.length_delimited();
    if (!is_valid_utf8(text)) throw MalformedBlock("a string is not valid UTF-8");
    into.push_back(text);
    return true;
}

// The data list (field 1) of one column member.
bool read_data(WireReader& reader, Tag tag, DecodedColumn& column) {
    // Four integer widths share one list; the three narrower ones are cut to 32 bits, and nothing
    // narrows uint8 or uint16 further here.
    switch (column.member) {
    case proto::DataColumn::kUint8:
    case proto::DataColumn::kUint16:
    case proto::DataColumn::kUint32:
        return read_varints(reader, tag, column.integers,
                            [](std::uint64_t value) -> std::uint64_t { return low32(value); });
    case proto::DataColumn::kUint64:
        return read_varints(reader, tag, column.integers, [](std::uint64_t value) { return value; });
    case proto::DataColumn::kDouble: return read_doubles(reader, tag, column.doubles);
    case proto::DataColumn::kString: return read_string(reader, tag, column.strings);
    case proto::DataColumn::kDate: return read_message_entry(reader, tag, column.dates, merge_date);
    case proto::DataColumn::kTime: return read_message_entry(reader, tag, column.times, merge_time);
    case proto::DataColumn::kDatetime: return read_message_entry(reader, tag, column.datetimes, merge_datetime);
    case proto::DataColumn::COLUMNDATA_NOT_SET: break;
    }
    return false;
}

// One occurrence of a DataColumn. The member fields form a oneof: another
// member replaces what was read, the same member again is merged (its lists
// continue).
void read_column(std::string_view bytes, int depth, DecodedColumn& column) {
    read_message(bytes, depth, [&](WireReader& reader, Tag tag) {
        // Member fields are recognised by their number lying between kUint8 and kDatetime; other
        // fields, or a member with another wire type, are skipped.
        if (tag.field < proto::DataColumn::kUint8 || tag.field > proto::DataColumn::kDatetime ||
            !tag.is(Wire::length)) {
            return false;
        }
        const auto member = static_cast<Member>(tag.field);
        if (column.member != member) {
            // Clears the existence list as well, since it belongs to the member being replaced.
            // The member is set after the call because clear resets it.
            column.clear();
            column.member = member;
        }
        // Field 1 holds the values and field 2 the existence flags; they may arrive in either
        // order, as their lengths are compared only when the block is complete.
        read_message(reader.length_delimited(), depth + 1, [&](WireReader& inner, Tag inner_tag) {
            if (inner_tag.field == 1) return read_data(inner, inner_tag, column);
            if (inner_tag.field == 2) return read_existence(inner, inner_tag, column.present);
            return false;
        });
        return true;
    });
}

// Maps a query column's type to the member that must carry its values; the column number serves
// the error message alone.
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

// Establishes what cell relies on: column i has the member for type i, and both its data and its
// existence list have one entry per row.
void check_layout(std::span<const DecodedColumn> columns, std::uint64_t rows,
                  std::span<const proto::OlapDataType> types) {
    if (columns.size() != types.size()) {
        throw std::runtime_error(
            fmt::format("block has a different number of columns than the query [block {}, query {}]", columns.size(),
                        types.size()));
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
        const DecodedColumn& column = columns[i];
        if (column.member != member_of(types[i], i)) {
            throw std::runtime_error(fmt::format("block column does not carry the type of its description [column #{}]", i));
        }
        // Null rows take a slot in the data list too, so three rows with one null still need three
        // values and three flags.
        const std::size_t data = column.data_size();
        const std::size_t existence = column.present.size();
        if (data != rows || existence != rows) {
            throw std::runtime_error(fmt::format(
                "block column length differs from the block's row count [column #{}, rows {}, data {}, existence {}]",
                i, rows, data, existence));
        }
    }
}

// The whole file into `into` (grown as needed, never shrunk); its size.
std::size_t read_whole_file(const std::filesystem::path& file, std::vector<char>& into) {
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread
    // meanwhile.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) throw std::runtime_error(fmt::format("failed to open block file [{}]", file.string()));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw std::runtime_error(
            fmt::format("failed to read block file [{}, {}]", file.string(), basic_utils::errno_text(errno)));
    }
    // One byte more than announced, so that a file that grew shows up as not yet at its end.
    std::size_t wanted = static_cast<std::size_t>(status.st_size) + 1;
    std::size_t size = 0;
    for (;;) {
        // For a file of 100 bytes the buffer gets 101: the first read can deliver 100, the next
        // has one byte of room and returns 0, which proves the end. A larger buffer from an
        // earlier file is used as it is.
        if (into.size() < wanted) into.resize(wanted);
        const ssize_t got = ::read(fd.get(), into.data() + size, into.size() - size);
        if (got < 0) {
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno == EINTR) continue;
            throw std::runtime_error(
                fmt::format("failed to read block file [{}, {}]", file.string(), basic_utils::errno_text(errno)));
        }
        if (got == 0) return size;
        size += static_cast<std::size_t>(got);
        // A full buffer must grow before the next read, because a read with no room returns 0 and
        // would be taken for the end of the file.
        if (size == into.size()) wanted = size * 2;
    }
}

}  // namespace

// The length of the one list that the member uses; a column whose member was never set counts as
// empty.
std::size_t DecodedColumn::data_size() const noexcept {
    switch (member) {
    case proto::DataColumn::kUint8:
    case proto::DataColumn::kUint16:
    case proto::DataColumn::kUint32:
    case proto::DataColumn::kUint64: return integers.size();
    case proto::DataColumn::kDouble: return doubles.size();
    case proto::DataColumn::kString: return strings.size();
    case proto::DataColumn::kDate: return dates.size();
    case proto::DataColumn::kTime: return times.size();
    case proto::DataColumn::kDatetime: return datetimes.size();
    case proto::DataColumn::COLUMNDATA_NOT_SET: break;
    }
    return 0;
}

// Clearing a vector keeps its capacity, so a column reused for the next block can be filled
// without allocating again.
void DecodedColumn::clear() noexcept {
    member = proto::DataColumn::COLUMNDATA_NOT_SET;
    integers.clear();
    doubles.clear();
    strings.clear();
    dates.clear();
    times.clear();
    datetimes.clear();
    present.clear();
}

// Keeps the order of the description, because types and block columns are matched by position.
std::vector<proto::OlapDataType> column_types(const proto::ColumnsInfoResponse& columns) {
    std::vector<proto::OlapDataType> types;
    types.reserve(static_cast<std::size_t>(columns.columns_size()));
    for (const proto::ColumnInfo& column : columns.columns()) {
        types.push_back(column.olap_type());
    }
    return types;
}

DecodedBlock::DecodedBlock(const proto::DataBlock& block, std::span<const proto::OlapDataType> types) {
    // Going through the wire form gives messages and files the same decoder and the same checks.
    // The serialized temporary may die after the call, since assign copies it.
    assign(block.SerializeAsString(), types);
}

void DecodedBlock::assign(std::string_view bytes, std::span<const proto::OlapDataType> types) {
    // Comes before the copy because the string columns still point into the bytes about to be
    // overwritten.
    reset();
    // The buffer only grows; m_size tells how much of it belongs to the current block.
    if (m_bytes.size() < bytes.size()) m_bytes.resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
    m_size = bytes.size();
    try {
        decode(types);
    } catch (const MalformedBlock&) {
        throw std::runtime_error("failed to decode block");
    }
}

void DecodedBlock::reset() noexcept {
    // Columns are emptied but stay in m_columns, where the next decode reuses them together with
    // their memory. Those from m_decoded on are already clear.
    for (std::size_t i = 0; i < m_decoded; ++i) m_columns[i].clear();
    m_decoded = 0;
    m_types.clear();
    m_rows = 0;
}

void DecodedBlock::decode(std::span<const proto::OlapDataType> types) {
    reset();
    // Kept local until the layout check has passed, so m_rows never shows an unverified count. If
    // the field occurs twice, the last one counts.
    std::uint64_t rows = 0;
    try {
        read_message(std::string_view(m_bytes.data(), m_size), 0, [&](WireReader& reader, Tag tag) {
            if (tag.field == 1 && tag.is(Wire::varint)) {
                rows = reader.varint();
                return true;
            }
            if (tag.field != 2 || !tag.is(Wire::length)) return false;
            // A new column is added only when no cleared one from an earlier block is left.
            if (m_decoded == m_columns.size()) m_columns.emplace_back();
            // The count goes up before read_column runs, so if that throws, the reset below also
            // clears the half-read column.
            read_column(reader.length_delimited(), 1, m_columns[m_decoded++]);
            return true;
        });
        check_layout(std::span(m_columns).first(m_decoded), rows, types);
    } catch (...) {
        // Drops what was read so far, so that after an error the block is empty and not partly
        // filled.
        reset();
        throw;
    }
    m_types.assign(types.begin(), types.end());
    // A block without columns still reports how many rows it stands for.
    m_rows = static_cast<std::size_t>(rows);
}

void DecodedBlock::read_file(const std::filesystem::path& file, std::span<const proto::OlapDataType> types) {
    reset();
    // Outside the try block because its errors already name the file.
    m_size = read_whole_file(file, m_bytes);
    try {
        decode(types);
    } catch (const MalformedBlock&) {
        throw std::runtime_error(fmt::format("failed to decode block file [{}]", file.string()));
    } catch (const std::runtime_error& e) {
        // Mainly for the layout check, which knows the column but not the file.
        throw std::runtime_error(fmt::format("{} [file '{}']", e.what(), file.string()));
    }
}

const DecodedColumn& DecodedBlock::column(std::size_t index) const {
    if (index >= columns()) {
        throw std::out_of_range(fmt::format("column outside the block [column #{}]", index));
    }
    return m_columns[index];
}

Cell DecodedBlock::cell(std::size_t column_index, std::size_t row_index) const {
    // Both indexes are checked here, so the list accesses below need no check: the layout check
    // gave each list m_rows entries.
    if (column_index >= columns() || row_index >= m_rows) {
        throw std::out_of_range(fmt::format("cell outside the block [column #{}, row #{}]", column_index, row_index));
    }
    const DecodedColumn& column = m_columns[column_index];
    // Decided before the value is looked at; the data list has a placeholder entry for such a row.
    if (column.present[row_index] == 0) return Null{};
    switch (column.member) {
    case proto::DataColumn::kUint8:
    case proto::DataColumn::kUint16:
    case proto::DataColumn::kUint32:
    case proto::DataColumn::kUint64: return column.integer(row_index);
    case proto::DataColumn::kDouble: return column.doubles[row_index];
    case proto::DataColumn::kString: return column.strings[row_index];
    case proto::DataColumn::kDate: return column.dates[row_index];
    case proto::DataColumn::kTime: return column.times[row_index];
    case proto::DataColumn::kDatetime: return column.datetimes[row_index];
    case proto::DataColumn::COLUMNDATA_NOT_SET: break;
    }
    // The layout check has matched every column with its type.
    throw std::logic_error(fmt::format("block column without data [column #{}]", column_index));
}

// Parses with the protobuf library itself and returns the message as it is, without comparing it
// with a query's column types.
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

// For a single file; a caller with many files can keep one DecodedBlock and call read_file on it,
// which reuses its buffers.
DecodedBlock read_block_file(const std::filesystem::path& file, std::span<const proto::OlapDataType> types) {
    DecodedBlock block;
    block.read_file(file, types);
    return block;
}

// Prefix "part" and number 7 give the file name "part.7" in the directory; the number is not
// padded, so names do not sort in numeric order.
std::filesystem::path block_file_path(const std::filesystem::path& directory, std::string_view prefix,
                                      std::uint64_t number) {
    return directory / fmt::format("{}.{}", prefix, number);
}

}  // namespace okt::duvovezar::rud::jdbc::client
