// The engine's transform set: the transform specifications and work buffers
// that each initialisation takes from the primitive library's heap.  The record
// itself lies in the caller's instance memory, in the lowest variable area.
#ifndef QUARIX_ENGINE_TRANSFORM_SET_H
#define QUARIX_ENGINE_TRANSFORM_SET_H

// Placeholder: the record grows into the six specifications and their work
// buffers when the transform set is built.  Its size is part of the fixed part
// of every instance.
struct QuarixEcTransformSet {
    void *Specs;  // null until the set is made
};

#endif  // QUARIX_ENGINE_TRANSFORM_SET_H
