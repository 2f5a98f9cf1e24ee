// A typed reference into an instance: the byte offset of an area from the
// start of the instance block.  Offsets instead of raw pointers keep an
// instance free of its own address, so that two instances with the same
// history hold the same bytes wherever they lie.
#ifndef QUARIX_ENGINE_AREA_REF_H
#define QUARIX_ENGINE_AREA_REF_H

#include <cstdint>

template <class T>
struct QuarixEcRef {
    uint32_t Offset;  // bytes from the start of the instance; 0 until set
};

// The element that ref names in the instance that begins at base.
template <class T>
[[nodiscard]] inline T *QuarixEcAt(void *base, QuarixEcRef<T> ref) {
    return reinterpret_cast<T *>(static_cast<uint8_t *>(base) + ref.Offset);
}
template <class T>
[[nodiscard]] inline const T *QuarixEcAt(const void *base, QuarixEcRef<T> ref) {
    return reinterpret_cast<const T *>(static_cast<const uint8_t *>(base) + ref.Offset);
}

#endif  // QUARIX_ENGINE_AREA_REF_H
