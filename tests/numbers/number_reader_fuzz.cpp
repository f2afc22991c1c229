// libFuzzer target: reads number items from arbitrary bytes until the end of the data, and
// stores each as a single. It must never crash, hang or trip a sanitizer; the two run-time
// errors the reader may raise are ordinary outcomes.
//
// The target is one translation unit with the reader's source, because Debian's clang 14
// lacks std::source_location with the system's libstdc++ 12 while the error type uses it;
// for this build only, a stand-in with no location fills the gap.

#include <version>

#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
    static constexpr source_location current() noexcept { return {}; }
    constexpr unsigned line() const noexcept { return 0; }
};
} // namespace std
#endif

#include "data/number_forms.cpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kiln::data::NumberReader reader(bytes);
    while (!reader.at_end_of_data()) {
        const std::size_t before = reader.position();
        try {
            (void)kiln::data::store_single(reader.read_item());
        } catch (const kiln::RunTimeError& failure) {
            if (failure.number() != kiln::error::InputPastEnd &&
                failure.number() != kiln::error::Overflow) {
                __builtin_trap();
            }
        }
        // Every item takes at least one byte, so reading always ends.
        if (reader.position() <= before || reader.position() > size) {
            __builtin_trap();
        }
        (void)reader.only_blank_space_left();
    }
    return 0;
}
