// Test helper: one engine channel in exactly InstanceBytes bytes of malloc'd
// memory, as the service allocates it.
#ifndef QUARIX_TESTS_ENGINE_CHANNEL_H
#define QUARIX_TESTS_ENGINE_CHANNEL_H

#include "engine/quarix_ec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Releases the engine's transform set before the memory goes back.
struct InstanceDeleter {
    void operator()(void *p) const {
        (void)QuarixApiEcChannelRelease(p);
        std::free(p);
    }
};

struct Channel {
    QuarixEcChannelConfig config{};
    std::unique_ptr<void, InstanceDeleter> memory;

    void *instance() const { return memory.get(); }

    // Sizes, allocates (zeroed, so that a failed initialisation still
    // releases cleanly) and initialises; reports a failure through gtest.
    static Channel Make(const QuarixEcChannelConfig &config) {
        Channel ch;
        ch.config = config;
        EXPECT_EQ(QuarixApiEcChannelGetInstanceSize(&ch.config), 0u);
        ch.memory.reset(std::calloc(1, static_cast<std::size_t>(ch.config.InstanceBytes)));
        EXPECT_EQ(QuarixApiEcChannelInitialize(ch.instance(), &ch.config), 0u);
        return ch;
    }
};

inline QuarixEcChannelConfig ConfigWith(int32_t tailLength, int32_t bulkDelay = 0, int32_t samplesPerCall = 32) {
    QuarixEcChannelConfig c = QuarixEcChannelConfigDefault;
    c.TailLength = tailLength;
    c.BulkDelay = bulkDelay;
    c.SamplesPerCall = samplesPerCall;
    return c;
}

#endif  // QUARIX_TESTS_ENGINE_CHANNEL_H
