#pragma once
// The row batch: how the connector's fetchBatch hands rows over in one
// direct buffer, and its decoder. This is the one description of the layout;
// the Java writer (RowBatchWriter) and the column kind table
// (column_kind.h) refer to it. No JNI here: the layout is bytes.
//
// A batch, every number in the machine's native byte order:
//
//   header   int32 row count, int32 bytes used (the header's 8 included)
//   rows     row after row, and in a row column after column, one cell each:
//              a presence byte: 0 for NULL, then nothing else;
//              otherwise the value, as the column's kind (BatchKind) reads it:
//                'I' int32     'J' int64     'D' double
//                'S' int32 byte count, then that many bytes of standard UTF-8
//                'd' 't'  int64 milliseconds since 1970-01-01 00:00:00 UTC
//
// Bytes past "bytes used" are not part of the batch. A batch without rows
// ends the result.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace okt::duvovezar::rud::jdbc::util {

// What a batch holds for one column: the connector getter whose value it
// carries. The letters are the ones prepareBatches takes (Java: RowBatchWriter.KINDS).
enum class BatchKind : char {
    int32 = 'I',      // getInt
    int64 = 'J',      // getLong
    float64 = 'D',    // getDouble
    string = 'S',     // getString, as standard UTF-8
    date = 'd',       // getDate, milliseconds
    timestamp = 't',  // getTimestamp, milliseconds
};

// Bytes before the first row: the row count and the bytes used.
inline constexpr std::size_t batch_header_bytes = 8;

// Sequential reader of one batch. Reading past the bytes the header declares
// throws, so a malformed batch cannot read foreign memory.
class RowBatch {
public:
    RowBatch(const std::byte* data, std::size_t capacity);

    [[nodiscard]] std::uint32_t rows() const noexcept { return m_rows; }

    // The next cell's presence byte.
    bool present() { return take<std::uint8_t>() != 0; }
    std::int32_t int32() { return take<std::int32_t>(); }
    std::int64_t int64() { return take<std::int64_t>(); }
    double float64() { return take<double>(); }
    std::string_view string();
    // True when every declared byte has been read.
    [[nodiscard]] bool consumed() const noexcept { return m_next == m_end; }

private:
    [[noreturn]] static void overrun();

    template <typename T>
    T take() {
        if (static_cast<std::size_t>(m_end - m_next) < sizeof(T)) {
            overrun();
        }
        T value;
        std::memcpy(&value, m_next, sizeof(T));
        m_next += sizeof(T);
        return value;
    }

    const std::byte* m_next;
    const std::byte* m_end;
    std::uint32_t m_rows{0};
};

}  // namespace okt::duvovezar::rud::jdbc::util
