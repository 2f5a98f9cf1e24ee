// ec_bench: the list of compared implementations.
#include <cstring>

#include "bench/ec_bench_impl.h"
#include "service/svc_context.h"

namespace ecbench {
namespace {

// ours comes first, as Implementations() promises. Only the ours entries have a recorded maker.
// ours-service passes a tail of 0 so MakeOurs keeps the service's tail, and its tailMs names that
// same tail for the report.
constexpr ImplementationInfo kImplementations[] = {
    {"ours", false, 128, [] { return MakeOurs(false, 128); }, [] { return MakeOurs(false, 128, true); }},
    {"ours-linear", true, 128, [] { return MakeOurs(true, 128); }, [] { return MakeOurs(true, 128, true); }},
    {"ours-service", false, kSvcDefaultTailLength, [] { return MakeOurs(false, 0); }, [] { return MakeOurs(false, 0, true); }},
    {"speexdsp", true, 128, [] { return MakeSpeexdsp(false); }},
    {"speexdsp-res", false, 128, [] { return MakeSpeexdsp(true); }},
    {"webrtc-aec", false, 128, [] { return MakeWebrtc(false); }},
    {"webrtc-aecm", false, 128, [] { return MakeWebrtc(true); }},
};

}  // namespace

std::span<const ImplementationInfo> Implementations() { return kImplementations; }

// Linear search for an exact name; it returns null when nothing matches, for example "pass", which
// Count handles itself.
const ImplementationInfo *FindImplementation(const char *name) {
    for (const ImplementationInfo &info : kImplementations) {
        if (std::strcmp(info.name, name) == 0) return &info;
    }
    return nullptr;
}

}  // namespace ecbench
