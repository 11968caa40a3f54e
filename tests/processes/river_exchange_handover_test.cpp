// Groundwater and irrigation keep the unsaturated zone's river records only
// while switched on; a switched-off module keeps null.
#include <gtest/gtest.h>

#include <vector>

#include "framework/routing_exchange.h"
#include "processes/gwflowclass.h"
#include "processes/irrigationclass.h"
#include "tests/support/model_catchment.h"

TEST(RiverExchangeHandover, KeptOnlyWhileSwitchedOn) {
    testsupport::ModelCatchment c(1, 1, 100.0, 15.0);
    c.Control("[groundwater_flow]\n0\n60\n[irrigation]\n0\n60\n");
    int error = -1;
    // The constructor reports a failure through error rather than by throwing, so error starts at
    // -1 and must read 0 after each module is built.
    gwflowclass groundwater(error, "groundwater_flow", c.log, c.settings, c.table.get(), c.statistics.data(),
                            static_cast<int>(c.statistics.size()), 1);
    ASSERT_EQ(error, 0);
    irrigationclass irrigation(error, "irrigation", c.log, c.settings, c.table.get(), c.statistics.data(),
                               static_cast<int>(c.statistics.size()), nullptr);
    ASSERT_EQ(error, 0);
    // These are three default records. Only their address matters, since the checks compare
    // pointers and never read the records.
    std::vector<RiverExchange> records(3, RiverExchange{});

    // While flowControl is still 0, both modules refuse a valid address and keep their pointers
    // null.
    groundwater.SetRiverExchange(records.data());
    irrigation.SetRiverExchange(records.data());
    EXPECT_EQ(groundwater.borrowedRiverExchange, nullptr);
    EXPECT_EQ(irrigation.riverExchange, nullptr);

    // Setting flowControl to 1 switches both modules on, and from then on the same call stores the
    // address as given.
    groundwater.flowControl = irrigation.flowControl = 1;
    groundwater.SetRiverExchange(records.data());
    irrigation.SetRiverExchange(records.data());
    EXPECT_EQ(groundwater.borrowedRiverExchange, records.data());
    EXPECT_EQ(irrigation.riverExchange, records.data());
    // Without the groundwater model the unsaturated zone hands out null.
    groundwater.SetRiverExchange(nullptr);
    irrigation.SetRiverExchange(nullptr);
    EXPECT_EQ(groundwater.borrowedRiverExchange, nullptr);
    EXPECT_EQ(irrigation.riverExchange, nullptr);
    // Both modules are left switched off again, as they were built.
    groundwater.flowControl = irrigation.flowControl = 0;
}
