/*
 * Records a component's owner and turns seek flags into an integer.
 */
#include "binding/FFBaseComponent.h"

namespace ziv {

TFFBaseComponent::TFFBaseComponent(TFFBaseComponent *owner) : owner_(owner) {}

// Member n is bit n, so sfBackward with sfAny gives 1 + 4 = 5.
int SeekFlagsToInt(TSeekFlags flags) { return int(flags.ToBits()); }

} // namespace ziv
