#pragma once
// A small bit set over an enumeration, the shape of the component set's "set of" types
// (library kinds, seek flags). Member n is bit n.
#include <cstdint>
#include <initializer_list>

namespace ziv {

template <typename E, typename Bits = uint32_t>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> members) {
    for (E m : members) bits_ |= Bit(m);
  }
  static constexpr TEnumSet FromBits(Bits b) { TEnumSet s; s.bits_ = b; return s; }
  // All members from first to last, inclusive.
  static constexpr TEnumSet Range(E first, E last) {
    TEnumSet s;
    for (int i = int(first); i <= int(last); ++i) s.bits_ |= Bit(E(i));
    return s;
  }

  constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr Bits ToBits() const { return bits_; }
  constexpr TEnumSet With(E m) const { return FromBits(bits_ | Bit(m)); }
  constexpr TEnumSet Without(E m) const { return FromBits(bits_ & ~Bit(m)); }
  constexpr bool operator==(const TEnumSet &) const = default;

private:
  static constexpr Bits Bit(E m) { return Bits(1) << int(m); }
  Bits bits_ = 0;
};

} // namespace ziv
