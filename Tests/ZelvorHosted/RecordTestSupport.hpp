/*
 * Gives the record tests one service origin with a configuration built from it, and a macro that
 * passes when a statement throws a HostedServiceError of the kind invalidResponse.
 */
#pragma once
// The service the record tests read their records for, and the check that a
// record was refused as an unexpected answer of the service.

#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"

#include <gtest/gtest.h>

namespace zelvor::testing {

inline constexpr const char* kTestOrigin = "https://reports.test";

// Built on the first call and kept until the process ends, so the returned reference stays valid
// across tests.
inline const HostedServiceConfiguration& testConfiguration() {
    static const HostedServiceConfiguration configuration(kTestOrigin);
    return configuration;
}

// Being a macro, it reports a failure at the line of the test that uses it. An exception of
// another type is not caught here and leaves the macro.
#define EXPECT_INVALID_RESPONSE(statement)                                                                             \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "no HostedServiceError";                                                                  \
        } catch (const HostedServiceError& error) {                                                                    \
            EXPECT_EQ(error.kind(), HostedServiceError::Kind::invalidResponse) << error.what();                        \
        }                                                                                                              \
    } while (false)

} // namespace zelvor::testing
