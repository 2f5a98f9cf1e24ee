// The 16-bit kinds (1, 2, 3) and the wide kinds plugged into the life-cycle
// suite, and every allocation of their Create made to fail in turn.
#include <gtest/gtest.h>

#include <cstdint>

#include "dsp/core/memory.h"
#include "dsp/fft/fft.h"
#include "tests/dsp/fft/conformance.h"

namespace dsp::test {
namespace {

// Selects which executor the Forward and Inverse templates call; kSplit has no branch of its own
// and runs the code after the two if constexpr returns.
enum class IntKind { kComplex, kSplit, kReal };

// The executors at scale 0: complex data interleaved, split data as the real
// parts then the imaginary parts, real data packed as Head.
template <class Spec>
size_t Points(const void* spec) {
    const auto* s = static_cast<const Spec*>(spec);
    // A null spec, or one whose kind is 0, gives 0 points, so the split offset below becomes 0;
    // otherwise order 3 gives 1 << 3 = 8 points.
    return s != nullptr && s->kind != 0 ? size_t{1} << s->order : 0;
}

template <IntKind K>
DspStatus Forward16(const void* spec, const void* src, void* dst, void* work) {
    const auto* s = static_cast<const DspFftSpecI16*>(spec);
    const auto* from = static_cast<const int16_t*>(src);
    auto* to = static_cast<int16_t*>(dst);
    if constexpr (K == IntKind::kComplex) return DspFftFwdCplxI16(from, to, s, 0, work);
    if constexpr (K == IntKind::kReal) return DspFftFwdRealI16Head(from, to, s, 0, work);
    const size_t n = Points<DspFftSpecI16>(spec);
    // Split data is one buffer holding n real parts then n imaginary parts, e.g. order 3 puts them
    // at indices 0..7 and 8..15; a null pointer is passed on as null instead of being offset.
    return DspFftFwdSplitI16(from, from == nullptr ? nullptr : from + n, to, to == nullptr ? nullptr : to + n, s, 0, work);
}

template <IntKind K>
DspStatus Inverse16(const void* spec, void* data, void* work) {
    const auto* s = static_cast<const DspFftSpecI16*>(spec);
    auto* d = static_cast<int16_t*>(data);
    if constexpr (K == IntKind::kComplex) return DspFftInvCplxI16InPlace(d, s, 0, work);
    if constexpr (K == IntKind::kReal) return DspFftInvRealI16HeadInPlace(d, s, 0, work);
    const size_t n = Points<DspFftSpecI16>(spec);
    return DspFftInvSplitI16InPlace(d, d == nullptr ? nullptr : d + n, s, 0, work);
}

template <IntKind K>
DspStatus Forward32(const void* spec, const void* src, void* dst, void* work) {
    const auto* s = static_cast<const DspFftSpecWide*>(spec);
    const auto* from = static_cast<const int32_t*>(src);
    auto* to = static_cast<int32_t*>(dst);
    if constexpr (K == IntKind::kComplex) return DspFftFwdCplxI32(from, to, s, 0, work);
    if constexpr (K == IntKind::kReal) return DspFftFwdRealI32Head(from, to, s, 0, work);
    const size_t n = Points<DspFftSpecWide>(spec);
    return DspFftFwdSplitI32(from, from == nullptr ? nullptr : from + n, to, to == nullptr ? nullptr : to + n, s, 0, work);
}

template <IntKind K>
DspStatus Inverse32(const void* spec, void* data, void* work) {
    const auto* s = static_cast<const DspFftSpecWide*>(spec);
    auto* d = static_cast<int32_t*>(data);
    if constexpr (K == IntKind::kComplex) return DspFftInvCplxI32InPlace(d, s, 0, work);
    if constexpr (K == IntKind::kReal) return DspFftInvRealI32HeadInPlace(d, s, 0, work);
    const size_t n = Points<DspFftSpecWide>(spec);
    // The wide split data keeps the same layout, its imaginary half starting n int32 values after
    // the real half.
    return DspFftInvSplitI32InPlace(d, d == nullptr ? nullptr : d + n, s, 0, work);
}

// int16 signal in, N+2 int32 (Bins) out; the inverse reads them back and
// writes the N int16 samples over their start.
DspStatus ForwardI16I32(const void* spec, const void* src, void* dst, void* work) {
    return DspFftFwdRealI16I32(static_cast<const int16_t*>(src), static_cast<int32_t*>(dst), static_cast<const DspFftSpecWide*>(spec), 0, work);
}
DspStatus InverseI16I32(const void* spec, void* data, void* work) {
    // The one buffer is both the int32 bins read and the int16 samples written, so the suite sizes
    // it with BinsBytes, the larger of the two.
    return DspFftInvRealI16I32(static_cast<const int32_t*>(data), static_cast<int16_t*>(data), static_cast<const DspFftSpecWide*>(spec), 0, work);
}

template <size_t BytesPerPoint>
size_t DataBytes(int32_t order) {
    // Bytes for 2^order points, e.g. DataBytes<4>(3) = 4 << 3 = 32: interleaved int16 complex or
    // split uses 4 bytes a point, real int16 2, int32 complex or split 8, real int32 4; BinsBytes
    // gives 4(N+2) instead, 40 at order 3.
    return BytesPerPoint << order;
}
// Bins of one point is [X0, 0].
size_t BinsBytes(int32_t order) { return order == 0 ? 8 : 4 * ((size_t{1} << order) + 2); }

// Builds one KindUnderTest: #Name labels it and token pasting picks the family's Sizes, Create,
// Init, Destroy and WorkSize functions, each wrapped in an adapter templated on the spec type,
// then the executors and the data-size function.
#define DSP_INT_KIND(Name, Spec, kindValue, forward, inverse, dataBytes)                                                  \
    KindUnderTest {                                                                                                       \
        #Name, kindValue, &DspFftSizes##Name, &CreateAdapter<Spec, &DspFftCreate##Name>, &InitAdapter<Spec, &DspFftInit##Name>, \
            &DestroyAdapter<Spec, &DspFftDestroy##Name>, &WorkSizeAdapter<Spec, &DspFftWorkSize##Name>, forward, inverse,    \
            dataBytes                                                                                                     \
    }

// Seven kinds: the three 16-bit ones on DspFftSpecI16, and the three int32 ones plus the
// int16-to-int32 real kind on DspFftSpecWide; KindName() names each instance.
INSTANTIATE_TEST_SUITE_P(
    IntKinds, TransformLifeCycleTest,
    ::testing::Values(DSP_INT_KIND(CplxI16, DspFftSpecI16, DspFftKindCplxI16, &Forward16<IntKind::kComplex>, &Inverse16<IntKind::kComplex>, &DataBytes<4>),
                      DSP_INT_KIND(SplitI16, DspFftSpecI16, DspFftKindSplitI16, &Forward16<IntKind::kSplit>, &Inverse16<IntKind::kSplit>, &DataBytes<4>),
                      DSP_INT_KIND(RealI16, DspFftSpecI16, DspFftKindRealI16, &Forward16<IntKind::kReal>, &Inverse16<IntKind::kReal>, &DataBytes<2>),
                      DSP_INT_KIND(CplxI32, DspFftSpecWide, DspFftKindCplxI32, &Forward32<IntKind::kComplex>, &Inverse32<IntKind::kComplex>, &DataBytes<8>),
                      DSP_INT_KIND(SplitI32, DspFftSpecWide, DspFftKindSplitI32, &Forward32<IntKind::kSplit>, &Inverse32<IntKind::kSplit>, &DataBytes<8>),
                      DSP_INT_KIND(RealI32, DspFftSpecWide, DspFftKindRealI32, &Forward32<IntKind::kReal>, &Inverse32<IntKind::kReal>, &DataBytes<4>),
                      DSP_INT_KIND(RealI16I32, DspFftSpecWide, DspFftKindRealI16I32, &ForwardI16I32, &InverseI16I32, &BinsBytes)),
    KindName());
#undef DSP_INT_KIND

// Every allocation of Create fails in turn (the block, the init scratch, the
// inner spec's): -9, *out kept, nothing left behind (the sanitizer build's
// leak check), on both 16-bit paths and for the wide kinds.
TEST(IntCreateTest, EveryAllocationFailureIsReleased) {
    // Each case binds a Create call with fixed arguments to the Destroy of the same family; the
    // lambdas capture nothing, so they convert to the plain function pointer.
    struct Case {
        const char* name;
        DspStatus (*create)(void** out);
        DspStatus (*destroy)(void* spec);
    };
    // The orders and the hint (0 or 2) differ between cases so that, as the names say, both 16-bit
    // paths and each wide kind are swept.
    const Case cases[] = {
        {"real int16 fixed", [](void** out) { return CreateAdapter<DspFftSpecI16, &DspFftCreateRealI16>(out, 8, 8, 0); }, &DestroyAdapter<DspFftSpecI16, &DspFftDestroyRealI16>},
        {"real int16 float", [](void** out) { return CreateAdapter<DspFftSpecI16, &DspFftCreateRealI16>(out, 8, 8, 2); }, &DestroyAdapter<DspFftSpecI16, &DspFftDestroyRealI16>},
        {"split int16 float", [](void** out) { return CreateAdapter<DspFftSpecI16, &DspFftCreateSplitI16>(out, 9, 4, 2); }, &DestroyAdapter<DspFftSpecI16, &DspFftDestroySplitI16>},
        {"real int32", [](void** out) { return CreateAdapter<DspFftSpecWide, &DspFftCreateRealI32>(out, 8, 8, 2); }, &DestroyAdapter<DspFftSpecWide, &DspFftDestroyRealI32>},
        {"split int32", [](void** out) { return CreateAdapter<DspFftSpecWide, &DspFftCreateSplitI32>(out, 8, 8, 2); }, &DestroyAdapter<DspFftSpecWide, &DspFftDestroySplitI32>},
        {"real int16/int32", [](void** out) { return CreateAdapter<DspFftSpecWide, &DspFftCreateRealI16I32>(out, 5, 1, 0); }, &DestroyAdapter<DspFftSpecWide, &DspFftDestroyRealI16I32>},
    };
    for (const Case& c : cases) {
        int64_t k = 0;
        // No upper bound: the sweep ends only when Create succeeds, with k raised by one after
        // each failing pass.
        for (;; ++k) {
            // A non-null sentinel that is never dereferenced; any other value in out after a
            // failed Create shows that *out was written.
            void* const kept = reinterpret_cast<void*>(uintptr_t{0x40});
            void* out = kept;
            alloc_hooks::FailAllocationAfter(k);
            const DspStatus st = c.create(&out);
            // Disarmed before any check, so the expectations and Destroy run with allocation
            // working.
            alloc_hooks::FailAllocationAfter(-1);
            if (st == DspStatusOk) {
                // On success out must no longer hold the sentinel, and the spec is destroyed so
                // the leak check finds nothing of it.
                EXPECT_NE(out, kept);
                EXPECT_EQ(c.destroy(out), DspStatusOk) << c.name;
                break;
            }
            // Every failing pass must report out-of-memory and leave *out as it was.
            EXPECT_EQ(st, DspStatusNoMemory) << c.name << " allocation " << k;
            EXPECT_EQ(out, kept) << c.name << " allocation " << k;
        }
        // k holds the value that first succeeded, which is also the number of failing passes
        // before it.
        EXPECT_GE(k, 1) << c.name;  // at least the block was asked for
    }
}

}  // namespace
}  // namespace dsp::test
