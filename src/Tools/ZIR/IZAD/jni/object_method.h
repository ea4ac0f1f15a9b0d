#pragma once
// Description of one Java instance method: its name, its JNI descriptor and,
// once resolved, its method id. The descriptor is derived from the C++ result
// and argument types at compile time, so a method declared as
// ObjectMethod<std::int32_t(std::string, std::int32_t)> can only ever carry
// "(Ljava/lang/String;I)I". Result types: void, bool, std::int32_t (Java
// int), std::int64_t (Java long), double, std::string, DirectBuffer (a
// java.nio.ByteBuffer made by allocateDirect). Argument types: std::int32_t,
// std::string and JavaObject<"class/Name">, the ones that map() can turn into
// JNI values (see MappedParameterFor).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <jni.h>

#include "jni/mapped_parameters.h"

namespace okt::duvovezar::rud::jdbc::jni {

// The memory of a direct java.nio.ByteBuffer as a method returned it. It is
// the Java object's memory: valid only while Java keeps the buffer reachable,
// which the method's contract has to promise.
struct DirectBuffer {
    const std::byte* data{nullptr};
    std::size_t capacity{0};
};

namespace detail {

// A string usable as a constant expression, so descriptors can be glued
// together from type codes at compile time.
template <std::size_t N>
struct FixedString {
    std::array<char, N + 1> chars{};

    constexpr FixedString() = default;
    constexpr FixedString(const char (&text)[N + 1]) {  // NOLINT: implicit from a literal on purpose
        for (std::size_t i = 0; i < N; ++i) {
            chars[i] = text[i];
        }
    }

    [[nodiscard]] constexpr std::string_view view() const noexcept { return {chars.data(), N}; }
};

template <std::size_t M>
FixedString(const char (&)[M]) -> FixedString<M - 1>;

template <std::size_t A, std::size_t B>
constexpr FixedString<A + B> operator+(const FixedString<A>& lhs, const FixedString<B>& rhs) {
    FixedString<A + B> result;
    for (std::size_t i = 0; i < A; ++i) {
        result.chars[i] = lhs.chars[i];
    }
    for (std::size_t i = 0; i < B; ++i) {
        result.chars[A + i] = rhs.chars[i];
    }
    return result;
}

// JNI type code of a value type, argument or result; there is none for
// unsupported types.
template <typename T>
struct ArgumentCode;
template <>
struct ArgumentCode<bool> {
    static constexpr FixedString value{"Z"};
};
template <>
struct ArgumentCode<std::int32_t> {
    static constexpr FixedString value{"I"};
};
template <>
struct ArgumentCode<std::int64_t> {
    static constexpr FixedString value{"J"};
};
template <>
struct ArgumentCode<double> {
    static constexpr FixedString value{"D"};
};
template <>
struct ArgumentCode<std::string> {
    static constexpr FixedString value{"Ljava/lang/String;"};
};

}  // namespace detail

// An argument of a Java class type, `ClassName` in JNI form ("java/io/Writer").
// It refers to an object the caller keeps owning for the span of the call.
template <detail::FixedString ClassName>
struct JavaObject {
    jobject ref{nullptr};
};

namespace detail {

template <FixedString ClassName>
struct ArgumentCode<JavaObject<ClassName>> {
    static constexpr auto value = FixedString{"L"} + ClassName + FixedString{";"};
};

class MappedParameterObject {
public:
    template <FixedString ClassName>
    MappedParameterObject(const std::weak_ptr<Environment>& /*env*/, const classes::ThrowableMeta& /*meta*/,
                          const JavaObject<ClassName>& object) noexcept
        : m_ref(object.ref) {}

    [[nodiscard]] jvalue value() const noexcept {
        jvalue result;
        result.l = m_ref;
        return result;
    }

private:
    jobject m_ref;
};

template <FixedString ClassName>
struct MappedParameterFor<JavaObject<ClassName>> {
    using type = MappedParameterObject;
};

// Result codes: the argument codes plus void.
template <typename T>
struct ResultCode : ArgumentCode<T> {};
template <>
struct ResultCode<void> {
    static constexpr FixedString value{"V"};
};
template <>
struct ResultCode<DirectBuffer> {
    static constexpr FixedString value{"Ljava/nio/ByteBuffer;"};
};

template <typename R, typename... Args>
inline constexpr auto signature_v =
    (FixedString{"("} + ... + ArgumentCode<Args>::value) + FixedString{")"} + ResultCode<R>::value;

}  // namespace detail

// A method's C++ signature as a function type, `R(Args...)`: the result type
// R picks the JNI call (EnvDecorator::call) and, with the arguments, the
// descriptor.
template <typename Signature>
class ObjectMethod;

template <typename R, typename... Args>
class ObjectMethod<R(Args...)> {
public:
    using result_type = R;

    // The JNI method descriptor, e.g. "(I)Ljava/lang/String;".
    [[nodiscard]] static constexpr std::string_view get_signature() noexcept { return signature_storage.view(); }

    // `name` must outlive the method and be NUL-terminated (a string literal).
    explicit ObjectMethod(std::string_view name) : m_name(name), m_signature(get_signature()) {
        if (m_name.empty()) {
            throw std::invalid_argument("method name must not be empty");
        }
    }

    [[nodiscard]] std::string_view name() const noexcept { return m_name; }
    [[nodiscard]] const std::string& signature() const noexcept { return m_signature; }
    [[nodiscard]] jmethodID id() const noexcept { return m_id; }
    void set_id(jmethodID id) noexcept { m_id = id; }

    // JNI values for one call of this method; string references are deleted
    // when the result goes away.
    // Only std::string, std::int32_t and JavaObject arguments can be mapped.
    [[nodiscard]] auto map(const std::weak_ptr<Environment>& env, const classes::ThrowableMeta& meta,
                           const Args&... args) const {
        return detail::MappedParameters<detail::MappedParameterFor_t<Args>...>(env, meta, args...);
    }

private:
    static constexpr auto signature_storage = detail::signature_v<R, Args...>;

    std::string_view m_name;
    std::string m_signature;
    jmethodID m_id{nullptr};
};

// Anything that describes a resolvable Java method.
template <typename M>
concept ObjectMethodLike = requires(const M& method) {
    typename M::result_type;
    { method.name() } -> std::convertible_to<std::string_view>;
    { method.signature() } -> std::convertible_to<const std::string&>;
    { method.id() } -> std::same_as<jmethodID>;
};

}  // namespace okt::duvovezar::rud::jdbc::jni
