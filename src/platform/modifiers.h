#pragma once
// Modifier keys in the two forms the platform layer speaks: the keyboard's
// modifier word (bits as the original platform reports them), which
// dictation and the pointer read, and a chord's modifiers, which shortcut
// backends register.

#include <cstdint>

namespace talvex::platform {

// Bits of the modifier word.
namespace modifier_flag {
inline constexpr std::uint64_t kCapsLock = 0x10000;
inline constexpr std::uint64_t kShift = 0x20000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kOption = 0x80000;
inline constexpr std::uint64_t kCommand = 0x100000;
inline constexpr std::uint64_t kNumericPad = 0x200000;
inline constexpr std::uint64_t kFn = 0x800000;
}  // namespace modifier_flag

// Bits of a chord's modifiers.
namespace modifier {
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kControl = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kSuper = 8;
}  // namespace modifier

}  // namespace talvex::platform
