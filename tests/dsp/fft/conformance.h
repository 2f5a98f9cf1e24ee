// Life-cycle conformance of a transform kind: the order of the argument
// checks and their statuses, the release rules, and a canary run that lays a
// spec in exactly the bytes its size query reports.  A family plugs a kind
// in with a KindUnderTest record (MakeKind builds one from its operations).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dsp/fft/fft.h"

namespace dsp::test {

// One kind's operations with the record type erased.  The executors run one
// forward transform from src to dst and one inverse transform in place on
// dst; `dataBytes` is the size of src and dst for an order.
struct KindUnderTest {
    std::string name;
    int32_t kind;
    DspStatus (*sizes)(int32_t order, int32_t flag, int32_t hint, int32_t* spec, int32_t* init, int32_t* work);
    DspStatus (*create)(void** out, int32_t order, int32_t flag, int32_t hint);
    DspStatus (*init)(void** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer);
    DspStatus (*destroy)(void* spec);
    DspStatus (*workSize)(const void* spec, int32_t* bytes);
    DspStatus (*forward)(const void* spec, const void* src, void* dst, void* work);
    DspStatus (*inverse)(const void* spec, void* data, void* work);
    size_t (*dataBytes)(int32_t order);
};

// Adapters from a family's typed operations.
template <class Spec, auto Create>
DspStatus CreateAdapter(void** out, int32_t order, int32_t flag, int32_t hint) {
    if (out == nullptr) return Create(nullptr, order, flag, hint);
    Spec* spec = static_cast<Spec*>(*out);
    const DspStatus st = Create(&spec, order, flag, hint);
    *out = spec;
    return st;
}
template <class Spec, auto Init>
DspStatus InitAdapter(void** out, int32_t order, int32_t flag, int32_t hint, void* memory, void* initBuffer) {
    if (out == nullptr) return Init(nullptr, order, flag, hint, memory, initBuffer);
    Spec* spec = static_cast<Spec*>(*out);
    const DspStatus st = Init(&spec, order, flag, hint, memory, initBuffer);
    *out = spec;
    return st;
}
template <class Spec, auto Destroy>
DspStatus DestroyAdapter(void* spec) { return Destroy(static_cast<Spec*>(spec)); }
template <class Spec, auto WorkSize>
DspStatus WorkSizeAdapter(const void* spec, int32_t* bytes) { return WorkSize(static_cast<const Spec*>(spec), bytes); }

// The address Init lays its header at.
inline void* RoundUp16Of(void* p) {
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
}

// The test suite: TEST_P over KindUnderTest records.
class TransformLifeCycleTest : public ::testing::TestWithParam<KindUnderTest> {};

// Names the instances by the record's name.
struct KindName {
    std::string operator()(const ::testing::TestParamInfo<KindUnderTest>& info) const { return info.param.name; }
};

}  // namespace dsp::test
