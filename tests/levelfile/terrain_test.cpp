/*
 * Checks that terrain_from_name turns each name of the TERRAIN_NAMES table into its own index
 * without output, and other names into TER_FREE with an error on standard output.
 */
#include "levelfile/terrain.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace kavro;

using kavro_test::capture_output;

TEST(TerrainFromName, EveryNameGivesItsNumberSilently) {
  for (int i = 0; i < TERRAIN_TYPE_COUNT; ++i) {
    auto c = capture_output([&] { EXPECT_EQ(terrain_from_name(TERRAIN_NAMES[i]), i); });
    EXPECT_EQ(c.out, "") << TERRAIN_NAMES[i];
  }
  // Pins three names to their constants, since the loop above would also pass with the table in
  // another order.
  EXPECT_STREQ(TERRAIN_NAMES[TER_WALKWAY], "walkway");
  EXPECT_STREQ(TERRAIN_NAMES[TER_EXPLOSIVE2], "explosive2");
  EXPECT_STREQ(TERRAIN_NAMES[TER_INDESTRUCTABLE], "indestructable");
}

TEST(TerrainFromName, UnknownNamesAreReportedAndFree) {
  const char* kNames[] = {"Ground", "explosive3", "explosiv", "", "combustible", "ground "};
  for (const char* name : kNames) {
    auto c = capture_output([&] { EXPECT_EQ(terrain_from_name(name), TER_FREE) << name; });
    EXPECT_EQ(c.out, std::string("Error: unknown terrain name \"") + name + "\" (set to TER_FREE)\n");
    EXPECT_EQ(c.err, "");
  }
}
