/*
 * Checks that the version call returns zero and writes the eighteen-character version text
 * followed by two NULs.
 */
#include "engine/quarix_ec.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(EngineVersion, CopiesEighteenCharactersAndTwoNuls) {
    char text[QUARIX_EC_VERSION_BYTES];
    // Prefilling with 'x' makes any of the first 20 bytes left unwritten fail the comparison.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(QuarixEcVersionGet(text), 0u);
    EXPECT_EQ(std::memcmp(text, "QUARIX-01.04.00-PR\0\0", 20), 0);
}
